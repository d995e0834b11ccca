// An NTFS volume the kernel holds mounted is read but never written by the
// driver: judged with the kernel's view (mountinfo and sysfs) laid out under
// a platform root for a disk over an image made by mkntfs; the same volume
// unmounted is written and judged by ntfs-3g's tools.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "file/filesys/ntfs/ntfs_volume.h"
#include "file/filesys/ntfs/tests/volume_fixture.h"
#include "processor/errors_runtime.h"
#include "storage/tests/kit/disk_kit.h"
#include "storage/tests/kit/platform_root.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using ntfs::NTFSVolumeDriver;
using ntfs::testing::MakeVolume;

TEST(NtfsKernelMountIntegration, AVolumeTheKernelHoldsIsReadButNeverWritten) {
    if (!TestSupport::RequireTools({"mkntfs", "ntfscp", "ntfsfix", "ntfsls"})) return;
    TestSupport::TempDir dir;
    const std::string image = dir.File("ntfs.img");
    constexpr uint64_t kBytes = 16ull << 20;
    ASSERT_TRUE(MakeVolume(image, kBytes, 512, 4096));
    {
        std::ofstream(dir.File("kept")) << "kept";
        const auto copied = TestSupport::RunTool({"ntfscp", "-f", image, dir.File("kept"), "kept"});
        ASSERT_EQ(copied.status, 0) << copied.err;
    }

    struct Case {
        const char* name;
        const char* mount_point;  // empty: not mounted
    };
    for (const Case& c : {Case{"mounted", "/media/windows"}, Case{"free", ""}}) {
        SCOPED_TRACE(c.name);
        TestSupport::PlatformRoot root(std::string("ntfs-") + c.name);
        root.show_mounted_disk(7, 9, kBytes / 512, c.mount_point);
        TestSupport::file_disk disk(nullptr, image, 0);
        disk.device_major = 7;
        disk.device_minor = 9;
        NTFSVolumeDriver* driver =
            NTFSVolumeDriver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_NE(driver, nullptr);
        std::unique_ptr<rio_dir> top(driver->RootDirectory());
        ASSERT_NE(top, nullptr);
        // Reading works either way.
        std::unique_ptr<i_dir::iterator> volume_file(top->FindEntry(u"kept"));
        EXPECT_TRUE(volume_file && !volume_file->Failed());
        volume_file.reset();
        std::unique_ptr<ro_file> made(top->CreateFile(u"new.txt", false, nullptr));
        const uint32_t code = made ? 0u : top->ErrorCode();
        std::string why;
        if (!made) top->Error().Describe().toUTF8String(why);
        made.reset();
        top.reset();  // the last reference: the driver writes back and goes
        size_t writes = 0;
        for (const auto& call : disk.calls) writes += call.kind == Fdisk::SimpleDisk::kWrite;
        if (*c.mount_point) {
            EXPECT_EQ(code, Processor::Err::ReadOnly);
            EXPECT_NE(why.find(std::string("mounted by the kernel at ") + c.mount_point),
                      std::string::npos)
                << why;
            EXPECT_EQ(writes, 0u);
        } else {
            EXPECT_EQ(code, 0u) << why;
            EXPECT_GT(writes, 0u);
            const auto check = TestSupport::RunTool({"ntfsfix", "-n", image});
            EXPECT_EQ(check.status, 0) << check.out << check.err;
            const auto list = TestSupport::RunTool({"ntfsls", image});
            EXPECT_NE(list.out.find("new.txt"), std::string::npos) << list.out << list.err;
        }
    }
}

}  // namespace
