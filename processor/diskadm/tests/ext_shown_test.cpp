// The display-only reading of an ext2/ext3 superblock: a hand-made
// superblock in a memory disk, read whole, and every value that does not
// hold together refused rather than shown.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "processor/byte_order.h"
#include "processor/diskadm/da_ext_shown.h"
#include "processor/diskadm/da_param_ids.h"
#include "testkit/mem_disk.h"

namespace {

using DaProcessor::ExtShown;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;

constexpr uint64_t kSectors = 8192;  // 4 MiB: 4096 blocks of 1 KiB

// A 1 KiB-block volume with 256-byte i-nodes, 512 i-nodes in one group,
// its journal in i-node 8 (1024 blocks), the first group's i-node table at
// block 5.
void Build(TestSupport::MemDisk& disk) {
    uint8_t* sb = disk.Bytes(2);
    PutLe32(sb + 0, 512);    // i-nodes
    PutLe32(sb + 4, 4096);   // blocks
    PutLe32(sb + 12, 3000);  // free blocks
    PutLe32(sb + 16, 500);   // free i-nodes
    PutLe32(sb + 20, 1);     // first data block
    PutLe32(sb + 24, 0);     // 1 KiB blocks
    PutLe32(sb + 32, 8192);  // blocks per group
    PutLe32(sb + 40, 512);   // i-nodes per group
    PutLe16(sb + 56, 0xEF53);
    PutLe32(sb + 76, 1);     // dynamic revision
    PutLe16(sb + 88, 256);   // i-node size
    PutLe32(sb + 92, 0x3C);  // journal, attributes, resize i-node, folder index
    PutLe32(sb + 96, 0x2);   // file types
    PutLe32(sb + 100, 0x3);  // sparse superblocks, large files
    for (int i = 0; i < 16; ++i) sb[104 + i] = uint8_t(0x10 + i);
    PutLe32(sb + 224, 8);  // journal i-node
    // The first group's descriptor (block 2) and the journal's i-node.
    PutLe32(disk.Bytes(4) + 8, 5);
    PutLe32(disk.Bytes(0) + 5 * 1024 + 7 * 256 + 4, 1024 * 1024);
}

TEST(ExtShown, ReadsTheSuperblockAndTheJournalSize) {
    TestSupport::MemDisk disk(kSectors);
    Build(disk);
    ExtShown x;
    ASSERT_TRUE(DaProcessor::ReadExtShown(disk, 512, 0, kSectors, x));
    EXPECT_TRUE(x.valid);
    EXPECT_EQ(x.blockBytes, 1024u);
    EXPECT_EQ(x.blocks, 4096u);
    EXPECT_EQ(x.freeBlocks, 3000u);
    EXPECT_EQ(x.inodeBytes, 256u);
    EXPECT_EQ(x.inodes, 512u);
    EXPECT_EQ(x.freeInodes, 500u);
    EXPECT_EQ(x.bytesPerInode, 8192u * 1024 / 512);
    EXPECT_EQ(x.journalBlocks, 1024u);
    namespace P = DaParam;
    for (uint32_t id : {P::kOptExt2SparseSuper, P::kOptExt2Filetype, P::kOptExt2LargeFile,
                        P::kOptExt2ExtAttr, P::kOptExt2DirIndex, P::kOptExt2ResizeInode})
        EXPECT_NE(x.options & P::OptionBit(id), 0u) << id;
    for (uint32_t id : {P::kOptExt2DirPrealloc, P::kOptExt2MetaBg})
        EXPECT_EQ(x.options & P::OptionBit(id), 0u) << id;
    EXPECT_EQ(x.uuid[0], 0x10);
    EXPECT_EQ(x.uuid[15], 0x1F);
}

TEST(ExtShown, ValuesThatDoNotHoldTogetherAreNotShown) {
    struct Case {
        const char* what;
        std::function<void(TestSupport::MemDisk&)> spoil;
        uint64_t sectors;
    };
    const Case cases[] = {
        {"no magic", [](TestSupport::MemDisk& d) { PutLe16(d.Bytes(2) + 56, 0); }, kSectors},
        {"more free blocks than blocks",
         [](TestSupport::MemDisk& d) { PutLe32(d.Bytes(2) + 12, 5000); }, kSectors},
        {"more free i-nodes than i-nodes",
         [](TestSupport::MemDisk& d) { PutLe32(d.Bytes(2) + 16, 513); }, kSectors},
        {"an i-node size that is no power of two",
         [](TestSupport::MemDisk& d) { PutLe16(d.Bytes(2) + 88, 384); }, kSectors},
        {"no i-nodes per group", [](TestSupport::MemDisk& d) { PutLe32(d.Bytes(2) + 40, 0); },
         kSectors},
        {"a block size past 64 KiB", [](TestSupport::MemDisk& d) { PutLe32(d.Bytes(2) + 24, 7); },
         kSectors},
        // 64-bit block counts: the low words alone would show wrong numbers.
        {"64-bit counts", [](TestSupport::MemDisk& d) { PutLe32(d.Bytes(2) + 96, 0x82); },
         kSectors},
        {"blocks past the region", [](TestSupport::MemDisk&) {}, kSectors - 1},
        {"a region too small for the superblock", [](TestSupport::MemDisk&) {}, 3},
        {"a superblock that does not read", [](TestSupport::MemDisk& d) { d.FailSector(3); },
         kSectors},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::MemDisk disk(kSectors);
        Build(disk);
        c.spoil(disk);
        ExtShown x;
        x.valid = true;
        EXPECT_FALSE(DaProcessor::ReadExtShown(disk, 512, 0, c.sectors, x));
        EXPECT_FALSE(x.valid);
    }
}

TEST(ExtShown, AJournalThatCannotBeFoundShowsNoSize) {
    struct Case {
        const char* what;
        std::function<void(TestSupport::MemDisk&)> spoil;
    };
    const Case cases[] = {
        {"no journal", [](TestSupport::MemDisk& d) { PutLe32(d.Bytes(2) + 92, 0x38); }},
        {"an outside journal", [](TestSupport::MemDisk& d) { PutLe32(d.Bytes(2) + 228, 0x801); }},
        {"an i-node past the first group",
         [](TestSupport::MemDisk& d) { PutLe32(d.Bytes(2) + 224, 600); }},
        {"an i-node table past the region",
         [](TestSupport::MemDisk& d) { PutLe32(d.Bytes(4) + 8, 100000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::MemDisk disk(kSectors);
        Build(disk);
        c.spoil(disk);
        ExtShown x;
        ASSERT_TRUE(DaProcessor::ReadExtShown(disk, 512, 0, kSectors, x));
        EXPECT_EQ(x.journalBlocks, 0u);
        EXPECT_EQ(x.blocks, 4096u);
    }
}

}  // namespace
