// With the processors registered, the partition manager's analysis of a
// partition reports ext2 and ext3 volumes with their counts, and a volume
// it cannot use as ext3 with the error.
#include <gtest/gtest.h>

#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_fs_state.h"
#include "resizer/ext2fs/tests/ext2_kit.h"

namespace {

using namespace Ext2Test;

TEST(Ext2RecordsIntegration, PartitionAnalysisReportsExt2AndExt3) {
    if (!TestSupport::RequireTools({"mke2fs"})) return;
    resizer::RegisterProcessors();
    struct Case {
        std::vector<std::string> args;
        uint32_t type;
        uint32_t error;
    };
    for (const Case& c :
         {Case{{"-t", "ext2", "-I", "128"}, resizer::kFsExt2, 0},
          Case{{"-t", "ext3", "-I", "128"}, resizer::kFsExt3, 0},
          Case{{"-t", "ext3"}, resizer::kFsExt3, resizer::Err::UnsupportedFsVersion}}) {
        TestSupport::TempDir dir;
        const std::string image = Mkfs(dir, "v.img", 16 << 20, c.args);
        Fdisk::ImageFileDisk disk(image);
        DaProcessor::PartitionParameters p;
        p.disk = &disk;
        p.sectorSize = 512;
        p.partitionSectors = disk.SectorCount();
        ASSERT_TRUE(DaProcessor::TheResizerRegistry().Analyze(p, nullptr));
        EXPECT_EQ(p.type, c.type);
        EXPECT_EQ(p.error.Code(), c.error);
        if (c.error != 0) continue;
        EXPECT_TRUE(p.described);
        EXPECT_EQ(p.fsSectors, disk.SectorCount());
        EXPECT_EQ(p.directoryCount, 2u);  // the root and lost+found
        EXPECT_GT(p.freeBlocks, 0u);
        EXPECT_EQ(p.layoutWords[6], 128u);
    }
}

}  // namespace
