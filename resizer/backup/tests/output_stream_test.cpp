#include "resizer/backup/output_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "file/bitmap.h"
#include "processor/byte_order.h"
#include "resizer/backup/errors.h"
#include "resizer/backup/stream_wrapper.h"
#include "resizer/backup/tests/test_media.h"
#include "resizer/backup/tests/test_support.h"

namespace resizer {
namespace {

using ImageTest::Bytes;
using ImageTest::RaisedNumber;
using ImageTest::RaisedText;

constexpr uint32_t kSector = 512;

// A memory archive behind a stream wrapper.
struct Archive {
    struct Borrowed : o_file {
        explicit Borrowed(rio_file* f) : f(f) {}
        void Write(const void* b, uint32_t n, uint32_t& c) override {
            f->Write(b, n, c);
            if (f->Failed()) SetError(f->TakeError());
        }
        rio_file* f;
    };
    explicit Archive(uint32_t pad = 0) {
        ImageTest::ScriptedMedium::Script s;
        s.pad_alignment = pad;
        stream = std::make_unique<StreamWrapper>(
            std::make_unique<ImageTest::ScriptedMedium>(s, std::make_unique<Borrowed>(file.get())),
            0);
    }
    Bytes Contents() { return ImageTest::Contents(*file); }
    std::unique_ptr<rio_file> file{ImageTest::MemoryFile()};
    std::unique_ptr<StreamWrapper> stream;
};

// The tail and chunks of a finished stream, read back with the layout
// decoders.
struct ReadBack {
    StreamHeader header;
    std::vector<ChunkMapEntry> map;
    Bytes archive;
    // Sector data of the stream (absent units as zeros) and, per chunk,
    // the presence bitmap.
    Bytes Chunk(uint32_t c, Bytes* presence = nullptr, int codec = 1) const {
        Bytes p, units;
        if (c >= map.size() || map[c].size == 0) return {};
        auto decoder = CreateDecoder(codec);
        DecodeChunk(header, archive.data() + map[c].position, map[c].size, *decoder, p, units);
        if (presence) *presence = p;
        return units;
    }
};

ReadBack Read(Archive& a, const StreamPositions& pos) {
    ReadBack r;
    r.archive = a.Contents();
    EXPECT_LE(pos.map.position + pos.map.size, r.archive.size());
    DecodeStreamTail(r.archive.data() + pos.map.position, pos.map.size, r.header, r.map);
    return r;
}

Bytes Sectors(uint64_t first, uint64_t count) {
    Bytes b(size_t(count) * kSector);
    for (uint64_t i = 0; i < count; ++i)
        for (uint32_t k = 0; k < kSector; k += 8)
            Processor::Bytes::PutLe64(&b[size_t(i) * kSector + k], (first + i) * 1000 + k);
    return b;
}

void WriteSectors(OutputStream& out, uint64_t first, uint64_t count) {
    Bytes b = Sectors(first, count);
    ASSERT_FALSE(out.IoOp(Fdisk::SimpleDisk::kWrite, first, b.data(), count).Failed());
}

// Writes with gaps inside one chunk of 8 sectors per unit and 64 units:
// partly written units are completed with zeros, units wholly inside a gap
// are absent.
TEST(OutputStream, GapsStoreOnlyTouchedUnits) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, uint64_t>> writes;  // first, count
        std::vector<uint32_t> units;                        // present units
    };
    const Case cases[] = {
        {"first and last sector", {{0, 1}, {511, 1}}, {0, 63}},
        {"5-7 then 20", {{5, 3}, {20, 1}}, {0, 2}},
        {"unit boundary to unit boundary", {{8, 8}, {40, 8}}, {1, 5}},
        {"run across units", {{6, 12}}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        Archive a;
        FreshLayout layout(kSector, 8, 64, 2, 0, true);
        OutputStream out(a.stream.get(), 1, layout, 2);
        for (auto [first, count] : c.writes) WriteSectors(out, first, count);
        ReadBack r = Read(a, out.Finish({}));
        ASSERT_EQ(r.map.size(), 1u) << c.name;
        Bytes presence;
        Bytes units = r.Chunk(0, &presence);
        Bytes expected_presence(8, 0);
        for (uint32_t u : c.units) expected_presence[u / 8] |= uint8_t(1u << (u % 8));
        EXPECT_EQ(presence, expected_presence) << c.name;
        // The expected unit data: written sectors, zeros elsewhere.
        Bytes whole(512 * kSector, 0);
        for (auto [first, count] : c.writes) {
            Bytes s = Sectors(first, count);
            std::memcpy(&whole[size_t(first) * kSector], s.data(), s.size());
        }
        Bytes expected;
        for (uint32_t u : c.units)
            expected.insert(expected.end(), whole.begin() + u * 8 * kSector,
                            whole.begin() + (u + 1) * 8 * kSector);
        EXPECT_EQ(units, expected) << c.name;
    }
}

TEST(OutputStream, RefusesReadsBackwardAndOutsideWrites) {
    Archive a;
    FreshLayout layout(kSector, 8, 64, 2, 0, false);
    OutputStream out(a.stream.get(), 1, layout, 1);
    EXPECT_EQ(out.LastSector(), 1023u);
    Bytes b = Sectors(0, 2);
    WriteSectors(out, 20, 1);
    EXPECT_EQ(RaisedText([&] { out.IoOp(Fdisk::SimpleDisk::kWrite, 10, b.data(), 1); }),
              "Internal error: attempt to overwrite sector in OutputStream");
    EXPECT_EQ(RaisedText([&] { out.IoOp(Fdisk::SimpleDisk::kRead, 30, b.data(), 1); }),
              "Internal error: attempt to read from OutputStream");
    EXPECT_EQ(RaisedText([&] { out.IoOp(Fdisk::SimpleDisk::kWrite, 1023, b.data(), 2); }),
              "Internal error: attempt to write outside OutputStream");
    // A full chunk has been handed on: the next chunk's writes cannot go
    // back into it either.
    WriteSectors(out, 21, 600);
    EXPECT_EQ(RaisedText([&] { out.IoOp(Fdisk::SimpleDisk::kWrite, 100, b.data(), 1); }),
              "Internal error: attempt to overwrite sector in OutputStream");
    EXPECT_FALSE(out.IoOp(Fdisk::SimpleDisk::kWrite, 700, nullptr, 0).Failed());
}

// Chunks may come in any order (a snapshot asks for an area first), each
// once: a write back into a chunk already handed on, or into one kept from
// the base, raises instead of replacing its entry.
TEST(OutputStream, ChunksInAnyOrderEachOnce) {
    Archive a;
    FreshLayout layout(kSector, 8, 4, 8, 0, false);  // 32 sectors per chunk
    OutputStream out(a.stream.get(), 1, layout, 1);
    WriteSectors(out, 160, 32);  // chunk 5
    WriteSectors(out, 40, 8);    // chunk 1, started
    WriteSectors(out, 64, 32);   // chunk 2: chunk 1 handed on
    Bytes b = Sectors(0, 1);
    for (uint64_t sector : {uint64_t(170), uint64_t(60), uint64_t(90)})
        EXPECT_EQ(RaisedText([&] { out.IoOp(Fdisk::SimpleDisk::kWrite, sector, b.data(), 1); }),
                  "Internal error: attempt to overwrite sector in OutputStream")
            << sector;
    // A write that starts in a fresh chunk but runs into a handed one.
    EXPECT_EQ(RaisedText([&] { out.IoOp(Fdisk::SimpleDisk::kWrite, 150, b.data(), 12); }),
              "Internal error: attempt to overwrite sector in OutputStream");
    WriteSectors(out, 0, 8);  // chunk 0, never started
    StreamPositions pos = out.Finish({});
    ReadBack r = Read(a, pos);
    ASSERT_EQ(r.map.size(), 6u);
    for (uint32_t c : {0u, 1u, 2u, 5u}) EXPECT_NE(r.map[c].size, 0u) << c;
    EXPECT_EQ(r.map[3].size, 0u);
    Bytes units = r.Chunk(5);
    EXPECT_EQ(units, Sectors(160, 32));
    Bytes presence;
    units = r.Chunk(1, &presence);
    EXPECT_EQ(presence[0], 0x2);  // unit 1 only: sectors 40 to 47
    EXPECT_EQ(units, Sectors(40, 8));
}

TEST(OutputStream, QueueDepthFollowsTheChunkSize) {
    Archive a;
    FreshLayout layout(kSector, 8, 64, 1, 0, false);
    OutputStream out(a.stream.get(), 0, layout, 1);
    EXPECT_EQ(out.Depth(), 20u);
}

// A stream of many chunks on fifteen workers that keep hashes: the
// pipeline is shaped within the memory budget, never allocates more
// unencoded buffers than the shape holds at once, and every chunk reads
// back.
TEST(OutputStream, ChunksInFlightStayWithinTheBudget) {
    for (int codec : {0, 1, 8}) {
        Archive a;
        constexpr uint32_t kChunks = 96;
        FreshLayout layout(kSector, 8, 64, kChunks, 0, true);
        OutputStream out(a.stream.get(), codec, layout, 15);
        const PipelineShape& shape = out.Shape();
        const uint64_t unencoded = 8 + 512 * kSector + 4;
        EXPECT_LE(shape.Bytes(unencoded, unencoded + 600), ChunkMemoryBudget()) << codec;
        for (uint32_t c = 0; c < kChunks; ++c) WriteSectors(out, uint64_t(c) * 512, 512);
        ReadBack r = Read(a, out.Finish({}));
        EXPECT_LE(out.BuffersMade(), shape.UnencodedChunks()) << codec;
        ASSERT_EQ(r.map.size(), kChunks) << codec;
        for (uint32_t c : {0u, 47u, kChunks - 1})
            EXPECT_EQ(r.Chunk(c, nullptr, codec), Sectors(uint64_t(c) * 512, 512)) << codec;
    }
}

// The first-sector offset shifts stream sector 0 into chunk 0; the hash
// block holds the MD5 of each present chunk's unencoded form, in chunk
// order; trailing chunks without data are not counted.
TEST(OutputStream, TailHashesAndOffsetsForEveryCodec) {
    for (int codec : {0, 1, 8}) {
        for (bool hashes : {false, true}) {
            Archive a(hashes ? 512 : 0);
            FreshLayout layout(kSector, 4, 16, 5, 3, hashes);
            OutputStream out(a.stream.get(), codec, layout, 3);
            WriteSectors(out, 0, 61);    // chunk 0 completely (3 + 61 = 64)
            WriteSectors(out, 130, 10);  // chunk 2, x = 133..142
            StreamPositions pos = out.Finish({});
            ReadBack r = Read(a, pos);
            EXPECT_EQ(r.header.firstSectorOffset, 3u);
            EXPECT_EQ(r.header.storeOnly, codec == 0);
            ASSERT_EQ(r.map.size(), 3u);
            EXPECT_EQ(r.map[1].size, 0u);
            Bytes p0, p2;
            Bytes u0 = r.Chunk(0, &p0, codec), u2 = r.Chunk(2, &p2, codec);
            Bytes first = Sectors(0, 61);
            EXPECT_TRUE(std::equal(first.begin(), first.end(), u0.begin() + 3 * kSector));
            EXPECT_EQ(p2, (Bytes{0x0E, 0x00}));  // units 1-3 (x 132-143)
            if (!hashes) {
                EXPECT_EQ(pos.hashes, PositionPair{});
                continue;
            }
            ASSERT_EQ(pos.hashes.size, 32u);
            uint8_t d0[16], d2[16];
            ChunkMd5(p0, u0, d0);
            ChunkMd5(p2, u2, d2);
            EXPECT_EQ(0, std::memcmp(r.archive.data() + pos.hashes.position, d0, 16));
            EXPECT_EQ(0, std::memcmp(r.archive.data() + pos.hashes.position + 16, d2, 16));
            EXPECT_EQ(pos.auxiliary, PositionPair{});
        }
    }
}

// Chunks of zeros with the same stored form share one stored copy; a zero
// chunk of another presence bitmap, a data chunk, and every chunk on a
// medium that pads get their own. Each reads back as written.
TEST(OutputStream, ZeroChunksShareOneStoredForm) {
    for (int codec : {0, 1, 8}) {
        for (uint32_t pad : {0u, 512u}) {
            SCOPED_TRACE("codec " + std::to_string(codec) + " pad " + std::to_string(pad));
            Archive a(pad);
            // A plain file does not pad.
            if (!pad)
                a.stream = std::make_unique<StreamWrapper>(
                    std::make_unique<Archive::Borrowed>(a.file.get()), 0);
            ASSERT_EQ(a.stream->Padding(), pad != 0);
            FreshLayout layout(kSector, 4, 16, 6, 0, true);
            OutputStream out(a.stream.get(), codec, layout, 3);
            const Bytes zeros(64 * kSector, 0);
            auto write = [&](uint64_t first, uint64_t count, const uint8_t* data) {
                ASSERT_FALSE(
                    out.IoOp(Fdisk::SimpleDisk::kWrite, first, const_cast<uint8_t*>(data), count)
                        .Failed());
            };
            write(0, 64, zeros.data());    // chunk 0: zeros, every unit
            WriteSectors(out, 64, 64);     // chunk 1: data
            write(128, 64, zeros.data());  // chunk 2: as chunk 0
            write(192, 8, zeros.data());   // chunk 3: zeros, units 0-1
            write(256, 64, zeros.data());  // chunk 4: as chunk 0
            write(320, 8, zeros.data());   // chunk 5: as chunk 3
            // A chunk given an earlier one's entry is done as one written.
            out.Drain({});
            EXPECT_EQ(out.SectorsDone(), 4u * 64 + 2 * 8);
            ReadBack r = Read(a, out.Finish({}));
            ASSERT_EQ(r.map.size(), 6u);
            for (uint32_t c = 0; c < 6; ++c) {
                Bytes presence;
                const Bytes units = r.Chunk(c, &presence, codec);
                if (c == 1) {
                    EXPECT_EQ(units, Sectors(64, 64));
                } else {
                    EXPECT_EQ(units, Bytes(c % 2 ? 8 * kSector : 64 * kSector, 0)) << c;
                    EXPECT_EQ(presence, c % 2 ? (Bytes{0x03, 0x00}) : (Bytes{0xFF, 0xFF})) << c;
                }
            }
            const bool shared = pad == 0;
            EXPECT_EQ(r.map[2] == r.map[0], shared);
            EXPECT_EQ(r.map[4] == r.map[0], shared);
            EXPECT_EQ(r.map[5] == r.map[3], shared);
            EXPECT_NE(r.map[3], r.map[0]);
            EXPECT_NE(r.map[1], r.map[0]);
        }
    }
}

// A source like a device opened for direct transfers: it refuses any
// buffer that does not start a page. Its sectors are those of Sectors().
class AlignedOnlyReader : public ChunkReader {
public:
    uint32_t SectorSize() const override { return kSector; }
    void Read(uint64_t first, uint8_t* to, uint64_t count) override {
        if (reinterpret_cast<uintptr_t>(to) % 4096 != 0) Raise(COMMON_HERE, Err::ReadError);
        Bytes b = Sectors(first, count);
        std::memcpy(to, b.data(), b.size());
    }
};

// Reads the workers make, whole pages or not, reach such a source only
// with buffers it takes, and the stream holds its sectors, with hashes
// kept (several chunks hashed at once) and without.
TEST(OutputStream, DeferredReadsSuitADiskThatTakesOnlyAlignedBuffers) {
    // Pieces over 24 chunks of 64 sectors: units of 8 sectors, some
    // pieces on unit borders, some off them.
    std::vector<std::pair<uint64_t, uint64_t>> pieces;
    for (uint64_t at = 0, k = 0; at < 24 * 64; ++k) {
        const uint64_t n = std::min<uint64_t>(k % 3 == 0 ? 64 : 1 + k * 5 % 23, 24 * 64 - at);
        pieces.push_back({at, n});
        at += n;
    }
    for (const bool hashes : {true, false}) {
        Archive a;
        FreshLayout layout(kSector, 8, 8, 24, 0, hashes);
        AlignedOnlyReader reader;
        OutputStream out(a.stream.get(), 1, layout, 4);
        for (auto [first, count] : pieces) out.Defer(first, count, reader);
        ReadBack r = Read(a, out.Finish({}));
        ASSERT_EQ(r.map.size(), 24u);
        for (uint32_t c = 0; c < 24; ++c) EXPECT_EQ(r.Chunk(c), Sectors(c * 64, 64)) << c;
    }
}

// A layout taken from a finished stream: its map and hashes.
class BaseLayout : public FreshLayout {
public:
    BaseLayout(std::vector<ChunkMapEntry> map, std::vector<uint8_t> hashes, uint32_t n)
        : FreshLayout(kSector, 8, 8, n, 0, true),
          map_(std::move(map)),
          hashes_(std::move(hashes)) {}
    std::vector<ChunkMapEntry> TakeChunkMap() override { return map_; }
    std::vector<uint8_t> TakeHashes() override { return hashes_; }

private:
    std::vector<ChunkMapEntry> map_;
    std::vector<uint8_t> hashes_;
};

// Runs a base stream of 4 chunks of 64 sectors and answers its layout.
std::unique_ptr<BaseLayout> BaseStream(Archive& a) {
    FreshLayout fresh(kSector, 8, 8, 4, 0, true);
    OutputStream out(a.stream.get(), 1, fresh, 2);
    WriteSectors(out, 0, 256);
    StreamPositions pos = out.Finish({});
    ReadBack r = Read(a, pos);
    std::vector<uint8_t> hashes(r.archive.begin() + pos.hashes.position,
                                r.archive.begin() + pos.hashes.position + pos.hashes.size);
    return std::make_unique<BaseLayout>(r.map, hashes, 4);
}

// Chunks that hash equal to the base's are not stored again: the map
// points into the base.
TEST(OutputStream, UnchangedChunksPointIntoTheBase) {
    Archive a;
    auto base = BaseStream(a);
    const std::vector<ChunkMapEntry> base_map = base->TakeChunkMap();
    const uint64_t before = a.stream->Position();
    OutputStream out(a.stream.get(), 1, *base, 2);
    WriteSectors(out, 0, 256);
    // Unchanged chunks are done, though nothing of them is written.
    std::vector<uint64_t> rises;
    out.Drain([&](uint64_t done) { rises.push_back(done); });
    EXPECT_EQ(out.SectorsDone(), 256u);
    EXPECT_TRUE(std::is_sorted(rises.begin(), rises.end()));
    StreamPositions pos = out.Finish({});
    ReadBack r = Read(a, pos);
    EXPECT_EQ(r.map, base_map);
    EXPECT_EQ(pos.map.position, before);  // no chunk data between
}

// Records every "consumed" run the output stream reports.
struct ConsumingSource : Fdisk::SimpleDisk {
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        EXPECT_EQ(op, kRead);
        EXPECT_EQ(buffer, nullptr);
        runs.push_back({first, count});
        return {};
    }
    std::vector<std::pair<uint64_t, uint64_t>> runs;
};

// Keeping unchanged chunks: a chunk whose used blocks are all unchanged
// keeps the base's entry, and its blocks leave the used bitmap; a chunk
// with a changed block, or one the copy writes into (the last region ends
// inside it), is left to the copy, so kept blocks never restore as zeros.
TEST(OutputStream, KeepsOnlyChunksTheCopyLeavesAlone) {
    Archive a;
    auto base = BaseStream(a);
    const std::vector<ChunkMapEntry> base_map = base->TakeChunkMap();
    OutputStream out(a.stream.get(), 1, *base, 2);
    // Blocks of 8 sectors from sector 72: block i is unit 9 + i; chunk c
    // holds units 8c..8c+7, so blocks 0-6 lie in chunk 1, 7-14 in chunk 2
    // and 15-22 in chunk 3.
    Bitmap used(23), unchanged(23);
    used.SetRange(0, 23, true);
    unchanged.SetRange(0, 23, true);
    unchanged.Assign(10, false);  // chunk 2 changed
    ConsumingSource source;
    // The region, copied first, ends at sector 70: inside chunk 1, whose
    // blocks are all unchanged.
    out.KeepUnchangedChunks(source, 72, used, unchanged, {{0, 70}});
    EXPECT_EQ(source.runs, (std::vector<std::pair<uint64_t, uint64_t>>{{192, 64}}));
    EXPECT_EQ(used.CountSet(0, 15), 15u);
    EXPECT_EQ(used.CountSet(15, 23), 0u);
    // The copy: the region, then the used blocks still set.
    WriteSectors(out, 0, 70);
    for (uint64_t i = used.FindSet(0, 0); i != Bitmap::kNone; i = used.FindSet(i + 1, 0))
        WriteSectors(out, 72 + i * 8, 8);
    ReadBack r = Read(a, out.Finish({}));
    ASSERT_EQ(r.map.size(), 4u);
    EXPECT_EQ(r.map[3], base_map[3]);  // kept
    EXPECT_EQ(r.map[2], base_map[2]);  // copied, equal to the base by its hash
    // Chunk 1 was copied whole (sectors 70 and 71 lie in no block and read
    // as zeros); none of its blocks was lost.
    Bytes expected = Sectors(64, 64);
    std::memset(&expected[6 * kSector], 0, 2 * kSector);
    EXPECT_EQ(r.Chunk(1), expected);
    EXPECT_NE(r.map[1], base_map[1]);
}

TEST(OutputStream, FullDiskIsReportedNotHung) {
    std::unique_ptr<o_file> full = ImageTest::OpenForWriting("/dev/full");
    if (!full) GTEST_SKIP() << "/dev/full cannot be opened";
    StreamWrapper stream(std::move(full), 0);
    FreshLayout layout(kSector, 8, 64, 64, 0, true);
    OutputStream out(&stream, 1, layout, 2);
    uint32_t number = RaisedNumber([&] {
        Bytes b = ImageTest::Pseudorandom(512 * kSector, 5);
        for (uint64_t c = 0; c < 64; ++c)
            out.IoOp(Fdisk::SimpleDisk::kWrite, c * 512, b.data(), 512);
        out.Finish({});
    });
    EXPECT_EQ(number, Err::DiskFull);
}

TEST(OutputStream, AuxiliaryMapsAreStored) {
    Archive a;
    FreshLayout layout(kSector, 8, 8, 1, 0, false);
    OutputStream out(a.stream.get(), 1, layout, 1);
    WriteSectors(out, 0, 1);
    AuxiliaryMaps maps;
    maps.bitmap = {0x00, 0x05, 0x00};
    maps.records = {Bytes(16, 1), Bytes(16, 2)};
    StreamPositions pos = out.Finish(maps);
    Bytes archive = a.Contents();
    ASSERT_EQ(pos.auxiliary.size, 2u + 32u);
    AuxiliaryMaps back =
        DecodeAuxiliaryMaps(archive.data() + pos.auxiliary.position, pos.auxiliary.size);
    EXPECT_EQ(back.records, maps.records);
}

// Reads back a disk stream's records: sector number and data.
std::vector<std::pair<uint64_t, Bytes>> DiskRecords(const Bytes& archive, PositionPair tail,
                                                    int codec, DiskStreamHeader& h) {
    std::vector<DiskChunkEntry> index;
    DecodeDiskTail(archive.data() + tail.position, tail.size, h, index);
    std::vector<std::pair<uint64_t, Bytes>> out;
    auto decoder = CreateDecoder(codec);
    const uint32_t record = h.RecordBytes();
    for (const DiskChunkEntry& e : index) {
        Bytes plain(size_t(h.recordsPerChunk) * record);
        uint32_t n = decoder->Transform(archive.data() + e.position, e.size, plain.data(),
                                        uint32_t(plain.size()));
        EXPECT_EQ(n % record, 0u);
        for (uint32_t k = 0; k < n / record; ++k) {
            const uint8_t* r = &plain[size_t(k) * record];
            uint64_t s =
                h.wideSectors ? Processor::Bytes::GetLe64(r) : Processor::Bytes::GetLe32(r);
            if (k == 0) {
                EXPECT_EQ(s, e.firstSector);
            }
            out.push_back({s, Bytes(r + record - h.sectorSize, r + record)});
        }
    }
    return out;
}

// Disk streams keep every sector number whole: a disk with sectors past
// 2^32 gets the wide form, a smaller one the narrow form.
TEST(DiskOutputStream, RecordsKeepTheirSectorNumbers) {
    struct Case {
        uint64_t highest;
        std::vector<uint64_t> sectors;
        bool wide;
    };
    const Case cases[] = {
        {2047, {0, 1, 62, 63, 2047}, false},
        {0xFFFFFFFFull, {0, 0xFFFFFFFEull, 0xFFFFFFFFull}, false},
        {0x1'0000'0000ull + 100, {0, 62, 0x1'0000'0000ull, 0x1'0000'0000ull + 100}, true},
    };
    for (int codec : {0, 8}) {
        for (const Case& c : cases) {
            Archive a(512);
            DiskOutputStream disk(a.stream.get(), kSector, 2 * kSector, codec, 100, c.highest);
            EXPECT_EQ(disk.Wide(), c.wide);
            for (uint64_t s : c.sectors) disk.Write(s, 1, Sectors(s, 1).data());
            PositionPair tail = disk.Finish();
            DiskStreamHeader h;
            auto records = DiskRecords(a.Contents(), tail, codec, h);
            EXPECT_EQ(h.wideSectors, c.wide);
            EXPECT_EQ(h.recordsPerChunk, 2u);
            ASSERT_EQ(records.size(), c.sectors.size());
            for (size_t i = 0; i < records.size(); ++i) {
                EXPECT_EQ(records[i].first, c.sectors[i]);
                EXPECT_EQ(records[i].second, Sectors(c.sectors[i], 1));
            }
        }
    }
}

TEST(DiskOutputStream, RefusesBackwardWritesAndTooManyChunks) {
    Archive a;
    DiskOutputStream disk(a.stream.get(), kSector, kSector, 1, 2, 100);
    Bytes b = Sectors(0, 1);
    disk.Write(9, 1, b.data());
    EXPECT_EQ(RaisedText([&] { disk.Write(7, 1, b.data()); }),
              "Internal error: attempt to seek in DiskOutputStream backward");
    disk.Write(10, 1, b.data());
    EXPECT_EQ(RaisedText([&] { disk.Write(11, 1, b.data()); }), "Internal error: too many sectors");
}

}  // namespace
}  // namespace resizer
