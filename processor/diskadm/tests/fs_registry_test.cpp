// The processors' registry in the administration layer's slot: its fixed
// answers, and the analyses of real partitions through processor detection.
#include "processor/diskadm/da_fs_registry.h"

#include <gtest/gtest.h>

#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_rescan.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "resizer/processor_factory.h"
#include "storage/da_computer.h"
#include "storage/holder.h"
#include "storage/stddisk.h"

using namespace DaProcessor;
using namespace TestSupport;

namespace {

// Checks the resizer's file system registry from two sides. One test asks the registry object
// directly, with tables of codes and partition type bytes. The other starts with an empty registry
// slot, opens a disk image with two partitions, and follows the layer's computers, disks and
// holders down to the analysis stored for each partition.
TEST(ResizerRegistryAnswers, SerialsFreeSpaceAndPartitionTypes) {
    const ResizerRegistry& r = TheResizerRegistry();
    // Serial lengths count 32-bit words: 1 for a FAT serial, 2 for the 64-bit NTFS one, 4 for a
    // 128-bit ext or swap UUID.
    struct Case {
        uint32_t code, serial_words;
        bool free;
    };
    // Code 42 stands for a code the registry doesn't know: it must answer zero words and no free
    // space.
    for (const Case& c :
         {Case{DaFs::kNone, 0, false}, Case{DaFs::kFat16, 1, true}, Case{DaFs::kFat32, 1, true},
          Case{DaFs::kNtfs, 2, true}, Case{DaFs::kExt3, 4, true}, Case{DaFs::kLinuxSwap, 4, false},
          Case{42, 0, false}}) {
        EXPECT_EQ(r.SerialWords(c.code), c.serial_words) << c.code;
        EXPECT_EQ(r.ReportsFree(c.code), c.free) << c.code;
    }
    // Type 0x83 is shared by the Linux file systems, so the byte alone gives ext2, never ext3.
    for (auto [type, code] : {std::pair<uint8_t, uint32_t>{0x06, DaFs::kFat16},
                              {0x1E, DaFs::kFat16},
                              {0x0C, DaFs::kFat32},
                              {0x07, DaFs::kNtfs},
                              {0x83, DaFs::kExt2},
                              {0x82, DaFs::kLinuxSwap},
                              {0xEE, DaFs::kNone}})
        EXPECT_EQ(r.CodeForType(type), code) << int(type);
}

class RealRegistry : public LayerTest {
protected:
    // Emptied so that the registry found after Open can only have been put there by opening.
    void SetUp() override { SetFsRegistry(nullptr); }
    void TearDown() override {
        LayerTest::TearDown();
        ClearFsRecords();
    }
};

TEST_F(RealRegistry, StartRegistersTheWholeVolumeProcessorAndAnalysesPartitions) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MakeImage("registry.img", 64ull << 20);
    // The first partition covers sectors 2048 to 22527; the second gives no start, so sfdisk
    // places it.
    ASSERT_TRUE(Sfdisk(img, "label: dos\n2048,20480,83\n,30720,0c\n"));
    ASSERT_TRUE(Open({img}));
    EXPECT_EQ(FsRegistry(), &TheResizerRegistry());
    EXPECT_EQ(resizer::CreateProcessor(resizer::kFsNone)->GetType(), 0u);
    int partitions = 0;
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        for (stddisk* d = c->disks.first; d; d = d->next)
            for (holder* h : HoldersOf(d)) {
                if (!h->is_partition()) continue;
                ++partitions;
                virt_fs* fs = FsStateOf(h);
                ASSERT_NE(fs, nullptr);
                ASSERT_NE(fs->record, nullptr);
                const PartitionParameters& p = fs->current;
                // Only the whole-volume processor is registered here: every
                // volume is a run of sectors, described in full.
                EXPECT_FALSE(p.error.Failed());
                // The table's types 83 and 0c don't influence this result.
                EXPECT_EQ(p.type, DaFs::kNone);
                EXPECT_TRUE(p.described);
                EXPECT_EQ(p.fsSectors, p.partitionSectors);
                // One block per sector, so 20480 sectors give 20480 blocks.
                EXPECT_EQ(p.blockCount, p.partitionSectors);
                EXPECT_EQ(p.sectorSize, 512u);
                EXPECT_EQ(p.disk, nullptr);
                EXPECT_TRUE(p.partitionSectors == 20480 || p.partitionSectors == 30720)
                    << p.partitionSectors;
            }
    // Without this count, a walk that met no partition would pass unnoticed.
    EXPECT_EQ(partitions, 2);
}

}  // namespace
