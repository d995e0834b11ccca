// The copy-on-read disk over disks in memory: the edge cases of block
// copying, the completion of partly written blocks, failing sources, and a
// long random sequence of reads and writes after which every read returns
// the volume's current bytes and every restored block holds them.
#include "recovery/flitback/disk_biw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "fdisk/ver2/error_simulation.h"
#include "recovery/flitback/errors_flitback.h"
#include "testkit/mem_disk.h"

namespace {

using Flitback::disk_biw;
using TestSupport::MemDisk;

constexpr uint32_t kSS = 512;

// Every sector of the source starts with its number and the word "IMG".
void FillSource(MemDisk& d) {
    for (uint64_t s = 0; s < d.SectorCount(); ++s) {
        std::memset(d.Bytes(s), int(s & 0xff), kSS);
        std::memcpy(d.Bytes(s), &s, sizeof s);
        std::memcpy(d.Bytes(s) + 8, "IMG", 3);
    }
}

std::vector<uint8_t> Sectors(uint64_t first, uint64_t count, uint8_t fill) {
    std::vector<uint8_t> v(count * kSS, fill);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t s = first + i;
        std::memcpy(v.data() + i * kSS, &s, sizeof s);
    }
    return v;
}

bool SameSectors(MemDisk& d, uint64_t at, const uint8_t* expect, uint64_t count) {
    return std::memcmp(d.Bytes(at), expect, count * kSS) == 0;
}

size_t Writes(const std::vector<MemDisk::Io>& log) {
    size_t n = 0;
    for (const auto& io : log) n += io.op == Fdisk::SimpleDisk::kWrite;
    return n;
}

struct Sizes {
    uint64_t source = 64;
    uint64_t target = 100;
    uint64_t offset = 20;
};

class DiskBiwTest : public ::testing::Test {
protected:
    DiskBiwTest() : source_(Sizes{}.source), target_(Sizes{}.target) { FillSource(source_); }
    MemDisk source_;
    MemDisk target_;
    const uint64_t offset_ = Sizes{}.offset;
};

TEST_F(DiskBiwTest, TakesSizesFromSourceAndGeometryFromTarget) {
    target_.SetGeometry(32, 7);
    disk_biw d(&source_, &target_, 8, offset_);
    EXPECT_EQ(d.SectorSize(), kSS);
    EXPECT_EQ(d.SectorCount(), source_.SectorCount());
    EXPECT_EQ(d.GetGeometry().sectors_per_track, 32);
    EXPECT_EQ(d.GetGeometry().max_head, 7);
    EXPECT_EQ(d.BitCount(), 64u / 8 + 1);
}

// Layouts that cannot give a correct bitmap are refused before any I/O.
TEST_F(DiskBiwTest, RefusesBadLayouts) {
    MemDisk small(50);
    MemDisk wide(100, 4096);
    struct Case {
        const char* what;
        Fdisk::SimpleDisk* source;
        Fdisk::SimpleDisk* target;
        uint64_t block;
        uint64_t offset;
        uint64_t prefix;
    } cases[] = {
        {"block size 0", &source_, &target_, 0, 0, 0},
        {"no source", nullptr, &target_, 8, 0, 0},
        {"no target", &source_, nullptr, 8, 0, 0},
        {"volume past the target's end", &source_, &target_, 8, 37, 0},
        {"target smaller than the volume", &source_, &small, 8, 0, 0},
        {"other sector size", &source_, &wide, 8, 0, 0},
        {"prefix past the volume", &source_, &target_, 8, 0, 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            disk_biw d(c.source, c.target, c.block, c.offset, c.prefix);
            ADD_FAILURE() << "accepted";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), Flitback::Err::BadDiskLayout);
        }
    }
    EXPECT_TRUE(target_.TakeLog().empty());
    EXPECT_TRUE(source_.TakeLog().empty());
}

// A source of 2^35 sectors in blocks of one sector has more blocks than
// the bitmap file's 32-bit count.
TEST(DiskBiwSizes, RefusesMoreBlocksThanTheFileCounts) {
    struct Huge : Fdisk::SimpleDisk {
        explicit Huge(uint64_t sectors) { SetUp(512, sectors - 1, Fdisk::Geometry{}); }
        Common::Error IoOp(int, uint64_t, void*, uint64_t) override { return {}; }
    };
    Huge target(uint64_t(1) << 36);
    for (uint64_t sectors : {uint64_t(1) << 35, uint64_t(UINT32_MAX)}) {
        Huge source(sectors);
        try {
            disk_biw d(&source, &target, 1, 0);
            ADD_FAILURE() << sectors << " accepted";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), Flitback::Err::BadDiskLayout);
        }
    }
    // In blocks of 2^20 sectors the same volume is 2^15 blocks (and the
    // spare bit).
    Huge source(uint64_t(1) << 35);
    disk_biw ok(&source, &target, uint64_t(1) << 20, 0);
    EXPECT_EQ(ok.BitCount(), (uint64_t(1) << 15) + 1);
}

TEST_F(DiskBiwTest, PrefixCountsAsRestored) {
    disk_biw d(&source_, &target_, 8, offset_, 40);
    for (uint64_t b = 0; b < d.BitCount(); ++b) EXPECT_EQ(d.Restored().Test(b), b < 5) << b;
}

// Read cases: which blocks end on the target, and how often the
// source is asked.
TEST_F(DiskBiwTest, ReadsCopyTouchedBlocksOnce) {
    struct Case {
        const char* what;
        uint64_t first;
        uint64_t count;
        std::vector<uint64_t> restored;
    } cases[] = {
        {"sectors 0-7", 0, 8, {0}},
        {"sectors 4-11", 4, 8, {0, 1}},
        {"one sector", 17, 1, {2}},
        {"last block, clamped", 60, 4, {7}},
        {"whole volume", 0, 64, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemDisk target(100);
        disk_biw d(&source_, &target, 8, offset_);
        std::vector<uint8_t> got(c.count * kSS);
        ASSERT_FALSE(d.Read(c.first, got.data(), c.count));
        EXPECT_TRUE(SameSectors(source_, c.first, got.data(), c.count));
        for (uint64_t b = 0; b < d.BitCount(); ++b) {
            bool expect = std::find(c.restored.begin(), c.restored.end(), b) != c.restored.end();
            EXPECT_EQ(d.Restored().Test(b), expect) << b;
            if (expect) {
                EXPECT_TRUE(SameSectors(target, offset_ + d.BlockStart(b),
                                        source_.Bytes(d.BlockStart(b)),
                                        d.BlockEnd(b) - d.BlockStart(b)))
                    << b;
            }
        }
        // A second read copies nothing and reads the target.
        target.TakeLog();
        source_.TakeLog();
        ASSERT_FALSE(d.Read(c.first, got.data(), c.count));
        EXPECT_TRUE(SameSectors(source_, c.first, got.data(), c.count));
        EXPECT_EQ(Writes(target.TakeLog()), 0u);
        EXPECT_TRUE(source_.TakeLog().empty());
    }
}

TEST_F(DiskBiwTest, BeyondTheSourceIsTheTargets) {
    disk_biw d(&source_, &target_, 8, offset_);
    std::memset(target_.Bytes(offset_ + 64), 0x5a, 2 * kSS);
    std::vector<uint8_t> got(2 * kSS);
    ASSERT_FALSE(d.Read(64, got.data(), 2));
    EXPECT_TRUE(SameSectors(target_, offset_ + 64, got.data(), 2));
    EXPECT_TRUE(source_.TakeLog().empty());
    EXPECT_EQ(d.Restored().CountSet(0), 0u);
}

// Writes of whole blocks count them; a write of sectors 0-11
// counts block 0 and completes block 1 from the image before counting it.
TEST_F(DiskBiwTest, WritesCountWholeBlocks) {
    struct Case {
        const char* what;
        uint64_t first;
        uint64_t count;
        std::vector<uint64_t> restored;
    } cases[] = {
        {"sectors 0-15", 0, 16, {0, 1}},     {"sectors 0-11", 0, 12, {0, 1}},
        {"sectors 4-11", 4, 8, {0, 1}},      {"sectors 9-10", 9, 2, {1}},
        {"last block, clamped", 56, 8, {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemDisk target(100);
        disk_biw d(&source_, &target, 8, offset_);
        auto data = Sectors(c.first, c.count, 0xee);
        ASSERT_FALSE(d.Write(c.first, data.data(), c.count));
        for (uint64_t b = 0; b < d.BitCount(); ++b) {
            bool expect = std::find(c.restored.begin(), c.restored.end(), b) != c.restored.end();
            EXPECT_EQ(d.Restored().Test(b), expect) << b;
        }
        std::vector<uint8_t> got(c.count * kSS);
        ASSERT_FALSE(d.Read(c.first, got.data(), c.count));
        EXPECT_EQ(got, data);
    }
}

// A write of sectors 4-11 with blocks of 8 leaves block 0 as
// image 0-3 + written 4-7 and block 1 as written 8-11 + image 12-15, and a
// later read of either block returns those bytes, not the image's.
TEST_F(DiskBiwTest, PartialWriteCompletesTheBlockFromTheImage) {
    disk_biw d(&source_, &target_, 8, offset_);
    auto data = Sectors(4, 8, 0xee);
    ASSERT_FALSE(d.Write(4, data.data(), 8));
    EXPECT_TRUE(SameSectors(target_, offset_ + 0, source_.Bytes(0), 4));
    EXPECT_TRUE(SameSectors(target_, offset_ + 4, data.data(), 8));
    EXPECT_TRUE(SameSectors(target_, offset_ + 12, source_.Bytes(12), 4));
    EXPECT_TRUE(d.Restored().Test(0));
    EXPECT_TRUE(d.Restored().Test(1));

    std::vector<uint8_t> got(16 * kSS);
    ASSERT_FALSE(d.Read(0, got.data(), 16));
    EXPECT_EQ(std::memcmp(got.data(), source_.Bytes(0), 4 * kSS), 0);
    EXPECT_EQ(std::memcmp(got.data() + 4 * kSS, data.data(), 8 * kSS), 0);
    EXPECT_EQ(std::memcmp(got.data() + 12 * kSS, source_.Bytes(12), 4 * kSS), 0);
    // The read found both blocks restored: the written bytes stay.
    EXPECT_TRUE(SameSectors(target_, offset_ + 4, data.data(), 8));
}

// A written block that was restored before reads back what was written,
// not the image.
TEST_F(DiskBiwTest, ReadAfterWriteReturnsTheWrittenBytes) {
    disk_biw d(&source_, &target_, 8, offset_);
    std::vector<uint8_t> got(8 * kSS);
    ASSERT_FALSE(d.Read(8, got.data(), 8));
    auto data = Sectors(10, 2, 0x77);
    ASSERT_FALSE(d.Write(10, data.data(), 2));
    ASSERT_FALSE(d.Read(8, got.data(), 8));
    EXPECT_EQ(std::memcmp(got.data() + 2 * kSS, data.data(), 2 * kSS), 0);
    EXPECT_EQ(std::memcmp(got.data(), source_.Bytes(8), 2 * kSS), 0);
}

// A source that fails (the partition manager's error simulation) leaves
// the block unrestored and the target unwritten, for reads and for partial
// writes alike.
TEST_F(DiskBiwTest, FailingSourceLeavesBlockUnrestoredAndTargetUnwritten) {
    Fdisk::ErrorSimulation::SimpleDiskErrorMapper failing(&source_);
    failing.AddError(Fdisk::SimpleDisk::kRead, 12, 1,
                     std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(0x1234));
    disk_biw d(&failing, &target_, 8, offset_);
    std::vector<uint8_t> got(8 * kSS);
    target_.TakeLog();

    EXPECT_TRUE(d.Read(8, got.data(), 1).Failed());
    EXPECT_FALSE(d.Restored().Test(1));
    EXPECT_EQ(Writes(target_.TakeLog()), 0u);

    auto data = Sectors(0, 10, 0xee);
    EXPECT_TRUE(d.Write(0, data.data(), 10).Failed());
    EXPECT_FALSE(d.Restored().Test(0));
    EXPECT_FALSE(d.Restored().Test(1));
    EXPECT_EQ(Writes(target_.TakeLog()), 0u);

    // Other blocks go on working.
    ASSERT_FALSE(d.Read(16, got.data(), 8));
    EXPECT_TRUE(SameSectors(source_, 16, got.data(), 8));
    EXPECT_TRUE(d.Restored().Test(2));
}

// A target that fails while a block is copied leaves the block uncounted,
// so the boot-time driver fetches it again.
TEST_F(DiskBiwTest, FailingTargetLeavesBlockUnrestored) {
    target_.FailSector(offset_ + 9);
    disk_biw d(&source_, &target_, 8, offset_);
    std::vector<uint8_t> got(8 * kSS);
    EXPECT_TRUE(d.Read(8, got.data(), 8).Failed());
    EXPECT_FALSE(d.Restored().Test(1));
    auto data = Sectors(8, 8, 0xee);
    EXPECT_TRUE(d.Write(8, data.data(), 8).Failed());
    EXPECT_FALSE(d.Restored().Test(1));
}

// Pass-through copies nothing on reads, serves unrestored blocks from the
// image all the same, and counts written blocks.
TEST_F(DiskBiwTest, PassThroughReadsCopyNothing) {
    disk_biw d(&source_, &target_, 8, offset_);
    d.SetPassThrough(true);
    std::vector<uint8_t> got(8 * kSS);
    target_.TakeLog();
    ASSERT_FALSE(d.Read(0, got.data(), 8));
    EXPECT_TRUE(SameSectors(source_, 0, got.data(), 8));
    EXPECT_EQ(Writes(target_.TakeLog()), 0u);
    EXPECT_FALSE(d.Restored().Test(0));

    auto data = Sectors(18, 3, 0xee);
    ASSERT_FALSE(d.Write(18, data.data(), 3));
    EXPECT_TRUE(d.Restored().Test(2));
    EXPECT_TRUE(SameSectors(target_, offset_ + 16, source_.Bytes(16), 2));
    EXPECT_TRUE(SameSectors(target_, offset_ + 18, data.data(), 3));
    EXPECT_TRUE(SameSectors(target_, offset_ + 21, source_.Bytes(21), 3));
}

// Random reads and writes of random lengths, with block sizes that do and
// do not divide the volume, some through a failing source: after every
// step each read returns the model's bytes and every restored block on the
// target equals them.
TEST(DiskBiwModel, RandomSequencesKeepEveryRestoredBlockRight) {
    for (uint64_t block : {1u, 3u, 8u, 16u}) {
        SCOPED_TRACE(block);
        const uint64_t sectors = 61, offset = 7;
        MemDisk source(sectors), target(sectors + offset + 5);
        FillSource(source);
        std::memset(target.Bytes(), 0xcc, target.SectorCount() * kSS);
        Fdisk::ErrorSimulation::SimpleDiskErrorMapper failing(&source);
        failing.AddError(Fdisk::SimpleDisk::kRead, 30, 2,
                         std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(7));
        disk_biw d(&failing, &target, block, offset);
        std::vector<uint8_t> model(source.Bytes(), source.Bytes() + sectors * kSS);
        std::mt19937 rng(unsigned(block) * 77);
        for (int step = 0; step < 400; ++step) {
            uint64_t first = rng() % sectors;
            uint64_t count = 1 + rng() % std::min<uint64_t>(20, sectors - first);
            if (rng() % 3 == 0) d.SetPassThrough(rng() % 2);
            if (rng() % 2) {
                auto data = Sectors(first, count, uint8_t(step));
                std::vector<uint8_t> before(target.Bytes(),
                                            target.Bytes() + target.SectorCount() * kSS);
                Common::Error e = d.Write(first, data.data(), count);
                if (!e) {
                    std::memcpy(model.data() + first * kSS, data.data(), count * kSS);
                } else {  // only a completion from the failing sectors fails: nothing written
                    EXPECT_EQ(std::memcmp(before.data(), target.Bytes(), before.size()), 0) << step;
                }
            } else {
                std::vector<uint8_t> got(count * kSS);
                Common::Error e = d.Read(first, got.data(), count);
                if (!e) {
                    EXPECT_EQ(std::memcmp(got.data(), model.data() + first * kSS, count * kSS), 0)
                        << "step " << step;
                }
            }
            for (uint64_t b = 0; b < d.BitCount(); ++b) {
                if (!d.Restored().Test(b)) continue;
                ASSERT_EQ(std::memcmp(target.Bytes(offset + d.BlockStart(b)),
                                      model.data() + d.BlockStart(b) * kSS,
                                      (d.BlockEnd(b) - d.BlockStart(b)) * kSS),
                          0)
                    << "block " << b << " after step " << step;
            }
        }
    }
}

}  // namespace
