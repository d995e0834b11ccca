// The copy-only base over memory disks with a small processor whose used
// blocks are given: the copy onto its own place, size and type refusals,
// copies between disks, and moves up one disk that must run top down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "file/bitmap.h"
#include "processor/byte_order.h"
#include "resizer/noresize/no_resize_processor.h"
#include "resizer/tests/processor_kit.h"
#include "testkit/mem_disk.h"

namespace {

using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe64;
using resizer::FormatParameters;
using ResizerTest::RaisedText;
using TestSupport::MemDisk;

// Blocks of 2 sectors; the used blocks are listed by the test.
class ListedProcessor final : public resizer::NoResizeFSProcessor {
public:
    // The tests pass a list for sources at most; targets are built with the empty default.
    explicit ListedProcessor(std::vector<uint64_t> used = {}) : used_(std::move(used)) {}
    uint32_t GetType() const override { return resizer::kFsXFS; }
    // Stands in for reading a disk: the geometry comes from blocks, so the default 100 blocks of 2
    // sectors give 200 file system sectors. A source needs this call before a target plans from
    // it, because the tests set its geometry nowhere else.
    uint64_t ReadSuperblock() override {
        sectorsPerBlock_ = 2;
        blockCount_ = blocks;
        fsSectors_ = blocks * 2;
        return fsSectors_;
    }
    void ReadControlStructures(uint32_t, const resizer::VolumeInfo*) override {}
    // Listed numbers count from 0 and must stay below blocks, the size the bitmap gets here.
    void GetBitmap(Bitmap& used) override {
        used.Init(blocks);
        for (uint64_t b : used_) used.Assign(b, true);
    }
    uint64_t blocks = 100;

private:
    std::vector<uint64_t> used_;
};

// Every sector holds its own number.
void Number(MemDisk& disk) {
    // The number goes into the first 8 bytes and the rest is zeroed, so a sector found elsewhere
    // after a copy tells which sector it came from.
    for (uint64_t s = 0; s < disk.SectorCount(); ++s) {
        std::memset(disk.Bytes(s), 0, 512);
        PutLe64(disk.Bytes(s), s);
    }
}

struct Copy {
    ListedProcessor source;
    ListedProcessor target;
};

// Puts a processor on sectors first to first + sectors - 1 with no progress callback; the test
// that checks progress calls SetPlacement itself.
void Place(resizer::FSProcessor& p, MemDisk& disk, uint64_t first, uint64_t sectors) {
    p.SetPlacement(&disk, 0, first, sectors, nullptr, nullptr, nullptr);
}

TEST(CopyOnlyPlan, Refusals) {
    MemDisk disk(1000);
    ListedProcessor source;
    Place(source, disk, 0, 200);
    source.ReadSuperblock();
    struct Case {
        const char* what;
        uint64_t partition;
        uint8_t forced;
        const char* error;
    };
    // The source needs 200 sectors in blocks of 2, so 199 is refused and 201 accepted. A forced
    // size is in sectors and 0 means none was asked for; 2 agrees with the source and passes, 4
    // does not.
    for (const Case& c : {Case{"same size", 200, 0, ""}, Case{"one sector larger", 201, 0, ""},
                          Case{"one sector too small", 199, 0, "Resize impossible"},
                          Case{"forced block size of the source", 200, 2, ""},
                          Case{"other forced block size", 200, 4, "Resize impossible"}}) {
        ListedProcessor target;
        Place(target, disk, 300, c.partition);
        FormatParameters p;
        p.forcedBlockSize = c.forced;
        EXPECT_EQ(RaisedText([&] { target.CalculateParameters(p, &source); }), c.error) << c.what;
        if (*c.error == 0) {
            // The target takes over the source's 200 sectors even in the partition of 201; the
            // extra sector does not become part of the file system.
            EXPECT_EQ(target.FsSectors(), 200u) << c.what;
        }
    }
    ListedProcessor target;
    Place(target, disk, 300, 300);
    EXPECT_EQ(RaisedText([&] { target.CalculateParameters(FormatParameters{}, nullptr); }),
              "Format impossible");
    EXPECT_EQ(RaisedText([&] { target.Format(); }), "Format impossible");
    // Differs from the target in file system type, Reiser4 against XFS.
    ResizerTest::ScriptedProcessor<resizer::kFsReiser4> other;
    EXPECT_EQ(RaisedText([&] { target.CalculateParameters(FormatParameters{}, &other); }),
              "Resize impossible");
    MemDisk large(100, 4096);
    ListedProcessor wide;
    Place(wide, large, 0, 100);
    EXPECT_EQ(RaisedText([&] { wide.CalculateParameters(FormatParameters{}, &source); }),
              "Resize impossible");
}

TEST(CopyOnlyCopy, OwnPlaceWritesNothing) {
    MemDisk disk(1000);
    ListedProcessor source({0, 1, 5, 99});
    Place(source, disk, 100, 200);
    source.ReadSuperblock();
    ListedProcessor target;
    Place(target, disk, 100, 200);
    target.CalculateParameters(FormatParameters{}, &source);
    // Drops what was logged so far, so that the loop below judges the input and output of Resize
    // alone. Reads are allowed, writes are not.
    disk.TakeLog();
    target.Resize(source);
    for (const auto& io : disk.TakeLog()) EXPECT_NE(io.op, Fdisk::SimpleDisk::kWrite);
}

// Used blocks land at their own numbers; the rest of the target keeps its
// bytes.
void ExpectCopied(uint64_t from_first, MemDisk& to, uint64_t to_first,
                  const std::vector<uint64_t>& used, uint64_t blocks, uint64_t stale_tag) {
    // A used block must carry the source's sector numbers, any other its own number plus
    // stale_tag. With from_first 10, to_first 50 and stale_tag 5000, used block 3 has 16 and 17 in
    // sectors 56 and 57, while unused block 1 still has 5052 in sector 52.
    for (uint64_t b = 0; b < blocks; ++b) {
        const bool u = std::find(used.begin(), used.end(), b) != used.end();
        for (uint64_t k = 0; k < 2; ++k) {
            const uint64_t at = to_first + b * 2 + k;
            if (u) {
                EXPECT_EQ(GetLe64(to.Bytes(at)), from_first + b * 2 + k) << "block " << b;
            } else {
                EXPECT_EQ(GetLe64(to.Bytes(at)), at + stale_tag) << "block " << b;
            }
        }
    }
}

TEST(CopyOnlyCopy, BetweenDisksThroughTheWorker) {
    MemDisk a(1000), b(1000);
    Number(a);
    for (uint64_t s = 0; s < b.SectorCount(); ++s) PutLe64(b.Bytes(s), s + 5000);
    std::vector<uint64_t> used;
    // Blocks 0, 3, ... 99 are 34 used blocks, so the progress total must be 68 sectors, not the
    // 200 of the whole file system.
    for (uint64_t k = 0; k < 100; k += 3) used.push_back(k);
    ListedProcessor source(used);
    Place(source, a, 10, 200);
    source.ReadSuperblock();
    ListedProcessor target;
    uint64_t done = 0, total = 0;
    // The partition is one sector larger than the file system. Sector 50 + 200 = 250 is that extra
    // one and is checked at the end.
    target.SetPlacement(
        &b, 0, 50, 201, nullptr,
        [&](uint64_t d, uint64_t t) {
            done = d;
            total = t;
        },
        nullptr);
    target.CalculateParameters(FormatParameters{}, &source);
    target.Resize(source);
    EXPECT_EQ(total, used.size() * 2);
    EXPECT_EQ(done, total);
    ExpectCopied(10, b, 50, used, 100, 5000);
    // The sector after the file system was left as it was.
    EXPECT_EQ(GetLe64(b.Bytes(250)), 5250u);
}

TEST(CopyOnlyCopy, MovesUpOneDiskFromTheTopDown) {
    // The shifts are one block, three blocks and 75 blocks. Each is below the 200 sectors of the
    // file system, so source and target ranges overlap. With shift 2, block 0 lands on sectors 102
    // and 103, where block 1 is still waiting to be read if the copy runs upwards.
    for (uint64_t shift : {2u, 6u, 150u}) {
        MemDisk disk(1000);
        Number(disk);
        std::vector<uint64_t> used{0, 1, 2, 3, 4, 10, 11, 50, 97, 98, 99};
        ListedProcessor source(used);
        Place(source, disk, 100, 200);
        source.ReadSuperblock();
        ListedProcessor target;
        Place(target, disk, 100 + shift, 200);
        target.CalculateParameters(FormatParameters{}, &source);
        disk.TakeLog();
        target.Resize(source);
        // The tag is 0 because Number gave every sector its own number, which is what sectors
        // outside the copied blocks must still hold.
        ExpectCopied(100, disk, 100 + shift, used, 100, 0);
        // Every read of a used block came before any write over it.
        std::vector<bool> written(1000, false);
        // Replays the log in order and marks written sectors; a later read of a marked one fails.
        // This checks the order itself, not just the final bytes, which could come out right by
        // luck of the used blocks chosen.
        for (const auto& io : disk.TakeLog())
            for (uint64_t s = io.first; s < io.first + io.count; ++s) {
                if (io.op == Fdisk::SimpleDisk::kRead)
                    EXPECT_FALSE(written[s]) << "shift " << shift << " sector " << s;
                else
                    written[s] = true;
            }
    }
}

// With an empty bitmap there is no highest used block to start from; Resize must still finish
// without an error and count no sectors.
TEST(CopyOnlyCopy, NothingUsedCopiesNothing) {
    MemDisk a(1000), b(1000);
    ListedProcessor source;
    Place(source, a, 0, 200);
    source.ReadSuperblock();
    ListedProcessor target;
    Place(target, b, 0, 200);
    target.CalculateParameters(FormatParameters{}, &source);
    target.Resize(source);
    EXPECT_EQ(target.CopiedSectors(), 0u);
}

}  // namespace
