/*
 * Checks the small Linux helpers: release parsing, minor and log2 arithmetic, the reading of SCSI
 * inquiry answers, raw device binding and the choice of the device directory. The pure functions
 * are driven from tables of inputs and expected results. Where a helper looks at files, a
 * PlatformRoot stands in for the system's directories and has to exist before the helper is
 * called. Failure paths matter as much as results here: an output must stay untouched and a
 * missing answer has a fixed meaning.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "storage/raw_device.h"
#include "storage/tests/kit/platform_root.h"

#include "storage/linux_kernel.h"
#include "storage/scsi_inquiry.h"

TEST(LinuxKernel, TwoSixAndEveryLaterReleaseAlike) {
    struct Case {
        const char* release;
        bool modern;
    };
    // The numbers must be compared as numbers, because as text "10.0" would sort before "2.6". A
    // release without a minor number, such as "2", counts as old, as does one that does not parse.
    const Case cases[] = {
        {"2.6.32-5-686", true},   {"2.6.9", true}, {"3.2.0", true},
        {"6.1.0-13-amd64", true}, {"10.0", true},  {"2.4.37", false},
        {"2.2.26", false},        {"1.3", false},  {"", false},
        {"two.six", false},       {"2", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinuxKernel::IsKernel26Release(c.release), c.modern) << c.release;
    EXPECT_TRUE(LinuxKernel::isKernel26()) << "this machine runs a current kernel";
}

TEST(LinuxKernel, WholeDiskMinorAndLog2) {
    // Majors 8 and 3 set aside 16 and 64 minors for each disk, so 18 rounds down to 16 and 65 to
    // 64.
    EXPECT_EQ(LinuxKernel::WholeDiskMinor(8, 18), 16);
    EXPECT_EQ(LinuxKernel::WholeDiskMinor(3, 65), 64);
    EXPECT_EQ(LinuxKernel::WholeDiskMinor(22, 1), 0);
    EXPECT_EQ(LinuxKernel::WholeDiskMinor(7, 3), 3) << "other majors keep the minor";
    EXPECT_EQ(LinuxKernel::Log2(4096), 12);
    // A value that is not a power of two gives -1, while 0 gives 0 just as 1 does, so a caller
    // cannot tell those two apart by the result.
    EXPECT_EQ(LinuxKernel::Log2(12), -1);
    EXPECT_EQ(LinuxKernel::Log2(0), 0);
    EXPECT_EQ(LinuxKernel::Log2(1), 0);
    EXPECT_EQ(LinuxKernel::Log2(uint64_t(1) << 40), 40);
    EXPECT_GE(LinuxKernel::PageSize(), 4096u);
}

TEST(ScsiInquiry, OnlyAnEmptyCardReaderSlotCountsAsAbsent) {
    struct Case {
        uint8_t byte0, byte1, byte3;
        bool connected;
    };
    // The last three rows each change one byte of the first, which shows that all three conditions
    // must hold before a slot is called absent.
    const Case cases[] = {
        {0x20, 0x80, 0x02, false},  // qualifier 1, removable, format 2
        {0x00, 0x80, 0x02, true},   // qualifier 0: a medium is there
        {0x20, 0x00, 0x02, true},   // fixed disk
        {0x20, 0x80, 0x01, true},   // old response format
    };
    for (const Case& c : cases) {
        uint8_t q[36] = {};
        q[0] = c.byte0;
        q[1] = c.byte1;
        q[3] = c.byte3;
        EXPECT_EQ(Scsi::AnswerShowsConnected(q), c.connected);
    }
    uint8_t buffer[Scsi::kInquiryBuffer];
    EXPECT_FALSE(Scsi::ScsiInquiry("/nonexistent/sdz", buffer));
    // ScsiInquiry reports the failure, and ScsiDeviceConnected turns that same failure into
    // "present", so a device that cannot be asked is not dropped.
    EXPECT_TRUE(Scsi::ScsiDeviceConnected("/nonexistent/sdz")) << "no answer counts as present";
}

TEST(RawDevice, AbsentOnCurrentKernelsWithoutError) {
    TestSupport::PlatformRoot root("raw");
    RawDevice::ResetBinding();
    std::string raw_path = "unchanged";
    EXPECT_EQ(RawDevice::BindRawDevice("/dev/null-not-a-block-device", &raw_path), -1);
    // Making a block device node needs privileges, so this half runs only as root.
    if (getuid() == 0) {
        std::filesystem::create_directories(root.at("/dev"));
        ASSERT_EQ(mknod(root.at("/dev/sdz").c_str(), S_IFBLK | 0600, makedev(8, 0)), 0);
        EXPECT_EQ(RawDevice::BindRawDevice("/dev/sdz", &raw_path), -1) << "no raw control node";
    }
    // Both failed binds must leave the caller's path as it was.
    EXPECT_EQ(raw_path, "unchanged");
    RawDevice::ReleaseRawDevice(-1);
    RawDevice::ReleaseRawDevice(3);  // no control: nothing happens
    EXPECT_EQ(RawDevice::NextRawNumber(), 1);
}

TEST(LinuxPlatform, KernelFactsAndDevfsDecision) {
    linux_platform& p = linux_platform::Get();
    EXPECT_TRUE(p.kernel26());
    EXPECT_EQ(p.page_size(), LinuxKernel::PageSize());
    EXPECT_TRUE(p.raw_number_in_use(0)) << "raw number 0 is never handed out";
    EXPECT_FALSE(p.raw_number_in_use(256));
    ASSERT_GE(p.reports().size(), 2u);
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(p.reports()[1].rfind("Kernel ", 0), 0u);
    EXPECT_EQ(linux_platform::MakeError(1, 0x1003eb, 5).Code(), 0x1003ebu);

    struct Case {
        std::vector<const char*> files;
        std::string prefix;
        bool devfs;
    };
    // The .devfsd marker decides both the prefix and the flag, and in the last row the release
    // file overrules a marker under /dev.
    const Case cases[] = {
        {{}, "/dev/", false},
        {{"/devfs/.devfsd"}, "/devfs/", true},
        {{"/dev/.devfsd"}, "/dev/", true},
        {{"/dev/.devfsd", "/etc/mandrake-release"}, "/dev/", false},
    };
    for (const Case& c : cases) {
        TestSupport::PlatformRoot root("devfs-decide");
        for (const char* f : c.files) root.write(f, "");
        LinuxKernel::devfs_layout l = LinuxKernel::DecideDevfs();
        EXPECT_EQ(l.prefix, c.prefix);
        EXPECT_EQ(l.devfs, c.devfs);
    }
}
