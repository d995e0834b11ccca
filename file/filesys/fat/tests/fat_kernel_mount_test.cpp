// A FAT volume the kernel holds mounted is read but never written by the
// driver: judged with the kernel's view (mountinfo and sysfs) laid out under
// a platform root for a disk over an image made by mkfs.fat; the same volume
// unmounted is written and judged by fsck.fat.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "file/filesys/dir_cache.h"
#include "file/filesys/driver.h"
#include "file/filesys/fat/fat_directory.h"
#include "file/filesys/fat/fat_driver.h"
#include "processor/errors_runtime.h"
#include "storage/tests/kit/disk_kit.h"
#include "storage/tests/kit/platform_root.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

// Opens one image twice through the driver, first with its disk shown as mounted and then as free,
// and tries to create a file each time. ErrorOf turns a thrown error into its code and text, with
// 0 for none, so both runs share the same steps and differ only in what is expected. The disk's
// call log tells whether anything was written.
uint32_t ErrorOf(const std::function<void()>& f, std::string* text = nullptr) {
    try {
        f();
    } catch (const Common::Error& e) {
        if (text) e.Describe().toUTF8String(*text);
        return e.Code();
    }
    return 0;
}

constexpr uint64_t kSectors = 16384;  // 8 MiB

TEST(FatKernelMountIntegration, AVolumeTheKernelHoldsIsReadButNeverWritten) {
    if (!TestSupport::RequireTools({"mkfs.fat", "fsck.fat", "mcopy"})) return;
    TestSupport::TempDir dir;
    const std::string image = dir.File("fat.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, kSectors * 512));
    ASSERT_EQ(TestSupport::RunTool({"mkfs.fat", "-F", "16", "-s", "1", image}).status, 0);
    {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // mcopy reads it.
        std::ofstream(dir.File("keep.bin")) << "kept";
        const auto copied =
            TestSupport::RunTool({"mcopy", "-i", image, dir.File("keep.bin"), "::/KEEP.BIN"});
        ASSERT_EQ(copied.status, 0) << copied.err;
    }

    struct Case {
        const char* name;
        const char* mount_point;  // empty: not mounted
    };
    // The order matters because both runs share the image: the mounted run must leave it
    // unchanged, and the free run then adds new.txt.
    for (const Case& c : {Case{"mounted", "/media/stick"}, Case{"free", ""}}) {
        SCOPED_TRACE(c.name);
        TestSupport::PlatformRoot root(std::string("fat-") + c.name);
        root.show_mounted_disk(7, 9, kSectors, c.mount_point);
        TestSupport::file_disk disk(nullptr, image, 0);
        // These are the device numbers given to show_mounted_disk above; they tie this disk to the
        // mount on show and are set before the driver is created.
        disk.device_major = 7;
        disk.device_minor = 9;
        FATDriver* driver = FATDriver::TryCreate(&disk, 0, kSectors, nullptr);
        ASSERT_NE(driver, nullptr);
        AddRefDriver(driver);
        auto* top = static_cast<FATDirectory*>(FileSys::GetDirectory(driver, 0));
        // Reading works either way.
        {
            std::unique_ptr<FileSystemDriver::FileObject> kept(top->OpenFile(u"KEEP.BIN"));
            EXPECT_NE(kept, nullptr);
        }
        std::string why;
        const uint32_t code = ErrorOf(
            [&] {
                // Creation and flush run under one ErrorOf, so a refusal counts whichever of the
                // two raises it.
                delete top->CreateFile(u"new.txt");
                driver->Flush();
            },
            &why);
        // Released before the calls are counted and fsck.fat runs, so writes made on closing are
        // included in both.
        ReleaseDriver(driver);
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
            const auto check = TestSupport::RunTool({"fsck.fat", "-n", image});
            EXPECT_EQ(check.status, 0) << check.out << check.err;
            const auto list = TestSupport::RunTool({"mdir", "-b", "-i", image, "::/"});
            EXPECT_NE(list.out.find("new.txt"), std::string::npos) << list.out;
        }
    }
}

}  // namespace
