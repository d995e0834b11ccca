// The scan's read-ahead: what was asked for comes back byte for byte, in
// any order of taking; anything else (never asked, asked with other
// blocks, past the end, failed, dropped) is left to the scan's own read.
#include "resizer/ext2fs/block_read_ahead.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fdisk/ver2/image_file_disk.h"
#include "testkit/mem_disk.h"
#include "testkit/random_bytes.h"
#include "testkit/temp_dir.h"

namespace resizer {
namespace {

constexpr uint32_t kBlock = 4096;  // 8 sectors
constexpr uint64_t kBlocks = 300;

TEST(BlockReadAhead, TakesGiveTheBlocksAskedForAndNothingElse) {
    TestSupport::TempDir dir;
    // The volume starts 3 sectors into the disk.
    const std::string bytes = TestSupport::RandomBytes(3 * 512 + kBlocks * kBlock, 5);
    Fdisk::ImageFileDisk disk(dir.Write("disk.img", bytes));
    BlockReadAhead ahead(disk, 3, 8, kBlocks, 4);
    struct Ask {
        uint32_t block, count;
    };
    const std::vector<Ask> asks = {{0, 1}, {7, 32}, {290, 10}, {100, 1}, {101, 1}, {150, 5}};
    for (const Ask& a : asks) ahead.Want(a.block, a.count, a.block % 2);
    ahead.Want(295, 6);  // past the end: not read
    ahead.Want(7, 32);   // asked twice: one read
    ahead.Want(10, 0);   // nothing
    ahead.WaitAll();
    std::vector<uint8_t> got(32 * kBlock);
    // Taken in another order than asked.
    for (size_t k = asks.size(); k-- > 0;) {
        const Ask& a = asks[k];
        ASSERT_TRUE(ahead.Take(a.block, a.count, got.data())) << a.block;
        EXPECT_EQ(std::memcmp(got.data(), bytes.data() + 3 * 512 + size_t(a.block) * kBlock,
                              size_t(a.count) * kBlock),
                  0)
            << a.block;
        // Once only.
        EXPECT_FALSE(ahead.Take(a.block, a.count, got.data())) << a.block;
    }
    EXPECT_FALSE(ahead.Take(295, 6, got.data()));
    EXPECT_FALSE(ahead.Take(8, 31, got.data())) << "other blocks than asked";
    EXPECT_FALSE(ahead.Take(200, 1, got.data())) << "never asked";
    EXPECT_EQ(ahead.Pending(), 0u);

    // Dropped reads of one kind; the other kind stays.
    ahead.Want(20, 2, 0);
    ahead.Want(40, 2, 1);
    ahead.WaitAll();
    ahead.Forget(1);
    EXPECT_FALSE(ahead.Take(40, 2, got.data()));
    EXPECT_TRUE(ahead.Take(20, 2, got.data()));
    EXPECT_EQ(std::memcmp(got.data(), bytes.data() + 3 * 512 + 20 * kBlock, 2 * kBlock), 0);
}

TEST(BlockReadAhead, AsksBeyondTheBudgetAreLeftToTheCaller) {
    TestSupport::MemDisk disk(kBlocks * 8);
    BlockReadAhead ahead(disk, 0, 8, kBlocks, 2, 3 * kBlock);
    ahead.Want(10, 2);
    ahead.Want(20, 2);  // over the budget: ignored
    ahead.Want(30, 1);
    ahead.WaitAll();
    std::vector<uint8_t> got(2 * kBlock);
    EXPECT_FALSE(ahead.Take(20, 2, got.data()));
    EXPECT_TRUE(ahead.Take(10, 2, got.data()));
    // Taking gives the budget back.
    ahead.Want(40, 2);
    ahead.WaitAll();
    EXPECT_TRUE(ahead.Take(40, 2, got.data()));
    EXPECT_TRUE(ahead.Take(30, 1, got.data()));
}

TEST(BlockReadAhead, PeekWaitsForTheBytesAndLeavesThemForTake) {
    TestSupport::MemDisk disk(kBlocks * 8);
    std::memset(disk.Bytes(8 * 70), 0x3C, 2 * kBlock);
    disk.FailSector(8 * 80);
    BlockReadAhead ahead(disk, 0, 8, kBlocks, 2);
    ahead.Want(70, 2);
    ahead.Want(80, 1);
    // Peek waits for a read not ended yet.
    const uint8_t* seen = ahead.Peek(70, 2);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen[0], 0x3C);
    EXPECT_EQ(seen[2 * kBlock - 1], 0x3C);
    EXPECT_EQ(ahead.Peek(70, 1), nullptr) << "other blocks than asked";
    EXPECT_EQ(ahead.Peek(90, 1), nullptr) << "never asked";
    EXPECT_EQ(ahead.Peek(80, 1), nullptr) << "failed";
    std::vector<uint8_t> got(2 * kBlock);
    ASSERT_TRUE(ahead.Take(70, 2, got.data()));
    EXPECT_EQ(got[2 * kBlock - 1], 0x3C);
    EXPECT_EQ(ahead.Peek(70, 2), nullptr) << "taken";
}

TEST(BlockReadAhead, AFailedReadIsLeftToTheCaller) {
    TestSupport::MemDisk disk(kBlocks * 8);
    disk.FailSector(8 * 50 + 3);
    std::memset(disk.Bytes(8 * 60), 0x5A, kBlock);
    BlockReadAhead ahead(disk, 0, 8, kBlocks, 2);
    ahead.Want(49, 2);
    ahead.Want(60, 1);
    ahead.WaitAll();
    std::vector<uint8_t> got(2 * kBlock);
    EXPECT_FALSE(ahead.Take(49, 2, got.data()));
    ASSERT_TRUE(ahead.Take(60, 1, got.data()));
    EXPECT_EQ(got[0], 0x5A);
    EXPECT_EQ(got[kBlock - 1], 0x5A);
}

// Rounds of many asks, more than there are threads, each round taken before
// the next: every ask is read (a thread left asleep with reads queued would
// hang WaitAll), and a buffer used again for a later read gives that read's
// bytes, never the earlier ones.
TEST(BlockReadAhead, RoundsOfManyAsksAreAllReadIntoReusedBuffers) {
    TestSupport::TempDir dir;
    const std::string bytes = TestSupport::RandomBytes(kBlocks * kBlock, 9);
    Fdisk::ImageFileDisk disk(dir.Write("disk.img", bytes));
    BlockReadAhead ahead(disk, 0, 8, kBlocks, 8);
    std::vector<uint8_t> got(4 * kBlock);
    for (uint32_t round = 0; round < 20; ++round) {
        std::vector<std::pair<uint32_t, uint32_t>> asks;
        for (uint32_t k = 0; k < 60; ++k) {
            const uint32_t count = 1 + (k + round) % 4;
            const uint32_t block = (k * 37 + round * 11) % uint32_t(kBlocks - count);
            asks.emplace_back(block, count);
            ahead.Want(block, count, int(k % 2));
        }
        ahead.WaitAll();
        for (const auto& [block, count] : asks) {
            // An ask repeated within the round was read once.
            if (!ahead.Take(block, count, got.data())) continue;
            ASSERT_EQ(std::memcmp(got.data(), bytes.data() + size_t(block) * kBlock,
                                  size_t(count) * kBlock),
                      0)
                << "round " << round << ", block " << block;
        }
        EXPECT_EQ(ahead.Pending(), 0u) << round;
    }
}

}  // namespace
}  // namespace resizer
