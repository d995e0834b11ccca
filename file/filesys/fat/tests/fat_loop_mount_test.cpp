// No change of the FAT driver reaches a volume the kernel holds mounted
// through a loop device, found by the bytes the loop device shows of the
// image. Volumes are made by mkfs.fat and judged by fsck.fat.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "file/filesys/dir_cache.h"
#include "file/filesys/driver.h"
#include "file/filesys/fat/fat_directory.h"
#include "file/filesys/fat/fat_driver.h"
#include "storage/tests/kit/kernel_mount_kit.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using TestSupport::RunTool;

// A new file in the root, written back.
uint32_t CreateAFile(Fdisk::SimpleDisk& disk, uint64_t first, uint64_t count, std::string* why) {
    FATDriver* driver = FATDriver::TryCreate(&disk, first, count, nullptr);
    if (!driver) {
        *why = "not opened as FAT";
        return ~0u;
    }
    AddRefDriver(driver);
    uint32_t code = 0;
    try {
        auto* top = static_cast<FATDirectory*>(FileSys::GetDirectory(driver, 0));
        delete top->CreateFile(u"new.txt");
        driver->Flush();
    } catch (const Common::Error& e) {
        e.Describe().toUTF8String(*why);
        code = e.Code();
    }
    ReleaseDriver(driver);
    return code;
}

std::string FsckFat(const std::string& image) {
    const auto r = RunTool({"fsck.fat", "-n", image});
    return r.started && r.status == 0 ? "" : "fsck.fat: " + r.out + r.err;
}

TestSupport::KernelMountJudge Judge(const TestSupport::TempDir& dir) {
    TestSupport::KernelMountJudge judge;
    judge.volume = dir.File("fat.img");
    EXPECT_TRUE(TestSupport::MakeImageFile(judge.volume, TestSupport::kVolumeRoom * 512));
    const auto made = RunTool({"mkfs.fat", "-F", "16", "-s", "1", judge.volume});
    EXPECT_EQ(made.status, 0) << made.err;
    judge.change = CreateAFile;
    judge.check = FsckFat;
    return judge;
}

TEST(FatLoopMountIntegration, NoWriteReachesAVolumeTheKernelMountedThroughALoopDevice) {
    if (!TestSupport::RequireTools({"mkfs.fat", "fsck.fat", "mount"})) return;
    if (const std::string lacks = TestSupport::KernelLacks("vfat"); !lacks.empty())
        return TestSupport::Skip(lacks);
    TestSupport::TempDir dir;
    TestSupport::KernelMountJudge judge = Judge(dir);
    judge.mount_device = [](const std::string& node, int32_t, int32_t, const std::string&,
                            const std::string& folder) {
        auto m = std::make_shared<TestSupport::KernelMount>(
            std::vector<std::string>{"mount", "-t", "vfat", "-o", "ro", node, folder});
        return TestSupport::Mounted{m, m->Point(), m->Why()};
    };
    TestSupport::JudgeKernelMounts(judge);
}

// Where this kernel has no vfat the loop devices and their sysfs are the
// kernel's own, and only the mount table's line is laid out.
TEST(FatLoopMountIntegration, NoWriteReachesALoopDeviceTheMountTableNames) {
    if (!TestSupport::RequireTools({"mkfs.fat", "fsck.fat"})) return;
    TestSupport::TempDir dir;
    TestSupport::KernelMountJudge judge = Judge(dir);
    judge.mount_device = [&](const std::string&, int32_t major, int32_t minor,
                             const std::string& image, const std::string&) {
        auto m = std::make_shared<TestSupport::LaidOutMount>(
            "fat-loop", std::vector<std::string>{image}, major, minor, "/media/fat");
        return TestSupport::Mounted{m, m->Point(), ""};
    };
    TestSupport::JudgeKernelMounts(judge);
}

}  // namespace
