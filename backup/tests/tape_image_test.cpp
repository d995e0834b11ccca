// An image archive written by the image engine (its chunk pipeline, the
// stream wrapper, the stream tail and the item list) onto a set of two
// tapes through the file-backed tape drive, then read back through the tape
// reader and restored: the partition comes back byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "backup/standin/file_tape.h"
#include "backup/tape_archive.h"
#include "file/bitmap.h"
#include "resizer/backup/compressor.h"
#include "resizer/backup/image_list.h"
#include "resizer/backup/job_queue.h"
#include "resizer/backup/pipeline_threads.h"
#include "resizer/backup/stream_layout.h"
#include "resizer/backup/stream_wrapper.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace backupmedia {
namespace {

using Bytes = std::vector<uint8_t>;

// The one drive name in these tests: SetUp copies it into the device record and Insert names it
// again, so the engine and the file-backed drive mean the same device.
constexpr const char* kNode = "/dev/nst0";
constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kSectorsPerUnit = 8;
// Must stay a multiple of 8, because the presence bitmap has one bit per unit: 64 units make the 8
// bytes of kBitmapBytes.
constexpr uint32_t kUnitsPerChunk = 64;
constexpr uint32_t kBitmapBytes = kUnitsPerChunk / 8;
constexpr uint32_t kUnitBytes = kSectorSize * kSectorsPerUnit;
// Half the units are noise, about 3 MiB that hardly compresses. That is more than one tape of 2
// MiB and less than two, so changing the chunk count or the tape size can change the number of
// tapes the test expects.
constexpr uint32_t kChunks = 24;       // 6 MiB
constexpr uint32_t kTapeBlocks = 128;  // 2 MiB of 16 KiB blocks per tape

// Every tape request inserts the tape asked for.
class InsertingCallBack : public MultiFileArchiveCallBack {
public:
    // The callback keeps references only. The fixture owns all three objects and must outlive the
    // reader or writer that the callback is moved into. Through asked the fixture can still see
    // the requests after that move.
    InsertingCallBack(standin::FileTapeDrive& drive, const TestSupport::TempDir& dir,
                      std::vector<uint32_t>& asked)
        : drive_(drive), dir_(dir), asked_(asked) {}
    Common::Error RequestVolume(uint32_t volume, const Common::Error& reason) override {
        // A request that comes with an error gets that error back. No tape is inserted and nothing
        // is recorded, so asked_ lists only the requests that were granted.
        if (reason) return reason;
        asked_.push_back(volume);
        drive_.Insert(kNode, dir_.File("tape" + std::to_string(volume)));
        return Common::Error();
    }

private:
    standin::FileTapeDrive& drive_;
    const TestSupport::TempDir& dir_;
    std::vector<uint32_t>& asked_;
};

// The partition: a quarter of its units unused (zero, and left out of the
// image), the rest text and noise.
Bytes Partition() {
    // The zero fill is the content of the unused units, which the loop skips. Restore starts from
    // zeros too, so these units match although the image never holds them.
    Bytes p(size_t(kChunks) * kUnitsPerChunk * kUnitBytes, 0);
    uint32_t seed = 12345;
    for (size_t u = 0; u < p.size() / kUnitBytes; ++u) {
        uint8_t* unit = p.data() + u * kUnitBytes;
        if (u % 4 == 0) continue;
        if (u % 4 == 1) {
            // The text is 15 characters long with its last space, so i % 15 never reaches the
            // terminating null.
            for (uint32_t i = 0; i < kUnitBytes; ++i) unit[i] = "partition text "[i % 15];
            continue;
        }
        for (uint32_t i = 0; i < kUnitBytes; ++i) {
            // The arithmetic wraps modulo 2^32 by design. The seed carries on from unit to unit,
            // so the noise differs between units but is the same in every run.
            seed = seed * 1664525u + 1013904223u;
            unit[i] = uint8_t(seed >> 24);
        }
    }
    return p;
}

// Must agree with the units Partition leaves at zero. A unit with data that counted as unused here
// would be left out of the image and come back as zeros.
bool Unused(size_t unit) {
    return unit % 4 == 0;
}

resizer::StreamHeader Geometry() {
    resizer::StreamHeader h;
    h.sectorSize = kSectorSize;
    h.sectorsPerUnit = kSectorsPerUnit;
    h.unitsPerChunk = kUnitsPerChunk;
    h.chunkCount = kChunks;
    return h;
}

class TapeImage : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before a test creates any reader or writer. TearDown clears it while drive_ still
        // exists, so no pointer to a destroyed drive stays behind.
        SetTapeDeviceForTests(&drive_);
        std::strcpy(record_.identifier, kNode);
        record_.kind = kDeviceTape;
    }
    void TearDown() override { SetTapeDeviceForTests(nullptr); }

    std::unique_ptr<MultiFileArchiveCallBack> Inserting() {
        return std::make_unique<InsertingCallBack>(drive_, dir_, asked_);
    }

    // Backs the partition up onto tapes from tape 1 on.
    void Backup(const Bytes& partition) {
        drive_.capacity = uint64_t(kTapeBlocks) * 16384;
        // Tape 1 is already in the drive, yet the test expects the writer to ask for it as well:
        // asked_ must read 1, 2 after the backup.
        drive_.Insert(kNode, dir_.File("tape1"));
        auto writer = CreateTapeArchiveWriter(record_, Inserting(), false);
        ASSERT_TRUE(writer);
        const int codec = resizer::CodecForLevel(4);
        // Sized once and never grown, since each job keeps a pointer to its entry and a
        // reallocation would leave those dangling. It is declared outside the block because the
        // stream tail is encoded from it after the queues are gone.
        std::vector<resizer::ChunkMapEntry> entries(kChunks);
        resizer::StreamWrapper stream(std::move(writer), 0);
        {
            // Made before the compress queue, which passes its results to it through a raw
            // pointer. Locals are destroyed in reverse order, so the compress queue goes first.
            auto write = std::make_unique<resizer::JobQueue>(
                std::make_unique<resizer::WriteThread>(&stream), 3);
            auto compress = std::make_unique<resizer::JobQueue>(
                std::make_unique<resizer::CompressThread>(kBitmapBytes, codec, write.get()), 3,
                true, 4);
            for (uint32_t c = 0; c < kChunks; ++c) {
                auto job = std::make_unique<resizer::ChunkJob>();
                job->entry = &entries[c];
                // The content starts with the 8 bitmap bytes, and the used units follow without
                // gaps. With 16 of 64 units unused, a chunk holds 8 + 48 * 4096 = 196616 bytes
                // before compression.
                job->content.assign(kBitmapBytes, 0);
                for (uint32_t u = 0; u < kUnitsPerChunk; ++u) {
                    const size_t unit = size_t(c) * kUnitsPerChunk + u;
                    if (Unused(unit)) continue;
                    // Unit 10 sets bit 2 of byte 1. Since units 0 and 4 of each eight are unused,
                    // every bitmap byte ends up as 0xEE.
                    job->content[u / 8] |= uint8_t(1u << (u % 8));
                    const uint8_t* data = partition.data() + unit * kUnitBytes;
                    job->content.insert(job->content.end(), data, data + kUnitBytes);
                }
                compress->Push(std::move(job));
            }
            // Compression is finished first because it still feeds the write queue. Only when both
            // are done may entries be read for the tail.
            compress->Finish(true);
            write->Finish(true);
        }
        const Bytes tail = resizer::EncodeStreamTail(Geometry(), entries, codec);
        // The position is taken before the tail is written, so the pair points to the tail's first
        // byte.
        const resizer::PositionPair tail_pair{stream.Position(), uint32_t(tail.size())};
        uint32_t written = 0;
        stream.Write(tail.data(), uint32_t(tail.size()), written);

        resizer::ImageListWriter list;
        const uint8_t id[16] = {0x47};
        list.AddImage(1700000000u, 60, nullptr, 0, 0, id);
        resizer::VolumeInfo volume;
        volume.sectorSize = kSectorSize;
        volume.firstSector = 2048;
        // 6291456 bytes make 12288 sectors, the same as 24 chunks * 64 units * 8 sectors, which
        // Restore checks.
        volume.partitionSectors = uint64_t(partition.size()) / kSectorSize;
        resizer::PartitionRecord record;
        record.typeByte = 0x83;
        list.AddPartitionStream(volume, record, tail_pair, {}, {});
        // The position is evaluated before the call, so the list is told the offset just behind
        // the tail, where its own bytes begin.
        list.WriteEnd(stream, stream.Position());
        stream.Commit();
    }

    // Reads the archive back from the tape in the drive and restores the
    // partition into a file; answers its bytes.
    Bytes Restore(const std::string& path) {
        Common::Error error;
        auto reader = CreateTapeArchiveReader(record_, Inserting(), error);
        EXPECT_TRUE(reader) << error.Code();
        // The ASSERT macros need a function that returns void, so this one pairs EXPECT with an
        // early return. The caller then sees an empty result.
        if (!reader) return {};
        resizer::ImageListReader list(*reader);
        const resizer::ImageItem* item = nullptr;
        for (size_t i = 0; i < list.Count(); ++i)
            if (list.ItemAt(i)->kind == resizer::ItemKind::PartitionStream) item = list.ItemAt(i);
        EXPECT_NE(item, nullptr);
        if (!item) return {};
        EXPECT_EQ(item->volume.partitionSectors,
                  uint64_t(kChunks) * kUnitsPerChunk * kSectorsPerUnit);
        // Seeks before each read, because the reads jump: the tail near the end of the archive
        // comes first, then the chunks from its start. A seek back to a chunk on another tape is
        // what leads to a tape request.
        auto read = [&](uint64_t at, uint32_t n) {
            Bytes b(n);
            reader->SeekSet(int64_t(at));
            i_file::ReadExact(reader.get(), b.data(), n);
            EXPECT_EQ(reader->ErrorCode(), 0u) << at;
            return b;
        };
        // Read before any chunk, as it supplies both the geometry and the position and size of
        // each chunk.
        const Bytes tail = read(item->tail.position, item->tail.size);
        resizer::StreamHeader header;
        std::vector<resizer::ChunkMapEntry> entries;
        resizer::DecodeStreamTail(tail.data(), tail.size(), header, entries);
        EXPECT_EQ(header.chunkCount, kChunks);
        Bytes restored(size_t(header.chunkCount) * header.unitsPerChunk * header.UnitBytes(), 0);
        // Must be the codec for the same level that Backup compressed with.
        auto decoder = resizer::CreateDecoder(resizer::CodecForLevel(4));
        for (size_t c = 0; c < entries.size(); ++c) {
            const Bytes stored = read(entries[c].position, entries[c].size);
            Bytes presence, units;
            resizer::DecodeChunk(header, stored.data(), stored.size(), *decoder, presence, units);
            // Offset into the packed units, which moves on only for units that are present. In
            // each chunk unit 1 comes from offset 0, unit 2 from 4096 and unit 5 from 12288, while
            // the target offset follows the unit number.
            size_t taken = 0;
            for (uint32_t u = 0; u < header.unitsPerChunk; ++u) {
                if (!((presence[u / 8] >> (u % 8)) & 1)) continue;
                std::memcpy(restored.data() + (c * header.unitsPerChunk + u) * header.UnitBytes(),
                            units.data() + taken, size_t(header.UnitBytes()));
                taken += size_t(header.UnitBytes());
            }
            // Every decoded byte must belong to a unit marked present, here 48 * 4096 = 196608 per
            // chunk.
            EXPECT_EQ(taken, units.size());
        }
        // The temporary stream closes at the end of the statement, so the file is complete when
        // cmp opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(restored.data()),
                   std::streamsize(restored.size()));
        return restored;
    }

    TestSupport::TempDir dir_;
    standin::FileTapeDrive drive_;
    DeviceRecord record_;
    std::vector<uint32_t> asked_;
};

TEST_F(TapeImage, PartitionRestoredFromATwoTapeSet) {
    const Bytes partition = Partition();
    ASSERT_NO_THROW(Backup(partition));
    EXPECT_EQ(asked_, (std::vector<uint32_t>{1, 2}));
    // Tape 1 filled; tape 2 holds the rest and the trailer.
    EXPECT_EQ(standin::FileTapeDrive::Load(dir_.File("tape1")).size(), kTapeBlocks);
    const auto tape2 = standin::FileTapeDrive::Load(dir_.File("tape2"));
    ASSERT_FALSE(tape2.empty());
    EXPECT_TRUE(tape2.back().filemark);

    // Drops the requests of the backup, so that the checks below see only those of the restore.
    asked_.clear();
    Bytes restored;
    ASSERT_NO_THROW(restored = Restore(dir_.File("restored")));
    // Opened on the last tape; tape 1 asked for when the chunks on it are
    // read, tape 2 again for the rest.
    ASSERT_GE(asked_.size(), 2u);
    EXPECT_EQ(asked_[0], 1u);
    EXPECT_EQ(asked_[1], 2u);
    ASSERT_EQ(restored.size(), partition.size());
    EXPECT_TRUE(restored == partition);
}

TEST_F(TapeImage, RestoredPartitionComparedByCmpIntegration) {
    REQUIRE_TOOL("cmp");
    const Bytes partition = Partition();
    {
        std::ofstream(dir_.File("partition"), std::ios::binary)
            .write(reinterpret_cast<const char*>(partition.data()),
                   std::streamsize(partition.size()));
    }
    ASSERT_NO_THROW(Backup(partition));
    ASSERT_NO_THROW(Restore(dir_.File("restored")));
    // cmp exits with 0 only when both files have the same length and bytes.
    const Platform::RunResult r =
        TestSupport::RunTool({"cmp", dir_.File("partition"), dir_.File("restored")});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
}  // namespace backupmedia

namespace backupmedia {
namespace {

// The engine continues an archive through the appender: the stream wrapper
// counts the appender's padding once, so that what it writes lands at the
// stream offsets it records.
TEST_F(TapeImage, StreamWrapperCountsTheAppendersPadding) {
    // One tape is enough here, so the writer, appender and reader get no callback to ask for
    // another.
    drive_.Insert(kNode, dir_.File("tape1"));
    {
        auto writer = CreateTapeArchiveWriter(record_, nullptr, true);
        ASSERT_TRUE(writer);
        resizer::StreamWrapper stream(std::move(writer), 0);
        uint32_t written = 0;
        const Bytes first(100, 0x11);
        stream.Write(first.data(), uint32_t(first.size()), written);
        EXPECT_EQ(stream.Position(), 100u);
        EXPECT_FALSE(stream.Padding());
        stream.Commit();
    }
    Common::Error error;
    auto appender = CreateTapeArchiveAppender(record_, nullptr, nullptr, false, error);
    ASSERT_TRUE(appender) << error.Code();
    // These 100 bytes become the starting offset of the second wrapper, which has to continue the
    // stream rather than begin at 0.
    const uint64_t size = uint64_t(static_cast<rio_file&>(*appender).GetSize());
    EXPECT_EQ(size, 100u);
    const Bytes more = Bytes(70000, 0x22);
    uint64_t at = 0;
    {
        // release() gives up the appender and the wrapper takes ownership of it through its o_file
        // side.
        resizer::StreamWrapper stream(
            std::unique_ptr<o_file>(static_cast<rio_file*>(appender.release())), size);
        at = stream.Position();
        // 2 * 16384 - 24 = 32744. The position has moved there from 100 before anything was
        // written, so the padding is already counted.
        EXPECT_EQ(at, 32744u);  // 2 blocks less the header, as the appender said
        uint32_t written = 0;
        stream.Write(more.data(), uint32_t(more.size()), written);
        stream.Pad();  // asks no more
        // 32744 + 70000 = 102744. Padding counted a second time would push the position past this.
        EXPECT_EQ(stream.Position(), at + more.size());
        stream.Commit();
    }
    auto reader = CreateTapeArchiveReader(record_, nullptr, error);
    ASSERT_TRUE(reader) << error.Code();
    EXPECT_EQ(uint64_t(reader->GetSize()), at + more.size());
    Bytes back(more.size());
    reader->SeekSet(int64_t(at));
    // Reading at the recorded offset must give the new bytes from the first one on. 70000 bytes
    // are more than four 16 KiB blocks, so the read crosses block borders too.
    i_file::ReadExact(reader.get(), back.data(), uint32_t(back.size()));
    EXPECT_EQ(reader->ErrorCode(), 0u);
    EXPECT_TRUE(back == more);
}

}  // namespace
}  // namespace backupmedia
