#include "resizer/backup/sequential_stream.h"

#include <gtest/gtest.h>

#include <thread>

#include "processor/mutex.h"
#include "resizer/backup/errors.h"
#include "resizer/backup/tests/stream_fixture.h"

namespace resizer {
namespace {

using ImageTest::Bytes;
using ImageTest::kSector;
using ImageTest::RaisedNumber;
using ImageTest::RaisedText;
using ImageTest::StreamSpec;
using ImageTest::WrittenStream;

std::unique_ptr<SequentialImageStream> Open(WrittenStream& w, uint64_t sectors = 0) {
    const uint64_t n = sectors ? sectors : w.spec.sectors;
    return std::make_unique<SequentialImageStream>(*w.file, w.positions.map, kSector, n, n);
}

Bytes ReadRange(Fdisk::SimpleDisk& d, uint64_t first, uint64_t count, Common::Error* e = nullptr) {
    Bytes out(size_t(count) * kSector, 0xCC);
    Common::Error r = d.IoOp(Fdisk::SimpleDisk::kRead, first, out.data(), count);
    if (e) *e = r;
    return out;
}

// Ranges read back equal the source at a table of places, for streams with
// gaps (absent units), a first-sector offset and each codec family.
TEST(SequentialImageStream, RangesReadAsTheSource) {
    StreamSpec gaps;
    gaps.firstOffset = 40;
    gaps.writes = {{0, 10}, {100, 300}, {700, 5}, {999, 1}};
    for (int codec : {0, 1, 8}) {
        for (const StreamSpec& base : {StreamSpec{}, gaps}) {
            StreamSpec spec = base;
            spec.codec = codec;
            WrittenStream w(spec);
            auto s = Open(w);
            EXPECT_EQ(s->LastSector(), 999u);
            EXPECT_EQ(s->GetFirstSector(), spec.firstOffset);
            const std::pair<uint64_t, uint64_t> places[] = {
                {3, 2},                 // inside a chunk
                {120, 20},              // across a chunk edge
                {0, 1000},              // everything
                {410, 50},              // absent units
                {500, 1},               // an absent unit alone
                {999, 1},               // the last sector
                {0, 1},    {127, 130},  // across two edges
            };
            for (auto [first, count] : places) {
                Common::Error e;
                Bytes got = ReadRange(*s, first, count, &e);
                EXPECT_FALSE(e.Failed());
                EXPECT_TRUE(got == w.Expected(first, count))
                    << "codec " << codec << " at " << first << "+" << count;
            }
        }
    }
}

TEST(SequentialImageStream, RequestsOutsideTheStreamAndWritesRaise) {
    WrittenStream w(StreamSpec{});
    auto s = Open(w);
    Bytes buffer(2 * kSector);
    EXPECT_FALSE(s->IoOp(Fdisk::SimpleDisk::kRead, 5000, buffer.data(), 0).Failed());
    EXPECT_EQ(RaisedText([&] { s->IoOp(Fdisk::SimpleDisk::kRead, 999, buffer.data(), 2); }),
              "Internal error: end sector is outside input stream");
    EXPECT_EQ(RaisedText([&] { s->IoOp(Fdisk::SimpleDisk::kRead, 1000, buffer.data(), 1); }),
              "Internal error: start sector is outside input stream");
    EXPECT_EQ(RaisedText([&] { s->IoOp(Fdisk::SimpleDisk::kWrite, 0, buffer.data(), 1); }),
              "Internal error: attempt to write to SequentialImageStream");
    // The same through the safe wrapper comes back as the result.
    Processor::Mutex lock;
    lock.Init();
    {
        SafeImageStream safe(Open(w), &lock);
        Common::Error e = safe.IoOp(Fdisk::SimpleDisk::kWrite, 0, buffer.data(), 1);
        EXPECT_EQ(e.Code(), Err::Internal);
        EXPECT_EQ(safe.LastSector(), 999u);
    }
    lock.Destroy();
}

// A stream that presents more sectors than were stored reads zeros past
// its last chunk.
TEST(SequentialImageStream, PastTheLastChunkReadsZeros) {
    StreamSpec spec;
    spec.writes = {{0, 200}};
    WrittenStream w(spec);
    auto s = Open(w);
    EXPECT_EQ(s->GetChunkCount(), 2u);
    Bytes got = ReadRange(*s, 150, 850);
    EXPECT_TRUE(got == w.Expected(150, 850));
}

// Two threads reading through safe streams of one lock over one archive.
TEST(SequentialImageStream, SafeStreamsShareOneArchiveFromTwoThreads) {
    WrittenStream w(StreamSpec{});
    Processor::Mutex lock;
    lock.Init();
    {
        SafeImageStream a(Open(w), &lock), b(Open(w), &lock);
        bool ok[2] = {true, true};
        auto reader = [&](SafeImageStream& s, int k) {
            for (int round = 0; round < 200; ++round) {
                const uint64_t first = (round * 37 + k * 500) % 900;
                Common::Error e;
                Bytes got = ReadRange(s, first, 64, &e);
                if (e.Failed() || got != w.Expected(first, 64)) ok[k] = false;
            }
        };
        std::thread t1(reader, std::ref(a), 0), t2(reader, std::ref(b), 1);
        t1.join();
        t2.join();
        EXPECT_TRUE(ok[0]);
        EXPECT_TRUE(ok[1]);
    }
    lock.Destroy();
}

// Damage to the tail or its map is refused when the stream is opened.
TEST(SequentialImageStream, HostileTailsAreRefused) {
    WrittenStream w(StreamSpec{});
    const Bytes good = w.Archive();
    const PositionPair tail = w.positions.map;
    struct Case {
        const char* name;
        std::function<void(Bytes&, PositionPair&)> damage;
    };
    const Case cases[] = {
        {"length byte 0", [](Bytes& b, PositionPair& t) { b[t.position] = 0; }},
        {"length byte past the tail", [](Bytes& b, PositionPair& t) { b[t.position] = 0xFF; }},
        {"tail past the archive", [&](Bytes&, PositionPair& t) { t.position = good.size() - 4; }},
        {"huge tail size", [](Bytes&, PositionPair& t) { t.size = 0xFFFFFFF0u; }},
        {"flipped map byte",
         [](Bytes& b, PositionPair& t) {
             const uint32_t l = b[t.position];
             b[t.position + 1 + l + (t.size - 1 - l) / 2] ^= 0x55;
         }},
        {"cut map", [](Bytes&, PositionPair& t) { t.size -= 3; }},
    };
    for (const Case& c : cases) {
        Bytes bytes = good;
        PositionPair t = tail;
        c.damage(bytes, t);
        auto f = ImageTest::MemoryFile(bytes);
        uint32_t code = RaisedNumber([&] { SequentialImageStream s(*f, t, kSector, 1000, 1000); });
        EXPECT_TRUE(code == Err::ImageCorrupted || code == Err::ReadError) << c.name << " " << code;
    }
    // The item's sector size must be the stream's.
    EXPECT_EQ(RaisedNumber([&] { SequentialImageStream s(*w.file, tail, 4096, 1000, 1000); }),
              Err::ImageCorrupted);
    // A volume far smaller than the chunk count says.
    EXPECT_EQ(RaisedNumber([&] { SequentialImageStream s(*w.file, tail, kSector, 10, 10); }),
              Err::ImageCorrupted);
}

// Tails made by hand: geometry and chunk positions that the builder never
// writes.
TEST(SequentialImageStream, ForgedGeometryAndPositionsAreRefused) {
    struct Case {
        const char* name;
        StreamHeader header;
        std::vector<ChunkMapEntry> map;
        uint64_t sectors;
    };
    auto h = [](uint32_t b, uint32_t s, uint32_t u, uint32_t f, uint32_t n) {
        StreamHeader x;
        x.sectorSize = b;
        x.sectorsPerUnit = s;
        x.unitsPerChunk = u;
        x.firstSectorOffset = f;
        x.chunkCount = n;
        return x;
    };
    const Case cases[] = {
        {"sectors per unit 0", h(512, 0, 16, 0, 1), {{10, 20}}, 100},
        {"units per chunk 0", h(512, 8, 0, 0, 1), {{10, 20}}, 100},
        {"chunk of 1 GiB", h(512, 2048, 1024, 0, 1), {{10, 20}}, 100},
        {"offset outside chunk 0", h(512, 8, 16, 128, 1), {{10, 20}}, 100},
        {"chunk count far above the volume", h(512, 8, 16, 0, 3), {{10, 20}, {}, {}}, 100},
        {"chunk past the tail", h(512, 8, 16, 0, 1), {{95000, 20}}, 100},
        {"chunk wraps", h(512, 8, 16, 0, 1), {{UINT64_MAX - 5, 20}}, 100},
        {"chunk larger than a chunk can be", h(512, 8, 16, 0, 1), {{10, 80000}}, 100},
        {"chunk only a bitmap", h(512, 8, 16, 0, 1), {{10, 2}}, 100},
    };
    for (const Case& c : cases) {
        Bytes archive(100000, 0);
        Bytes tail = EncodeStreamTail(c.header, c.map, 2);
        const uint64_t at = 90000;
        std::memcpy(&archive[at], tail.data(), tail.size());
        auto f = ImageTest::MemoryFile(archive);
        uint32_t code = RaisedNumber([&] {
            SequentialImageStream s(*f, PositionPair{at, uint32_t(tail.size())}, 512, c.sectors,
                                    c.sectors);
        });
        EXPECT_EQ(code, Err::ImageCorrupted) << c.name;
    }
}

// A damaged chunk fails the read that needs it, and a later read of
// another chunk still works.
TEST(SequentialImageStream, DamagedChunkFailsOnlyItsReads) {
    WrittenStream w(StreamSpec{});
    Bytes bytes = w.Archive();
    bytes[w.map[2].position + w.map[2].size / 2] ^= 0xFF;
    auto f = ImageTest::MemoryFile(bytes);
    Processor::Mutex lock;
    lock.Init();
    {
        SafeImageStream safe(
            std::make_unique<SequentialImageStream>(*f, w.positions.map, kSector, 1000, 1000),
            &lock);
        Common::Error e;
        ReadRange(safe, 260, 4, &e);
        EXPECT_EQ(e.Code(), Err::ImageCorrupted);
        Bytes got = ReadRange(safe, 10, 4, &e);
        EXPECT_FALSE(e.Failed());
        EXPECT_TRUE(got == w.Expected(10, 4));
        ReadRange(safe, 260, 4, &e);
        EXPECT_EQ(e.Code(), Err::ImageCorrupted) << "the load is retried, not taken as done";
    }
    lock.Destroy();
}

// The announcement names every stored chunk, in chunk order, with its
// place and stored size; a medium that cannot preload ends it quietly,
// any other answer is "Read error" with the medium's error as cause.
TEST(SequentialImageStream, AnnouncesEveryStoredChunkToTheArchive) {
    StreamSpec spec;
    spec.writes = {{0, 10}, {400, 300}};  // chunks 1 and 2 hold nothing
    WrittenStream w(spec);
    std::vector<std::pair<uint64_t, uint64_t>> stored;
    for (const ChunkMapEntry& e : w.map)
        if (e.size) stored.push_back({e.position, e.size});
    ASSERT_LT(stored.size(), w.map.size());
    ASSERT_GE(stored.size(), 3u);
    struct Case {
        const char* name;
        size_t fail_at;
        uint32_t fail_with;
        size_t announced;  // messages sent
        uint32_t raised;   // 0: none
    } cases[] = {
        {"a medium that preloads", 0, 0, stored.size(), 0},
        {"a medium that cannot", 1, Processor::Err::NotSupported, 1, 0},
        {"a medium that stops cannot later", 2, Processor::Err::NotSupported, 2, 0},
        {"a medium that fails", 2, Processor::Err::ReadError, 2, Err::ReadError},
    };
    for (const Case& c : cases) {
        ImageTest::PreloadingArchive archive(*w.file);
        archive.fail_at = c.fail_at;
        archive.fail_with = c.fail_with;
        SequentialImageStream s(archive, w.positions.map, kSector, 1000, 1000);
        Common::Error raised;
        try {
            s.AnnounceChunks();
        } catch (const Common::Error& e) {
            raised = e;
        }
        EXPECT_EQ(raised.Code(), c.raised) << c.name;
        if (c.raised) {
            EXPECT_EQ(raised.GetCause().Code(), c.fail_with) << c.name;
        }
        EXPECT_FALSE(archive.Failed()) << c.name << ": the medium's error was taken";
        ASSERT_EQ(archive.ranges.size(), c.announced) << c.name;
        for (size_t i = 0; i < c.announced; ++i) EXPECT_EQ(archive.ranges[i], stored[i]) << c.name;
    }
}

// A chunk's stored bytes come back unchanged, and decode to what the
// stream reads for its sectors.
TEST(SequentialImageStream, ReadChunkGivesTheStoredBytes) {
    WrittenStream w(StreamSpec{});
    const Bytes archive = w.Archive();
    auto s = Open(w);
    for (uint32_t c = 0; c < s->GetChunkCount(); ++c) {
        const uint32_t n = s->GetChunkSize(c);
        Bytes got(n);
        EXPECT_EQ(s->ReadChunk(c, got.data()), n);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), archive.begin() + w.map[c].position))
            << "chunk " << c;
    }
    // The archive cut short under the open stream: the chunk's read is
    // "Read error", caused by the medium's short read.
    w.file->SetSize(int64_t(w.map[3].position + w.map[3].size / 2));
    Bytes buffer(w.map[3].size);
    Common::Error raised;
    try {
        s->ReadChunk(3, buffer.data());
    } catch (const Common::Error& e) {
        raised = e;
    }
    EXPECT_EQ(raised.Code(), Err::ReadError);
    EXPECT_TRUE(raised.GetCause().Failed());
}

}  // namespace
}  // namespace resizer
