/*
 * Drives the block cache over memory disks whose contents are known, then looks at the disk bytes
 * or the I/O log to see what was written and when. Volume fills each sector with its disk number
 * modulo 128, so a byte shows where it was read. The driver starts at disk sector 100, which makes
 * volume sector 8 disk sector 108. Blocks stay referenced while a handle exists, and releasing the
 * handle makes them open to eviction. Budget and order of use are shared by all drivers, so tests
 * that expect exact totals need the cache empty at their start.
 */
#include "file/filesys/block_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "test_driver.h"
#include "testkit/mem_disk.h"

namespace {

using FileSys::BlockHandle;
using FileSys::GetBlock;
using FsTest::TestDriver;

constexpr uint32_t kBig = 128;  // sectors: 64 KiB blocks
// The cost covers more than the 65536 data bytes. The division below rounds down, so kFit blocks
// stay within the budget and kFit + 1 exceed it.
const uint64_t kBigCost = FileSys::BlockCost(kBig, 512);
// Blocks that fit in the budget; one more crosses it.
const uint64_t kFit = FileSys::kCacheBudget / kBigCost;

// disk is declared before driver and so destroyed after it, which keeps it there while the driver
// is torn down. The volume covers disk sectors 100 to 39099 of 40000.
struct Volume {
    TestSupport::MemDisk disk{40000};
    std::unique_ptr<TestDriver> driver;
    explicit Volume(uint64_t first = 100) {
        for (uint64_t s = 0; s < 40000; ++s) std::memset(disk.Bytes(s), int(s & 0x7f), 512);
        driver = std::make_unique<TestDriver>(&disk, first, 39000);
    }
    BlockHandle Get(uint64_t sector, uint32_t length = kBig) {
        return GetBlock(driver.get(), sector, length, false);
    }
};

// Gives 0 when nothing is thrown. Exceptions of other types pass through and fail the test.
uint32_t Code(const std::function<void()>& f) {
    try {
        f();
    } catch (const Common::Error& e) {
        return e.Code();
    }
    return 0;
}

TEST(BlockCache, AHitSharesTheBlockAndAReleasedBlockStaysWithinTheBudget) {
    Volume v;
    BlockHandle a = v.Get(8, 8);
    EXPECT_EQ(a.Data()[0], (100 + 8) & 0x7f) << "volume-relative sector";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.Data()) % 512, 0u) << "data sector-aligned";
    BlockHandle b = v.Get(8, 8);
    EXPECT_EQ(a.Data(), b.Data());
    EXPECT_EQ(a.References(), 2);
    a.Reset();
    b.Reset();
    EXPECT_TRUE(v.driver->IsCached(8));
    // Exact only because this one small block is all that the cache holds, with both handles
    // released.
    EXPECT_EQ(FileSys::CacheTotal(), FileSys::BlockCost(8, 512));
    EXPECT_GE(FileSys::BlockCost(8, 512), 9u * 512 + sizeof(FileSys::Block))
        << "the header's room is counted";
    EXPECT_EQ(v.Get(8, 8).Data()[5], (100 + 8) & 0x7f);
}

TEST(BlockCache, OutOfRangeAndMismatchedRequestsAreRefused) {
    Volume v;
    // Valid sectors are 0 to 38999. The rows are a start just past the end, a range whose second
    // sector is outside, an empty range, and a start near the 64-bit limit: adding 8 to it wraps
    // round to 6, which would look valid if only the sum were checked.
    struct Case {
        uint64_t sector;
        uint32_t length;
    } cases[] = {{39000, 1}, {38999, 2}, {0, 0}, {UINT64_MAX - 1, 8}};
    for (const Case& c : cases)
        EXPECT_EQ(Code([&] { v.Get(c.sector, c.length); }), 0x4000du)
            << c.sector << " " << c.length;
    BlockHandle h = v.Get(16, 8);
    EXPECT_EQ(Code([&] { v.Get(16, 16); }), 0x4000du) << "one length per first sector";
}

TEST(BlockCache, TheCrossingInsertionEvictsFromTheLeastRecentlyUsedEnd) {
    Volume v;
    // Each handle is a temporary that is released at once, so the blocks are unreferenced and lie
    // in the order of their sectors.
    for (uint64_t i = 0; i < kFit; ++i) v.Get(i * kBig);
    ASSERT_LE(FileSys::CacheTotal(), FileSys::kCacheBudget);
    // A release moves a block to the most recently used end: 0, then 1,
    // then 0 again leaves 2 the least recently used.
    v.Get(0);
    {
        BlockHandle dirty = v.Get(1 * kBig);
        std::memset(dirty.Data(), 0xEE, 512);
        dirty.MarkDirty();
    }
    v.Get(0);
    auto order = FileSys::CacheOrder();
    // The front of the order is the next to be evicted, and second is the first sector of the
    // block.
    ASSERT_EQ(order.front().second, 2 * kBig);
    BlockHandle newest = v.Get(kFit * kBig);
    EXPECT_LE(FileSys::CacheTotal(), FileSys::kCacheBudget);
    EXPECT_FALSE(v.driver->IsCached(2 * kBig)) << "the least recently used goes";
    EXPECT_TRUE(v.driver->IsCached(kFit * kBig)) << "never the block just inserted";
    EXPECT_TRUE(v.driver->IsCached(0));
    EXPECT_EQ(FileSys::CacheOrder().back().second, kFit * kBig);
}

TEST(BlockCache, EvictionWritesADirtyVictimFirst) {
    Volume v;
    {
        BlockHandle h = v.Get(0);
        FileSys::CheckWritable(h);
        std::memset(h.Data(), 0xEE, kBig * 512);
        h.MarkDirty();
    }
    // Together with block 0 this makes kFit + 1 blocks, so the last insertion crosses the budget
    // and block 0 is the oldest.
    for (uint64_t i = 1; i <= kFit; ++i) v.Get(i * kBig);
    EXPECT_FALSE(v.driver->IsCached(0));
    EXPECT_EQ(v.disk.Bytes(100)[0], 0xEE) << "written before it was freed";
    // The last byte of the last sector, disk sector 227, shows that the whole block was written
    // and not just its start.
    EXPECT_EQ(v.disk.Bytes(100 + kBig - 1)[511], 0xEE);
}

TEST(BlockCache, OverBudgetACleanReleaseFreesAtOnceAndADirtyOneWritesItsDriverBack) {
    Volume v;
    std::vector<BlockHandle> held;
    for (uint64_t i = 0; i < kFit + 3; ++i) held.push_back(v.Get(i * kBig));
    ASSERT_GT(FileSys::CacheTotal(), FileSys::kCacheBudget)
        << "referenced blocks are never evicted";
    EXPECT_EQ(v.driver->CachedBlockCount(), kFit + 3);
    // Leaves kFit + 2 blocks, still over the budget, so the release cannot keep this one.
    held[0].Reset();
    EXPECT_FALSE(v.driver->IsCached(0)) << "clean, over budget: freed at once";

    FileSys::CheckWritable(held[1]);
    std::memset(held[1].Data(), 0xAB, 512);
    held[1].MarkDirty();
    std::memset(held[2].Data(), 0xCD, 512);
    held[2].MarkDirty();
    held[2].Reset();  // over budget and dirty: its driver is written back first
    EXPECT_FALSE(v.driver->IsCached(2 * kBig));
    EXPECT_EQ(v.disk.Bytes(100 + 2 * kBig)[0], 0xCD);
    // held[1] is still referenced and was not released, yet it is written too, because the
    // write-back covers the whole driver.
    EXPECT_EQ(v.disk.Bytes(100 + kBig)[0], 0xAB) << "all of the driver's dirty blocks";
    EXPECT_FALSE(held[1].Dirty());
}

// A disk that refuses writes while it is write-protected and reads as
// always.
struct WriteProtectable : TestSupport::MemDisk {
    using MemDisk::MemDisk;
    bool is_protected = true;
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        // Refused before the base class is called, so the stored bytes stay as they are.
        if (op == kWrite && is_protected)
            return Common::Error(COMMON_HERE, Processor::Err::WriteError);
        return MemDisk::IoOp(op, first, buffer, count);
    }
};

// The first change of a write-protected volume is refused with 0x4000c and
// the disk's error as cause; the written flag stays clear, so the change
// after the protection is lifted tests again and passes. The test write
// puts back what the disk holds, not the block's changed bytes.
TEST(BlockCache, TheFirstWriteTestOfAWriteProtectedVolume) {
    WriteProtectable disk{200};
    std::memset(disk.Bytes(110), 0x5A, 512);
    TestDriver driver(&disk, 100, 100);
    BlockHandle h = GetBlock(&driver, 10, 8, false);
    // Volume sector 10 is disk sector 110, which holds 0x5A. With 0xEE in the block, a test write
    // that took its bytes from the block would show on the disk.
    std::memset(h.Data(), 0xEE, 8 * 512);
    // The second attempt shows that a failed test is not remembered as done.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            FileSys::CheckWritable(h);
            ADD_FAILURE() << "a write-protected volume passed the test";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), 0x4000cu);
            EXPECT_EQ(e.GetCause().Code(), uint32_t(Processor::Err::WriteError));
        }
        EXPECT_FALSE(driver.Written()) << "attempt " << attempt;
    }
    disk.is_protected = false;
    // Empties the log, so that it then holds only the I/O of the next CheckWritable.
    disk.TakeLog();
    FileSys::CheckWritable(h);
    EXPECT_TRUE(driver.Written());
    auto log = disk.TakeLog();
    ASSERT_EQ(log.size(), 2u) << "the sector read, then written back";
    EXPECT_EQ(log[1].op, Fdisk::SimpleDisk::kWrite);
    EXPECT_EQ(log[1].first, 110u);
    EXPECT_EQ(log[1].count, 1u);
    EXPECT_EQ(disk.Bytes(110)[0], 0x5A) << "the test changed nothing on the disk";
    FileSys::CheckWritable(h);
    EXPECT_TRUE(disk.TakeLog().empty()) << "once per volume";
    h.Reset();
}

TEST(BlockCache, ReadSectorsGivesTheSameBytesIntoAlignedAndUnalignedBuffersAndCachesNothing) {
    Volume v;
    {
        BlockHandle h = v.Get(16, 8);
        FileSys::CheckWritable(h);
        std::memset(h.Data() + 512 * 3, 0x5A, 512);
        h.MarkDirty();
    }
    const size_t before = v.driver->CachedBlockCount();
    // Sectors 10 to 309 take in uncached sectors as well as the cached block at 16 to 23, in which
    // only sector 19 was changed.
    const uint64_t first = 10, count = 300;
    std::vector<uint8_t> aligned_store(count * 512 + 512);
    // Moves up to the next multiple of 512: a remainder of 16 skips 496 bytes. The outer modulo
    // makes a remainder of 0 skip nothing instead of 512, and the extra 512 bytes of the store
    // leave room for the move.
    uint8_t* aligned = aligned_store.data() +
                       (512 - reinterpret_cast<uintptr_t>(aligned_store.data()) % 512) % 512;
    FileSys::ReadSectors(v.driver.get(), aligned, first, count);
    std::vector<uint8_t> odd_store(count * 512 + 1);
    FileSys::ReadSectors(v.driver.get(), odd_store.data() + 1, first, count);
    EXPECT_EQ(std::memcmp(aligned, odd_store.data() + 1, count * 512), 0);
    EXPECT_EQ(aligned[(16 + 3 - first) * 512], 0x5A) << "the dirty cached sector, not the disk's";
    EXPECT_EQ(aligned[(16 + 2 - first) * 512], (100 + 18) & 0x7f);
    EXPECT_EQ(aligned[0], (100 + first) & 0x7f);
    EXPECT_EQ(v.driver->CachedBlockCount(), before) << "nothing added";
    EXPECT_EQ(Code([&] { FileSys::ReadSectors(v.driver.get(), aligned, 38990, 20); }), 0x4000du);
    // Disk sector 300 is volume sector 200, which lies inside the range that is read.
    v.disk.FailSector(100 + 200);
    uint32_t code = 0;
    try {
        FileSys::ReadSectors(v.driver.get(), aligned, first, count);
    } catch (const Common::Error& e) {
        code = e.Code();
        EXPECT_EQ(e.GetCause().Code(), 0x40001u) << "the disk's error as cause";
    }
    EXPECT_EQ(code, 0x40001u);
}

TEST(BlockCache, DiscardDropsOnlyUnreferencedBlocksUnwritten) {
    Volume v;
    BlockHandle h = v.Get(24, 8);
    FileSys::CheckWritable(h);
    std::memset(h.Data(), 0x11, 512);
    h.MarkDirty();
    FileSys::DiscardBlock(v.driver.get(), 24);
    EXPECT_TRUE(v.driver->IsCached(24)) << "referenced: nothing changes";
    EXPECT_TRUE(h.Dirty());
    h.Reset();
    // Taken after the release, which keeps the dirty block cached because the budget is not
    // reached. The difference below is then due to the discard alone.
    const uint64_t total = FileSys::CacheTotal();
    FileSys::DiscardBlock(v.driver.get(), 24);
    EXPECT_FALSE(v.driver->IsCached(24));
    EXPECT_EQ(FileSys::CacheTotal(), total - FileSys::BlockCost(8, 512));
    v.driver->Flush();
    EXPECT_EQ(v.disk.Bytes(124)[0], 124 & 0x7f) << "discarded, not written";
    FileSys::DiscardBlock(v.driver.get(), 4096);  // not cached: nothing
}

TEST(BlockCache, MoveBlockWritesTheContentsAtTheNewPlace) {
    Volume v;
    BlockHandle h = v.Get(32, 8);
    FileSys::CheckWritable(h);
    BlockHandle other = v.Get(48, 8);
    EXPECT_EQ(Code([&] { FileSys::MoveBlock(h, 48); }), 0x4000du) << "a block in use is there";
    FileSys::MoveBlock(h, 64);
    EXPECT_TRUE(h.Dirty());
    EXPECT_FALSE(v.driver->IsCached(32));
    v.driver->Flush();
    // Disk sector 132, where the block came from, was filled with 4, so 4 must now be found at
    // disk sector 164.
    EXPECT_EQ(v.disk.Bytes(164)[0], 132 & 0x7f);
    // A stale block nobody holds, dirty even, gives way and is not written.
    {
        BlockHandle stale = v.Get(80, 8);
        stale.Data()[0] = 0x55;
        stale.MarkDirty();
    }
    const uint64_t total = FileSys::CacheTotal();
    FileSys::MoveBlock(h, 80);
    // The total falls by one block: the stale one is gone and the moved one keeps its own cost.
    EXPECT_EQ(FileSys::CacheTotal(), total - FileSys::BlockCost(8, 512));
    EXPECT_FALSE(v.driver->IsCached(64));
    v.driver->Flush();
    EXPECT_EQ(v.disk.Bytes(180)[0], 132 & 0x7f) << "the moved block's bytes, not the stale ones";
}

TEST(BlockCache, SkipReadBlocksAreZeroFilledAndFlushGoesInSectorOrder) {
    Volume v;
    for (uint64_t s : {80u, 40u, 64u}) {
        BlockHandle h = GetBlock(v.driver.get(), s, 8, true);
        // The disk holds 12, 36 and 52 in these places, so zeros show that nothing was read.
        for (uint32_t i = 0; i < 8 * 512; ++i) ASSERT_EQ(h.Data()[i], 0);
        FileSys::CheckWritable(h);
        h.MarkDirty();
    }
    // CheckWritable does a test write of its own for the first block, which must not count among
    // the writes of the flush.
    v.disk.TakeLog();
    v.driver->Flush();
    std::vector<uint64_t> writes;
    for (auto& io : v.disk.TakeLog())
        if (io.op == Fdisk::SimpleDisk::kWrite) writes.push_back(io.first);
    EXPECT_EQ(writes, (std::vector<uint64_t>{140, 164, 180}));
    EXPECT_EQ(v.disk.Bytes(140)[0], 0);
}

}  // namespace

namespace {

TEST(BlockCache, OverBudgetADirtyBlockWhoseWriteFailsStaysCached) {
    Volume v;
    std::vector<BlockHandle> held;
    for (uint64_t i = 0; i < kFit + 2; ++i) held.push_back(v.Get(i * kBig));
    FileSys::CheckWritable(held[0]);
    std::memset(held[0].Data(), 0x99, 512);
    held[0].MarkDirty();
    // Set after CheckWritable, whose test reads and writes the first sector of the block and would
    // fail on it.
    v.disk.FailSector(100 + 0);
    held[0].Reset();  // must neither loop nor drop the change
    EXPECT_TRUE(v.driver->IsCached(0));
    {
        BlockHandle again = v.Get(0);
        EXPECT_TRUE(again.Dirty());
        EXPECT_EQ(again.Data()[0], 0x99);
    }
    EXPECT_EQ(Code([&] { v.driver->Flush(); }), 0x40003u);
}

}  // namespace

namespace {

TEST(BlockCache, EvictionLeavesAnotherDriversDirtyBlocksWhileThatDriverIsBusy) {
    Volume a, b;
    {
        BlockHandle h = b.Get(0);
        FileSys::CheckWritable(h);
        std::memset(h.Data(), 0x3C, 512);
        h.MarkDirty();
    }
    // Goes to 1 when the other thread holds the lock and to 2 when it may let go, so all
    // insertions below happen while that driver is busy.
    std::atomic<int> stage{0};
    std::thread busy([&] {
        Processor::ScopedLock lock(b.driver->DriverLock());  // a change in progress
        stage = 1;
        while (stage.load() != 2) std::this_thread::yield();
    });
    while (stage.load() != 1) std::this_thread::yield();
    // The block of b is older than all of these and would be the first victim, but it is dirty and
    // its driver's lock is taken.
    for (uint64_t i = 0; i < kFit + 1; ++i) a.Get(i * kBig);
    EXPECT_TRUE(b.driver->IsCached(0)) << "not written under the other driver's change";
    EXPECT_EQ(b.disk.Bytes(100)[0], 100 & 0x7f);
    EXPECT_LE(FileSys::CacheTotal(), FileSys::kCacheBudget) << "clean blocks went instead";
    stage = 2;
    busy.join();
    b.driver->Flush();
    EXPECT_EQ(b.disk.Bytes(100)[0], 0x3C);
}

}  // namespace

namespace {

// A memory disk that runs a step once, inside the next write: what another
// thread does while a write-back of this one is under way.
class SteppingDisk : public TestSupport::MemDisk {
public:
    using MemDisk::MemDisk;
    std::function<void()> during_write;
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        Common::Error e = MemDisk::IoOp(op, first, buffer, count);
        // The step is taken out before it runs, so a write caused by the step itself does not
        // start it again. It runs after the base call, when the disk already has the bytes of this
        // write.
        if (op == kWrite && during_write) std::exchange(during_write, nullptr)();
        return e;
    }
};

struct SteppingVolume {
    SteppingDisk disk{40000};
    std::unique_ptr<TestDriver> driver = std::make_unique<TestDriver>(&disk, 100, 39000);
    BlockHandle Get(uint64_t sector) { return GetBlock(driver.get(), sector, kBig, false); }
};

// A change made to a block while its write is under way reaches the disk
// with the next write-back: cleared after the write, the flag said the disk
// had the change when it had only the bytes from before it.
TEST(BlockCache, AChangeMarkedWhileItsBlockIsWrittenStaysDirty) {
    SteppingVolume v;
    BlockHandle h = v.Get(0);
    FileSys::CheckWritable(h);
    std::memset(h.Data(), 0x11, 512);
    h.MarkDirty();
    // Set only after CheckWritable, whose test write would otherwise use up the step.
    v.disk.during_write = [&] {
        std::memset(h.Data(), 0x22, 512);
        h.MarkDirty();
    };
    v.driver->Flush();
    EXPECT_EQ(v.disk.Bytes(100)[0], 0x11) << "the first write carries the bytes it was given";
    EXPECT_TRUE(h.Dirty()) << "the change made during the write is still to be written";
    v.driver->Flush();
    EXPECT_EQ(v.disk.Bytes(100)[0], 0x22);
    EXPECT_FALSE(h.Dirty());
}

// The last handle of a dirty block goes over the budget: its driver is
// written back first, and a hit on the block during that write-back (another
// user taking it) must keep the block cached for that user. The release
// used to set the count to 0 over the hit's reference and free the block.
TEST(BlockCache, AHitDuringTheLastReleaseKeepsTheBlockForItsNewUser) {
    SteppingVolume v;
    std::vector<BlockHandle> held;
    for (uint64_t i = 0; i < kFit + 2; ++i) held.push_back(v.Get(i * kBig));
    ASSERT_GT(FileSys::CacheTotal(), FileSys::kCacheBudget);
    FileSys::CheckWritable(held[1]);
    std::memset(held[1].Data(), 0x5A, 512);
    held[1].MarkDirty();
    BlockHandle hit;
    // Sector kBig is the first sector of the block of held[1], so this takes a new reference to
    // the very block that is being released.
    v.disk.during_write = [&] { hit = v.Get(kBig); };
    held[1].Reset();
    ASSERT_TRUE(hit);
    EXPECT_TRUE(v.driver->IsCached(kBig)) << "freed under the user that took it";
    // Only the new user's reference is left; the one of held[1] must be gone even though the block
    // stayed.
    EXPECT_EQ(hit.References(), 1);
    EXPECT_EQ(hit.Data()[0], 0x5A);
    EXPECT_EQ(v.disk.Bytes(100 + kBig)[0], 0x5A);
    held.clear();
    hit.Reset();
    EXPECT_LE(FileSys::CacheTotal(), FileSys::kCacheBudget);
}

}  // namespace
