// Two drivers on two threads whose insertions evict each other's blocks
// while a third thread flushes and discards: no change may be lost. Run it
// under -DSANITIZE=thread and -DSANITIZE=address as well.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "file/filesys/block_cache.h"
#include "test_driver.h"
#include "testkit/mem_disk.h"

namespace {

using FileSys::BlockHandle;
using FsTest::TestDriver;

constexpr uint32_t kLength = 128;        // 64 KiB blocks
constexpr uint32_t kWritten = 40;        // blocks changed per driver: 2.6 MiB each
constexpr uint32_t kReadOnly = 10;       // blocks only read (and discarded by the third thread)
constexpr uint64_t kReadOnlyStart = 64;  // block index of the first read-only block

struct Side {
    TestSupport::MemDisk disk{(kReadOnlyStart + kReadOnly) * kLength};
    std::unique_ptr<TestDriver> driver =
        std::make_unique<TestDriver>(&disk, 0, (kReadOnlyStart + kReadOnly) * kLength);
    std::vector<uint32_t> expected = std::vector<uint32_t>(kWritten, 0);

    void Work(uint32_t seed, int rounds) {
        std::mt19937 rng(seed);
        for (int i = 1; i <= rounds; ++i) {
            Processor::ScopedLock lock(driver->DriverLock());
            uint32_t k = rng() % kWritten;
            BlockHandle h = FileSys::GetBlock(driver.get(), uint64_t(k) * kLength, kLength, false);
            FileSys::CheckWritable(h);
            uint32_t tag = seed * 100000 + uint32_t(i);
            for (uint32_t s = 0; s < kLength; ++s) std::memcpy(h.Data() + s * 512, &tag, 4);
            h.MarkDirty();
            expected[k] = tag;
            uint64_t r = (kReadOnlyStart + rng() % kReadOnly) * kLength;
            BlockHandle ro = FileSys::GetBlock(driver.get(), r, kLength, false);
            ASSERT_EQ(ro.Data()[0], 0);
        }
    }
};

// One round of the three threads; answers how many changed blocks were read
// again after an eviction. Every round checks that no change was lost.
size_t RunRound() {
    Side a, b;
    std::atomic<int> running{2};
    std::thread ta([&] {
        a.Work(1, 4000);
        --running;
    });
    std::thread tb([&] {
        b.Work(2, 4000);
        --running;
    });
    std::thread third([&] {
        std::mt19937 rng(3);
        uint32_t flushes = 0;
        while (running.load() > 0 || flushes < 2) {
            for (Side* s : {&a, &b}) {
                Processor::ScopedLock lock(s->driver->DriverLock());
                if (rng() % 4 == 0) s->driver->Flush();
                FileSys::DiscardBlock(s->driver.get(),
                                      (kReadOnlyStart + rng() % kReadOnly) * kLength);
            }
            ++flushes;
        }
    });
    ta.join();
    tb.join();
    third.join();
    EXPECT_LE(FileSys::CacheTotal(), FileSys::kCacheBudget + 2 * FileSys::BlockCost(kLength, 512));
    size_t reads = 0;
    for (Side* s : {&a, &b})
        for (auto& io : s->disk.TakeLog())
            if (io.op == Fdisk::SimpleDisk::kRead && io.count == kLength &&
                io.first < uint64_t(kWritten) * kLength)
                ++reads;
    for (Side* s : {&a, &b}) {
        s->driver->Flush();
        for (uint32_t k = 0; k < kWritten; ++k) {
            if (!s->expected[k]) continue;
            for (uint32_t sector : {0u, kLength - 1}) {
                uint32_t on_disk;
                std::memcpy(&on_disk, s->disk.Bytes(uint64_t(k) * kLength + sector), 4);
                EXPECT_EQ(on_disk, s->expected[k]) << "block " << k << " sector " << sector;
            }
        }
    }
    return reads;
}

TEST(BlockCacheThreads, DriversEvictingEachOtherLoseNoChange) {
    // Whether a changed block is evicted and read again depends on how the
    // threads meet; rounds go on until one shows it, each checking for loss.
    size_t reads = 0;
    for (int round = 0; round < 10 && reads <= size_t(2 * kWritten); ++round) {
        reads = RunRound();
        if (HasFailure()) return;
    }
    EXPECT_GT(reads, size_t(2 * kWritten)) << "no round evicted a changed block and read it again";
}

}  // namespace
