// No change of the ext2 volume reaches a volume the kernel holds mounted
// through a loop device, found by the bytes the loop device shows of the
// image. Volumes are made by mke2fs and judged by e2fsck.
#include <gtest/gtest.h>

#include <string>

#include "file/filesys/ext2/volume.h"
#include "storage/tests/kit/kernel_mount_kit.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using TestSupport::RunTool;

// New times on the root folder, written back.
uint32_t TouchRoot(Fdisk::SimpleDisk& disk, uint64_t first, uint64_t count, std::string* why) {
    try {
        ext2::Volume v(&disk, first, count);
        ext2::Inode root = v.ReadInode(ext2::kRootInode);
        v.SetTimes(root, 1700000000000, 1700000000000, 1700000000000);
        v.StoreInode(root);
        v.Flush();
    } catch (const Common::Error& e) {
        e.Describe().toUTF8String(*why);
        return e.Code();
    }
    return 0;
}

std::string E2fsck(const std::string& image) {
    const auto r = RunTool({"e2fsck", "-fn", image});
    return r.started && r.status == 0 ? "" : "e2fsck: " + r.out + r.err;
}

TEST(Ext2LoopMountIntegration, NoWriteReachesAVolumeTheKernelMountedThroughALoopDevice) {
    if (!TestSupport::RequireTools({"mke2fs", "e2fsck", "mount"})) return;
    if (const std::string lacks = TestSupport::KernelLacks("ext2"); !lacks.empty())
        return TestSupport::Skip(lacks);
    TestSupport::TempDir dir;
    TestSupport::KernelMountJudge judge;
    judge.volume = dir.File("ext2.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(judge.volume, TestSupport::kVolumeRoom * 512));
    const auto made = RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", judge.volume});
    ASSERT_EQ(made.status, 0) << made.err;
    judge.change = TouchRoot;
    judge.check = E2fsck;
    judge.mount_device = [](const std::string& node, int32_t, int32_t, const std::string&,
                            const std::string& folder) {
        auto m = std::make_shared<TestSupport::KernelMount>(
            std::vector<std::string>{"mount", "-t", "ext2", "-o", "ro", node, folder});
        return TestSupport::Mounted{m, m->Point(), m->Why()};
    };
    TestSupport::JudgeKernelMounts(judge);
}

}  // namespace
