/*
 * Checks a chunked image stream that is read through a tree of index nodes, taking the
 * sequentially read stream of the same contents as the reference. Fixture builds the sequential
 * archive first, derives the random-access form from it and serves that from an in-memory file.
 * RewrittenTail and Poke then change the file's bytes, and a newly constructed stream has to meet
 * the change when it is built or read. The last tests pass whole archives to the image reader and
 * to CheckImages, which can refuse an index that still reads correctly.
 */
#include "resizer/backup/random_access_stream.h"

#include <gtest/gtest.h>

#include <cstring>

#include "resizer/backup/errors.h"
#include "resizer/backup/image_reader.h"
#include "resizer/backup/image_verify.h"
#include "resizer/backup/tests/random_access_writer.h"

namespace resizer {
namespace {

using ImageTest::Bytes;
using ImageTest::Form;
using ImageTest::kIndexNothing;
using ImageTest::kIndexSequential;
using ImageTest::kSector;
using ImageTest::MemoryDisk;
using ImageTest::RaisedNumber;
using ImageTest::RandomAccessArchive;
using ImageTest::RandomAccessLayout;
using ImageTest::StreamSpec;
using ImageTest::WrittenStream;
namespace B = Processor::Bytes;

// Entries per chunk enough for the largest stored chunk and its padding.
uint32_t EntriesFor(const StreamSpec& spec, uint32_t block, uint32_t padding) {
    // The 64-bit cast comes first so that the whole product is computed in 64 bits; the spec's
    // fields are otherwise multiplied in their own type.
    const uint64_t data = uint64_t(spec.sectorsPerUnit) * spec.unitsPerChunk * kSector;
    // A stored chunk starts with one bitmap bit per unit, rounded up to bytes: 6 units take (6 +
    // 7) / 8 = 1 byte, 16 units take 2. The encoded data follows.
    const uint64_t largest = (spec.unitsPerChunk + 7) / 8 + EncodedBound(data, spec.codec == 0);
    // The extra 4 bytes are the padding count in front of the bitmap, and adding block - 1 rounds
    // up to whole blocks. The minimum of 4 exists because a reference fills four entries (marker,
    // 0, position, length) even where the chunk would fit one block.
    return uint32_t(std::max<uint64_t>(4, (largest + 4 + padding + block - 1) / block));
}

Bytes ReadSectors(Fdisk::SimpleDisk& s, uint64_t first, uint64_t count) {
    // Prefilled with 0xCC so that sectors the read leaves untouched differ from zeros; holes are
    // expected to read as zeros and would otherwise pass unnoticed.
    Bytes out(size_t(count) * kSector, 0xCC);
    const Common::Error e = s.IoOp(Fdisk::SimpleDisk::kRead, first, out.data(), count);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_FALSE(e.Failed()) << e.Code();
    return out;
}

// Owns the archive and the file the streams read from, so it has to outlive the streams that Open
// returns. The constructor's comma expression sets entriesPerChunk in its own copy of the layout
// before that copy reaches ra; an entry count given by the caller is overwritten.
struct Fixture {
    Fixture(const StreamSpec& spec, RandomAccessLayout layout)
        : seq(spec),
          ra(seq, (layout.entriesPerChunk = EntriesFor(spec, layout.blockSize, layout.padding),
                   layout)) {
        file = ImageTest::MemoryFile(ra.bytes);
    }
    // A block_size of 0 selects the layout's own size. A test that needs the stream to see a
    // trailer without a block size therefore constructs RandomAccessStream directly.
    std::unique_ptr<RandomAccessStream> Open(uint32_t block_size = 0) {
        return std::make_unique<RandomAccessStream>(*file, ra.tail, kSector, seq.spec.sectors,
                                                    seq.spec.sectors,
                                                    block_size ? block_size : ra.layout.blockSize);
    }
    // Has to stay declared before ra: members are initialised in declaration order, and ra is
    // built from seq.
    WrittenStream seq;
    RandomAccessArchive ra;
    std::unique_ptr<rio_file> file;
};

TEST(RandomAccessStream, ReadsEveryLayoutAsTheSequentialStreamDoes) {
    struct Case {
        const char* what;
        StreamSpec spec;
        RandomAccessLayout layout;
        // Index levels the layout must produce. In the three-level row, 33000 sectors in chunks of
        // 8 make 4125 chunks, with at least 4 entries per chunk 16500 entries. A 512-byte node
        // holds 127 entries beside its CRC, so two levels end at 127 * 127 = 16129 and a third is
        // needed.
        uint32_t depth;
    } cases[] = {
        {"block lists and references, deflate", StreamSpec{}, RandomAccessLayout{4096}, 1},
        {"store-only, shared-block bits", StreamSpec{8, 16, 0, 1000, 0, {{0, 1000}}},
         RandomAccessLayout{4096, 0, {}, 100, true}, 1},
        {"first-sector offset and holes (absent chunks)",
         StreamSpec{8, 16, 40, 3000, 1, {{0, 200}, {900, 10}, {2500, 500}}},
         RandomAccessLayout{4096}, 1},
        {"block lists only, three index levels, mostly absent",
         StreamSpec{1, 8, 0, 33000, 1, {{0, 64}, {20000, 100}, {32900, 100}}},
         RandomAccessLayout{512, 0, [](uint32_t) { return Form::Blocks; }, 300, true}, 3},
        {"references only", StreamSpec{4, 8, 0, 700, 1, {{0, 700}}},
         RandomAccessLayout{1024, 0, [](uint32_t) { return Form::Sequential; }}, 2},
    };
    for (Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Rows that set no form get a mixture: chunks 0, 3, 6 and so on become references, the
        // others block lists, so one stream goes through both kinds of entry.
        if (k.layout.form == nullptr)
            k.layout.form = [](uint32_t c) { return c % 3 == 0 ? Form::Sequential : Form::Blocks; };
        Fixture f(k.spec, k.layout);
        auto s = f.Open();
        SequentialImageStream q(*f.seq.file, f.seq.positions.map, kSector, k.spec.sectors,
                                k.spec.sectors);
        EXPECT_EQ(s->Index().Depth(), k.depth);
        // Fatal, since the loop below uses the same chunk numbers on both streams.
        ASSERT_EQ(s->GetChunkCount(), q.GetChunkCount());
        for (uint32_t c = 0; c < q.GetChunkCount(); ++c) {
            ASSERT_EQ(s->GetChunkSize(c), q.GetChunkSize(c)) << "chunk " << c;
            // A size of 0 marks an absent chunk. It has no stored bytes to compare; that it reads
            // as zeros is covered by the sector reads further down.
            if (q.GetChunkSize(c) == 0) continue;
            Bytes a(q.GetChunkSize(c)), b(q.GetChunkSize(c));
            EXPECT_EQ(s->ReadChunk(c, a.data()), a.size());
            q.ReadChunk(c, b.data());
            EXPECT_TRUE(a == b) << "chunk " << c;
        }
        const uint64_t n = k.spec.sectors;
        EXPECT_TRUE(ReadSectors(*s, 0, n) == f.seq.Expected(0, n));
        // Pieces that start and end inside units and chunks.
        for (uint64_t first : {uint64_t(3), n / 3 + 5, n - 17}) {
            // The minimum clips the piece at the stream's end. With n = 1000 the pieces are 150
            // sectors from 3, 150 from 338 and the last 17 from 983.
            const uint64_t count = std::min<uint64_t>(150, n - first);
            EXPECT_TRUE(ReadSectors(*s, first, count) == ReadSectors(q, first, count)) << first;
        }
        // The restore pipeline over the stored chunks.
        MemoryDisk target(n + 10, 0);
        // The target is filled with zeros beforehand because the copy leaves absent ranges
        // unwritten, while the expected bytes have zeros there. The 5 sectors in front and behind
        // keep a shifted copy from matching by chance.
        s->CopyTo(target, 5, n, nullptr, {});
        EXPECT_TRUE(target.Range(5, n) == f.seq.Expected(0, n));
        // Consecutive reads inside one chunk load nothing again.
        const uint64_t loaded = s->Index().NodesLoaded();
        ReadSectors(*s, 0, 2);
        ReadSectors(*s, 2, 2);
        EXPECT_EQ(s->Index().NodesLoaded(), loaded);
    }
}

TEST(RandomAccessStream, RangesFlushAndWritesAsTheStreamRulesSay) {
    Fixture f(StreamSpec{}, RandomAccessLayout{4096});
    auto s = f.Open();
    const Bytes before = f.ra.bytes;
    uint8_t sector[kSector] = {};
    // A read of no sectors succeeds even with a start far outside the 1000 sectors, so the count
    // has to be looked at before the range.
    EXPECT_FALSE(s->IoOp(Fdisk::SimpleDisk::kRead, 5000, sector, 0).Failed());
    // A flush moves no data and has to accept a null buffer.
    EXPECT_FALSE(s->IoOp(Fdisk::SimpleDisk::kFlush, 0, nullptr, 1).Failed());
    EXPECT_FALSE(s->IoOp(Fdisk::SimpleDisk::kRead, 999, sector, 1).Failed());
    // Yields the text of the raised error, or an empty string when nothing is raised. Errors in
    // these calls are raised, not returned, which is why IoOp's result is dropped.
    const auto text = [&](int op, uint64_t first, uint64_t count) {
        return ImageTest::RaisedText([&] { (void)s->IoOp(op, first, sector, count); });
    };
    EXPECT_EQ(text(Fdisk::SimpleDisk::kRead, 1000, 1),
              "Internal error: start sector is outside input stream");
    EXPECT_EQ(text(Fdisk::SimpleDisk::kRead, 999, 2),
              "Internal error: end sector is outside input stream");
    EXPECT_EQ(text(9, 0, 1), "Internal error: invalid disk operation");
    EXPECT_NE(text(Fdisk::SimpleDisk::kWrite, 0, 1), "");
    // The refused write must also leave the archive's bytes as they were.
    EXPECT_TRUE(ImageTest::Contents(*f.file) == before);
}

// The announcement names every stored piece in chunk order (a reference's
// bytes, each block of a block list) and nothing of an absent chunk; a
// medium that cannot preload ends it quietly, any other answer is "Read
// error" with the medium's error as cause.
TEST(RandomAccessStream, AnnouncesEveryStoredPieceToTheArchive) {
    const StreamSpec spec{8, 16, 0, 3000, 1, {{0, 200}, {900, 10}, {2500, 500}}};
    Fixture f(spec, RandomAccessLayout{1024});
    const auto& pieces = f.ra.pieces;
    // Leaves pieces over after the latest failure point, the third, so that stopping early can be
    // told from reaching the end.
    ASSERT_GE(pieces.size(), 4u);
    struct Case {
        const char* name;
        // Counted from 1, with 0 for no failure. The range being refused is recorded too, so a
        // failure at 3 leaves 3 announced ranges.
        size_t fail_at;
        uint32_t fail_with;
        size_t announced;
        uint32_t raised;
    } cases[] = {
        {"a medium that preloads", 0, 0, pieces.size(), 0},
        {"a medium that cannot", 1, Processor::Err::NotSupported, 1, 0},
        {"a medium that stops later", 3, Processor::Err::NotSupported, 3, 0},
        {"a medium that fails", 2, Processor::Err::ReadError, 2, Err::ReadError},
    };
    for (const Case& c : cases) {
        ImageTest::PreloadingArchive archive(*f.file);
        archive.fail_at = c.fail_at;
        archive.fail_with = c.fail_with;
        RandomAccessStream s(archive, f.ra.tail, kSector, spec.sectors, spec.sectors,
                             f.ra.layout.blockSize);
        // Keeps its default code of 0 when nothing is raised, which is what the rows with raised =
        // 0 compare against.
        Common::Error raised;
        try {
            s.AnnounceChunks();
        } catch (const Common::Error& e) {
            raised = e;
        }
        EXPECT_EQ(raised.Code(), c.raised) << c.name;
        EXPECT_EQ(raised.GetCause().Code(), c.raised ? c.fail_with : 0u) << c.name;
        // The stream has to collect the error from the archive, even when it ends quietly; one
        // left behind would show up in a later, unrelated operation.
        EXPECT_FALSE(archive.Failed()) << c.name << ": the medium's error was taken";
        ASSERT_EQ(archive.ranges.size(), c.announced) << c.name;
        for (size_t i = 0; i < c.announced; ++i) EXPECT_EQ(archive.ranges[i], pieces[i]) << c.name;
    }
}

// A tail rewritten with one tag changed, appended behind the archive.
PositionPair RewrittenTail(Fixture& f, uint32_t tag, uint32_t value, bool drop = false) {
    // Takes the fixture's real values and replaces the one belonging to tag, or leaves that tag
    // out when drop is set. The old tail stays in the file; the returned position decides which
    // one a stream uses.
    TagRecord r;
    const StreamSpec& spec = f.seq.spec;
    const std::pair<uint32_t, uint32_t> tags[] = {
        {2, kSector},
        {3, spec.sectorsPerUnit},
        {4, spec.unitsPerChunk},
        {5, spec.firstOffset},
        {6, f.ra.chunkCount},
        {kTagEntriesPerChunk, f.ra.layout.entriesPerChunk},
        {kTagSectorsPerBlock, f.ra.layout.blockSize / kSector},
        {kTagIndexRoot, f.ra.root}};
    for (auto [t, v] : tags) {
        if (t == tag && drop) continue;
        r.AddU32(t, t == tag ? value : v, true);
    }
    r.AddFlag(kTagRandomAccess);
    Bytes tail(1 + r.SerializedSize());
    // The length in front of the record is a single byte, so the serialized record has to stay
    // below 256 bytes.
    tail[0] = uint8_t(r.SerializedSize());
    r.Serialize(tail.data() + 1);
    f.file->SeekEnd(0);
    // The size is read before the write, so it is the offset at which the new tail begins.
    const PositionPair at{uint64_t(f.file->GetSize()), uint32_t(tail.size())};
    uint32_t n = 0;
    f.file->Write(tail.data(), uint32_t(tail.size()), n);
    return at;
}

TEST(RandomAccessStream, HostileTailsAreRefusedBeforeAnythingOfTheirSizeIsAllocated) {
    // Each row spoils one value of an otherwise valid tail. With at least 4 entries per chunk,
    // 0x40000000 chunks need 2^32 entries or more, which 32 bits would wrap to a small number. A
    // root of 0x7ffffff0 in blocks of 4096 bytes lies near 8.8 TB, past the end with or without
    // bit 31.
    struct Case {
        const char* what;
        uint32_t tag;
        uint32_t value;
        uint32_t archiveBlock;  // the trailer's block size; 0: none
    } cases[] = {
        {"no block size anywhere", kTagSectorsPerBlock, 0, 0},
        {"a block of 4 bytes (fan-out 0)", kTagSectorsPerBlock, 0, 4},
        {"a block of 7 bytes", kTagSectorsPerBlock, 0, 7},
        {"a block of 11 bytes (fan-out 1)", kTagSectorsPerBlock, 0, 11},
        {"a block of 256 MiB", kTagSectorsPerBlock, 0x80000, 0},
        {"trailer and tail disagree", kTagSectorsPerBlock, 4, 4096},
        {"no entries per chunk", kTagEntriesPerChunk, 0, 0},
        {"more entries than a chunk can fill", kTagEntriesPerChunk, 0xFFFFFFFF, 0},
        {"a chunk count whose entries wrap 32 bits", 6, 0x40000000, 0},
        {"another sector size", 2, 4096, 0},
        {"no units", 4, 0, 0},
        {"root past the archive's end", kTagIndexRoot, 0x7ffffff0, 0},
        {"root with bit 31 past the end", kTagIndexRoot, 0xfffffff0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Fixture f(StreamSpec{}, RandomAccessLayout{4096});
        // For the block size, a value of 0 means that the tag is missing, leaving archiveBlock as
        // the one source; for other tags 0 is written as it is.
        const PositionPair tail =
            RewrittenTail(f, k.tag, k.value, k.tag == kTagSectorsPerBlock && k.value == 0);
        EXPECT_EQ(RaisedNumber([&] {
                      // Construction and a full read share one check, so a row passes whether the
                      // constructor refuses the tail or the first use of the index does.
                      RandomAccessStream s(*f.file, tail, kSector, 1000, 1000, k.archiveBlock);
                      ReadSectors(s, 0, 1000);
                  }),
                  Err::ImageCorrupted);
    }
}

// Overwrites archive bytes of the fixture's file.
void Poke(Fixture& f, uint64_t at, const Bytes& bytes) {
    // The offset is absolute, usually a block number times the block size plus an offset inside
    // the block. The write replaces bytes in place, so other offsets stay valid.
    f.file->SeekSet(int64_t(at));
    uint32_t n = 0;
    f.file->Write(bytes.data(), uint32_t(bytes.size()), n);
}

TEST(RandomAccessStream, DamagedNodesAndChunksAreImageCorrupted) {
    // One sector per unit and 6 units per chunk: chunk 0 is sectors 0 to 5, and its one-byte
    // bitmap has two bits to spare, which the bitmap row sets with 0xFF.
    const StreamSpec spec{1, 6, 0, 600, 0, {{0, 600}}};
    const RandomAccessLayout blocks{512, 0, [](uint32_t) { return Form::Blocks; }, 100};
    struct Case {
        const char* what;
        std::function<void(Fixture&, RandomAccessStream&)> damage;
    } cases[] = {
        {"a flipped byte in the root node",
         [](Fixture& f, RandomAccessStream&) { Poke(f, uint64_t(f.ra.root) * 512 + 17, {0x5A}); }},
        {"a flipped byte in a leaf node's CRC",
         [](Fixture& f, RandomAccessStream&) {
             // Byte 511 is the last of the 512-byte node, inside its CRC. The first node is a leaf
             // on the way to sector 0, the sector read below.
             Poke(f, uint64_t(f.ra.nodes.front()) * 512 + 511, {0x00});
         }},
        {"a bitmap bit beyond the units",
         [](Fixture& f, RandomAccessStream& s) {
             Poke(f, uint64_t(s.Group(0).blocks[0]) * 512 + 4, {0xFF});
         }},
        {"a bitmap with set bits and no payload",
         [](Fixture& f, RandomAccessStream& s) {
             const ChunkGroup g = s.Group(0);
             Bytes p(5);
             // A group's first block starts with the padding count, 4 bytes little-endian, then
             // the bitmap. Declaring all but 5 bytes as padding leaves just the count and one
             // bitmap byte; for seven blocks that is 7 * 512 - 5 = 3579.
             B::PutLe32(p.data(), uint32_t(g.blocks.size() * 512 - 5));
             p[4] = 0x01;
             Poke(f, uint64_t(g.blocks[0]) * 512, p);
         }},
        {"a padding count beyond the blocks",
         [](Fixture& f, RandomAccessStream& s) {
             Bytes p(4);
             B::PutLe32(p.data(), 0xFFFFFFF0);
             Poke(f, uint64_t(s.Group(0).blocks[0]) * 512, p);
         }},
        {"a payload byte",
         [](Fixture& f, RandomAccessStream& s) {
             Poke(f, uint64_t(s.Group(0).blocks[0]) * 512 + 300, {0x77});
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Fixture f(spec, blocks);
        // Looks up block numbers while the archive is still intact. The reads use a second stream
        // opened after the damage, so nothing the probe has loaded can hide it.
        auto probe = f.Open();
        k.damage(f, *probe);
        auto s = f.Open();
        uint8_t sector[kSector];
        // Every read through the damage fails again: nothing damaged is kept.
        for (int round = 0; round < 2; ++round)
            EXPECT_EQ(RaisedNumber([&] { (void)s->IoOp(Fdisk::SimpleDisk::kRead, 0, sector, 1); }),
                      Err::ImageCorrupted)
                << "round " << round;
    }
}

TEST(RandomAccessStream, ABitmapAloneReadsAsZerosNotAsThePreviousChunk) {
    Fixture f(StreamSpec{1, 6, 0, 600, 0, {{0, 600}}},
              RandomAccessLayout{512, 0, [](uint32_t) { return Form::Blocks; }, 100});
    auto probe = f.Open();
    // Chunk 1 covers sectors 6 to 11. Its stored form is cut down to the padding count and a
    // bitmap of 0, which is valid, unlike set bits without payload.
    const ChunkGroup g = probe->Group(1);
    Bytes p(5);
    B::PutLe32(p.data(), uint32_t(g.blocks.size() * 512 - 5));
    p[4] = 0;
    Poke(f, uint64_t(g.blocks[0]) * 512, p);
    auto s = f.Open();
    // Chunk 0 has to be read first: its data is then what a chunk buffer that is not cleared would
    // return for chunk 1.
    EXPECT_TRUE(ReadSectors(*s, 0, 6) == f.seq.Expected(0, 6));
    EXPECT_TRUE(ReadSectors(*s, 6, 6) == Bytes(6 * kSector, 0));
    // The size counts the bitmap byte, but neither the 4-byte padding count nor the padding.
    EXPECT_EQ(s->GetChunkSize(1), 1u);
    // The restore pipeline writes nothing for it.
    MemoryDisk target(600, 0x11);
    s->CopyTo(target, 0, 600, nullptr, {});
    // The 0x11 fill shows the difference between sectors left alone and sectors written with
    // zeros.
    EXPECT_TRUE(target.Range(6, 6) == Bytes(6 * kSector, 0x11));
    EXPECT_TRUE(target.Range(12, 588) == f.seq.Expected(12, 588));
}

TEST(RandomAccessStream, AStreamWithoutAnIndexReadsAsZeros) {
    Fixture f(StreamSpec{}, RandomAccessLayout{4096});
    // Drops the root tag altogether instead of setting it to 0; the chunk count stays, so the
    // stream has chunks, all of them absent.
    const PositionPair tail = RewrittenTail(f, kTagIndexRoot, 0, true);
    RandomAccessStream s(*f.file, tail, kSector, 1000, 1000, 4096);
    for (uint32_t c = 0; c < s.GetChunkCount(); ++c) EXPECT_EQ(s.GetChunkSize(c), 0u);
    EXPECT_TRUE(ReadSectors(s, 0, 1000) == Bytes(1000 * kSector, 0));
    MemoryDisk target(1000, 0x11);
    s.CopyTo(target, 0, 1000, nullptr, {});
    // Absent chunks must not even be written as zeros.
    EXPECT_EQ(target.written, 0u);
}

// The reader opens the layout through its item list and verification
// walks it; a damaged node fails both.
TEST(RandomAccessStream, TheReaderRestoresAndVerifiesIt) {
    Fixture f(StreamSpec{8, 16, 0, 1000, 1, {{0, 300}, {500, 500}}}, RandomAccessLayout{4096});
    const Bytes archive = f.ra.WithEnd(1000);
    {
        BackupImageReaderImp reader(ImageTest::MemoryFile(archive));
        auto s = reader.OpenStream(1);
        ASSERT_TRUE(s);
        // Makes sure the reader chose the random-access class; the contents alone would not tell
        // it from a sequential stream.
        EXPECT_TRUE(dynamic_cast<RandomAccessStream*>(&s->Stream()));
        EXPECT_TRUE(ReadSectors(*s, 0, 1000) == f.seq.expected);
        EXPECT_FALSE(CheckImages(reader, nullptr, {}).Failed());
        MemoryDisk target(4096, 0);
        reader.OpenPlainStream(1)->CopyTo(target, 100, 1000, nullptr, {});
        EXPECT_TRUE(target.Range(100, 1000) == f.seq.expected);
    }
    struct Damage {
        const char* what;
        // Byte offset in the archive. The payload row rounds the sequential archive's size up to
        // the next block, where the chunk blocks begin: a size of 5000 gives 9095 / 4096 = 2, so
        // 8192 + 100.
        uint64_t at;
    } damages[] = {
        {"root node", uint64_t(f.ra.root) * 4096 + 8},
        {"chunk payload", (f.seq.Archive().size() + 4095) / 4096 * 4096 + 100},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        Bytes bad = archive;
        // XOR changes the byte whatever it held, while storing a fixed value could happen to leave
        // it the same.
        bad[size_t(d.at)] ^= 0x40;
        BackupImageReaderImp reader(ImageTest::MemoryFile(bad));
        EXPECT_EQ(CheckImages(reader, nullptr, {}).Code(), Err::ImageCorrupted);
    }
}

// A later state of a stream is checked against its base: chunks that keep
// the base's entries (with or without the shared-block bit) are sound, a
// new chunk may not take a block of the base's, a kept chunk must keep all
// of them, the two roots differ and the base is a stream ahead in the
// archive. A reference's position and length are no block numbers: that
// one of them equals a number of the base's group says nothing.
TEST(RandomAccessStream, VerificationChecksALaterStateAgainstItsBase) {
    const StreamSpec spec{};
    WrittenStream seq(spec, 1u << 20);  // a lead the reference case places a chunk in
    RandomAccessLayout layout{1024, 0, [](uint32_t) { return Form::Blocks; }};
    layout.entriesPerChunk = EntriesFor(spec, layout.blockSize, layout.padding);
    const uint32_t e = layout.entriesPerChunk;
    const RandomAccessArchive base(seq, layout);
    // Entries lie in one flat array with e per chunk, so this is the third entry of chunk 3, which
    // the coinciding case takes as a byte position.
    ASSERT_NE(base.entries[3 * e + 2], kIndexNothing) << "chunk 3 needs three blocks";

    ImageTest::LaterState sharing;
    sharing.base = &base;
    // Even chunks keep the base's entries and odd ones are stored anew. The changes below depend
    // on this: chunks 1 and 3 are new, chunk 2 is kept.
    sharing.shared = [](uint32_t c) { return c % 2 == 0; };
    ImageTest::LaterState marked = sharing;
    marked.markShared = true;
    ImageTest::LaterState reused = sharing;
    reused.change = [&](RandomAccessArchive&, uint32_t c, const ChunkMapEntry&, uint32_t* g) {
        if (c == 1) g[1] = base.entries[c * e + 1];
    };
    ImageTest::LaterState cut = sharing;
    cut.change = [&](RandomAccessArchive&, uint32_t c, const ChunkMapEntry&, uint32_t* g) {
        // Ends the kept chunk's list after its first block, so it no longer holds all of the
        // base's.
        if (c == 2) g[1] = kIndexNothing;
    };
    ImageTest::LaterState coinciding = sharing;
    coinciding.change = [&](RandomAccessArchive& a, uint32_t c, const ChunkMapEntry& m,
                            uint32_t* g) {
        if (c != 3) return;
        // The stored form again, at the position the base's third block
        // number gives, and the chunk a reference to it.
        const uint32_t at = base.entries[c * e + 2];
        // Keeps the copy inside the lead, clear of stored data. A failure here leaves the hook,
        // not the whole test.
        ASSERT_LE(at + m.size, 1u << 20);
        std::memcpy(&a.bytes[at], &a.bytes[size_t(m.position)], m.size);
        // Clears the group before writing the reference, since old block numbers behind its four
        // entries would be damage of their own.
        for (uint32_t j = 0; j < e; ++j) g[j] = kIndexNothing;
        g[0] = kIndexSequential;
        g[1] = 0;
        g[2] = at;
        g[3] = m.size;
    };
    struct Case {
        const char* name;
        const ImageTest::LaterState& later;
        bool sameRoot;
        // Item the later stream names as its base: 1 is the base stream, 2 an image item and 3 the
        // later stream itself.
        uint32_t baseItem;
        uint32_t error;
    } cases[] = {
        {"even chunks kept", sharing, false, 1, 0},
        {"kept chunks marked shared", marked, false, 1, 0},
        {"a reference whose words equal the base's numbers", coinciding, false, 1, 0},
        {"a new chunk in a block of the base's", reused, false, 1, Err::ImageCorrupted},
        {"a kept chunk without all its blocks", cut, false, 1, Err::ImageCorrupted},
        {"the base's root", sharing, true, 1, Err::ImageCorrupted},
        {"a base that is an image item", sharing, false, 2, Err::ImageCorrupted},
        {"a base that is the stream itself", sharing, false, 3, Err::ImageCorrupted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RandomAccessArchive later(seq, layout, c.later);
        // Rewrites the tail with the base's root, so both states claim the same index.
        if (c.sameRoot) later.WriteTail(base.root);
        // A base that names no stream ahead is refused when the item list
        // is read, the rest by the verification.
        std::unique_ptr<BackupImageReaderImp> reader;
        Common::Error error;
        try {
            reader = std::make_unique<BackupImageReaderImp>(
                ImageTest::MemoryFile(later.WithBaseEnd(base, spec.sectors, c.baseItem)));
        } catch (const Common::Error& refused) {
            error = refused;
        }
        // Without a reader the refusal caught above stands as the result; CheckImages decides
        // otherwise.
        if (reader) error = CheckImages(*reader, nullptr, {});
        EXPECT_EQ(error.Code(), c.error);
        if (c.error) continue;
        MemoryDisk target(spec.sectors, 0);
        EXPECT_EQ(ImageTest::RaisedText([&] {
                      reader->OpenPlainStream(3)->CopyTo(target, 0, spec.sectors, nullptr, {});
                  }),
                  "");
        EXPECT_TRUE(target.bytes == seq.expected);
    }
}

// What follows a chunk group's end must be nothing: a block number behind
// a block list's end or behind a reference, or a reference marker behind
// a reference, is a damaged index, although a read never looks there.
TEST(RandomAccessStream, VerificationRefusesEntriesBehindAGroupsEnd) {
    const StreamSpec spec{};
    WrittenStream seq(spec);
    RandomAccessLayout layout{1024};
    layout.entriesPerChunk = EntriesFor(spec, layout.blockSize, layout.padding);
    const uint32_t e = layout.entriesPerChunk;
    using Change = std::function<void(uint32_t*)>;
    struct Case {
        const char* name;
        uint32_t chunk;  // 0 and 3 are references, the others block lists
        Change change;
        uint32_t error;
    } cases[] = {
        {"nothing behind the ends", 1, [](uint32_t*) {}, 0},
        {"a block number behind a block list", 1,
         [&](uint32_t* g) {
             // Finds the list's end and writes one entry further on, leaving the end in place:
             // with three blocks j stops at 3 and the number goes to g[4].
             uint32_t j = 0;
             while (g[j] != kIndexNothing) ++j;
             ASSERT_LT(j + 1, e);
             g[j + 1] = g[0];
         },
         Err::ImageCorrupted},
        {"a block number behind a reference", 3, [&](uint32_t* g) { g[4] = 7; },
         Err::ImageCorrupted},
        {"a marker behind a reference", 3, [&](uint32_t* g) { g[e - 1] = kIndexSequential; },
         Err::ImageCorrupted},
    };
    // A reference takes entries 0 to 3, so g[4] exists behind it only with five or more entries
    // per chunk.
    ASSERT_GE(e, 5u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageTest::LaterState forged;
        forged.change = [&](RandomAccessArchive&, uint32_t chunk, const ChunkMapEntry&,
                            uint32_t* g) {
            if (chunk == c.chunk) c.change(g);
        };
        RandomAccessArchive ra(seq, layout, forged);
        BackupImageReaderImp reader(ImageTest::MemoryFile(ra.WithEnd(spec.sectors)));
        EXPECT_EQ(CheckImages(reader, nullptr, {}).Code(), c.error);
        // Runs for the damaged rows as well: the stray entry must not change what is read, so
        // verification is what reports it.
        EXPECT_TRUE(ReadSectors(*reader.OpenStream(1), 0, spec.sectors) == seq.expected);
    }
}

}  // namespace
}  // namespace resizer
