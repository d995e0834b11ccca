#include "resizer/backup/pipeline_threads.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "file/bitmap.h"
#include "processor/byte_order.h"
#include "processor/md5.h"
#include "processor/platform.h"
#include "resizer/backup/errors.h"
#include "resizer/backup/stream_wrapper.h"
#include "resizer/backup/tests/test_media.h"
#include "resizer/backup/tests/test_support.h"

namespace resizer {
namespace {

using ImageTest::Bytes;
using ImageTest::RaisedNumber;
using ImageTest::ScriptedMedium;

StreamHeader Geometry(int codec) {
    StreamHeader h;
    h.sectorSize = 512;
    h.sectorsPerUnit = 8;
    h.unitsPerChunk = 64;
    h.storeOnly = codec == 0;
    return h;
}
constexpr uint32_t kBitmapBytes = 8;

// An unencoded chunk: presence bitmap, then the present units' data.
struct Chunk {
    Bytes presence;
    Bytes units;
    Bytes Content() const {
        Bytes c(presence);
        c.insert(c.end(), units.begin(), units.end());
        return c;
    }
};

Chunk MakeChunk(uint32_t seed) {
    Chunk c;
    c.presence = ImageTest::Pseudorandom(kBitmapBytes, seed);
    if (seed % 5 == 0) c.presence.assign(kBitmapBytes, 0xFF);
    uint64_t present = BitmapBytes::CountSet(c.presence.data(), 0, 64);
    c.units = ImageTest::Pseudorandom(size_t(present) * 4096, seed * 7 + 1);
    // Part zeros, part text, part noise: every codec path gets exercised.
    for (size_t i = 0; i < c.units.size(); i += 4096) {
        if ((i / 4096) % 3 == 0) std::memset(&c.units[i], 0, 4096);
        if ((i / 4096) % 3 == 1)
            for (size_t j = 0; j < 4096; ++j) c.units[i + j] = "backup chunk text "[j % 18];
    }
    return c;
}

// The builder's two queues over a medium: compress (ordered, on four
// workers) and write.
struct Pipeline {
    Pipeline(int codec, std::unique_ptr<o_file> medium, uint32_t workers = 4)
        : stream(std::move(medium), 0) {
        write = std::make_unique<JobQueue>(std::make_unique<WriteThread>(&stream), 3);
        std::unique_ptr<JobQueue::Thread> t;
        if (codec == 0)
            t = std::make_unique<DoNotCompressThread>(kBitmapBytes, write.get());
        else
            t = std::make_unique<CompressThread>(kBitmapBytes, codec, write.get());
        compress = std::make_unique<JobQueue>(std::move(t), 3, true, workers);
    }
    void Push(ChunkMapEntry* entry, uint8_t* hash, Bytes content) {
        auto job = std::make_unique<ChunkJob>();
        job->entry = entry;
        job->hash = hash;
        job->content.assign(content.begin(), content.end());
        compress->Push(std::move(job));
    }
    void Finish() {
        compress->Finish(true);
        write->Finish(true);
    }
    StreamWrapper stream;
    std::unique_ptr<JobQueue> write;     // destroyed after compress,
    std::unique_ptr<JobQueue> compress;  // which pushes into it
};

// Runs n chunks through the pipeline into a memory-backed medium that pads
// to 512 bytes; answers the archive bytes.
Bytes RunChunks(int codec, const std::vector<Chunk>& chunks, std::vector<ChunkMapEntry>& entries) {
    std::unique_ptr<rio_file> file = ImageTest::MemoryFile();
    rio_file* raw = file.get();
    struct Borrowed : o_file {
        explicit Borrowed(rio_file* f) : f(f) {}
        void Write(const void* b, uint32_t n, uint32_t& c) override {
            f->Write(b, n, c);
            if (f->Failed()) SetError(f->TakeError());
        }
        rio_file* f;
    };
    ScriptedMedium::Script s;
    s.pad_alignment = 512;
    entries.assign(chunks.size(), ChunkMapEntry{});
    {
        Pipeline p(codec, std::make_unique<ScriptedMedium>(s, std::make_unique<Borrowed>(raw)));
        for (size_t i = 0; i < chunks.size(); ++i)
            p.Push(&entries[i], nullptr, chunks[i].Content());
        p.Finish();
    }
    return ImageTest::Contents(*file);
}

// A source that, like a device opened for direct transfers, refuses any
// buffer that does not start a page; it records where each read went.
class AlignedOnlyReader : public ChunkReader {
public:
    explicit AlignedOnlyReader(uint64_t sectors)
        : bytes_(ImageTest::Pseudorandom(sectors * 512, 9)) {}
    uint32_t SectorSize() const override { return 512; }
    bool ReadsInParallel() const override { return parallel; }
    void Read(uint64_t first, uint8_t* to, uint64_t count) override {
        if (reinterpret_cast<uintptr_t>(to) % 4096 != 0 || (first + count) * 512 > bytes_.size())
            Raise(COMMON_HERE, Err::ReadError);
        std::memcpy(to, &bytes_[first * 512], count * 512);
        destinations.push_back(to);
    }
    const uint8_t* Sector(uint64_t n) const { return &bytes_[n * 512]; }
    std::vector<const uint8_t*> destinations;
    bool parallel = true;

private:
    Bytes bytes_;
};

// Content placed for its unit data is read straight into place wherever a
// read's destination starts a page and the source takes reads from several
// threads; every other read goes through the worker's aligned buffer. Either way the source
// refusing unaligned buffers gets none and the chunk holds the source's sectors.
TEST(ReadScratch, ReadsStraightIntoPlacedChunksElseThroughAnAlignedBuffer) {
    struct Read {
        size_t at;  // behind the lead
        uint64_t first, count;
        bool direct;
    };
    struct Case {
        const char* name;
        bool placed;
        size_t lead;
        std::vector<Read> reads;
        bool parallel = true;
    };
    const Case cases[] = {
        {"placed, whole pages", true, 8, {{0, 0, 8, true}, {4096, 100, 16, true}}},
        {"placed, a read off the page", true, 8, {{0, 3, 1, true}, {512, 40, 7, false}}},
        {"placed behind a long bitmap", true, 4100, {{0, 5, 24, true}, {12288, 1, 8, true}}},
        {"placed, no bitmap", true, 0, {{0, 0, 32, true}}},
        {"plain content", false, 8, {{0, 0, 8, false}, {4096, 8, 8, false}}},
        {"placed, read one at a time", true, 8, {{0, 0, 8, false}, {4096, 8, 8, false}}, false},
    };
    AlignedOnlyReader reader(256);
    ReadScratch scratch;
    for (const Case& c : cases) {
        ChunkJob job;
        if (c.placed) job.content = ChunkBytes(NoFillAllocator<uint8_t>::DataAt(c.lead));
        job.content.resize(c.lead + 32 * 512);
        job.reader = &reader;
        for (const Read& r : c.reads)
            job.reads.push_back(PendingRead{c.lead + r.at, r.first, r.count});
        reader.destinations.clear();
        reader.parallel = c.parallel;
        scratch.Fill(job);
        EXPECT_TRUE(job.reads.empty()) << c.name;
        ASSERT_EQ(reader.destinations.size(), c.reads.size()) << c.name;
        for (size_t k = 0; k < c.reads.size(); ++k) {
            const Read& r = c.reads[k];
            const uint8_t* in_place = job.content.data() + c.lead + r.at;
            EXPECT_EQ(reader.destinations[k] == in_place, r.direct) << c.name << ", read " << k;
            EXPECT_EQ(std::memcmp(in_place, reader.Sector(r.first), r.count * 512), 0)
                << c.name << ", read " << k;
        }
    }
}

// The placement survives what the pipeline does with a chunk's content:
// growing it, moving it between jobs, swapping it out, copying it.
TEST(ReadScratch, PlacementTravelsWithTheContent) {
    for (size_t lead : {size_t(1), size_t(8), size_t(32), size_t(4095), size_t(4096 + 8)}) {
        auto starts_page = [&](const ChunkBytes& b) {
            return reinterpret_cast<uintptr_t>(b.data() + lead % 4096) % 4096 == 0;
        };
        ChunkBytes a(NoFillAllocator<uint8_t>::DataAt(lead));
        a.resize(lead + 100);
        EXPECT_TRUE(starts_page(a)) << lead;
        a.resize(lead + 300000);  // reallocated
        EXPECT_TRUE(starts_page(a)) << lead;
        a[lead] = 0x5A;
        ChunkBytes moved = std::move(a);
        ChunkBytes assigned;
        assigned = std::move(moved);
        EXPECT_TRUE(starts_page(assigned)) << lead;
        ChunkBytes swapped;
        swapped.swap(assigned);
        EXPECT_TRUE(starts_page(swapped)) << lead;
        ChunkBytes copy(swapped);
        EXPECT_TRUE(starts_page(copy)) << lead;
        EXPECT_EQ(copy[lead], 0x5A) << lead;
        ChunkBytes().swap(swapped);  // frees through the placing allocator
        EXPECT_EQ(swapped.capacity(), 0u);
    }
}

// The pool hands a buffer given back out again, emptied and still placed,
// and keeps none that is too small or placed otherwise.
TEST(ChunkBufferPool, GivesBackWhatFitsPlacedAndEmpty) {
    constexpr size_t kCapacity = 8 + 64 * 4096 + 4;
    ChunkBufferPool pool(kCapacity, 8, 4);
    ChunkBytes first = pool.Take();
    EXPECT_GE(first.capacity(), kCapacity);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first.data() + 8) % 4096, 0u);
    first.resize(kCapacity);
    const uint8_t* kept = first.data();
    pool.Give(std::move(first));
    ChunkBytes again = pool.Take();
    EXPECT_EQ(again.data(), kept);
    EXPECT_TRUE(again.empty());

    // Refused: a buffer too small and one placed for another lead. Had
    // either been kept, a take would hand it out.
    ChunkBytes small(NoFillAllocator<uint8_t>::DataAt(8));
    small.reserve(kCapacity / 2);
    pool.Give(std::move(small));
    ChunkBytes other(NoFillAllocator<uint8_t>::DataAt(16));
    other.reserve(kCapacity);
    pool.Give(std::move(other));
    for (int k = 0; k < 2; ++k) {
        ChunkBytes fresh = pool.Take();
        EXPECT_GE(fresh.capacity(), kCapacity) << k;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(fresh.data() + 8) % 4096, 0u) << k;
    }
}

// The pipeline's shape within a budget: the largest take, then the rings,
// then the workers that fit; the smallest shape where nothing fits. Chunks
// of 256 KiB behind an 8-byte bitmap; stored forms at the zlib bound.
TEST(PipelineShape, TheLargestShapeWithinTheBudget) {
    constexpr uint64_t kUnencoded = 8 + (256 << 10) + 4;
    constexpr uint64_t kStored = 8 + (256 << 10) + (256 << 10) / 1000 + 12;
    constexpr uint64_t kMiB = 1 << 20;
    struct Case {
        const char* name;
        uint64_t unencoded;
        uint32_t workers, lanes, depth;
        uint64_t budget;
        PipelineShape expected;
    };
    const Case cases[] = {
        // Fifteen processors hashing eight chunks each could hold 257
        // unencoded chunks and 140 stored forms: 99 MiB.
        {"15 workers", kUnencoded, 15, 8, 20, 24 * kMiB, {15, 1, 30, 20}},
        {"4 workers", kUnencoded, 4, 8, 20, 24 * kMiB, {4, 5, 24, 20}},
        {"2 workers keep the whole take", kUnencoded, 2, 8, 20, 24 * kMiB, {2, 8, 20, 20}},
        {"no hashes: one per take", kUnencoded, 15, 1, 20, 24 * kMiB, {15, 1, 30, 20}},
        // 1 MiB chunks: the rings go down to two, then the workers.
        {"1 MiB chunks", 8 + kMiB + 4, 15, 1, 8, 24 * kMiB, {4, 1, 8, 2}},
        {"a small machine", kUnencoded, 15, 8, 20, 4 * kMiB, {2, 1, 4, 2}},
        {"nothing fits", kUnencoded, 15, 8, 20, 1 * kMiB, {1, 1, 2, 2}},
    };
    for (const Case& c : cases) {
        const uint64_t stored = c.unencoded == kUnencoded ? kStored : c.unencoded + 1100;
        const PipelineShape s =
            ShapePipeline(c.unencoded, stored, c.workers, c.lanes, c.depth, c.budget);
        EXPECT_EQ(s.workers, c.expected.workers) << c.name;
        EXPECT_EQ(s.take, c.expected.take) << c.name;
        EXPECT_EQ(s.ring, c.expected.ring) << c.name;
        EXPECT_EQ(s.write_ring, c.expected.write_ring) << c.name;
        // The ring the ordered queue makes for that take and worker count.
        EXPECT_GE(s.ring, std::max<uint32_t>(2, s.take + 1) * s.workers) << c.name;
        const bool smallest = s.workers == 1 && s.take == 1 && s.write_ring == 2;
        if (!smallest) {
            EXPECT_LE(s.Bytes(c.unencoded, stored), c.budget) << c.name;
        }
    }
}

// An eighth of the available memory, between the least budget and the
// full one; the full one where /proc says nothing.
TEST(ChunkMemoryBudget, AnEighthOfWhatIsAvailable) {
    struct Case {
        const char* meminfo;
        uint64_t expected;
    };
    const Case cases[] = {
        {"MemTotal: 16000000 kB\nMemFree: 9000000 kB\nMemAvailable: 12000000 kB\n", kChunkBudget},
        {"MemTotal: 262144 kB\nMemAvailable: 131072 kB\n", uint64_t(16) << 20},
        {"MemAvailable: 8192 kB\n", kLeastChunkBudget},
        {"MemTotal: 262144 kB\nMemFree: 1000 kB\n", kChunkBudget},
        {nullptr, kChunkBudget},
    };
    const std::string old_root = Platform::Root();
    for (const Case& c : cases) {
        TestSupport::TempDir root;
        std::filesystem::create_directories(root.Path() + "/proc");
        if (c.meminfo) std::ofstream(root.Path() + "/proc/meminfo") << c.meminfo;
        Platform::SetRoot(root.Path());
        const uint64_t got = ChunkMemoryBudget();
        Platform::SetRoot(old_root);
        EXPECT_EQ(got, c.expected) << (c.meminfo ? c.meminfo : "no meminfo");
    }
}

// Every stored chunk decodes to its unit data, lies where its map entry
// says, in push order, each on a 512-byte boundary with zero padding
// between: the write thread's positions and padding read back.
TEST(Pipeline, StoredChunksReadBackInOrder) {
    std::vector<Chunk> chunks;
    for (uint32_t i = 0; i < 60; ++i) chunks.push_back(MakeChunk(i + 1));
    for (int codec : {0, 1, 8}) {
        std::vector<ChunkMapEntry> entries;
        Bytes archive = RunChunks(codec, chunks, entries);
        StreamHeader h = Geometry(codec);
        auto decoder = CreateDecoder(codec);
        uint64_t expected_position = 0;
        for (size_t i = 0; i < chunks.size(); ++i) {
            const ChunkMapEntry& e = entries[i];
            ASSERT_EQ(e.position, expected_position) << codec << " chunk " << i;
            ASSERT_LE(e.position + e.size, archive.size());
            Bytes presence, units;
            DecodeChunk(h, archive.data() + e.position, e.size, *decoder, presence, units);
            EXPECT_EQ(presence, chunks[i].presence) << codec << " chunk " << i;
            EXPECT_EQ(units, chunks[i].units) << codec << " chunk " << i;
            uint64_t end = e.position + e.size;
            expected_position = (end + 511) / 512 * 512;
            for (uint64_t at = end; at < expected_position; ++at)
                ASSERT_EQ(archive[at], 0) << "padding after chunk " << i;
        }
        EXPECT_EQ(archive.size(), expected_position);
    }
}

// The hash check: with a base stream, an unchanged chunk is not stored
// again and keeps its base entry; a changed one is stored and its slot
// gets the new digest; a chunk the base lacks is stored and hashed.
TEST(Pipeline, UnchangedChunksAreNotStoredAgain) {
    std::vector<Chunk> chunks;
    for (uint32_t i = 0; i < 12; ++i) chunks.push_back(MakeChunk(100 + i));
    std::vector<ChunkMapEntry> entries(chunks.size());
    std::vector<std::array<uint8_t, 16>> hashes(chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
        Bytes c = chunks[i].Content();
        Md5::Digest(c.data(), c.size(), hashes[i].data());
        if (i % 3 == 1) hashes[i][0] ^= 1;                               // changed since the base
        entries[i] = ChunkMapEntry{1000000 + i, i % 3 == 2 ? 0u : 77u};  // 0: not in the base
    }
    const std::vector<ChunkMapEntry> base = entries;
    for (int codec : {0, 8}) {
        entries = base;
        auto hashes_now = hashes;
        {
            Pipeline p(codec, std::make_unique<ScriptedMedium>(ScriptedMedium::Script{}));
            for (size_t i = 0; i < chunks.size(); ++i)
                p.Push(&entries[i], hashes_now[i].data(), chunks[i].Content());
            p.Finish();
        }
        uint64_t position = 0;
        for (size_t i = 0; i < chunks.size(); ++i) {
            Bytes c = chunks[i].Content();
            uint8_t digest[16];
            Md5::Digest(c.data(), c.size(), digest);
            EXPECT_EQ(std::memcmp(hashes_now[i].data(), digest, 16), 0) << i;
            if (i % 3 == 0) {
                EXPECT_EQ(entries[i], base[i]) << codec << " unchanged chunk " << i;
            } else {
                EXPECT_EQ(entries[i].position, position) << codec << " chunk " << i;
                EXPECT_NE(entries[i].size, 0u);
                position += entries[i].size;
            }
        }
    }
}

// An error at each stage reaches the producer, on a push or at finish, and
// leaves no thread behind; cancel in mid-stream joins everything too.
TEST(Pipeline, ErrorsAtEveryStageReachTheProducer) {
    enum class Stage { Compress, Writer, DiskFull, Cancel };
    const struct {
        const char* name;
        Stage stage;
        int codec;
        uint32_t expected;
    } cases[] = {
        {"compress stage", Stage::Compress, 8, Err::Internal},
        {"store-only stage", Stage::Compress, 0, Err::Internal},
        {"writer", Stage::Writer, 8, Err::WriteError},
        {"writer on /dev/full", Stage::DiskFull, 1, Err::DiskFull},
        {"cancel", Stage::Cancel, 8, 0},
    };
    std::vector<Chunk> chunks;
    for (uint32_t i = 0; i < 40; ++i) chunks.push_back(MakeChunk(i + 3));
    for (const auto& c : cases) {
        const int before = ImageTest::BaselineThreads();
        std::unique_ptr<o_file> medium;
        if (c.stage == Stage::DiskFull) {
            medium = ImageTest::OpenForWriting("/dev/full");
            if (!medium) GTEST_SKIP() << "/dev/full cannot be opened";
        } else {
            ScriptedMedium::Script s;
            if (c.stage == Stage::Writer) {
                s.fail_write = 5;
                s.write_error = Processor::Err::NotReady;
            }
            medium = std::make_unique<ScriptedMedium>(s);
        }
        std::vector<ChunkMapEntry> entries(chunks.size());
        uint32_t raised = 0;
        {
            Pipeline p(c.codec, std::move(medium));
            try {
                for (size_t i = 0; i < chunks.size(); ++i) {
                    Bytes content = chunks[i].Content();
                    if (c.stage == Stage::Compress && i == 17) content.resize(3);  // damaged
                    p.Push(&entries[i], nullptr, content);
                    if (c.stage == Stage::Cancel && i == 20) break;
                }
                if (c.stage == Stage::Cancel) {
                    p.compress->Finish(false);
                    p.write->Finish(false);
                } else {
                    p.Finish();
                }
            } catch (const Common::Error& e) {
                raised = e.Code();
            }
        }
        EXPECT_EQ(raised, c.expected) << c.name;
        EXPECT_EQ(ImageTest::ThreadsSettledAt(before), before) << c.name;
        // An entry names only bytes that reached the medium.
        for (size_t i = 0; i < entries.size(); ++i) {
            const bool never_written =
                c.stage == Stage::DiskFull || (c.stage == Stage::Writer && i >= 4);
            if (never_written) {
                EXPECT_EQ(entries[i].size, 0u) << c.name << " " << i;
            }
        }
    }
}

// Stored chunks judged by outside code: Python's zlib inflates every
// compressed chunk's data back to the unit data, and its adler32 equals
// the checksum behind every store-only chunk.
TEST(PipelineIntegration, PythonZlibReadsWhatTheWorkersWrote) {
    if (!TestSupport::RequireTool("python3")) return;
    std::string python = TestSupport::FindTool("python3");
    std::vector<Chunk> chunks;
    for (uint32_t i = 0; i < 24; ++i) chunks.push_back(MakeChunk(i + 50));
    TestSupport::TempDir dir;
    int files = 0;
    for (int codec : {0, 1, 8, 11}) {
        std::vector<ChunkMapEntry> entries;
        Bytes archive = RunChunks(codec, chunks, entries);
        for (size_t i = 0; i < chunks.size(); ++i) {
            const uint8_t* data = archive.data() + entries[i].position + kBitmapBytes;
            size_t n = entries[i].size - kBitmapBytes;
            std::string name = std::to_string(files++);
            dir.Write(name + (codec == 0 ? ".s" : ".z"), std::string(data, data + n));
            dir.Write(name + ".raw", std::string(chunks[i].units.begin(), chunks[i].units.end()));
        }
    }
    const char* script =
        "import sys, zlib, os, struct\n"
        "d, n = sys.argv[1], int(sys.argv[2])\n"
        "bad = 0\n"
        "for i in range(n):\n"
        "    raw = open(f'{d}/{i}.raw','rb').read()\n"
        "    if os.path.exists(f'{d}/{i}.z'):\n"
        "        bad += zlib.decompress(open(f'{d}/{i}.z','rb').read()) != raw\n"
        "    else:\n"
        "        s = open(f'{d}/{i}.s','rb').read()\n"
        "        bad += s[:-4] != raw or struct.unpack('<I', s[-4:])[0] != zlib.adler32(raw)\n"
        "print(bad)\n";
    Platform::RunResult r =
        Platform::Run({python, "-c", script, dir.Path(), std::to_string(files)});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n") << r.err;
}

// The verifier's decode stage: every stored form that does not add up
// exactly is "Image corrupted".
TEST(Pipeline, DecodeStageChecksEveryChunk) {
    Chunk good = MakeChunk(9);
    auto stored = [&](int codec, const Chunk& c) {
        auto e = CreateEncoder(codec);
        return EncodeChunk(Geometry(codec), c.presence, c.units, *e);
    };
    Chunk empty;
    empty.presence.assign(kBitmapBytes, 0);
    Bytes disk_records = ImageTest::Pseudorandom((512 + 4) * 16, 4);
    auto disk_stored = [&](size_t n) {
        auto e = CreateEncoder(8);
        Bytes out(e->Bound(uint32_t(n)));
        out.resize(
            e->Transform(disk_records.data(), uint32_t(n), out.data(), uint32_t(out.size())));
        return out;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        int codec;
        uint32_t sectors_per_unit;  // 0: disk stream
        uint32_t expected;
    };
    Bytes truncated = stored(8, good);
    truncated.resize(truncated.size() - 10);
    Bytes altered = stored(0, good);
    altered[kBitmapBytes + 100] ^= 0x40;
    const Case cases[] = {
        {"deflate chunk", stored(8, good), 8, 8, 0},
        {"fast chunk", stored(1, good), 1, 8, 0},
        {"store-only chunk", stored(0, good), 0, 8, 0},
        {"no unit present", stored(8, empty), 8, 8, Err::ImageCorrupted},
        {"truncated", truncated, 8, 8, Err::ImageCorrupted},
        {"altered store-only data", altered, 0, 8, Err::ImageCorrupted},
        {"shorter than the bitmap", Bytes(5, 0xFF), 8, 8, Err::ImageCorrupted},
        {"wrong codec", stored(8, good), 0, 8, Err::ImageCorrupted},
        {"unknown codec", stored(8, good), 12, 8, Err::ImageCorrupted},
        {"disk stream", disk_stored(disk_records.size()), 8, 0, 0},
        {"disk stream, partial record", disk_stored(516 * 3 + 7), 8, 0, Err::ImageCorrupted},
    };
    DecompressThread t;
    for (const Case& c : cases) {
        auto job = std::make_unique<DecodeJob>();
        job->stored = c.bytes;
        job->unitsPerChunk = c.sectors_per_unit ? 64 : 16;
        job->sectorsPerUnit = c.sectors_per_unit;
        job->sectorSize = 512;
        job->codec = c.codec;
        EXPECT_EQ(RaisedNumber([&] { t.Run(std::move(job)); }), c.expected) << c.name;
    }
    // Through a queue on several workers, the first bad chunk stops it.
    JobQueue q(std::make_unique<DecompressThread>(), 8, false, 4);
    for (int i = 0; i < 30; ++i) {
        auto job = std::make_unique<DecodeJob>();
        job->stored = i == 20 ? stored(8, empty) : stored(8, good);
        job->unitsPerChunk = 64;
        job->sectorsPerUnit = 8;
        job->sectorSize = 512;
        job->codec = 8;
        try {
            q.Push(std::move(job));
        } catch (const Common::Error&) {
            break;
        }
    }
    EXPECT_EQ(RaisedNumber([&] { q.Finish(true); }), Err::ImageCorrupted);
}

}  // namespace
}  // namespace resizer
