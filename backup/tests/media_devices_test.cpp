// The tape-drive list from device nodes under the platform root, with a
// table answering the INQUIRY in place of the drives, and the choice of the
// device of a stored location path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "backup/media_devices.h"
#include "processor/platform.h"
#include "testkit/temp_dir.h"

namespace backupmedia {
namespace {

std::map<std::string, std::string> inquiry_table;  // path -> vendor, product, revision
int inquiries = 0;

// Paths whose answer says it is shorter than the text the drive left in
// the buffer: the INQUIRY length byte, where it is not the text's own.
std::map<std::string, uint8_t> inquiry_length;

bool TableInquiry(const std::string& path, uint8_t* buffer) {
    ++inquiries;
    auto it = inquiry_table.find(path);
    if (it == inquiry_table.end()) return false;
    uint8_t* data = buffer + 8;
    data[0] = 0x01;  // sequential-access device
    data[4] = uint8_t(it->second.size() + 8 - 5);
    if (inquiry_length.count(path)) data[4] = inquiry_length[path];
    std::memcpy(data + 8, it->second.data(), it->second.size());
    return true;
}

class MediaDevicesIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make device nodes (mknod)";
        old_root_ = Platform::Root();
        Platform::SetRoot(dir_.Path());
        SetInquiryForTests(&TableInquiry);
        ResetMediaDevicesForTests();
        inquiry_table.clear();
        inquiry_length.clear();
        inquiries = 0;
    }
    void TearDown() override {
        if (::geteuid() != 0) return;
        Platform::SetRoot(old_root_);
        SetInquiryForTests(nullptr);
        ResetMediaDevicesForTests();
    }
    void Node(const std::string& path, unsigned major_number, unsigned minor_number) {
        const std::string host = dir_.Path() + path;
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        ASSERT_EQ(::mknod(host.c_str(), S_IFCHR | 0600, makedev(major_number, minor_number)), 0)
            << host;
    }
    TestSupport::TempDir dir_;
    std::string old_root_;
};

TEST_F(MediaDevicesIntegration, TapeDrivesListedOnceAndOnlyOnce) {
    const std::string long_name(60, 'x');
    Node("/dev/tapes/tape0/mtn", 9, 128);
    Node("/dev/nst0", 9, 128);  // the same drive
    Node("/dev/nst1", 9, 129);
    Node("/dev/nst2", 9, 0);  // rewinding node
    Node("/dev/nst3", 206, 130);
    Node("/dev/nst4", 8, 128);  // not a tape major
    Node("/dev/tapes/" + long_name + "/mtn", 206, 131);
    inquiry_table["/dev/tapes/tape0/mtn"] = "HP      Ultrium 5-SCSI  Z6\x01 ";
    inquiry_table["/dev/nst0"] = "WRONG   WRONG           0000";
    inquiry_table["/dev/nst1"] = "IBM     ULT3580-TD4     C7Q1";
    inquiry_table["/dev/nst2"] = "REWIND  REWIND          0000";
    inquiry_table["/dev/tapes/" + long_name + "/mtn"] = "LONG    LONG            0000";
    // nst3 does not answer the INQUIRY: not listed.

    std::vector<DeviceRecord> list;
    GetMediaDevices(nullptr, kDeviceTape, list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].identifier, "/dev/tapes/tape0/mtn");
    EXPECT_STREQ(list[0].vendor, "HP");
    EXPECT_STREQ(list[0].product, "Ultrium 5-SCSI");
    EXPECT_STREQ(list[0].revision, "Z6");  // the control byte is trailing
    EXPECT_EQ(list[0].kind, kDeviceTape);
    EXPECT_STREQ(list[1].identifier, "/dev/nst1");
    EXPECT_STREQ(list[1].product, "ULT3580-TD4");

    // Filled once: a second request touches no device.
    const int asked = inquiries;
    Node("/dev/nst5", 9, 133);
    inquiry_table["/dev/nst5"] = "NEW     NEW             0000";
    std::vector<DeviceRecord> again;
    GetMediaDevices(nullptr, kDeviceTape, again);
    EXPECT_EQ(inquiries, asked);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_STREQ(again[1].identifier, "/dev/nst1");

    // Another computer, or another kind, adds nothing.
    std::vector<DeviceRecord> none;
    GetMediaDevices(u"server", kDeviceTape, none);
    GetMediaDevices(nullptr, 0x85, none);
    EXPECT_TRUE(none.empty());
}

// Without "/dev/tapes" the devfs folder is read; drives of the second tape
// major are listed; an INQUIRY answer shorter than 36 bytes gives only the
// text it holds, whatever lies past it in the buffer.
TEST_F(MediaDevicesIntegration, DevfsFolderSecondMajorAndShortAnswers) {
    Node("/devfs/tapes/host0/mtn", 206, 159);
    Node("/dev/nst0", 206, 159);  // the same drive
    Node("/dev/nst1", 9, 159);    // drive 31 of the first major: another drive
    inquiry_table["/devfs/tapes/host0/mtn"] = "QUANTUM SDLT600         2E2E";
    inquiry_table["/dev/nst1"] = "SONY    SDX-700C        0102";
    // 20 bytes: vendor and the first four bytes of the product.
    inquiry_length["/dev/nst1"] = 20 - 5;

    std::vector<DeviceRecord> list;
    GetMediaDevices(nullptr, kDeviceTape, list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].identifier, "/devfs/tapes/host0/mtn");
    EXPECT_STREQ(list[0].vendor, "QUANTUM");
    EXPECT_STREQ(list[0].product, "SDLT600");
    EXPECT_STREQ(list[0].revision, "2E2E");
    EXPECT_STREQ(list[1].identifier, "/dev/nst1");
    EXPECT_STREQ(list[1].vendor, "SONY");
    EXPECT_STREQ(list[1].product, "SDX-");
    EXPECT_STREQ(list[1].revision, "");
    EXPECT_EQ(list[1].nodeName[0], 0);
}

TEST(MediaDevices, LocationPathChoosesTheBestMatch) {
    DeviceRecord a, b, c;
    a.kind = b.kind = c.kind = kDeviceTape;
    std::strcpy(a.identifier, "/dev/nst0");
    std::strcpy(a.vendor, "IBM");
    std::strcpy(b.identifier, "/dev/nst0");
    std::strcpy(b.vendor, "HP");
    std::strcpy(c.identifier, "/dev/nst1");
    std::strcpy(c.vendor, "HP");
    const std::u16string path = MakeLocationPath(b) + u"archive.dat";

    const std::vector<DeviceRecord> list = {a, c, b};
    const char16_t* p = path.c_str();
    const DeviceRecord* chosen = ChooseLocationDevice(p, list);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen, &list[2]);
    EXPECT_EQ(std::u16string(p), u"archive.dat");

    // Equal scores: the earlier record.
    const std::vector<DeviceRecord> twins = {b, b};
    p = path.c_str();
    EXPECT_EQ(ChooseLocationDevice(p, twins), &twins[0]);

    p = path.c_str();
    EXPECT_EQ(ChooseLocationDevice(p, {}), nullptr);
    const char16_t* broken = u"no fields";
    EXPECT_EQ(ChooseLocationDevice(broken, list), nullptr);
}

}  // namespace
}  // namespace backupmedia
