// The whole-volume processor over memory disks: planning, copies between
// disks and sector sizes, moves on one disk, cancellation, write failures
// on the writer thread, the boot patch and the wipe.
#include <gtest/gtest.h>

#include <cstring>

#include "fdisk/ver2/error_simulation.h"
#include "processor/byte_order.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "resizer/processor_factory.h"
#include "resizer/tests/processor_kit.h"
#include "testkit/mem_disk.h"

namespace {

using resizer::FormatParameters;
using resizer::NoFSProcessor;
using resizer::VolumeInfo;
using ResizerTest::RaisedNumber;
using ResizerTest::RaisedText;
using TestSupport::MemDisk;

// This program handles the whole-volume type, as the disk administration does.
const bool kRegistered = (resizer::RegisterNoFSProcessor(), true);

// Every sector starts with its own number and the disk's tag.
void FillPattern(MemDisk& disk, uint64_t first, uint64_t count, uint32_t tag) {
    // The number stored is s, counted from first, so it is the sector's place in the volume and
    // not on the disk. A copy therefore compares equal wherever it lands, while two swapped
    // sectors would not. The sector must hold at least 52 bytes.
    for (uint64_t s = 0; s < count; ++s) {
        uint8_t* b = disk.Bytes(first + s);
        std::memset(b, int(tag & 0xFF), disk.SectorSize());
        Processor::Bytes::PutLe64(b + 40, s);
        Processor::Bytes::PutLe32(b + 48, tag);
    }
}

// Builds a processor for a volume already on the disk. ReadSuperblock runs after SetPlacement
// because it needs the place, and the result is ready to be passed to CalculateParameters and
// Resize.
std::unique_ptr<NoFSProcessor> Source(MemDisk& disk, uint64_t first, uint64_t sectors,
                                      const std::atomic<uint8_t>* cancel = nullptr) {
    auto p = std::make_unique<NoFSProcessor>();
    // A sector size of 0 leaves the choice to the disk; the plans without a disk pass the size
    // themselves.
    p->SetPlacement(&disk, 0, first, sectors, cancel, nullptr, nullptr);
    p->ReadSuperblock();
    return p;
}

// A processor to copy into, with its progress recorded. The callback captures this, so the object
// has to stay where it was built. The counters are atomic, so they may be set on one thread and
// read on another.
struct Target {
    Target(MemDisk& disk, uint64_t first, uint64_t sectors,
           const std::atomic<uint8_t>* cancel = nullptr) {
        p.SetPlacement(
            &disk, 0, first, sectors, cancel,
            [this](uint64_t done, uint64_t total) {
                // The counts are stored before on_progress runs, so a handler can decide by
                // last_done, as the cancellation test does.
                last_done = done;
                last_total = total;
                if (on_progress) on_progress();
            },
            nullptr);
    }
    NoFSProcessor p;
    std::function<void()> on_progress;
    std::atomic<uint64_t> last_done{0}, last_total{0};
};

// The source's bytes are counted in target sectors, rounded up, and must fit the partition: 101
// sectors of 512 bytes are 12.6 of 4096, so 13 are needed and a partition of 12 is refused. Sizes
// where neither is a multiple of the other are refused however much room there is: 10 sectors of
// 1024 bytes would take only 7 of 1536, yet 100 are not enough.
TEST(WholeVolumePlan, TargetSizes) {
    struct Case {
        uint32_t target_size, source_size;
        uint64_t partition, source_sectors;
        uint64_t want;  // 0: "Resize impossible"
    };
    for (const Case& c :
         {Case{512, 512, 100, 100, 100}, Case{512, 512, 99, 100, 0}, Case{512, 512, 200, 100, 100},
          Case{4096, 512, 13, 101, 13}, Case{4096, 512, 12, 101, 0}, Case{512, 4096, 80, 10, 80},
          Case{512, 4096, 79, 10, 0}, Case{1536, 1024, 100, 10, 0}, Case{1024, 1536, 100, 10, 0}}) {
        NoFSProcessor source, target;
        // Planning needs no disk. With a null disk the sector size has to be given explicitly.
        source.SetPlacement(nullptr, c.source_size, 0, c.source_sectors, nullptr, nullptr, nullptr);
        target.SetPlacement(nullptr, c.target_size, 0, c.partition, nullptr, nullptr, nullptr);
        FormatParameters p;
        if (c.want == 0) {
            EXPECT_EQ(RaisedText([&] { target.CalculateParameters(p, &source); }),
                      "Resize impossible")
                << c.target_size << "/" << c.source_size;
        } else {
            target.CalculateParameters(p, &source);
            // The plan takes the source's size, not the partition's: 100 sectors going into 200
            // stay 100. A block is one sector, so both counts agree.
            EXPECT_EQ(target.FsSectors(), c.want);
            EXPECT_EQ(target.BlockCount(), c.want);
        }
    }
}

TEST(WholeVolumePlan, BlockSizeMinimalAndHiddenSectors) {
    NoFSProcessor t;
    t.SetPlacement(nullptr, 512, 5000, 300, nullptr, nullptr, nullptr);
    FormatParameters p;
    // A block is a single sector here, so a forced size of 2 is refused and 1 is accepted.
    p.forcedBlockSize = 2;
    EXPECT_EQ(RaisedText([&] { t.CalculateParameters(p, nullptr); }), "Format impossible");
    p.forcedBlockSize = 1;
    // Hidden sectors are counted from this base: 5000 - 1000 = 4000.
    p.hiddenBase = 1000;
    t.CalculateParameters(p, nullptr);
    // With no source to copy, the whole partition counts as free.
    EXPECT_EQ(t.FreeBlocks(), 300u);
    EXPECT_EQ(t.HiddenSectors(), 4000u);
    // The minimal plan without a source shrinks to one sector, although the partition has 300.
    p.minimal = true;
    t.CalculateParameters(p, nullptr);
    EXPECT_EQ(t.FsSectors(), 1u);

    // The flag follows a source recorded as a boot-sector file system.
    VolumeInfo d;
    d.sectorSize = 512;
    d.partitionSectors = 300;
    d.type = resizer::kFsFAT32;
    NoFSProcessor fat;
    fat.SetVolumeInfo(d);
    EXPECT_TRUE(fat.BootPatch());
    NoFSProcessor copy;
    copy.SetPlacement(nullptr, 512, 0, 300, nullptr, nullptr, nullptr);
    copy.CalculateParameters(FormatParameters{}, &fat);
    EXPECT_TRUE(copy.BootPatch());
    // A place whose hidden-sector count does not fit the boot sector's
    // 32-bit field is refused before anything is written.
    NoFSProcessor far;
    // The first sector is 2^33 and the hidden base is 0, so the count would be 2^33, while the
    // field ends at 2^32 - 1.
    far.SetPlacement(nullptr, 512, uint64_t(1) << 33, 300, nullptr, nullptr, nullptr);
    EXPECT_EQ(RaisedText([&] { far.CalculateParameters(FormatParameters{}, &fat); }),
              "Resize impossible");
    FormatParameters below;
    // The volume starts at sector 5, below the base of 10, so the hidden count would be negative.
    // This is refused like the count that is too large.
    below.hiddenBase = 10;
    NoFSProcessor low;
    low.SetPlacement(nullptr, 512, 5, 300, nullptr, nullptr, nullptr);
    EXPECT_EQ(RaisedText([&] { low.CalculateParameters(below, &fat); }), "Resize impossible");
}

// A description of zero sectors is refused. From a valid one the size is taken, while the file
// count of 9 is not carried over and the Ext2 type leaves the boot patch off.
TEST(WholeVolumeDescription, OnlySizesAreLoaded) {
    VolumeInfo d;
    d.sectorSize = 512;
    d.partitionSectors = 0;
    NoFSProcessor p;
    EXPECT_EQ(RaisedText([&] { p.SetVolumeInfo(d); }),
              "Internal error: invalid FS NONE partition information");
    d.partitionSectors = 77;
    d.fileCount = 9;
    d.type = resizer::kFsExt2;
    p.SetVolumeInfo(d);
    EXPECT_EQ(p.FsSectors(), 77u);
    EXPECT_EQ(p.BlockCount(), 77u);
    EXPECT_EQ(p.FileCount(), 0u);
    EXPECT_EQ(p.DirectoryCount(), 0u);
    EXPECT_FALSE(p.BootPatch());
    // On a disk of larger sectors the size is counted in the disk's.
    MemDisk big(100, 4096);
    NoFSProcessor q;
    q.SetPlacement(&big, 0, 0, 20, nullptr, nullptr, nullptr);
    // 77 sectors of 512 bytes are 39424 bytes, or 9.6 sectors of 4096, which rounds up to 10.
    q.SetVolumeInfo(d);
    EXPECT_EQ(q.SectorSize(), 4096u);
    EXPECT_EQ(q.FsSectors(), 10u);
}

// Sizes over 4 MiB, so that copies take several chunks.
constexpr uint64_t kVolume = 20000;

TEST(WholeVolumeCopy, BetweenDisksThroughTheWriter) {
    MemDisk a(kVolume + 100), b(kVolume + 500);
    FillPattern(a, 50, kVolume, 1);
    auto source = Source(a, 50, kVolume);
    // The partition is 100 sectors larger than the source and the disk goes on for 100 more after
    // it. The last loop checks both stretches, so neither spare room nor foreign sectors may be
    // touched.
    Target target(b, 300, kVolume + 100);
    target.p.CalculateParameters(FormatParameters{}, source.get());
    target.p.Resize(*source);
    EXPECT_EQ(std::memcmp(a.Bytes(50), b.Bytes(300), kVolume * 512), 0);
    // The copied count and both progress numbers end at the planned size, not at the size of the
    // partition.
    EXPECT_EQ(target.p.CopiedSectors(), kVolume);
    EXPECT_EQ(target.last_done, kVolume);
    EXPECT_EQ(target.last_total, kVolume);
    // Nothing was written past the volume.
    for (uint64_t s = 300 + kVolume; s < kVolume + 500; ++s) ASSERT_EQ(b.Bytes(s)[0], 0) << s;
}

// 9003 sectors of 512 bytes fill 1125 sectors of 4096 and 3/8 of another, so 1126 are written. The
// last five 512-byte pieces, 2560 bytes, have no source data and must come out as zeros.
TEST(WholeVolumeCopy, OntoLargerSectorsZeroFillsTheTail) {
    constexpr uint64_t kOdd = 9003;  // not a multiple of 8
    MemDisk a(kOdd + 10), b(2000, 4096);
    FillPattern(a, 10, kOdd, 2);
    // The disk is filled with a non-zero byte first, so that zeros in the tail prove a write and
    // 0xEE after the volume proves there was none.
    std::memset(b.Bytes(0), 0xEE, 2000 * 4096);
    auto source = Source(a, 10, kOdd);
    Target target(b, 100, 1500);
    target.p.CalculateParameters(FormatParameters{}, source.get());
    EXPECT_EQ(target.p.FsSectors(), (kOdd + 7) / 8);
    target.p.Resize(*source);
    EXPECT_EQ(std::memcmp(a.Bytes(10), b.Bytes(100), kOdd * 512), 0);
    const uint8_t* tail = b.Bytes(100) + kOdd * 512;
    for (size_t i = 0; i < (8 - kOdd % 8) * 512; ++i) ASSERT_EQ(tail[i], 0) << i;
    EXPECT_EQ(b.Bytes(100 + (kOdd + 7) / 8)[0], 0xEE);
    EXPECT_EQ(target.p.CopiedSectors(), (kOdd + 7) / 8);

    // And back onto 512-byte sectors.
    MemDisk c(12000);
    // The copy is now the source, with its padding: 1126 sectors of 4096 become 9008 of 512, five
    // more than the first volume had. Only the first 9003 are compared with the original.
    auto big = Source(b, 100, (kOdd + 7) / 8);
    Target small(c, 0, 12000);
    small.p.CalculateParameters(FormatParameters{}, big.get());
    EXPECT_EQ(small.p.FsSectors(), (kOdd + 7) / 8 * 8);
    small.p.Resize(*big);
    EXPECT_EQ(std::memcmp(a.Bytes(10), c.Bytes(0), kOdd * 512), 0);
}

// When the places overlap, a move upwards has to copy from the end and a move downwards from the
// start, or sectors would be overwritten before they are read. Shifts of a few sectors and of 9000
// try this in both directions. With 25000 the target starts at 55000, past the source's end at
// 50000, so nothing overlaps.
TEST(WholeVolumeCopy, MovesOnOneDiskEitherWay) {
    for (int64_t shift : {3, 1, 9000, -5, -1, -9000, 25000}) {
        const uint64_t from = 30000;
        MemDisk disk(80000);
        FillPattern(disk, from, kVolume, 3);
        // The move overwrites part of its own source, so the expected bytes are saved beforehand.
        std::vector<uint8_t> original(disk.Bytes(from), disk.Bytes(from) + kVolume * 512);
        std::atomic<uint8_t> cancel{0};
        auto source = Source(disk, from, kVolume, &cancel);
        Target target(disk, uint64_t(int64_t(from) + shift), kVolume, &cancel);
        // The cancel flag goes up at the first progress call, while the copy is under way. The two
        // branches below show when it is obeyed.
        target.on_progress = [&] { cancel = 1; };
        target.p.CalculateParameters(FormatParameters{}, source.get());
        const bool overlapping = resizer::Overlaps(target.p, *source);
        EXPECT_EQ(overlapping, shift != 25000);
        if (overlapping) {
            // Once started, an overlapping move runs to its end.
            EXPECT_NO_THROW(target.p.Resize(*source)) << shift;
            // Stopping halfway would leave neither the old place nor the new one whole, so the
            // processor reports that cancelling is off.
            EXPECT_TRUE(target.p.CancelDisabled());
            EXPECT_EQ(
                std::memcmp(original.data(), disk.Bytes(target.p.FirstSector()), original.size()),
                0)
                << shift;
            // One disk: no writer thread, one write per chunk.
            EXPECT_EQ(target.p.CopiedSectors(), kVolume);
        } else {
            // Without overlap the source stays intact, so the same flag stops the copy before all
            // sectors are written.
            EXPECT_EQ(RaisedNumber([&] { target.p.Resize(*source); }), resizer::Err::Cancelled);
            EXPECT_LT(target.p.CopiedSectors(), kVolume);
        }
    }
}

TEST(WholeVolumeCopy, CancelStopsACopyToAnotherDisk) {
    MemDisk a(kVolume), b(kVolume);
    std::atomic<uint8_t> cancel{0};
    auto source = Source(a, 0, kVolume, &cancel);
    Target target(b, 0, kVolume, &cancel);
    target.on_progress = [&] {
        // Waiting for a count above zero makes the cancellation land after some data was reported.
        // The volume takes several chunks, so there is still work left to stop.
        if (target.last_done > 0) cancel = 1;
    };
    target.p.CalculateParameters(FormatParameters{}, source.get());
    EXPECT_EQ(RaisedNumber([&] { target.p.Resize(*source); }), resizer::Err::Cancelled);
    EXPECT_LT(target.p.CopiedSectors(), kVolume);
}

TEST(WholeVolumeCopy, WriterFailureReachesTheReader) {
    MemDisk a(kVolume), inner(kVolume);
    Fdisk::ErrorSimulation::SimpleDiskErrorMapper faulty(&inner);
    // Writes that touch sectors 4000 to 4009 fail with number 0x77. The failure must come out of
    // Resize on the calling thread, as a write error that carries the disk's error as its cause.
    faulty.AddError(Fdisk::SimpleDisk::kWrite, 4000, 10,
                    std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(0x77));
    auto source = Source(a, 0, kVolume);
    NoFSProcessor target;
    target.SetPlacement(&faulty, 0, 0, kVolume, nullptr, nullptr, nullptr);
    target.CalculateParameters(FormatParameters{}, source.get());
    try {
        target.Resize(*source);
        // Reached only if Resize returns normally; without it a lost error would let the test
        // pass.
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), resizer::Err::WriteError);
        // Only the low 16 bits are compared with the simulated number.
        EXPECT_EQ(e.GetCause().Code() & 0xFFFF, 0x77u);
    }
    // The chunk that failed must not be counted, so the total stays below the end of the bad
    // range.
    EXPECT_LT(target.CopiedSectors(), 4000u + 10);

    // A failing read stops the copy on the reader's side.
    MemDisk c(kVolume), d(kVolume);
    // Now the source disk fails at sector 9000, and the error has to be reported as a read error
    // instead of a write error.
    c.FailSector(9000);
    auto failing = Source(c, 0, kVolume);
    NoFSProcessor t2;
    t2.SetPlacement(&d, 0, 0, kVolume, nullptr, nullptr, nullptr);
    t2.CalculateParameters(FormatParameters{}, failing.get());
    EXPECT_EQ(RaisedNumber([&] { t2.Resize(*failing); }), resizer::Err::ReadError);
}

// A boot sector of a FAT volume with recognisable fields.
void PutBootSector(MemDisk& disk, uint64_t at) {
    uint8_t* b = disk.Bytes(at);
    std::memset(b, 0, 512);
    b[0] = 0xEB;
    b[1] = 0x58;
    b[2] = 0x90;
    // Sectors per track and heads, two 16-bit fields written as one number: 0x3F is 63 sectors and
    // 0xFF is 255 heads.
    Processor::Bytes::PutLe32(b + 0x18, 0x00FF003F);
    // The hidden-sector count gets a value that no test volume starts at, so finding it later
    // means the sector was not patched.
    Processor::Bytes::PutLe32(b + 0x1C, 0x12345678);
    b[510] = 0x55;
    b[511] = 0xAA;
}

// The boot sector must describe the target disk: its geometry and the volume's new start. The rest
// of the 1000 sectors has to arrive unchanged.
TEST(WholeVolumeCopy, BootPatchOnTheFirstChunk) {
    MemDisk a(3000), b(3000);
    // The second number is the highest head, so 7 gives the 8 heads expected in the boot sector
    // below.
    b.SetGeometry(32, 7);
    FillPattern(a, 100, 1000, 4);
    PutBootSector(a, 100);
    VolumeInfo d;
    d.disk = &a;
    d.sectorSize = 512;
    d.firstSector = 100;
    d.partitionSectors = 1000;
    d.type = resizer::kFsFAT16;
    // The volume is opened as kFsNone, so its sectors are copied as they are. SetVolumeInfo then
    // records the FAT16 type, which turns on the boot patch that CalculateParameters passes to the
    // target.
    auto source = resizer::OpenProcessor(d, resizer::kFsNone);
    source->SetVolumeInfo(d);
    Target target(b, 2000, 1000);
    FormatParameters p;
    p.hiddenBase = 63;
    target.p.CalculateParameters(p, source.get());
    target.p.Resize(*source);
    EXPECT_EQ(Processor::Bytes::GetLe32(b.Bytes(2000) + 0x18), 32u | (8u << 16));
    // The hidden count is relative to hiddenBase: 2000 - 63 = 1937.
    EXPECT_EQ(Processor::Bytes::GetLe32(b.Bytes(2000) + 0x1C), 2000u - 63);
    // Only the two fields differ.
    EXPECT_EQ(std::memcmp(a.Bytes(100), b.Bytes(2000), 0x18), 0);
    EXPECT_EQ(std::memcmp(a.Bytes(100) + 0x20, b.Bytes(2000) + 0x20, 1000 * 512 - 0x20), 0);
}

TEST(WholeVolumeCopy, FatThirtyTwoBackupBootSectorIsPatchedToo) {
    MemDisk a(3000), b(3000);
    // The volume starts at 100 and its backup field says 6, so the second boot sector lies at 106.
    for (uint64_t s : {100u, 106u}) {
        PutBootSector(a, s);
        uint8_t* boot = a.Bytes(s);
        Processor::Bytes::PutLe16(boot + 0x0B, 512);
        Processor::Bytes::PutLe16(boot + 0x0E, 32);  // reserved sectors
        Processor::Bytes::PutLe16(boot + 0x32, 6);   // backup boot sector
        std::memcpy(boot + 0x52, "FAT32   ", 8);
    }
    VolumeInfo d;
    d.disk = &a;
    d.sectorSize = 512;
    d.firstSector = 100;
    d.partitionSectors = 1000;
    d.type = resizer::kFsFAT32;
    auto source = resizer::OpenProcessor(d, resizer::kFsNone);
    source->SetVolumeInfo(d);
    Target target(b, 700, 1000);
    target.p.CalculateParameters(FormatParameters{}, source.get());
    target.p.Resize(*source);
    EXPECT_EQ(Processor::Bytes::GetLe32(b.Bytes(700) + 0x1C), 700u);
    // The backup also holds the start of the volume, 700, and not its own place, 706; the two
    // sectors must stay identical.
    EXPECT_EQ(Processor::Bytes::GetLe32(b.Bytes(706) + 0x1C), 700u);
    EXPECT_EQ(std::memcmp(b.Bytes(700), b.Bytes(706), 512), 0);
    // A backup field that points past the reserved area is not followed.
    Processor::Bytes::PutLe16(a.Bytes(100) + 0x32, 40);
    // The second copy starts at 1800, past the first one's end at 1700. The source is read again,
    // so the backup field just changed to 40 counts, and 40 is beyond the 32 reserved sectors.
    // Sector 1806 is then copied like any other and keeps its old number.
    Target other(b, 1800, 1000);
    other.p.CalculateParameters(FormatParameters{}, source.get());
    other.p.Resize(*source);
    EXPECT_EQ(Processor::Bytes::GetLe32(b.Bytes(1800) + 0x1C), 1800u);
    EXPECT_EQ(Processor::Bytes::GetLe32(b.Bytes(1806) + 0x1C), 0x12345678u);
}

// With source and target at the same place there is no data to move. The NTFS type still needs its
// hidden count set, which costs one write of one sector; the Ext3 type has no boot patch, so
// nothing may be written.
TEST(WholeVolumeCopy, SamePlaceWritesOnlyThePatchedBootSector) {
    for (bool flagged : {false, true}) {
        MemDisk disk(3000);
        PutBootSector(disk, 500);
        VolumeInfo d;
        d.disk = &disk;
        d.sectorSize = 512;
        d.firstSector = 500;
        d.partitionSectors = 1000;
        d.type = flagged ? resizer::kFsNTFS : resizer::kFsExt3;
        auto source = resizer::OpenProcessor(d, resizer::kFsNone);
        source->SetVolumeInfo(d);
        Target target(disk, 500, 1000);
        target.p.CalculateParameters(FormatParameters{}, source.get());
        // Taking the log here drops what planning did, so the loop sees only the requests made by
        // Resize.
        disk.TakeLog();
        target.p.Resize(*source);
        size_t writes = 0;
        for (const auto& io : disk.TakeLog())
            if (io.op == Fdisk::SimpleDisk::kWrite) {
                ++writes;
                EXPECT_EQ(io.first, 500u);
                EXPECT_EQ(io.count, 1u);
            }
        EXPECT_EQ(writes, flagged ? 1u : 0u);
        EXPECT_EQ(Processor::Bytes::GetLe32(disk.Bytes(500) + 0x1C), flagged ? 500u : 0x12345678u);
    }
}

TEST(WholeVolumeCopy, MarkedBootSectorFollowsTheCopy) {
    MemDisk a(3000), b(3000);
    // The marked sector is the only one with a boot sector; the volume's first sector, 100, is
    // blank.
    PutBootSector(a, 110);
    VolumeInfo d;
    d.disk = &a;
    d.sectorSize = 512;
    d.firstSector = 100;
    d.partitionSectors = 1000;
    d.markedSectors[0] = 110;
    d.markedSectors[1] = 2000;  // outside the volume: not carried
    d.type = resizer::kFsFAT32;
    auto source = resizer::OpenProcessor(d, resizer::kFsNone);
    source->SetVolumeInfo(d);
    Target target(b, 1500, 1000);
    target.p.CalculateParameters(FormatParameters{}, source.get());
    target.p.Resize(*source);
    // Marks are absolute sector numbers and keep their distance from the start: 110 is 10 into the
    // volume, which gives 1500 + 10. The hidden count patched into that sector is still the
    // volume's start, 1500.
    EXPECT_EQ(target.p.MarkedSectors()[0], 1510u);
    EXPECT_EQ(target.p.MarkedSectors()[1], 0u);
    EXPECT_EQ(Processor::Bytes::GetLe32(b.Bytes(1510) + 0x1C), 1500u);

    // A marked sector that holds no boot sector is forgotten.
    MemDisk c(3000), e(3000);
    // The same description now points at a blank disk, so the mark at 110 finds no boot signature
    // and the target's entry ends as 0.
    d.disk = &c;
    auto plain = resizer::OpenProcessor(d, resizer::kFsNone);
    plain->SetVolumeInfo(d);
    Target t2(e, 1500, 1000);
    t2.p.CalculateParameters(FormatParameters{}, plain.get());
    t2.p.Resize(*plain);
    EXPECT_EQ(t2.p.MarkedSectors()[0], 0u);
}

// The volume is already in its place, so FinishRestore works on the boot sector alone. With
// keepBootSector set it must not touch the disk at all, not even to read.
TEST(WholeVolumeRestore, FinishRestorePatchesUnlessKept) {
    for (bool keep : {true, false}) {
        MemDisk disk(3000);
        // This geometry gives 63 sectors and 255 heads, the values PutBootSector writes too, so it
        // is the hidden count and the log that tell the two cases apart.
        disk.SetGeometry(63, 254);
        PutBootSector(disk, 800);
        VolumeInfo d;
        d.disk = &disk;
        d.sectorSize = 512;
        d.firstSector = 800;
        d.partitionSectors = 500;
        d.type = resizer::kFsFAT32;
        auto p = resizer::RebuildProcessor(d, 0, false, true);
        // The processor is the whole-volume one, type 0, although the description names FAT32.
        ASSERT_EQ(p->GetType(), 0u);
        FormatParameters params;
        params.keepBootSector = keep;
        params.hiddenBase = 0;
        disk.TakeLog();
        p->FinishRestore(params);
        EXPECT_EQ(disk.TakeLog().empty(), keep);
        EXPECT_EQ(Processor::Bytes::GetLe32(disk.Bytes(800) + 0x1C), keep ? 0x12345678u : 800u);
        EXPECT_EQ(Processor::Bytes::GetLe32(disk.Bytes(800) + 0x18),
                  keep ? 0x00FF003Fu : (63u | (255u << 16)));
    }
}

TEST(WholeVolumeWipe, ZeroesTheStartAndTheLastSectors) {
    struct Case {
        uint64_t sectors;
        uint32_t sector_size;
        std::vector<std::pair<uint64_t, uint64_t>> writes;
    };
    // The start that is wiped is 68 KiB: 136 sectors of 512 bytes or 17 of 4096, cut to the
    // volume's size when that is smaller. The last sector gets a write of its own only if the
    // first did not reach it, so 100 sectors take one write and 137 take two.
    for (const Case& c : {Case{100, 512, {{0, 100}}}, Case{137, 512, {{0, 136}, {136, 1}}},
                          Case{1000, 512, {{0, 136}, {999, 1}}},
                          Case{1000, 4096, {{0, 17}, {999, 1}}}, Case{1, 512, {{0, 1}}}}) {
        MemDisk disk(c.sectors + 20, c.sector_size);
        std::memset(disk.Bytes(0), 0xAB, (c.sectors + 20) * c.sector_size);
        NoFSProcessor p;
        p.SetPlacement(&disk, 0, 10, c.sectors, nullptr, nullptr, nullptr);
        p.CalculateParameters(FormatParameters{}, nullptr);
        disk.TakeLog();
        p.Format();
        std::vector<std::pair<uint64_t, uint64_t>> writes;
        // The log holds disk sectors; taking off the volume's start, 10, makes them comparable
        // with the table.
        for (const auto& io : disk.TakeLog()) writes.push_back({io.first - 10, io.count});
        EXPECT_EQ(writes, c.writes) << c.sectors;
        for (const auto& [first, count] : c.writes)
            for (uint64_t i = 0; i < count * c.sector_size; ++i)
                ASSERT_EQ(disk.Bytes(10 + first)[i], 0);
        // The byte just before the volume and the byte just after it must survive.
        EXPECT_EQ(disk.Bytes(9)[c.sector_size - 1], 0xAB);
        EXPECT_EQ(disk.Bytes(10 + c.sectors)[0], 0xAB);
    }
}

TEST(WholeVolumeRegistration, TypeZeroInTheTable) {
    // The test works on an empty table, so the registration made at program start does not count
    // and type 0 is unknown until it is registered again.
    ResizerTest::ScopedTable table({});
    EXPECT_EQ(RaisedText([] { resizer::CreateProcessor(0); }), "Invalid format");
    resizer::RegisterNoFSProcessor();
    auto p = resizer::CreateProcessor(0);
    EXPECT_EQ(p->GetType(), 0u);
    EXPECT_NE(dynamic_cast<NoFSProcessor*>(p.get()), nullptr);
}

}  // namespace
