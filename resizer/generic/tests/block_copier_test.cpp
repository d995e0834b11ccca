// The block copier's slots, its writes on one disk and through the writer
// thread between two, and a failing target.
#include "resizer/generic/block_copier.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fdisk/ver2/error_simulation.h"
#include "resizer/sector_buffer.h"
#include "resizer/tests/processor_kit.h"
#include "testkit/mem_disk.h"

namespace {

using resizer::BlockCopier;
using TestSupport::MemDisk;
using Target = ResizerTest::ScriptedProcessor<5>;

// What does not divide by four goes to the later slots: 10 is four times 2 with 2 left over, so
// the last two take 3. With fewer blocks than slots the first slot has a capacity of 0.
TEST(BlockCopier, QuarterCapacities) {
    EXPECT_EQ(resizer::QuarterCapacities(10), (std::array<uint64_t, 4>{2, 2, 3, 3}));
    EXPECT_EQ(resizer::QuarterCapacities(3), (std::array<uint64_t, 4>{0, 1, 1, 1}));
    EXPECT_EQ(resizer::QuarterCapacities(8192), (std::array<uint64_t, 4>{2048, 2048, 2048, 2048}));
}

TEST(BlockCopier, FourSlotsCutFromOneBufferAndList) {
    MemDisk a(64), b(64);
    Target target;
    target.SetPlacement(&b, 0, 0, 64, nullptr, nullptr, nullptr);
    target.SetSectorsPerBlock(2);
    // The target writes to b, so a source on a gets four slots and a source on b itself only one.
    ASSERT_EQ(BlockCopier::SlotCount(target, &a), 4u);
    ASSERT_EQ(BlockCopier::SlotCount(target, &b), 1u);
    resizer::SectorBuffer buffer(10 * 1024, 512);
    std::vector<uint32_t> list(20);
    BlockCopier copier;
    copier.Init(list.data(), 10, buffer.Data(), target, &a, 2);
    EXPECT_TRUE(copier.Threaded());
    const uint64_t caps[] = {2, 2, 3, 3};
    uint64_t blocks = 0;
    for (int i = 0; i < 4; ++i) {
        BlockCopier::Slot& s = copier.Current();
        EXPECT_EQ(s.capacity, caps[i]);
        // Slots start where the ones before them end: at blocks 0, 2, 4 and 7, so at bytes 0,
        // 2048, 4096 and 7168 and at list entries 0, 4, 8 and 14.
        EXPECT_EQ(s.buffer, buffer.Data() + blocks * 1024);
        EXPECT_EQ(s.list, list.data() + blocks * 2);
        blocks += caps[i];
        // A slot with nothing in it writes nothing.
        copier.Submit(0);
    }
    copier.Finish();
    EXPECT_EQ(target.CopiedSectors(), 0u);
}

// Source and target are the same disk, so a single slot takes the whole capacity and Submit does
// the writing itself.
TEST(BlockCopier, OneDiskWritesAtOnceWithoutAThread) {
    MemDisk disk(64);
    Target target;
    target.SetPlacement(&disk, 0, 32, 32, nullptr, nullptr, nullptr);
    resizer::SectorBuffer buffer(8 * 512, 512);
    std::vector<uint32_t> list(8);
    BlockCopier copier;
    copier.Init(list.data(), 8, buffer.Data(), target, &disk);
    EXPECT_FALSE(copier.Threaded());
    EXPECT_EQ(copier.Slots(), 1u);
    BlockCopier::Slot& s = copier.Current();
    EXPECT_EQ(s.capacity, 8u);
    // List entries are block numbers within the target volume, which starts at sector 32: with one
    // sector per block, block 7 lands on sector 39 and block 3 on sector 35.
    s.list[0] = 7;
    s.list[1] = 3;
    std::memset(s.buffer, 0x5A, 1024);
    copier.Submit(2);
    // Written before Submit returned.
    EXPECT_EQ(disk.Bytes(39)[0], 0x5A);
    EXPECT_EQ(disk.Bytes(35)[511], 0x5A);
    EXPECT_EQ(&copier.Current(), &s);
    EXPECT_EQ(ResizerTest::RaisedText([&] { copier.Submit(9); }),
              "Internal error: slot overfilled");
    copier.Finish();
}

// Sends 3000 numbered blocks through a threaded copier. 81 full rounds of 37 blocks make 2997, so
// the last slot submitted holds only 3 and a partly filled slot is covered too.
TEST(BlockCopier, CopiesThroughTheWriterInOrder) {
    constexpr uint32_t kBlocks = 3000;
    MemDisk source_disk(kBlocks * 2), target_disk(kBlocks * 2 + 10);
    // The fill repeats after 251 sectors, so a block that lands a few sectors off, or 256 off,
    // does not match.
    for (uint32_t i = 0; i < kBlocks * 2; ++i) std::memset(source_disk.Bytes(i), int(i % 251), 512);
    Target source, target;
    source.SetPlacement(&source_disk, 0, 0, kBlocks * 2, nullptr, nullptr, nullptr);
    source.SetSectorsPerBlock(2);
    std::vector<std::pair<uint64_t, uint64_t>> reports;
    target.SetPlacement(
        &target_disk, 0, 10, kBlocks * 2, nullptr,
        [&](uint64_t d, uint64_t t) {
            reports.push_back({d, t});
        },
        nullptr);
    target.SetSectorsPerBlock(2);
    target.StartProgress(kBlocks * 2);
    constexpr uint64_t kCapacity = 37;
    resizer::SectorBuffer buffer(kCapacity * 1024, 512);
    std::vector<uint32_t> list(kCapacity);
    BlockCopier copier;
    copier.Init(list.data(), kCapacity, buffer.Data(), target, &source_disk);
    // Each slot's blocks are one run, read and written in one transfer.
    uint32_t next = 0;
    while (next < kBlocks) {
        BlockCopier::Slot& s = copier.Current();
        uint64_t n = 0;
        while (n < s.capacity && next < kBlocks) s.list[n++] = next++;
        source.ReadBlockList(s.list, n, s.buffer);
        copier.Submit(n);
    }
    // The writer may still be at work until Finish returns, so the comparison has to come after
    // it.
    copier.Finish();
    copier.Release();
    EXPECT_EQ(std::memcmp(source_disk.Bytes(0), target_disk.Bytes(10), kBlocks * 1024), 0);
    EXPECT_NO_THROW(target.CheckCopiedCount());
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (std::pair<uint64_t, uint64_t>{kBlocks * 2, kBlocks * 2}));
}

TEST(BlockCopier, WorkerErrorAtTheNextSubmitOrFinish) {
    MemDisk source_disk(256), inner(256);
    Fdisk::ErrorSimulation::SimpleDiskErrorMapper faulty(&inner);
    faulty.AddError(Fdisk::SimpleDisk::kWrite, 0, 4,
                    std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(0x99));
    Target target;
    target.SetPlacement(&faulty, 0, 0, 256, nullptr, nullptr, nullptr);
    resizer::SectorBuffer buffer(16 * 512, 512);
    std::vector<uint32_t> list(16);
    BlockCopier copier;
    copier.Init(list.data(), 16, buffer.Data(), target, &source_disk);
    uint32_t raised = 0;
    // The write fails on the writer thread and surfaces in whichever later call meets the error
    // first, so both Submit and Finish stand inside the try.
    try {
        for (uint32_t round = 0; round < 64; ++round) {
            BlockCopier::Slot& s = copier.Current();
            // 16 blocks give slots of 4, so round * 4 numbers the blocks without gaps and 64
            // rounds would fill the 256 sectors.
            for (uint64_t i = 0; i < s.capacity; ++i) s.list[i] = uint32_t(round * 4 + i);
            copier.Submit(s.capacity);
        }
        copier.Finish();
    } catch (const Common::Error& e) {
        raised = e.Code();
    }
    EXPECT_EQ(raised, resizer::Err::WriteError);
    // The first slot failed, and nothing queued behind it was written.
    EXPECT_EQ(target.CopiedSectors(), 0u);
}

}  // namespace
