/*
 * Restores image streams and saved disk sectors from memory archives to memory disks and checks
 * each sector that should change and those that must not. WrittenStream supplies an archive with a
 * known chunk map, which Open turns into a stream for CopyTo; SavedDisk supplies saved sectors
 * that DiskInputStream reads and RestoreDiskSectors writes back. The target disk starts with a
 * known fill, counts the sectors written and notes writes outside its range, which lets a test
 * tell an untouched sector from a restored one. Further tests look at the parts behind a copy, its
 * buffer pools and its plan of workers and queues, and at damaged input, cancelling and failing
 * targets.
 */
#include "resizer/backup/image_restore.h"

#include <gtest/gtest.h>

#include <atomic>

#include "fdisk/ver2/error_simulation.h"
#include "resizer/backup/errors.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_list.h"
#include "resizer/backup/tests/stream_fixture.h"

namespace resizer {
namespace {

using ImageTest::Bytes;
using ImageTest::kSector;
using ImageTest::MemoryDisk;
using ImageTest::RaisedNumber;
using ImageTest::RaisedText;
using ImageTest::StreamSpec;
using ImageTest::WrittenStream;

// With file given, the bytes come from there while the chunk map and the sector count still come
// from w. A test can so damage the data under an intact map. The stream reads a file it does not
// own, so w or file must outlive it.
SequentialImageStream Open(WrittenStream& w, rio_file* file = nullptr) {
    return SequentialImageStream(file ? *file : *w.file, w.positions.map, kSector, w.spec.sectors,
                                 w.spec.sectors);
}

// Each write is a first sector and a count: sectors 0 to 9, 100 to 399, 700 to 704 and 999. The
// offset moves the borders of the 8-sector units against the volume: 40 moves them by five whole
// units, 3 puts them out of step.
StreamSpec Gaps(uint32_t offset = 0) {
    StreamSpec s;
    s.firstOffset = offset;
    s.writes = {{0, 10}, {100, 300}, {700, 5}, {999, 1}};
    return s;
}

// Units the stream holds are written to their place; the sectors of
// absent units keep what the target held before.
TEST(CopyTo, WritesStoredUnitsOnlyInsideTheWindow) {
    struct Case {
        const char* name;
        StreamSpec spec;
        uint64_t count;  // of the window
    };
    // In the last case the window ends after sector 202. With offset 3 that is place 205, inside
    // unit 25, which covers places 200 to 207, so the copy has to stop in the middle of a unit the
    // stream holds.
    const Case cases[] = {
        {"whole volume", StreamSpec{}, 1000},
        {"gaps", Gaps(), 1000},
        {"gaps with first-sector offset", Gaps(40), 1000},
        {"window cut inside a run", Gaps(40), 250},
        {"window cut inside a unit", Gaps(3), 203},
    };
    for (const Case& c : cases) {
        WrittenStream w(c.spec);
        SequentialImageStream s = Open(w);
        // The target is larger than 77 + 1000 sectors, so there are sectors on both sides of the
        // window that must keep their contents.
        MemoryDisk target(1200);
        const Bytes before = target.bytes;
        // An odd start that is no multiple of 8 keeps the target out of step with the stream's
        // units.
        const uint64_t at = 77;
        std::vector<std::pair<uint64_t, uint64_t>> calls;
        ProgressFunction progress = [&](uint64_t d, uint64_t t) { calls.push_back({d, t}); };
        s.CopyTo(target, at, c.count, nullptr, progress, 3);
        // Expected: a sector inside a unit the stream holds is the source's
        // (zeros where the unit was only partly written); elsewhere the old
        // contents.
        for (uint64_t x = 0; x < 1200; ++x) {
            Bytes got = target.Range(x, 1);
            Bytes want(before.begin() + x * kSector, before.begin() + (x + 1) * kSector);
            if (x >= at && x < at + c.count) {
                const uint64_t v = x - at;
                // The offset is added before dividing. With offset 3, sectors 0 to 9 lie in units
                // 0 and 1, and unit 1 reaches to sector 12. Sectors 10 to 12 are therefore held
                // though never written, and are restored as zeros.
                const uint64_t unit = (v + c.spec.firstOffset) / 8;
                bool held = false;
                for (auto [f, n] : c.spec.writes)
                    for (uint64_t k = f; k < f + n; ++k)
                        if ((k + c.spec.firstOffset) / 8 == unit) held = true;
                if (held) want = w.Expected(v, 1);
            }
            ASSERT_TRUE(got == want) << c.name << ": sector " << x;
        }
        ASSERT_FALSE(calls.empty());
        // The first report comes with 0 done, before any progress, and the last one has done equal
        // to total, also when the window is cut short.
        EXPECT_EQ(calls.front().first, 0u);
        EXPECT_EQ(calls.back().first, calls.back().second) << c.name;
        EXPECT_FALSE(target.outside);
    }
}

// A restore's chunk jobs give their buffers back to the copy's pools when
// they end, so that a copy makes only as many as it has in flight.
TEST(CopyTo, ChunkJobsReuseThePoolsBuffers) {
    // The pools are declared before any job, because a job keeps a pointer to its pool and gives
    // its buffer back through it when it is destroyed.
    BufferPool<SectorBuffer> decoded;
    BufferPool<std::vector<uint8_t>> stored;
    const uint8_t* first = nullptr;
    // Both jobs end with each round, so the next Take finds the buffer just returned. The
    // unchanged data address shows that it is the same one.
    for (int i = 0; i < 100; ++i) {
        auto d = std::make_unique<DecodedChunkJob>();
        d->data = decoded.Take([] { return SectorBuffer(4096, kSector); });
        d->pool = &decoded;
        if (!first) first = d->data.Data();
        EXPECT_EQ(d->data.Data(), first);
        auto s = std::make_unique<StoredChunkJob>();
        s->stored = stored.Take([] { return std::vector<uint8_t>(); });
        s->pool = &stored;
        // The sizes grow from 1000 to 1099. Resizing the vector does not count as making a new
        // buffer.
        s->stored.resize(size_t(1000 + i));
    }
    EXPECT_EQ(decoded.Made(), 1u);
    EXPECT_EQ(stored.Made(), 1u);
    // Two in flight at once: two buffers.
    {
        // Both jobs are alive together, so the second Take cannot be served from the pool. One
        // buffer is reused and one is made, which brings the count to 2.
        auto a = std::make_unique<DecodedChunkJob>(), b = std::make_unique<DecodedChunkJob>();
        for (DecodedChunkJob* j : {a.get(), b.get()}) {
            j->data = decoded.Take([] { return SectorBuffer(4096, kSector); });
            j->pool = &decoded;
        }
        EXPECT_NE(a->data.Data(), b->data.Data());
    }
    EXPECT_EQ(decoded.Made(), 2u);
}

// However few chunk buffers a copy may hold and however many workers are
// asked for, every unit arrives at its place.
TEST(CopyTo, EveryNumberOfChunksInFlightCopiesTheSameBytes) {
    struct Case {
        uint32_t chunksInFlight, workers;
    };
    // The cases include fewer chunks than the least number a copy works with, many more than the
    // stream has, and more workers than chunks in flight.
    const Case cases[] = {{0, 0}, {1, 8}, {6, 1}, {7, 3}, {10, 16}, {64, 0}, {1000, 2}};
    StreamSpec spec;
    spec.sectors = 4000;  // 32 chunks
    // The gap covers sectors 1500 to 1599. With 128 sectors to a chunk it runs from chunk 11 into
    // chunk 12, and both of these also hold data.
    spec.writes = {{0, 1500}, {1600, 2400}};
    WrittenStream w(spec);
    for (const Case& c : cases) {
        SequentialImageStream s = Open(w);
        MemoryDisk target(4000, 0);  // absent units read as zeros, as expected
        s.CopyTo(target, 0, 4000, nullptr, {}, c.workers, c.chunksInFlight);
        EXPECT_TRUE(target.Range(0, 4000) == w.Expected(0, 4000))
            << c.chunksInFlight << " chunks in flight, " << c.workers << " workers";
    }
}

// The stages of a copy never hold more chunk buffers than it may, and each
// has at least one; the default fits the buffer budget where a chunk
// allows it.
TEST(CopyPlan, HoldsTheChunksInFlightItIsGiven) {
    for (uint32_t n : {0u, 1u, 5u, 6u, 7u, 10u, 40u, 64u, 1000u})
        for (uint32_t workers : {0u, 1u, 3u, 64u})
            for (uint32_t processors : {1u, 15u, 64u}) {
                const CopyPlan p = PlanCopy(n, workers, processors);
                const std::string what = std::to_string(n) + "/" + std::to_string(workers) + "/" +
                                         std::to_string(processors);
                // The stages together hold exactly the number asked for, raised to the minimum
                // when it is lower. An equality, not an upper limit, also catches a plan that
                // leaves buffers unused.
                EXPECT_EQ(p.Buffers(), std::max(n, kMinChunksInFlight)) << what;
                EXPECT_GE(p.workers, 1u) << what;
                // A request for 0 workers leaves the choice to the plan, bounded by the number of
                // processors; any other request is itself the upper bound.
                EXPECT_LE(p.workers, workers ? workers : processors) << what;
                EXPECT_GE(p.decodeDepth, 1u) << what;
                EXPECT_GE(p.writeDepth, 1u) << what;
            }
    struct Default {
        uint64_t chunkBytes;
        uint32_t buffers;
    };
    // Chunks of 1 MiB get 40 buffers and chunks of 4 MiB get 10, 40 MiB either way. Small chunks
    // stop at 64 buffers and large ones at 6, and a chunk size of 0 gives 64 and no division by
    // zero.
    const Default defaults[] = {{64 << 10, 64}, {256 << 10, 64}, {1 << 20, 40},    {4 << 20, 10},
                                {8 << 20, 6},   {64 << 20, 6},   {uint64_t(0), 64}};
    for (const Default& d : defaults) {
        EXPECT_EQ(DefaultChunksInFlight(d.chunkBytes), d.buffers) << d.chunkBytes;
        // The budget is checked only where the minimum number of buffers fits into it. Six buffers
        // of 8 MiB already take 48 MiB, and there the minimum wins over the budget.
        if (d.chunkBytes <= kCopyBufferBytes / kMinChunksInFlight) {
            EXPECT_LE(d.buffers * d.chunkBytes, kCopyBufferBytes) << d.chunkBytes;
        }
    }
}

TEST(CopyTo, EmptyStreamWritesNothingAndReportsNothing) {
    StreamSpec spec;
    spec.writes = {};
    WrittenStream w(spec);
    SequentialImageStream s = Open(w);
    MemoryDisk target(1000);
    int calls = 0;
    // With no stored unit there is not even the first report of 0 done that other copies make, so
    // a caller cannot count on being called at all.
    s.CopyTo(target, 0, 1000, nullptr, [&](uint64_t, uint64_t) { ++calls; });
    EXPECT_EQ(target.written, 0u);
    EXPECT_EQ(calls, 0);
}

TEST(CopyTo, TargetRangeOffTheDiskIsRefusedBeforeAnyWrite) {
    WrittenStream w(StreamSpec{});
    SequentialImageStream s = Open(w);
    MemoryDisk target(1000);
    // Start 1 and 1000 sectors end one sector past the disk, the smallest overrun there is.
    EXPECT_EQ(RaisedText([&] { s.CopyTo(target, 1, 1000, nullptr, {}); }),
              "Internal error: target range outside the disk");
    // A start far above 2^32 sectors does not wrap onto the disk.
    EXPECT_EQ(RaisedNumber([&] { s.CopyTo(target, (uint64_t(1) << 32) + 1, 10, nullptr, {}); }),
              Err::Internal);
    EXPECT_EQ(target.written, 0u);
}

// A flipped byte in one chunk: the worker's "Image corrupted" reaches the
// caller and nothing is written outside the target range.
TEST(CopyTo, CorruptChunkReachesTheCaller) {
    WrittenStream w(StreamSpec{});
    Bytes bytes = w.Archive();
    // One bit in the middle of chunk 3's stored bytes is changed, and the map that gives its place
    // stays as it was.
    bytes[w.map[3].position + w.map[3].size / 2] ^= 0x40;
    auto file = ImageTest::MemoryFile(bytes);
    SequentialImageStream s = Open(w, file.get());
    // The window is 50 to 1049, which leaves 50 sectors before and after it with the fill 0x5A.
    // The window itself is not compared, as chunks may have been written before the error arrived.
    MemoryDisk target(1100);
    EXPECT_EQ(RaisedNumber([&] { s.CopyTo(target, 50, 1000, nullptr, {}, 2); }),
              Err::ImageCorrupted);
    EXPECT_FALSE(target.outside);
    EXPECT_TRUE(target.Range(0, 50) == Bytes(50 * kSector, 0x5A));
    EXPECT_TRUE(target.Range(1050, 50) == Bytes(50 * kSector, 0x5A));
}

TEST(CopyTo, CancelEndsAfterTheQueuedChunks) {
    StreamSpec spec;
    // 20000 sectors are 156 full chunks of 128 and a last one of 32, enough for the copy to be far
    // from its end when the flag is set.
    spec.sectors = 20000;
    spec.writes = {{0, 20000}};
    WrittenStream w(spec);
    SequentialImageStream s = Open(w);
    MemoryDisk target(20000);
    std::atomic<uint8_t> cancel{0};
    uint64_t last = 0;
    ProgressFunction progress = [&](uint64_t d, uint64_t) {
        last = d;
        // The flag is set from within the copy once 512 sectors, four chunks, are reported.
        if (d >= 512) cancel = 1;
    };
    EXPECT_EQ(RaisedNumber([&] { s.CopyTo(target, 0, 20000, &cancel, progress, 2); }),
              Err::Cancelled);
    EXPECT_GT(target.written, 0u);
    EXPECT_LT(target.written, 20000u);
    // Every chunk written is whole and right: the queued ones were finished.
    EXPECT_EQ(target.written % 128, 0u);
    // The last report equals the sectors on the target, so progress counts what was written, not
    // what was read or decoded.
    EXPECT_EQ(last, target.written);
    for (uint64_t c = 0; c < 20000 / 128; ++c) {
        Bytes got = target.Range(c * 128, 128);
        // A chunk is either still the fill or complete; a half-written one matches neither.
        EXPECT_TRUE(got == Bytes(128 * kSector, 0x5A) || got == w.Expected(c * 128, 128)) << c;
    }
}

TEST(CopyTo, FailingTargetGivesWriteErrorWithItsCause) {
    WrittenStream w(StreamSpec{});
    SequentialImageStream s = Open(w);
    MemoryDisk disk(1000);
    // Writes that touch sectors 600 to 609 fail, while the rest of the disk takes them.
    Fdisk::ErrorSimulation::SimpleDiskErrorMapper failing(&disk);
    failing.AddError(Fdisk::SimpleDisk::kWrite, 600, 10,
                     std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(0x1234));
    Common::Error error;
    // The error is caught by hand because its cause is needed as well as its number. If nothing is
    // raised, error stays clear and the checks below fail.
    try {
        s.CopyTo(failing, 0, 1000, nullptr, {}, 2);
    } catch (const Common::Error& e) {
        error = e;
    }
    EXPECT_EQ(error.Code(), Err::WriteError);
    EXPECT_TRUE(error.GetCause().Failed());
}

// The saved sectors of a disk: a few runs, with chunks of 16 records.
struct SavedDisk {
    // The default runs are sectors 0 to 39, 63 alone and 2000 to 2033, 75 in all. Neither the 40
    // nor the 34 is a multiple of the 16 records in a chunk.
    explicit SavedDisk(std::vector<std::pair<uint64_t, uint64_t>> ranges = {
                           {0, 40}, {63, 1}, {2000, 34}}) {
        Bytes data = ImageTest::SourceSectors(0, 2048);
        std::memcpy(source.bytes.data(), data.data(), data.size());
        StreamWrapper stream(std::make_unique<ImageTest::BorrowedFile>(file.get()), 0);
        // The returned tail is the only way back to the saved sectors: DiskInputStream needs it
        // together with the file and the disk record.
        tail = BackUpDisk(source, ranges, stream, 1, 16 * kSector, nullptr);
        record.sectorCount = 2048;
        record.sectorsPerTrack = 63;
        record.headsMinusOne = 15;
        record.sectorSize = kSector;
    }
    MemoryDisk source{2048};
    std::unique_ptr<rio_file> file{ImageTest::MemoryFile()};
    PositionPair tail;
    DiskRecord record;
};

TEST(DiskInputStream, ReadsSavedSectorsAndRefusesGaps) {
    SavedDisk d;
    DiskInputStream s(*d.file, d.tail, d.record);
    // The last sector comes from the record's count of 2048, so it lies beyond the last saved
    // sector, 2033.
    EXPECT_EQ(s.LastSector(), 2047u);
    struct Case {
        uint64_t first, count;
        bool ok;
    };
    // A read succeeds only if all its sectors were saved: 39 is there and 40 is not, so the pair
    // is refused, and so is 62 with 63.
    const Case cases[] = {
        {0, 1, true},   {5, 30, true},    {10, 20, true},  // across chunks 0 and 1
        {63, 1, true},  {2000, 34, true}, {2033, 1, true},  {40, 1, false},
        {39, 2, false}, {62, 2, false},   {2047, 1, false}, {1000, 1, false},
    };
    for (const Case& c : cases) {
        Bytes out(size_t(c.count) * kSector);
        Common::Error e = s.IoOp(Fdisk::SimpleDisk::kRead, c.first, out.data(), c.count);
        EXPECT_EQ(!e.Failed(), c.ok) << c.first << "+" << c.count;
        if (c.ok) {
            EXPECT_TRUE(out == d.source.Range(c.first, c.count)) << c.first;
        } else {
            EXPECT_EQ(e.Code(), Err::ReadError);
        }
    }
    Bytes one(kSector);
    // A failed read is returned as an error, but an attempt to write is raised, and so is a tail
    // that says nothing was saved.
    EXPECT_EQ(RaisedText([&] { s.IoOp(Fdisk::SimpleDisk::kWrite, 0, one.data(), 1); }),
              "Internal error: attempt to write to DiskInputStream");
    EXPECT_EQ(RaisedText([&] { DiskInputStream none(*d.file, PositionPair{}, d.record); }),
              "Internal error: no disk sectors saved");
}

TEST(RestoreDiskSectors, WritesTheSavedRunsAtTheirNumbers) {
    SavedDisk d;
    DiskInputStream s(*d.file, d.tail, d.record);
    MemoryDisk target(4096, 0);
    uint64_t done = 0, total = 0;
    RestoreDiskSectors(s, target, nullptr, [&](uint64_t a, uint64_t b) {
        done = a;
        total = b;
    });
    // The total counts saved sectors, 40 + 1 + 34, and not the span of the disk they are spread
    // over.
    EXPECT_EQ(total, 75u);
    EXPECT_EQ(done, 75u);
    EXPECT_EQ(target.written, 75u);
    EXPECT_TRUE(target.Range(0, 40) == d.source.Range(0, 40));
    EXPECT_TRUE(target.Range(63, 1) == d.source.Range(63, 1));
    EXPECT_TRUE(target.Range(2000, 34) == d.source.Range(2000, 34));
    // The 23 sectors between the first run and sector 63 were never saved and keep the target's
    // zeros.
    EXPECT_TRUE(target.Range(40, 23) == Bytes(23 * kSector, 0));
}

// A saved run beyond the target's end (a GPT backup at the old disk's end)
// or a damaged chunk: nothing at all is written.
TEST(RestoreDiskSectors, NothingIsWrittenWhenAnyRunCannotBe) {
    SavedDisk d;
    {
        DiskInputStream s(*d.file, d.tail, d.record);
        // The first two runs would fit on 2020 sectors, and just the third, 2000 to 2033, runs
        // over the end. Nothing written means that the ranges are checked before the first write.
        MemoryDisk small(2020, 0);
        EXPECT_EQ(RaisedNumber([&] { RestoreDiskSectors(s, small, nullptr, {}); }),
                  Err::InvalidPartitionSize);
        EXPECT_EQ(small.written, 0u);
    }
    Bytes bytes = ImageTest::Contents(*d.file);
    // The last chunk's bytes lie just before the tail.
    bytes[d.tail.position - 10] ^= 0x21;
    auto damaged = ImageTest::MemoryFile(bytes);
    DiskInputStream s(*damaged, d.tail, d.record);
    MemoryDisk target(4096, 0);
    EXPECT_EQ(RaisedNumber([&] { RestoreDiskSectors(s, target, nullptr, {}); }),
              Err::ImageCorrupted);
    EXPECT_EQ(target.written, 0u);
}

TEST(DiskInputStream, HostileTailsAreRefused) {
    SavedDisk d;
    const Bytes good = ImageTest::Contents(*d.file);
    struct Case {
        const char* name;
        PositionPair tail;
        uint32_t sectorSize;
        uint64_t sectors;
    };
    // Each row spoils one thing and leaves the rest right. In the last one the runs at 0 and 63
    // would still fit on 100 sectors, but the one at 2000 does not.
    const Case cases[] = {
        {"tail past the archive", {good.size() - 3, d.tail.size}, kSector, 2048},
        {"huge tail", {d.tail.position, 0xFFFFFF00u}, kSector, 2048},
        {"other sector size", d.tail, 4096, 2048},
        {"disk smaller than the saved sectors", d.tail, kSector, 100},
    };
    for (const Case& c : cases) {
        DiskRecord r = d.record;
        r.sectorSize = c.sectorSize;
        r.sectorCount = c.sectors;
        EXPECT_EQ(RaisedNumber([&] { DiskInputStream s(*d.file, c.tail, r); }), Err::ImageCorrupted)
            << c.name;
    }
    // Every truncation of the archive is refused or reads the same bytes.
    for (size_t cut = 0; cut < good.size(); cut += 7) {
        auto f = ImageTest::MemoryFile(Bytes(good.begin(), good.begin() + cut));
        uint32_t code = RaisedNumber([&] { DiskInputStream s(*f, d.tail, d.record); });
        EXPECT_TRUE(code == Err::ImageCorrupted || code == Err::ReadError) << cut;
    }
}

}  // namespace
}  // namespace resizer
