// The placement plan of a rebuilt JFS aggregate on small hand-made block
// sets: which blocks stay, where the others go, the reserve for tree pages,
// and the placement and numbering of the inode extents.
#include <gtest/gtest.h>

#include <unicode/unistr.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "file/bitmap.h"
#include "processor/error.h"
#include "resizer/jfs/jfs_resize_plan.h"

namespace {

using resizer::Jfs::InodeTablePlan;
using resizer::Jfs::ResizePlan;
using resizer::Jfs::XadRun;

std::string ErrorOf(const std::function<void()>& run) {
    std::string text;
    try {
        run();
    } catch (const Common::Error& e) {
        e.Describe().toUTF8String(text);
    }
    return text;
}

Bitmap Blocks(uint64_t size, std::initializer_list<std::pair<uint64_t, uint64_t>> runs) {
    Bitmap b(size);
    for (const auto& [from, to] : runs) b.SetRange(from, to, true);
    return b;
}

TEST(JfsResizePlan, CopyToAnotherDiskSendsTheKthUsedBlockToTheKthDestination) {
    const Bitmap used = Blocks(40, {{5, 6}, {7, 9}, {20, 21}});
    ResizePlan::Layout l;
    l.sourceBlocks = 40;
    l.targetBase = 40 + 8;  // after the source's blocks, fsck area and log
    l.targetBlocks = 30;
    l.targetMetadataEnd = 10;
    l.sourceUsed = &used;
    l.sourceData = &used;
    l.targetMapPages = {10};  // an inode map page takes the first data block
    ResizePlan plan;
    plan.Build(l);
    EXPECT_EQ(plan.MovedCount(), 4u);
    EXPECT_EQ(plan.ToCopyCount(), 4u);
    EXPECT_EQ(plan.DestinationCount(), 19u);
    const uint32_t expected[][2] = {{5, 11}, {7, 12}, {8, 13}, {20, 14}};
    for (const auto& e : expected) {
        EXPECT_FALSE(plan.Staying(e[0]));
        EXPECT_EQ(plan.RemapBlock(e[0]), e[1]) << e[0];
    }
    EXPECT_EQ(plan.ReserveStartAfterMoved(), 15u);
}

TEST(JfsResizePlan, ShrinkInPlaceMovesOnlyTheBlocksBeyondTheNewEnd) {
    const Bitmap used = Blocks(100, {{12, 31}, {90, 91}, {95, 96}});
    const Bitmap data = Blocks(100, {{12, 31}, {90, 91}});  // block 95 is a tree page
    ResizePlan::Layout l;
    l.sourceBlocks = 100;
    l.targetBlocks = 60;
    l.targetMetadataEnd = 10;
    l.sourceUsed = &used;
    l.sourceData = &data;
    l.sourceExtents = {{40, 4}};  // a source inode extent is no destination
    ResizePlan plan;
    plan.Build(l);
    for (uint32_t b = 12; b < 31; ++b) {
        EXPECT_TRUE(plan.Staying(b));
        EXPECT_EQ(plan.RemapBlock(b), b);
    }
    EXPECT_EQ(plan.MovedCount(), 2u);
    EXPECT_EQ(plan.ToCopyCount(), 1u);
    EXPECT_EQ(plan.RemapBlock(90), 10u);
    EXPECT_EQ(plan.RemapBlock(95), 11u);
    // Destinations: 10, 11, 31..39, 44..59.
    EXPECT_EQ(plan.DestinationCount(), 2u + 9u + 16u);

    const struct {
        uint32_t block;
        const char* error;
    } bad[] = {{0, "invalid block in RemapBlock"},
               {100, "invalid block in RemapBlock"},
               {50, "free block in RemapBlock"}};
    for (const auto& c : bad) EXPECT_EQ(ErrorOf([&] { plan.RemapBlock(c.block); }), c.error);
}

TEST(JfsResizePlan, BlockUnderANewInodeExtentGetsAPlaceOfItsOwn) {
    // In place; the target's inode extent lands on used blocks 20 and 21,
    // block 50 beyond the new end moves too: three distinct destinations.
    const Bitmap used = Blocks(60, {{20, 22}, {50, 51}});
    ResizePlan::Layout l;
    l.sourceBlocks = 60;
    l.targetBlocks = 40;
    l.targetMetadataEnd = 10;
    l.sourceUsed = &used;
    l.sourceData = &used;
    l.targetExtents = {18};
    l.extentBlocks = 4;
    ResizePlan plan;
    plan.Build(l);
    EXPECT_EQ(plan.MovedCount(), 3u);
    EXPECT_EQ(plan.ToCopyCount(), 3u);
    EXPECT_EQ(plan.RemapBlock(20), 10u);
    EXPECT_EQ(plan.RemapBlock(21), 11u);
    EXPECT_EQ(plan.RemapBlock(50), 12u);
}

TEST(JfsResizePlan, TooFullATargetIsRefused) {
    const Bitmap used = Blocks(40, {{10, 40}});
    ResizePlan::Layout l;
    l.sourceBlocks = 40;
    l.targetBase = 50;
    l.targetBlocks = 35;
    l.targetMetadataEnd = 10;
    l.sourceUsed = &used;
    l.sourceData = &used;
    ResizePlan plan;
    EXPECT_EQ(ErrorOf([&] { plan.Build(l); }), "Resize canceled: try JFS defragfs tool first");
}

TEST(JfsResizePlan, ReservedPagesAreUninterruptedRunsOfDestinations) {
    // In place: used 12, 15, 16 stay; destinations 10, 11, 13, 14, 17, 18, 19.
    const Bitmap used = Blocks(20, {{12, 13}, {15, 17}});
    ResizePlan::Layout l;
    l.sourceBlocks = 20;
    l.targetBlocks = 20;
    l.targetMetadataEnd = 10;
    l.sourceUsed = &used;
    l.sourceData = &used;
    ResizePlan plan;
    plan.Build(l);
    EXPECT_EQ(plan.FindReservedPage(0, 2, 0), 10u);
    EXPECT_EQ(plan.FindReservedPage(0, 2, 1), 13u);
    EXPECT_EQ(plan.FindReservedPage(0, 2, 2), 17u);
    EXPECT_EQ(plan.FindReservedPage(0, 2, 3), ResizePlan::kNone);
    EXPECT_EQ(plan.FindReservedPage(0, 3, 0), 17u);
    EXPECT_EQ(plan.FindReservedPage(11, 2, 0), 13u);
    plan.SetPageReserveStart(14);
    EXPECT_EQ(plan.FindReservedPage(0, 2, 0), 17u);
}

TEST(JfsInodeTablePlan, ThirtyThreeInodesTakeTwoExtents) {
    InodeTablePlan::Target t;
    t.blocks = 4096;
    t.metadataEnd = 100;
    t.filesetExtent = 90;
    t.extentBlocks = 4;
    const struct {
        const char* name;
        uint32_t agSize;
        uint64_t reservedTo;  // blocks [metadataEnd, reservedTo) are taken
        uint32_t secondBlock, secondInode;
    } cases[] = {{"one group", 8192, 100, 100, 32}, {"next group", 1024, 1024, 1024, 4096}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t.agSize = c.agSize;
        const Bitmap reserved = Blocks(t.blocks, {{0, c.reservedTo}});
        InodeTablePlan plan;
        plan.Plan(t, 33, reserved);
        EXPECT_EQ(plan.InodeCount(), 64u);
        EXPECT_EQ(plan.FreeInodes(), 31u);
        ASSERT_EQ(plan.ExtentByInode().size(), 2u);
        EXPECT_EQ(plan.ExtentByInode().at(0), 90u);
        EXPECT_EQ(plan.ExtentByInode().at(c.secondInode), c.secondBlock);
        for (uint64_t r = 0; r < 32; ++r) EXPECT_EQ(plan.InodeForRank(r), r);
        EXPECT_EQ(plan.InodeForRank(32), c.secondInode);
        EXPECT_EQ(ErrorOf([&] { plan.InodeForRank(33); }),
                  "invalid calculated inode in RemapInode");
        EXPECT_EQ(plan.IagPages(), c.agSize == 8192 ? 1u : 2u);
    }
}

TEST(JfsInodeTablePlan, ExtentsSpreadOverGroupsAndFillIagsOfTheirOwn) {
    InodeTablePlan::Target t;
    t.blocks = 4096;
    t.metadataEnd = 100;
    t.filesetExtent = 90;
    t.extentBlocks = 4;
    t.agSize = 1024;
    const Bitmap reserved = Blocks(t.blocks, {{0, 100}, {102, 103}});
    InodeTablePlan plan;
    plan.Plan(t, 32 * 7, reserved);
    // Block 102 is taken, so the first new extent starts at 103; then one
    // per group, then round again from group 0.
    std::vector<std::pair<uint32_t, uint32_t>> got(plan.ExtentByInode().begin(),
                                                   plan.ExtentByInode().end());
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0, 90}, {32, 103}, {64, 107}, {4096, 1024}, {4128, 1028}, {8192, 2048}, {12288, 3072}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(plan.IagPages(), 4u);

    // More than 128 extents in one group need a second IAG.
    InodeTablePlan big;
    t.agSize = 8192;
    big.Plan(t, 32 * 130, reserved);
    EXPECT_EQ(big.IagPages(), 2u);
    EXPECT_EQ(big.ExtentByInode().size(), 130u);
    EXPECT_EQ(big.ExtentByInode().rbegin()->first, (128u + 1u) * 32u);
    EXPECT_EQ(big.ExtentByInode().count(128u * 32u), 1u);
}

TEST(JfsInodeTablePlan, NoRoomForAnotherExtentIsRefused) {
    InodeTablePlan::Target t;
    t.blocks = 200;
    t.metadataEnd = 100;
    t.filesetExtent = 90;
    t.extentBlocks = 4;
    t.agSize = 8192;
    // Free runs of three blocks only.
    Bitmap reserved = Blocks(t.blocks, {{0, 100}});
    for (uint64_t b = 103; b < 200; b += 4) reserved.Assign(b, true);
    InodeTablePlan plan;
    EXPECT_EQ(ErrorOf([&] { plan.Plan(t, 33, reserved); }),
              "Resize canceled: try JFS defragfs tool first");
    plan.Plan(t, 32, reserved);  // one extent: the existing one suffices
    EXPECT_EQ(plan.InodeCount(), 32u);
    EXPECT_EQ(plan.FindFreeRun(100, 3), 100u);
    EXPECT_EQ(plan.FindFreeRun(150, 3), 152u);
}

// On one disk the source's own extents serve first, even where the blocks
// around them are all taken, in the order given and only as many as are
// needed; the rest go to free runs as before. A reused place outside the
// data area, or one given twice, is a damaged plan.
TEST(JfsInodeTablePlan, SourceExtentsInTheDataAreaAreReusedFirst) {
    InodeTablePlan::Target t;
    t.blocks = 200;
    t.metadataEnd = 100;
    t.filesetExtent = 90;
    t.extentBlocks = 4;
    t.agSize = 8192;
    // Everything taken but two extents of the source and a run at the end.
    Bitmap reserved = Blocks(t.blocks, {{0, 196}});
    InodeTablePlan plan;
    plan.Plan(t, 32 * 3 + 1, reserved, {120, 104});
    std::vector<std::pair<uint32_t, uint32_t>> got(plan.ExtentByInode().begin(),
                                                   plan.ExtentByInode().end());
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0, 90}, {32, 104}, {64, 120}, {96, 196}};
    EXPECT_EQ(got, expected);
    // Fewer inodes need fewer: the first place given serves.
    plan.Plan(t, 40, reserved, {120, 104});
    EXPECT_EQ(plan.ExtentByInode().size(), 2u);
    EXPECT_EQ(plan.ExtentByInode().at(32), 120u);
    // Without them the plan finds no room.
    EXPECT_EQ(ErrorOf([&] { plan.Plan(t, 32 * 3 + 1, reserved); }),
              "Resize canceled: try JFS defragfs tool first");
    for (const std::vector<uint32_t>& bad :
         {std::vector<uint32_t>{98}, std::vector<uint32_t>{198}, std::vector<uint32_t>{120, 122}})
        EXPECT_EQ(ErrorOf([&] { plan.Plan(t, 32 * 3 + 1, reserved, bad); }),
                  "Block bitmap corrupted");
}

TEST(JfsXtreeRebuild, RemappedBlocksKeepTheirOffsetsAndJoinWhereTheyContinue) {
    // 300 single-block extents whose blocks become contiguous: one xad,
    // which fits the inode's own root.
    std::vector<XadRun> single;
    for (uint64_t i = 0; i < 300; ++i) single.push_back(XadRun{0, i, 1000 + 7 * i, 1});
    const auto contiguous =
        resizer::Jfs::RemapXads(single, [](uint64_t b) { return uint32_t(500 + (b - 1000) / 7); });
    ASSERT_EQ(contiguous.size(), 1u);
    EXPECT_EQ(contiguous[0], (XadRun{0, 0, 500, 300}));
    EXPECT_EQ(resizer::Jfs::XtreeShape(contiguous.size(), 18), std::vector<uint64_t>{1});

    // Remapped into 300 separate runs: 254 xads fill one leaf, 46 a second,
    // and the root holds the two leaf pages.
    const auto scattered =
        resizer::Jfs::RemapXads(single, [](uint64_t b) { return uint32_t(b - 500); });
    EXPECT_EQ(scattered.size(), 300u);
    EXPECT_EQ(resizer::Jfs::XtreeShape(scattered.size(), 18), (std::vector<uint64_t>{2, 2}));
    EXPECT_EQ(resizer::Jfs::XtreeShape(16, 18), std::vector<uint64_t>{16});
    EXPECT_EQ(resizer::Jfs::XtreeShape(17, 18), (std::vector<uint64_t>{1, 1}));
    EXPECT_EQ(resizer::Jfs::XtreeShape(254 * 17, 18), (std::vector<uint64_t>{17, 1, 1}));

    // A sparse file: blocks after a hole stay at their logical offsets even
    // when their targets continue the previous run; flags split runs too.
    const std::vector<XadRun> sparse = {{0, 0, 100, 2}, {0, 10, 102, 3}, {0x20, 13, 105, 1}};
    const auto kept = resizer::Jfs::RemapXads(sparse, [](uint64_t b) { return uint32_t(b + 1); });
    const std::vector<XadRun> expected = {{0, 0, 101, 2}, {0, 10, 103, 3}, {0x20, 13, 106, 1}};
    EXPECT_EQ(kept, expected);

    // Overlapping or empty input xads are damage.
    const std::vector<XadRun> overlap = {{0, 0, 100, 4}, {0, 2, 200, 1}};
    EXPECT_EQ(
        ErrorOf([&] { resizer::Jfs::RemapXads(overlap, [](uint64_t b) { return uint32_t(b); }); }),
        "I-node corrupted");
}

TEST(JfsCopyBatches, DirectoryPagesAreNeverCutByABatchBoundary) {
    // 1 KiB blocks: ten data blocks, then two directory pages of four
    // blocks, then data again.
    std::vector<uint32_t> part(10, 0);
    for (int page = 0; page < 2; ++page)
        for (uint32_t i = 0; i < 4; ++i) part.push_back(i);
    part.insert(part.end(), 5, 0);
    const auto of = [&](size_t i) { return part[i]; };
    EXPECT_EQ(resizer::Jfs::BatchEnds(part.size(), 12, of), (std::vector<size_t>{10, 22, 23}));
    EXPECT_EQ(resizer::Jfs::BatchEnds(part.size(), 14, of), (std::vector<size_t>{14, 23}));
    EXPECT_EQ(resizer::Jfs::BatchEnds(part.size(), 100, of), std::vector<size_t>{23});
    EXPECT_EQ(resizer::Jfs::BatchEnds(0, 4, of), std::vector<size_t>{});
    EXPECT_FALSE(ErrorOf([&] { resizer::Jfs::BatchEnds(part.size(), 3, of); }).empty());
}

}  // namespace
