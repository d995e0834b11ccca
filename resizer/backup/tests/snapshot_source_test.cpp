/*
 * These tests drive the code that reads a volume for a copy, from an emulated snapshot laid over a
 * plain disk up to the free functions that query any snapshot. A disk with a computable pattern
 * shows which sector a windowed read really reached, and its transfer counter shows that refused
 * requests never got that far. The free functions run against a scripted snapshot whose flags
 * choose the failure, and they must turn each bad answer into a raised error. Progress scaling is
 * checked from a table of numbers. The last test repeats the window checks on an image partitioned
 * and formatted by real tools.
 */
#include "resizer/backup/snapshot_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "fdisk/ver2/image_file_disk.h"
#include "processor/platform.h"
#include "resizer/backup/errors.h"
#include "resizer/backup/progress_scale.h"
#include "resizer/backup/tests/test_support.h"
#include "resizer/backup/volume_info.h"
#include "testkit/tools.h"

namespace resizer {
namespace {

using ImageTest::Bytes;
using ImageTest::RaisedNumber;
using ImageTest::RaisedText;

// A disk in memory whose sector n holds the byte n % 251 throughout; it
// counts the transfers that reach it.
class PatternDisk : public Fdisk::SimpleDisk {
public:
    // SetUp takes the last sector's number, not a count, so sectors must be at least 1.
    explicit PatternDisk(uint64_t sectors) { SetUp(512, sectors - 1, Fdisk::Geometry{63, 15, 0}); }
    // The counter goes up before the request is checked, so a bad request that gets this far is
    // counted too. An unchanged counter therefore proves that the layer above refused by itself.
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        ++transfers;
        if (op != kRead || first + count > SectorCount())
            return Common::Error(COMMON_HERE, Storage::Err::DeviceIo);
        // Neighbouring sectors always differ, because the pattern repeats only after 251 sectors.
        // Disk sector 162 holds byte 162, and sector 251 starts again at 0.
        for (uint64_t i = 0; i < count; ++i)
            std::memset(static_cast<uint8_t*>(buffer) + i * 512, int((first + i) % 251), 512);
        return Common::Error();
    }
    int transfers = 0;
};

// The window covers disk sectors 63 to 162, so its own sectors run from 0 to 99.
TEST(SnapshotEmulation, ReadsItsWindowOnly) {
    PatternDisk disk(1000);
    SnapshotEmulation e(&disk, 63, 100);
    EXPECT_EQ(e.SectorSize(), 512u);
    EXPECT_EQ(e.LastSector(), 99u);
    EXPECT_EQ(e.GetGeometry().sectors_per_track, 63);
    Bytes buffer(512 * 2, 0xEE);
    ASSERT_FALSE(e.Read(0, buffer.data(), 1).Failed());
    EXPECT_EQ(buffer[0], 63) << "sector 0 of the window is disk sector 63";
    ASSERT_FALSE(e.Read(99, buffer.data(), 1).Failed());
    // Window sector 99 is disk sector 63 + 99 = 162, still below 251, so the byte is the sector
    // number itself.
    EXPECT_EQ(buffer[0], 162);
    // Past the window: refused, nothing read, the buffer untouched.
    const struct {
        // The first case starts inside and ends one sector late, and the second starts just behind
        // the end. In the last two first + count wraps, to 1 and to 0, so a bounds check on the
        // plain sum would let them through.
        uint64_t first, count;
    } outside[] = {{99, 2}, {100, 1}, {UINT64_MAX, 2}, {1, UINT64_MAX}};
    for (auto o : outside) {
        std::fill(buffer.begin(), buffer.end(), 0xEE);
        // The two good reads above and any earlier round are already in the counter, so only the
        // difference counts.
        int before = disk.transfers;
        Common::Error r = e.IoOp(Fdisk::SimpleDisk::kRead, o.first, buffer.data(), o.count);
        EXPECT_TRUE(r.Failed()) << o.first << "+" << o.count;
        EXPECT_EQ(disk.transfers, before);
        EXPECT_EQ(buffer[0], 0xEE);
    }
}

TEST(SnapshotEmulation, RequestsAndWindows) {
    PatternDisk disk(1000);
    SnapshotEmulation e(&disk, 10, 20);
    Bytes buffer(512);
    // A wrong operation raises, while a read outside the window returns its error as the result.
    EXPECT_EQ(RaisedText([&] { e.Write(0, buffer.data(), 1); }),
              "Internal error: only read is supported");
    EXPECT_EQ(RaisedText([&] { e.IoOp(7, 0, buffer.data(), 1); }),
              "Internal error: only read is supported");
    // A read without a buffer only announces consumed sectors.
    EXPECT_FALSE(e.IoOp(Fdisk::SimpleDisk::kRead, 5, nullptr, 1000).Failed());
    // The 1000 sectors announced are far more than the window's 20, yet the call succeeds. The
    // zero also covers the two refused operations above.
    EXPECT_EQ(disk.transfers, 0);
    // Windows that are empty or reach past the disk are refused.
    const struct {
        // On a disk of 1000 sectors, 990 + 11 ends one sector too far and 1000 is the first sector
        // that does not exist. In the last case the sum wraps to 0.
        uint64_t first, sectors;
    } bad[] = {{0, 0}, {990, 11}, {1000, 1}, {1, UINT64_MAX}};
    for (auto b : bad)
        EXPECT_EQ(RaisedNumber([&] { SnapshotEmulation(&disk, b.first, b.sectors); }),
                  Err::InvalidPartitionSize)
            << b.first << "+" << b.sectors;
    VolumeInfo info;
    info.disk = &disk;
    // 900 + 100 is exactly the disk's sector count, the furthest a window of this size may lie.
    info.firstSector = 900;
    info.partitionSectors = 100;
    auto made = SnapshotEmulation::Create(info);
    EXPECT_EQ(made->WindowStart(), 900u);
    EXPECT_EQ(made->SectorCount(), 100u);
}

// The emulation imposes nothing: every question of the builder and of the
// processors has the answer that lets the copy go its own way.
TEST(SnapshotEmulation, AnswersEveryQuestion) {
    PatternDisk disk(100);
    SnapshotEmulation e(&disk, 0, 100);
    // The calls go through the base interface, as they would for a real snapshot.
    snapshot_volume& v = e;
    EXPECT_TRUE(v.Ready(7));
    EXPECT_EQ(v.Self(), &v);
    EXPECT_EQ(v.Owner(), nullptr);
    EXPECT_TRUE(v.StartCopy());
    EXPECT_TRUE(v.StillValid());
    EXPECT_FALSE(v.AnyPending());
    EXPECT_TRUE(v.Prepare(0, 8, 12, nullptr));
    // Both variables start with values that differ from the expected answer, so the call has to
    // write them.
    bool has = true;
    uint64_t sector = 5;
    EXPECT_TRUE(v.NextPosition(has, sector));
    EXPECT_FALSE(has);
    EXPECT_EQ(sector, 0xFFFFFFFFu);
    EXPECT_EQ(v.Last(), 0u);
    EXPECT_EQ(v.Reserved(), 0u);
    uint64_t generation = 9;
    EXPECT_TRUE(v.Generation(generation));
    EXPECT_EQ(generation, 0u);
    EXPECT_TRUE(v.HasGeneration());
    EXPECT_EQ(v.Granularity(), 1u);
    EXPECT_EQ(v.LargestTransfer(), UINT32_MAX);
    EXPECT_TRUE(v.Activate());
    // With true, a volume that takes no layout makes this call raise, as FailedReadsAndRefusals
    // shows. No exception here means that the emulation takes it.
    EXPECT_NO_THROW(SetSnapshotLayout(v, true, SnapshotLayout{1, 0, 8, 12, nullptr}));
    EXPECT_EQ(NextSnapshotUnit(v), std::nullopt);
    std::vector<uint64_t> changes;
    EXPECT_FALSE(v.ChangeList(changes));
    // One reused buffer, aligned to the sector size.
    uint8_t* a = v.TransferBuffer(65536);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 512, 0u);
    // Writing the whole length lets a memory checker notice a buffer shorter than asked for.
    std::memset(a, 1, 65536);
    // An equal request gives the same memory again, so a caller must be done with the first
    // contents before asking anew.
    EXPECT_EQ(v.TransferBuffer(65536), a);
    uint8_t* b = v.TransferBuffer(4096);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 512, 0u);
    std::memset(b, 2, 4096);
    // Where size_t has 32 bits the argument would be cut to 0 and ask for something else entirely.
    if (sizeof(size_t) > 4) {
        EXPECT_EQ(RaisedNumber([&] { v.TransferBuffer(size_t(uint64_t(UINT32_MAX) + 1)); }),
                  Err::NotEnoughMemory);
    }
}

// A real snapshot, scripted by the test (no snapshot driver runs here).
class ScriptedSnapshot : public snapshot_volume {
public:
    ScriptedSnapshot() { SetUp(512, 99, Fdisk::Geometry{}); }
    // The buffer is never filled, so tests with this class can judge only success and failure, not
    // data.
    Common::Error IoOp(int, uint64_t, void*, uint64_t) override {
        return read_fails ? Common::Error(COMMON_HERE, Storage::Err::DeviceIo) : Common::Error();
    }
    bool Ready(uint32_t) override { return true; }
    snapshot_volume* Self() override { return this; }
    Fdisk::SimpleDisk* Owner() override { return nullptr; }
    bool StartCopy() override { return true; }
    bool StillValid() override { return valid; }
    bool AnyPending() override { return false; }
    bool Prepare(uint64_t, uint32_t, uint64_t, const Bitmap*) override { return true; }
    bool NextPosition(bool& h, uint64_t& s) override {
        h = false;
        s = 0;
        return true;
    }
    bool Generation(uint64_t& g) override {
        g = 0;
        return true;
    }
    bool HasGeneration() override { return true; }
    uint32_t Granularity() override { return 1; }
    uint32_t LargestTransfer() override { return 65536; }
    uint8_t* TransferBuffer(size_t) override { return nullptr; }
    bool Activate() override { return true; }
    bool TakesLayout() override { return takes_layout; }
    bool SetLayout(const SnapshotLayout&) override { return accepts_layout; }
    // The answer carries the identity of the snapshot it speaks for. For a foreign answer the
    // address of the answer itself serves, as it cannot equal this. The fields are filled even
    // when the query reports failure, so only the return value tells.
    bool NextWatchedUnit(WatchedUnit& a) override {
        a = WatchedUnit{answer_for_other ? static_cast<const void*>(&a) : this, pending, unit};
        return query_works;
    }
    bool ChangeList(std::vector<uint64_t>&) override { return false; }

    // The defaults describe a healthy snapshot with nothing pending. Flags stay as a test sets
    // them until it sets them back.
    bool read_fails = false, valid = true, takes_layout = true, accepts_layout = true;
    bool answer_for_other = false, query_works = true, pending = false;
    uint64_t unit = 0;
};

TEST(SnapshotSource, FailedReadsAndRefusals) {
    ScriptedSnapshot s;
    Bytes buffer(512);
    EXPECT_EQ(RaisedNumber([&] { ReadSnapshot(s, 0, buffer.data(), 1); }), 0u);
    s.read_fails = true;
    // Caught by hand because the cause has to be checked along with the code.
    try {
        ReadSnapshot(s, 0, buffer.data(), 1);
        ADD_FAILURE() << "a failed read was not raised";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), Err::ReadError);
        EXPECT_EQ(e.GetCause().Code(), Storage::Err::DeviceIo);
    }
    s.valid = false;  // the snapshot was lost during the copy
    // Reads still fail here, so this shows that a lost snapshot outranks the plain read error.
    EXPECT_EQ(RaisedNumber([&] { ReadSnapshot(s, 0, buffer.data(), 1); }), Err::SnapshotFailed);

    SnapshotLayout layout{2, 63, 8, 1000, nullptr};
    s.takes_layout = false;
    // The flag decides whether a volume that takes no layout is an error: true raises, false lets
    // it pass.
    EXPECT_EQ(RaisedNumber([&] { SetSnapshotLayout(s, true, layout); }), Err::SnapshotFailed);
    EXPECT_EQ(RaisedNumber([&] { SetSnapshotLayout(s, false, layout); }), 0u);
    s.accepts_layout = false;
    // A layout that is refused raises even with false, and even though takes_layout is still off.
    EXPECT_EQ(RaisedNumber([&] { SetSnapshotLayout(s, false, layout); }), Err::SnapshotFailed);

    s.pending = true;
    // Cut to 32 bits this number would become 0.
    s.unit = uint64_t(1) << 40;  // a unit number past 32 bits is kept whole
    EXPECT_EQ(NextSnapshotUnit(s), std::optional<uint64_t>(uint64_t(1) << 40));
    // Whether a unit exists is told by the pending flag alone, so every unit number is usable.
    s.unit = 0xFFFFFFFF;  // no longer the "none" value
    EXPECT_EQ(NextSnapshotUnit(s), std::optional<uint64_t>(0xFFFFFFFFu));
    s.answer_for_other = true;
    EXPECT_EQ(RaisedNumber([&] { NextSnapshotUnit(s); }), Err::SnapshotFailed);
    // Put back so that the failed query is the only reason left for the error.
    s.answer_for_other = false;
    s.query_works = false;
    EXPECT_EQ(RaisedNumber([&] { NextSnapshotUnit(s); }), Err::SnapshotFailed);
}

TEST(ProgressScale, FitsTwoThirtyTwoBitValues) {
    const struct {
        // The shift is the smallest that brings the total into 32 bits, and done is shifted alike,
        // which keeps the ratio. A total of 2^32 needs shift 1 and becomes 2^31, so 2^31 done
        // becomes 2^30.
        uint64_t total, done;
        uint32_t shift, scaled_total, scaled_done;
    } cases[] = {
        {0, 0, 0, 0, 0},
        {1000, 500, 0, 1000, 500},
        {UINT32_MAX, UINT32_MAX, 0, UINT32_MAX, UINT32_MAX},
        {uint64_t(1) << 32, uint64_t(1) << 31, 1, 1u << 31, 1u << 30},
        // 3 TiB of 512-byte sectors.
        {uint64_t(3) << 31, uint64_t(3) << 30, 1, 3u << 30, 3u << 29},
        {UINT64_MAX, UINT64_MAX, 32, UINT32_MAX, UINT32_MAX},
        {100, 200, 0, 100, 100},  // never above the total
    };
    for (auto c : cases) {
        ProgressScale p(c.total);
        EXPECT_EQ(p.Shift(), c.shift) << c.total;
        EXPECT_EQ(p.Total(), c.scaled_total) << c.total;
        EXPECT_EQ(p.Done(c.done), c.scaled_done) << c.total;
    }
}

// An image with two partitions made by sfdisk, file systems made by mkfs:
// every read inside a window gives the partition's own bytes (judged by
// cmp against the file system image that went in), and a read past the
// window never gives the next partition's.
TEST(SnapshotEmulationIntegration, PartitionsOfAnSfdiskImage) {
    using TestSupport::FindTool;
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext2", "mkfs.vfat", "cmp"})) return;
    const std::string sfdisk = FindTool("sfdisk");
    const std::string mkfs_ext2 = FindTool("mkfs.ext2"), mkfs_vfat = FindTool("mkfs.vfat");
    const std::string cmp = FindTool("cmp");

    TestSupport::TempDir dir;
    const std::string image = dir.File("disk.img");
    Fdisk::ImageFileDisk::Create(image, 16384);
    // The partitions touch: 2048 + 4096 = 6144, where the second begins. One sector too many from
    // the first would thus deliver file system data of the second.
    std::string table =
        "label: dos\nstart=2048, size=4096, type=83\nstart=6144, size=8192, type=c\n";
    Platform::RunOptions options;
    options.input = &table;
    Platform::RunResult made =
        Platform::Run({sfdisk, "--no-reread", "--no-tell-kernel", image}, options);
    ASSERT_TRUE(made.started);
    ASSERT_EQ(made.status, 0) << made.err;
    // The partitions as sfdisk reads them back.
    Platform::RunResult dump = Platform::Run({sfdisk, "--dump", image});
    ASSERT_EQ(dump.status, 0) << dump.err;
    std::vector<std::pair<uint64_t, uint64_t>> parts;
    std::istringstream lines(dump.out);
    for (std::string line; std::getline(lines, line);) {
        // Header lines of the dump lack one or both keys and are passed over.
        size_t s = line.find("start="), z = line.find("size=");
        if (s == std::string::npos || z == std::string::npos) continue;
        // The offsets skip "start=" and "size=". stoull ignores the blanks used as padding and
        // stops at the comma.
        parts.emplace_back(std::stoull(line.substr(s + 6)), std::stoull(line.substr(z + 5)));
    }
    // The loops below index two entries, so any other number must end the test here.
    ASSERT_EQ(parts.size(), 2u) << dump.out;

    // A file system in each, made in a file of the partition's size and
    // copied into place.
    Fdisk::ImageFileDisk disk(image);
    const std::vector<std::vector<std::string>> mkfs = {{mkfs_ext2, "-q", "-F", dir.File("p0")},
                                                        {mkfs_vfat, dir.File("p1")}};
    for (size_t i = 0; i < 2; ++i) {
        // The file must have its full size before mkfs runs, because mkfs takes the file system's
        // size from it.
        Fdisk::ImageFileDisk::Create(dir.File("p" + std::to_string(i)), parts[i].second);
        Platform::RunResult r = Platform::Run(mkfs[i]);
        ASSERT_EQ(r.status, 0) << r.err;
        Fdisk::ImageFileDisk fs(dir.File("p" + std::to_string(i)));
        Bytes bytes(size_t(parts[i].second) * 512);
        ASSERT_FALSE(fs.Read(0, bytes.data(), parts[i].second).Failed());
        ASSERT_FALSE(disk.Write(parts[i].first, bytes.data(), parts[i].second).Failed());
    }

    for (size_t i = 0; i < 2; ++i) {
        SnapshotEmulation e(&disk, parts[i].first, parts[i].second);
        const std::string out = dir.File("read" + std::to_string(i));
        Fdisk::ImageFileDisk copy = Fdisk::ImageFileDisk::Create(out, parts[i].second);
        // Odd transfer sizes, so the window's end is met mid-transfer.
        const uint64_t step = 97;
        // Fetched once and used for every transfer of this partition; the refusal check below
        // needs two sectors of it.
        uint8_t* buffer = e.TransferBuffer(step * 512);
        for (uint64_t s = 0; s < parts[i].second; s += step) {
            // 4096 sectors are 42 transfers of 97 and a last one of 22.
            uint64_t n = std::min(step, parts[i].second - s);
            ASSERT_FALSE(e.Read(s, buffer, n).Failed()) << s;
            ASSERT_FALSE(copy.Write(s, buffer, n).Failed());
        }
        Platform::RunResult r = Platform::Run({cmp, out, dir.File("p" + std::to_string(i))});
        EXPECT_EQ(r.status, 0) << "partition " << i << ": " << r.out;
        // The last sector and one more: refused, and never the bytes behind.
        std::memset(buffer, 0xEE, 2 * 512);
        // For the first partition the sector behind the window exists on the disk, so only the
        // window can refuse it.
        EXPECT_TRUE(e.Read(parts[i].second - 1, buffer, 2).Failed());
        EXPECT_TRUE(e.Read(parts[i].second, buffer, 1).Failed());
        // Both sectors are compared in full, so even a partial read of the valid last sector would
        // show.
        for (size_t b = 0; b < 2 * 512; ++b) ASSERT_EQ(buffer[b], 0xEE);
    }
}

}  // namespace
}  // namespace resizer
