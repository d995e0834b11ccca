/*
 * Runs CheckImages over sound and damaged memory archives and checks its verdict as well as the
 * way it reads the medium. MakeArchive builds the input, and StoredChunks lists where the chunk
 * bytes lie, so a test can damage exactly those. VolumeMedium stands between reader and bytes,
 * answers the question for the current volume and records each read, which shows order and amount
 * of reading. The Verify helpers turn raised and returned errors into one number, with 0 for a
 * sound archive. The last test leaves archives aside and checks how lists of pending chunks are
 * merged.
 */
#include "resizer/backup/image_verify.h"

#include <gtest/gtest.h>

#include <cstring>

#include "file/control_codes.h"
#include "resizer/backup/errors.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"
#include "resizer/backup/tests/stream_fixture.h"

namespace resizer {
namespace {

using ImageTest::Bytes;
using ImageTest::kSector;
using ImageTest::MemoryDisk;

constexpr uint64_t kDisk = 4096, kStart = 2048, kSize = 2000;

// Items 0 (image), 1 (disk: its first 2048 sectors), 2 (value), 3
// (partition stream), optionally without any stream.
Bytes MakeArchive(uint32_t codec, bool streams = true) {
    MemoryDisk disk(kDisk);
    Bytes data = ImageTest::SourceSectors(0, kDisk);
    std::memcpy(disk.bytes.data(), data.data(), data.size());
    std::unique_ptr<rio_file> file = ImageTest::MemoryFile();
    // The builder is declared after disk and file and so is destroyed before them; it uses both
    // until then.
    BackupImageBuilderImp builder(std::make_unique<ImageTest::BorrowedFile>(file.get()));
    BuilderParameters p;
    builder.GetParameters(p);
    p.codec = codec;
    p.chunkSize = 32 * 1024;
    p.workers = 2;
    builder.SetParameters(p);
    if (streams) {
        DiskRecord record;
        record.number = 1;
        record.sectorCount = kDisk;
        record.sectorsPerTrack = 63;
        record.headsMinusOne = 254;
        record.sectorSize = kSector;
        SectorRange own{0, kStart};
        EXPECT_FALSE(builder.BackUpDisk(record, disk, &own, 1, nullptr, {}, false).Failed());
    }
    EXPECT_FALSE(builder.AddValueItem(2).Failed());
    if (streams) {
        VolumeInfo v;
        v.disk = &disk;
        v.sectorSize = kSector;
        v.firstSector = kStart;
        v.partitionSectors = kSize;
        PartitionRecord part;
        part.typeByte = 0x83;
        EXPECT_FALSE(builder.BackUpPlainVolume(v, part, {}, false).Failed());
    }
    EXPECT_FALSE(builder.Close().Failed());
    return ImageTest::Contents(*file);
}

// A medium over archive bytes that cuts the stream into volumes of a fixed
// size for "GVBN" (0: refuses it) and records where every read began.
class VolumeMedium : public ri_file {
public:
    // A volume of 0 makes the medium refuse the question. The shift moves the start it answers
    // with away from the true one, to imitate a medium that answers wrongly.
    VolumeMedium(const Bytes& bytes, uint64_t volume, int64_t answer_shift = 0)
        : inner_(ImageTest::MemoryFile(bytes)), volume_(volume), shift_(answer_shift) {}
    void Read(void* buffer, uint32_t size, uint32_t& count) override {
        // The position is taken before the read moves it. The line below adds the size asked for,
        // not the count delivered.
        reads.push_back(uint64_t(inner_->SeekCurrent(0)));
        read_bytes += size;
        inner_->Read(buffer, size, count);
        Take();
    }
    int64_t SeekSet(int64_t p) override { return Took(inner_->SeekSet(p)); }
    int64_t SeekCurrent(int64_t d) override { return Took(inner_->SeekCurrent(d)); }
    int64_t SeekEnd(int64_t d) override { return Took(inner_->SeekEnd(d)); }
    void Control(control_message* m) override {
        if (m->tag != ControlTag::VolumeRange) return ri_file::Control(m);
        ++questions;
        if (volume_ == 0) return RecordError(COMMON_HERE, Processor::Err::NotSupported);
        auto* answer = static_cast<VolumeRangeMessage*>(m);
        const uint64_t at = uint64_t(inner_->SeekCurrent(0));
        // The division rounds down to the start of a volume: position 40000 with volumes of 16384
        // gives 2 * 16384 = 32768. The answer depends on the current position, so the caller has
        // to seek before asking.
        answer->start = at / volume_ * volume_ + uint64_t(shift_);
        answer->length = volume_;
    }

    std::vector<uint64_t> reads;
    uint64_t read_bytes = 0;
    int questions = 0;

private:
    void Take() {
        if (inner_->Failed()) SetError(inner_->TakeError());
    }
    // Passes a seek's result on after moving the inner file's error here, so a failed seek is
    // visible on the medium the reader holds.
    int64_t Took(int64_t r) {
        Take();
        return r;
    }
    std::unique_ptr<rio_file> inner_;
    uint64_t volume_;
    int64_t shift_;
};

// Opening the archive may raise an error, while CheckImages returns one. Both end up as a plain
// code, so tests need not care at which of the two stages a damaged archive is refused.
uint32_t Verify(std::unique_ptr<ri_file> medium, const std::atomic<uint8_t>* cancel = nullptr,
                const ProgressFunction& progress = {}) {
    try {
        BackupImageReaderImp reader(std::move(medium));
        return CheckImages(reader, cancel, progress).Code();
    } catch (const Common::Error& e) {
        return e.Code();
    }
}
uint32_t Verify(const Bytes& bytes) {
    return Verify(ImageTest::MemoryFile(bytes));
}

// Where each stored chunk of the archive lies (disk stream and image stream).
std::vector<ChunkMapEntry> StoredChunks(const Bytes& bytes) {
    BackupImageReaderImp reader(ImageTest::MemoryFile(bytes));
    std::vector<ChunkMapEntry> out;
    std::unique_ptr<DiskInputStream> d = reader.OpenDiskStream(1);
    // The disk stream lists its chunks in an index of its own type, and these are brought into the
    // same form as those of the image stream.
    for (const DiskChunkEntry& e : d->Index()) out.push_back({e.position, e.size});
    std::unique_ptr<ImageStream> s = reader.OpenPlainStream(3);
    // Chunks of size 0 are left out, since they have no stored bytes that could be damaged.
    for (uint32_t c = 0; c < s->GetChunkCount(); ++c)
        if (s->GetChunkSize(c)) out.push_back({s->GetChunkPosition(c), s->GetChunkSize(c)});
    return out;
}

TEST(ImageVerify, SoundArchivesPassReadingFromTheEndVolumeByVolume) {
    for (uint32_t codec : {0u, 1u, 8u}) {
        SCOPED_TRACE(codec);
        const Bytes bytes = MakeArchive(codec);
        const uint64_t volume = 16 * 1024;
        auto medium = std::make_unique<VolumeMedium>(bytes, volume);
        // The reader takes over the medium, and the plain pointer stays valid as long as the
        // reader lives, here to the end of the round.
        VolumeMedium* m = medium.get();
        BackupImageReaderImp reader(std::move(medium));
        // Opening the archive has already read from the medium. Clearing the records leaves the
        // reads of the check alone.
        m->reads.clear();
        m->read_bytes = 0;
        uint64_t last_done = 0, total = 0;
        const Common::Error e = CheckImages(reader, nullptr, [&](uint64_t d, uint64_t t) {
            EXPECT_GE(d, last_done);
            last_done = d;
            total = t;
        });
        EXPECT_FALSE(e.Failed()) << e.Code();
        EXPECT_EQ(total, bytes.size());
        EXPECT_GT(m->questions, 0);
        // Each volume is entered once, in descending order.
        std::vector<uint64_t> order;
        // Reads that follow each other in the same volume count as one visit: starts at 40000,
        // 33000 and 20000 give volumes 2, 2, 1 and the order 2, 1. Going back to a volume would
        // break the strict fall tested next.
        for (uint64_t r : m->reads)
            if (order.empty() || order.back() != r / volume) order.push_back(r / volume);
        for (size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i], order[i - 1]);
        // Every chunk and tail once: never more than the archive.
        EXPECT_LE(m->read_bytes, bytes.size());
        uint64_t chunk_bytes = 0;
        for (const ChunkMapEntry& c : StoredChunks(bytes)) chunk_bytes += c.size;
        // Together with the upper limit this brackets the amount read: less than the sum of the
        // chunks would mean that some were skipped.
        EXPECT_GE(m->read_bytes, chunk_bytes);
    }
}

TEST(ImageVerify, MediaThatRefuseOrAnswerAboveTheChunksStillFinish) {
    const Bytes bytes = MakeArchive(1);
    // Refused: every pass reads everything above the next tail.
    EXPECT_EQ(Verify(std::make_unique<VolumeMedium>(bytes, 0)), 0u);
    // An answer above the highest pending chunk must not repeat the pass
    // forever.
    EXPECT_EQ(Verify(std::make_unique<VolumeMedium>(bytes, 4096, 1 << 20)), 0u);
}

TEST(ImageVerify, ArchiveWithoutStreamsPassesWithoutReadingChunks) {
    const Bytes bytes = MakeArchive(1, false);
    auto medium = std::make_unique<VolumeMedium>(bytes, 4096);
    VolumeMedium* m = medium.get();
    BackupImageReaderImp reader(std::move(medium));
    m->reads.clear();
    bool called = false;
    EXPECT_FALSE(CheckImages(reader, nullptr, [&](uint64_t, uint64_t) { called = true; }).Failed());
    // The records were cleared after opening, so an empty list means that the check itself did not
    // touch the medium.
    EXPECT_TRUE(m->reads.empty());
    EXPECT_FALSE(called);
}

TEST(ImageVerify, EveryDamagedChunkIsImageCorrupted) {
    for (uint32_t codec : {0u, 1u}) {
        SCOPED_TRACE(codec);
        const Bytes bytes = MakeArchive(codec);
        const std::vector<ChunkMapEntry> chunks = StoredChunks(bytes);
        // Guards the loop below, which would pass without testing anything if the list were empty.
        ASSERT_GT(chunks.size(), 4u);
        for (const ChunkMapEntry& c : chunks) {
            // First byte (an image chunk's bitmap), middle and last byte.
            for (uint64_t at : {c.position, c.position + c.size / 2, c.position + c.size - 1}) {
                Bytes damaged = bytes;
                damaged[size_t(at)] ^= 0x10;
                EXPECT_EQ(Verify(damaged), Err::ImageCorrupted) << at;
            }
        }
    }
}

TEST(ImageVerify, DamagedTailsAndTruncatedArchivesFail) {
    const Bytes bytes = MakeArchive(8);
    BackupImageReaderImp reader(ImageTest::MemoryFile(bytes));
    // The tail's place is copied from a good reader, and the flips are then made in copies of the
    // archive.
    const PositionPair tail = reader.ItemAt(3)->tail;
    // A flip in the tail's header or its chunk map never passes.
    for (uint64_t at = tail.position; at < tail.position + tail.size; ++at) {
        Bytes damaged = bytes;
        damaged[size_t(at)] ^= 0x01;
        // Any failure will do here, as a flip may be found while the archive is opened or later
        // during the check.
        EXPECT_NE(Verify(damaged), 0u) << at - tail.position;
    }
    // Chunks cut away in the middle of the archive.
    Bytes cut = bytes;
    const std::vector<ChunkMapEntry> chunks = StoredChunks(bytes);
    // Removing 100 bytes slides all that follows toward the start, so the positions recorded for
    // later chunks no longer point at them.
    cut.erase(cut.begin() + ptrdiff_t(chunks[2].position),
              cut.begin() + ptrdiff_t(chunks[2].position + 100));
    EXPECT_NE(Verify(cut), 0u);
}

TEST(ImageVerify, CancelFlagStopsBeforeTheNextChunk) {
    const Bytes bytes = MakeArchive(1);
    std::atomic<uint8_t> cancel{0};
    int calls = 0;
    // The third report sets the flag. That no fourth one follows shows that the flag is looked at
    // before another chunk is taken up.
    EXPECT_EQ(Verify(ImageTest::MemoryFile(bytes), &cancel,
                     [&](uint64_t, uint64_t) {
                         if (++calls == 3) cancel = 1;
                     }),
              Err::Cancelled);
    EXPECT_EQ(calls, 3);
}

TEST(ImageVerify, PendingChunksMergeOnlyWhenTheyAreTheSameChunk) {
    struct Case {
        const char* what;
        std::vector<PendingChunk> chunks;
        bool same_geometry;
        size_t kept;  // 0: "Image corrupted"
    } cases[] = {
        {"apart", {{200, 50, 1}, {100, 50, 0}}, true, 2},
        {"touching", {{100, 50, 0}, {150, 50, 1}}, false, 2},
        {"shared", {{100, 50, 0}, {100, 50, 1}, {150, 10, 1}}, true, 2},
        {"shared, other geometry", {{100, 50, 0}, {100, 50, 1}}, false, 0},
        {"one byte overlap", {{100, 50, 0}, {149, 50, 1}}, true, 0},
        {"same start, other size", {{100, 50, 0}, {100, 51, 1}}, true, 0},
        {"inside another", {{100, 50, 0}, {110, 5, 1}}, true, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The merge works in place, so it gets a copy of the row's list.
        std::vector<PendingChunk> chunks = c.chunks;
        const uint32_t raised = ImageTest::RaisedNumber([&] {
            MergePendingChunks(chunks, [&](uint32_t, uint32_t) { return c.same_geometry; });
        });
        if (c.kept == 0) {
            EXPECT_EQ(raised, Err::ImageCorrupted);
            // After an error the list is not looked at, as there is no merged result to check.
            continue;
        }
        EXPECT_EQ(raised, 0u);
        ASSERT_EQ(chunks.size(), c.kept);
        // Each chunk must start at or after the end of the one before it, which covers both the
        // order and the absence of overlaps.
        for (size_t i = 1; i < chunks.size(); ++i)
            EXPECT_GE(chunks[i].position, chunks[i - 1].position + chunks[i - 1].size);
    }
}

}  // namespace
}  // namespace resizer
