// The common state and the checked transfers of every processor, over a
// memory disk and the error-simulation disk in front of it.
#include <gtest/gtest.h>

#include <cstring>

#include "fdisk/ver2/error_simulation.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/bitmap.h"
#include "resizer/backup/number_array.h"
#include "resizer/backup/snapshot_source.h"
#include "resizer/sector_buffer.h"
#include "resizer/tests/processor_kit.h"
#include "storage/errors_disk.h"
#include "testkit/mem_disk.h"
#include "testkit/temp_dir.h"

namespace {

using namespace ResizerTest;
using resizer::SectorBuffer;
using TestSupport::MemDisk;
using Processor5 = ScriptedProcessor<5>;
using resizer::VolumeInfo;

// Place hands the processor a callback that captures this, so a Placed must stay where it was
// built once Place has run. Its disk, processor and reports belong together for one test.
struct Placed {
    explicit Placed(uint64_t disk_sectors = 64, uint32_t sector_size = 512)
        : disk(disk_sectors, sector_size) {}
    // Passes a sector size of 0, which makes the processor take the size from the disk. The
    // processor looks at the flag behind cancel during later transfers, so that flag has to
    // outlive them.
    void Place(uint64_t first, uint64_t size, const std::atomic<uint8_t>* cancel = nullptr) {
        p.SetPlacement(
            &disk, 0, first, size, cancel,
            [this](uint64_t done, uint64_t total) {
                reports.push_back({done, total});
            },
            nullptr);
    }
    MemDisk disk;
    Processor5 p;
    std::vector<std::pair<uint64_t, uint64_t>> reports;
};

// The partition covers disk sectors 10 to 49, but the file system is cut to 20 sectors. The limit
// under test is therefore sector 20 of the file system, not the 40 sectors of the partition.
TEST(Transfers, StayInsideTheFileSystem) {
    Placed t;
    t.Place(10, 40);
    // Has to follow Place, because SetPlacement sets the file system size to that of the whole
    // partition.
    t.p.SetFsSectors(20);
    SectorBuffer buffer(5 * 512, 512);
    // 16 + 4 = 20, so this transfer ends exactly at the limit and is the largest that fits from
    // sector 16.
    EXPECT_NO_THROW(t.p.ReadSectors(16, 4, buffer.Data()));
    EXPECT_NO_THROW(t.p.WriteSectors(16, 4, buffer.Data()));
    // Nothing at the end itself is inside; the last sector and one more is not.
    EXPECT_NO_THROW(t.p.WriteSectors(20, 0, buffer.Data()));
    // 19 + 2 = 21 passes the limit by one sector, although the first sector is still inside.
    EXPECT_EQ(RaisedText([&] { t.p.WriteSectors(19, 2, buffer.Data()); }),
              "Internal error: attempt to write outside partition");
    // A start beyond the end is refused even with nothing to transfer, while the same empty write
    // at sector 20 is accepted.
    EXPECT_EQ(RaisedText([&] { t.p.WriteSectors(21, 0, buffer.Data()); }),
              "Internal error: attempt to write outside partition");
    EXPECT_EQ(RaisedText([&] { t.p.ReadSectors(16, 5, buffer.Data()); }),
              "Internal error: attempt to read outside partition");
    EXPECT_EQ(RaisedText([&] { t.p.WriteSectors(17, 4, buffer.Data()); }),
              "Internal error: attempt to write outside partition");
    // A count that wraps the sum is caught as well.
    EXPECT_EQ(RaisedText([&] { t.p.ReadSectors(2, UINT64_MAX, buffer.Data()); }),
              "Internal error: attempt to read outside partition");
    // Only the two accepted four-sector transfers may reach the disk. The empty write and the
    // refused calls leave no entry.
    const auto log = t.disk.TakeLog();
    ASSERT_EQ(log.size(), 2u);
    // 10 + 16 = 26: the processor adds its first sector to the number it is given.
    EXPECT_EQ(log[0].first, 26u);  // relative to the first sector
    EXPECT_EQ(log[1].op, Fdisk::SimpleDisk::kWrite);
    // The four sectors of the write are counted and the four of the read are not.
    EXPECT_EQ(t.p.CopiedSectors(), 4u);
}

// Runs the same range check and the same zeroing over two kinds of disk, since the result must not
// depend on whether the disk can zero a range itself.
TEST(Transfers, ZerosStayInsideAndAreCounted) {
    // A memory disk has no zeroing of its own (zeros are written); an image
    // file zeroes its range.
    TestSupport::TempDir dir;
    // Both disks start out full of 0x5A, so a sector that was zeroed by mistake shows up as
    // clearly as one that was missed.
    const std::string image = dir.Write("disk.img", std::string(64 * 512, '\x5A'));
    Fdisk::ImageFileDisk file(image);
    MemDisk memory(64, 512);
    std::memset(memory.Bytes(0), 0x5A, 64 * 512);
    for (Fdisk::SimpleDisk* disk :
         {static_cast<Fdisk::SimpleDisk*>(&memory), static_cast<Fdisk::SimpleDisk*>(&file)}) {
        SCOPED_TRACE(disk == &file ? "image file" : "memory");
        Processor5 p;
        p.SetPlacement(disk, 0, 10, 40, nullptr, nullptr, nullptr);
        p.SetFsSectors(20);
        // 17 + 4 = 21 is over the 20 sectors of the file system. The refusal comes first, and the
        // later look at all sectors would also show any zeros it had left behind.
        EXPECT_EQ(RaisedText([&] { p.ZeroSectors(17, 4); }),
                  "Internal error: attempt to write outside partition");
        // Sectors 2 to 6 of the file system are sectors 12 to 16 of the disk, the range the loop
        // below expects to be zero.
        EXPECT_NO_THROW(p.ZeroSectors(2, 5));
        // Zeroed sectors count as copied, just like written ones.
        EXPECT_EQ(p.CopiedSectors(), 5u);
        std::vector<uint8_t> bytes(64 * 512);
        ASSERT_FALSE(disk->Read(0, bytes.data(), 64).Failed());
        for (uint64_t sector = 0; sector < 64; ++sector) {
            const bool zeroed = sector >= 12 && sector < 17;
            // The first and the last byte of every sector are looked at, so zeroing that starts
            // late or stops early within a sector is noticed.
            EXPECT_EQ(bytes[sector * 512], zeroed ? 0 : 0x5A) << sector;
            EXPECT_EQ(bytes[sector * 512 + 511], zeroed ? 0 : 0x5A) << sector;
        }
    }
    // Asked directly, the image file has a limit of its own: 60 + 5 = 65 exceeds its 64 sectors.
    // It returns the error instead of raising it.
    EXPECT_EQ(file.ZeroSectors(60, 5).Code(), Storage::Err::BeyondDevice);
}

// The range is valid here, so the pointer is the only possible reason for a refusal.
TEST(Transfers, UnalignedBufferIsRefusedBeforeAnyIo) {
    Placed t;
    t.Place(0, 64);
    SectorBuffer buffer(3 * 512, 512);
    // The buffer holds three sectors, so one sector still fits behind the shifted pointer. Only
    // the alignment is wrong, not the room.
    uint8_t* four_aligned = buffer.Data() + 4;
    EXPECT_EQ(RaisedText([&] { t.p.ReadSectors(0, 1, four_aligned); }),
              "Internal error: unaligned read");
    EXPECT_EQ(RaisedText([&] { t.p.WriteSectors(0, 1, four_aligned); }),
              "Internal error: unaligned write");
    // An empty log shows that the pointer is checked before the disk is called.
    EXPECT_TRUE(t.disk.TakeLog().empty());
    EXPECT_EQ(t.p.CopiedSectors(), 0u);
}

// The faults are placed in the disk's own numbering, while the transfers use numbers relative to
// sector 16, where the partition starts.
TEST(Transfers, DeviceErrorsBecomeReadAndWriteErrors) {
    MemDisk inner(64);
    Fdisk::ErrorSimulation::SimpleDiskErrorMapper faulty(&inner);
    faulty.AddError(Fdisk::SimpleDisk::kRead, 20, 2,
                    std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(0x1234));
    faulty.AddError(Fdisk::SimpleDisk::kWrite, 30, 1,
                    std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(0x4321));
    Processor5 p;
    p.SetPlacement(&faulty, 512, 16, 32, nullptr, nullptr, nullptr);
    SectorBuffer buffer(8 * 512, 512);
    // Covers disk sectors 16 to 19 and stops just short of the read fault at 20.
    EXPECT_NO_THROW(p.ReadSectors(0, 4, buffer.Data()));
    // The read at 2 covers disk sectors 18 to 21 and meets the fault at 20. The write at 12 covers
    // 28 to 31 and meets the one at 30. Both faults lie inside the transfer, not at its start.
    for (auto [write, first, number, text] :
         {std::tuple{false, 2u, resizer::Err::ReadError, "Read error"},
          std::tuple{true, 12u, resizer::Err::WriteError, "Write error"}}) {
        try {
            if (write)
                p.WriteSectors(first, 4, buffer.Data());
            else
                p.ReadSectors(first, 4, buffer.Data());
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), number);
            std::string s;
            e.Describe().toUTF8String(s);
            EXPECT_EQ(s, text);
            // The raised error carries the processor's own number, and the device's error stays
            // attached as its cause. The low 16 bits of that cause hold the number given to the
            // simulated fault.
            EXPECT_TRUE(e.GetCause().Failed());
            EXPECT_EQ(e.GetCause().Code() & 0xFFFF, write ? 0x4321u : 0x1234u);
        }
    }
    // A failed write is not counted.
    EXPECT_EQ(p.CopiedSectors(), 0u);
}

TEST(Transfers, CancelFlagStopsAtTheNextTransfer) {
    Placed t;
    std::atomic<uint8_t> cancel{0};
    t.Place(0, 64, &cancel);
    SectorBuffer buffer(512, 512);
    // With the flag still 0, a transfer goes through as usual and counts one sector.
    EXPECT_NO_THROW(t.p.WriteSectors(0, 1, buffer.Data()));
    cancel = 1;
    EXPECT_EQ(RaisedNumber([&] { t.p.WriteSectors(1, 1, buffer.Data()); }),
              resizer::Err::Cancelled);
    // The write itself happened; the flag is read after it.
    EXPECT_EQ(t.p.CopiedSectors(), 2u);
    // The flag stays at 1, so the read below succeeds only because the processor no longer obeys
    // it.
    t.p.DisableCancel();
    EXPECT_TRUE(t.p.CancelDisabled());
    EXPECT_NO_THROW(t.p.ReadSectors(0, 1, buffer.Data()));
}

// Blocks have two sectors, so the list stands for the runs 3-4-5, 9 and 1-2. Neighbours are merged
// only where they follow each other in the list, and the list is not sorted.
TEST(Transfers, BlockListsMergeRunsAndReportOnce) {
    Placed t;
    t.Place(0, 64);
    t.p.SetSectorsPerBlock(2);
    SectorBuffer buffer(6 * 1024, 512);
    // Fills each 1024-byte block of the buffer with its place in the list, 1 to 6, so a block that
    // lands in the wrong spot can be recognised by its bytes.
    for (size_t i = 0; i < buffer.Size(); ++i) buffer.Data()[i] = uint8_t(i / 1024 + 1);
    const uint32_t blocks[] = {3, 4, 5, 9, 1, 2};
    // Six blocks of two sectors make the 12 sectors announced, and CheckCopiedCount later compares
    // this number with what was written.
    t.p.StartProgress(12);
    t.p.WriteBlockList(blocks, 6, buffer.Data());
    const auto log = t.disk.TakeLog();
    ASSERT_EQ(log.size(), 3u);
    // Block 3 starts at sector 6, and blocks 3 to 5 go out as one write of 6 sectors.
    EXPECT_EQ(log[0].first, 6u);
    EXPECT_EQ(log[0].count, 6u);
    EXPECT_EQ(log[1].first, 18u);
    EXPECT_EQ(log[2].first, 2u);
    EXPECT_EQ(log[2].count, 4u);
    // Block 9 is fourth in the list and block 1 is fifth, so their first bytes are 4 and 5.
    EXPECT_EQ(t.disk.Bytes(18)[0], 4);
    EXPECT_EQ(t.disk.Bytes(2)[0], 5);
    // Three writes lead to two reports in all, and the second already shows 12 of 12.
    ASSERT_EQ(t.reports.size(), 2u);
    EXPECT_EQ(t.reports[1], (std::pair<uint64_t, uint64_t>{12, 12}));
    EXPECT_NO_THROW(t.p.CheckCopiedCount());

    SectorBuffer back(6 * 1024, 512);
    // Reading uses the same list, so the blocks come back in list order and not in disk order, and
    // the two buffers can be compared as a whole.
    t.p.ReadBlockList(blocks, 6, back.Data());
    EXPECT_EQ(std::memcmp(back.Data(), buffer.Data(), buffer.Size()), 0);
    // Announces 13 sectors with no write after it, so the announced number cannot be met.
    t.p.StartProgress(13);
    EXPECT_EQ(RaisedText([&] { t.p.CheckCopiedCount(); }),
              "Internal error: number of copied sectors differs from counted");
}

// A sector size must come from the disk or from the caller, and where both give one they must
// agree.
TEST(Placement, SectorSizeRules) {
    MemDisk disk(64, 4096);
    Processor5 p;
    EXPECT_EQ(RaisedText([&] { p.SetPlacement(nullptr, 0, 0, 1, nullptr, nullptr, nullptr); }),
              "Internal error: sector size not specified");
    // The caller says 512 while the disk has sectors of 4096 bytes.
    EXPECT_EQ(RaisedText([&] { p.SetPlacement(&disk, 512, 0, 1, nullptr, nullptr, nullptr); }),
              "Internal error: sector size does not match in SetPlacement");
    // With 0 as the size, the 4096 of the disk is taken. File system and partition both start out
    // with the given 9 sectors.
    p.SetPlacement(&disk, 0, 5, 9, nullptr, nullptr, nullptr);
    EXPECT_EQ(p.SectorSize(), 4096u);
    EXPECT_EQ(p.FsSectors(), 9u);
    EXPECT_EQ(p.PartitionSectors(), 9u);
    // A planning processor has no disk but a sector size.
    Processor5 plan;
    plan.SetPlacement(nullptr, 512, 0, 100, nullptr, nullptr, nullptr);
    SectorBuffer buffer(512, 512);
    // Such a processor can do its sums, but a transfer raises an error instead of using the null
    // disk.
    EXPECT_EQ(RaisedText([&] { plan.ReadSectors(0, 1, buffer.Data()); }),
              "Internal error: no disk to read");
    disk.SetGeometry(32, 7);
    // The first value sits in the low 16 bits and the second, raised by one, above them: 32 + 8 *
    // 65536 = 524320. The geometry was set after the placement and is still seen.
    EXPECT_EQ(p.GetGeometry(), 32u | (8u << 16));
}

// Passes a description from one processor to another that lies elsewhere. The counts and the
// volume identifier must travel with it, the disk, first sector and partition size must not.
TEST(Description, RoundTripKeepsTheCommonStateButNotThePlacement) {
    Placed t;
    t.Place(12, 40);
    t.p.SetCounts(40, 30, 2);
    VolumeInfo d;
    t.p.GetVolumeInfo(d);
    EXPECT_EQ(d.type, 5u);
    EXPECT_EQ(d.firstSector, 12u);
    EXPECT_EQ(d.disk, &t.disk);
    EXPECT_FALSE(d.described);

    Processor5 q;
    // No disk and other numbers than t has, so a placement taken over from the description would
    // be noticed.
    q.SetPlacement(nullptr, 512, 99, 77, nullptr, nullptr, nullptr);
    q.SetVolumeInfo(d);
    VolumeInfo e;
    q.GetVolumeInfo(e);
    EXPECT_EQ(e.blockCount, 40u);
    EXPECT_EQ(e.freeBlocks, 30u);
    EXPECT_EQ(e.badBlocks, 2u);
    // The file system keeps the 40 sectors of the description although its new partition has 77.
    // The two sizes are separate from here on.
    EXPECT_EQ(e.fsSectors, 40u);
    EXPECT_EQ(std::memcmp(e.volumeId, d.volumeId, 16), 0);
    EXPECT_EQ(e.firstSector, 99u);
    EXPECT_EQ(e.partitionSectors, 77u);
    EXPECT_EQ(e.disk, nullptr);
    // Each processor gets an identifier of its own.
    Processor5 r;
    EXPECT_NE(std::memcmp(r.VolumeId(), d.volumeId, 16), 0);
}

// Free and bad blocks together may not exceed the block count: 38 + 2 = 40 is accepted, 39 + 2 =
// 41 is not. A volume without blocks or without a sector size is refused too.
TEST(Description, InconsistentCountsAreRefused) {
    struct Case {
        uint64_t blocks, free_blocks, bad;
        uint32_t sector_size;
        bool ok;
    };
    for (const Case& c :
         {Case{40, 38, 2, 512, true}, Case{40, 39, 2, 512, false}, Case{40, 0, 41, 512, false},
          Case{40, 0, 40, 512, true}, Case{40, 1, 40, 512, false}, Case{0, 0, 0, 512, false},
          Case{40, 0, 0, 0, false}}) {
        VolumeInfo d;
        d.sectorSize = c.sector_size;
        // Size and block length are the same in all cases, so only the listed values decide the
        // result.
        d.fsSectors = 40;
        d.sectorsPerBlock = 1;
        d.blockCount = c.blocks;
        d.freeBlocks = c.free_blocks;
        d.badBlocks = uint32_t(c.bad);
        Processor5 p;
        EXPECT_EQ(RaisedText([&] { p.SetVolumeInfo(d); }),
                  c.ok ? "" : "Internal error: invalid generic partition information")
            << c.blocks << " " << c.free_blocks << " " << c.bad;
    }
}

TEST(Defaults, OperationsAProcessorLeavesOut) {
    Processor5 p;
    resizer::FormatParameters params;
    EXPECT_EQ(RaisedText([&] { p.SetLabel(params); }), "Unable to set volume label");
    EXPECT_EQ(RaisedText([&] { p.Merge(std::make_unique<Processor5>(), nullptr); }),
              "Merge impossible");
    EXPECT_EQ(RaisedText([&] { p.SetBlockSize(VolumeInfo{}); }),
              "Internal error: block size can be forced for FS NONE only");
    // The default is a single region that starts at 0.
    resizer::NumberArray starts;
    p.GetRegions(starts);
    ASSERT_EQ(starts.Count(), 1u);
    EXPECT_EQ(starts.Get(0), 0u);
    // The arguments go in with contents, which shows that the defaults clear them and do not
    // merely leave them alone.
    Bitmap items(10), unchanged(10);
    items.Assign(3, true);
    std::vector<uint8_t> hashes(16, 1);
    p.GetUnchangedBlocks(items, hashes, unchanged);
    EXPECT_EQ(items.Size(), 0u);
    EXPECT_TRUE(hashes.empty());
    EXPECT_EQ(unchanged.Size(), 0u);
    // Holds an entry beforehand for the same reason: the call has to empty the list as well as
    // return false.
    std::vector<uint64_t> list{1};
    EXPECT_FALSE(p.ReadSnapshotList(list));
    EXPECT_TRUE(list.empty());
}

TEST(Overlap, SameDiskIntersectingRanges) {
    MemDisk a(100), b(100);
    Processor5 x, y, z;
    x.SetPlacement(&a, 0, 10, 20, nullptr, nullptr, nullptr);
    // x covers sectors 10 to 29 and y covers 29 to 33, so they share just sector 29. z has the
    // same numbers as x but lies on another disk.
    y.SetPlacement(&a, 0, 29, 5, nullptr, nullptr, nullptr);
    z.SetPlacement(&b, 0, 10, 20, nullptr, nullptr, nullptr);
    EXPECT_TRUE(resizer::Overlaps(x, y));
    EXPECT_FALSE(resizer::Overlaps(x, z));
    // Now y begins right behind the last sector of x. Ranges that only touch do not overlap.
    y.SetPlacement(&a, 0, 30, 5, nullptr, nullptr, nullptr);
    EXPECT_FALSE(resizer::Overlaps(x, y));
}

// A live snapshot over a memory disk that may refuse the block layout and
// keeps a change list.
class TestSnapshot final : public ResizerTest::PlainSnapshot {
public:
    // Takes sector size, last sector and geometry from the disk, so a processor placed on the
    // snapshot sees the same device. The disk is held by reference and must outlive the snapshot.
    explicit TestSnapshot(MemDisk& disk) : disk_(disk) {
        SetUp(disk.SectorSize(), disk.LastSector(), disk.GetGeometry());
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        return disk_.IoOp(op, first, buffer, count);
    }
    bool Ready(uint32_t) override { return true; }
    bool StillValid() override { return true; }
    // The layout is recorded before the answer is given, so a refused one is in the list too.
    bool SetLayout(const resizer::SnapshotLayout& layout) override {
        layouts.push_back(layout);
        return accepts;
    }
    // Overwrites entries in either case. An empty list is reported as no change list at all.
    bool ChangeList(std::vector<uint64_t>& entries) override {
        entries = changes;
        return !changes.empty();
    }

    bool accepts = true;
    std::vector<resizer::SnapshotLayout> layouts;
    std::vector<uint64_t> changes;

private:
    MemDisk& disk_;
};

TEST(Snapshot, LayoutThenControlStructuresOrRefusal) {
    MemDisk disk(64);
    TestSnapshot snapshot(disk);
    Processor5 p;
    p.SetPlacement(&snapshot, 0, 0, 64, nullptr, nullptr, nullptr);
    // 16 blocks of 4 sectors fill the 64 sectors of the disk.
    p.SetCounts(16, 0, 0);
    p.SetSectorsPerBlock(4);
    // The script is shared by the whole program, so modes recorded by an earlier test have to be
    // dropped first.
    Scripted() = Script();
    p.PrepareSnapshot();
    ASSERT_EQ(snapshot.layouts.size(), 1u);
    EXPECT_EQ(snapshot.layouts[0].kind, 0u);
    EXPECT_EQ(snapshot.layouts[0].sectorsPerBlock, 4u);
    EXPECT_EQ(snapshot.layouts[0].blockCount, 16u);
    EXPECT_EQ(snapshot.layouts[0].watched, nullptr);
    // The control structures are read once, in mode 0, after the layout was taken.
    EXPECT_EQ(Scripted().control_modes, std::vector<uint32_t>{0});
    snapshot.accepts = false;
    EXPECT_EQ(RaisedText([&] { p.PrepareSnapshot(); }), "Unable to create volume snapshot");
    // The count stays at one: after a refused layout the control structures are not read.
    EXPECT_EQ(Scripted().control_modes.size(), 1u);

    std::vector<uint64_t> list;
    EXPECT_FALSE(p.ReadSnapshotList(list));
    snapshot.changes = {7, 9};
    EXPECT_TRUE(p.ReadSnapshotList(list));
    EXPECT_EQ(list, (std::vector<uint64_t>{7, 9}));
}

}  // namespace
