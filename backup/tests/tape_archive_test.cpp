// Tape archives through the file-backed tape drive: the layout on tape, the
// block size the drive accepts, tape sets, and the questions asked before a
// tape is overwritten.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>

#include "backup/standin/file_tape.h"
#include "backup/tape_archive.h"
#include "file/control_codes.h"
#include "processor/byte_order.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace backupmedia {
namespace {

using standin::FileTapeDrive;
using standin::TapeRecord;

// Writes, reads and appends tape archives on a drive whose tapes are files, then checks both the
// returned data and the raw records. The fixture installs its drive for the code under test, and
// inserting a numbered tape means pointing the drive at that tape's file. Volume requests go
// through a callback that logs them and may change the tape, so the log shows which tape was asked
// for and why. A set is opened from its last tape, because the trailer there describes the whole
// stream. The final tests hand the same files to a Python reader, so the layout is not judged by
// the archive code alone.
constexpr const char* kNode = "/dev/nst0";

struct Request {
    uint32_t volume;
    uint32_t reason;
};

// Records each request and answers through the test's function.
class ScriptedCallBack : public MultiFileArchiveCallBack {
public:
    // The log is held by reference and must outlive the callback; the tests pass the fixture's
    // log_, which lives longer than their local writers and readers.
    ScriptedCallBack(std::vector<Request>& log,
                     std::function<Common::Error(uint32_t, uint32_t)> answer)
        : log_(log), answer_(std::move(answer)) {}
    Common::Error RequestVolume(uint32_t volume, const Common::Error& reason) override {
        // The request is logged before the answer runs, so a refused request appears in the log
        // too.
        log_.push_back({volume, reason.Code()});
        return answer_(volume, reason.Code());
    }

private:
    std::vector<Request>& log_;
    std::function<Common::Error(uint32_t, uint32_t)> answer_;
};

// The generator's sequence is fixed by the standard, so the same seed gives the same bytes on
// every run and a failure can be repeated.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(gen());
    return v;
}

class TapeArchive : public ::testing::Test {
protected:
    // The device record must name the same node that Insert uses, or the archive code would
    // address a drive with no tape in it.
    void SetUp() override {
        SetTapeDeviceForTests(&drive_);
        std::strcpy(record_.identifier, kNode);
        record_.kind = kDeviceTape;
    }
    // The installed pointer refers to a member of this fixture, so it has to be withdrawn before
    // the fixture is destroyed.
    void TearDown() override { SetTapeDeviceForTests(nullptr); }

    std::string Tape(int i) const { return dir_.File("tape" + std::to_string(i)); }
    void Insert(int i) { drive_.Insert(kNode, Tape(i)); }

    std::unique_ptr<MultiFileArchiveCallBack> Ask(
        std::function<Common::Error(uint32_t, uint32_t)> answer) {
        return std::make_unique<ScriptedCallBack>(log_, std::move(answer));
    }
    // A writer whose tape requests insert tape n, answering empty.
    std::unique_ptr<MultiFileArchiveCallBack> Inserting() {
        // The reason is ignored and the answer is an empty error. That also counts as consent when
        // the request is about a tape that already holds data, so tests that care about
        // overwriting use their own answers.
        return Ask([this](uint32_t volume, uint32_t) {
            Insert(int(volume));
            return Common::Error();
        });
    }

    // Writes the stream to a fresh set starting at tape 1; answers the
    // writer's final error code.
    uint32_t WriteSet(const std::vector<uint8_t>& stream, uint32_t* block_size = nullptr) {
        Insert(1);
        auto writer = CreateTapeArchiveWriter(record_, Inserting(), false);
        EXPECT_TRUE(writer);
        // A value other than 0 makes the caller's check for success fail when no writer was
        // created.
        if (!writer) return ~0u;
        // Pieces of 300000 bytes are no multiple of a tape block, so block boundaries fall inside
        // pieces. An empty stream skips the loop, and Commit alone produces the header and
        // trailer.
        for (size_t at = 0; at < stream.size();) {
            const uint32_t piece = uint32_t(std::min<size_t>(stream.size() - at, 300000));
            uint32_t written = 0;
            writer->Write(stream.data() + at, piece, written);
            if (writer->Failed()) return writer->ErrorCode();
            // Progress follows the count the writer reports, not the size of the piece offered.
            at += written;
        }
        writer->Commit();
        // The block size is read after the commit, when the drive has accepted or refused the
        // sizes tried.
        if (block_size) *block_size = writer->BlockSize();
        return writer->ErrorCode();
    }

    std::vector<uint8_t> ReadAll(TapeArchiveReader& reader) {
        std::vector<uint8_t> out(size_t(reader.GetSize()));
        reader.SeekSet(0);
        uint32_t got = 0;
        // An empty stream skips the read, and got stays 0, which equals the expected size.
        if (!out.empty()) reader.Read(out.data(), uint32_t(out.size()), got);
        EXPECT_EQ(got, out.size());
        return out;
    }

    TestSupport::TempDir dir_;
    FileTapeDrive drive_;
    DeviceRecord record_;
    // Volume requests in the order they came. Tests clear it between phases so that the counts
    // cover one phase.
    std::vector<Request> log_;
};

TEST_F(TapeArchive, OneTapeLayoutAndReadBack) {
    struct Case {
        size_t bytes;
        std::set<uint32_t> refused;
        uint32_t block;
    };
    // The writer starts at 16384 and halves the size until the drive accepts it: with 16384, 8192
    // and 4096 refused it settles on 2048.
    const Case cases[] = {
        {100, {}, 16384},
        {0, {}, 16384},
        {100, {16384}, 8192},
        {200000, {16384, 8192, 4096}, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        drive_.refused_sizes = c.refused;
        // Without its file the tape is blank, so each case starts without the archive of the case
        // before.
        std::remove(Tape(1).c_str());
        const std::vector<uint8_t> stream = Pattern(c.bytes, 7);
        uint32_t block = 0;
        ASSERT_EQ(WriteSet(stream, &block), 0u);
        EXPECT_EQ(block, c.block);

        const std::vector<TapeRecord> tape = FileTapeDrive::Load(Tape(1));
        ASSERT_GE(tape.size(), 2u);
        EXPECT_TRUE(tape.back().filemark);
        std::vector<uint8_t> bytes;
        // The last record is the filemark, so the loop stops before it; the records ahead of it
        // must all be data of one block size.
        for (size_t i = 0; i + 1 < tape.size(); ++i) {
            ASSERT_FALSE(tape[i].filemark);
            ASSERT_EQ(tape[i].bytes.size(), c.block);
            bytes.insert(bytes.end(), tape[i].bytes.begin(), tape[i].bytes.end());
        }
        // Header, stream, padding, one entry, reversed header, filling
        // whole blocks exactly.
        const size_t total = (24 + c.bytes + 36 + c.block - 1) / c.block * c.block;
        // For 200000 bytes in blocks of 2048, 24 + 200000 + 36 = 200060 rounds up to 98 blocks, or
        // 200704 bytes, of which 644 are padding.
        ASSERT_EQ(bytes.size(), total);
        EXPECT_EQ(Processor::Bytes::GetLe32(bytes.data()), kTapeMagic);
        // Offset 20 of the header holds the tape number, which counts from 1.
        EXPECT_EQ(Processor::Bytes::GetLe32(bytes.data() + 20), 1u);
        EXPECT_TRUE(std::equal(stream.begin(), stream.end(), bytes.begin() + 24));
        for (size_t i = 24 + c.bytes; i < total - 36; ++i) ASSERT_EQ(bytes[i], 0) << i;
        // The last 36 bytes are one 12-byte entry and the 24-byte reversed header. The entry
        // repeats the header field at offset 16 and then gives the stream bytes on this tape as 64
        // bits.
        const uint8_t* entry = bytes.data() + total - 36;
        EXPECT_EQ(Processor::Bytes::GetLe32(entry), Processor::Bytes::GetLe32(bytes.data() + 16));
        EXPECT_EQ(Processor::Bytes::GetLe64(entry + 4), c.bytes);
        // Reading the tape backwards from its end yields the header again, byte for byte.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 24, bytes.rbegin()));

        Common::Error error;
        auto reader = CreateTapeArchiveReader(record_, nullptr, error);
        ASSERT_TRUE(reader) << error.Code();
        EXPECT_EQ(reader->BlockSize(), c.block);
        EXPECT_EQ(reader->TapeCount(), 1u);
        EXPECT_EQ(reader->GetSize(), int64_t(c.bytes));
        EXPECT_EQ(ReadAll(*reader), stream);
    }
}

TEST_F(TapeArchive, SetOfTapesReadInTheAskedOrder) {
    drive_.capacity = 40 * 16384;  // tape 1 fills after 40 blocks
    // Each full tape carries 40 x 16384 - 24 = 655336 stream bytes, so 1500000 bytes fill two
    // tapes and leave 189328 for the third.
    const std::vector<uint8_t> stream = Pattern(1500000, 3);
    ASSERT_EQ(WriteSet(stream), 0u);
    // One request per tape, the first included. Entry 1 is therefore the change to tape 2, with
    // reason 0 because nothing is wrong.
    ASSERT_EQ(log_.size(), 3u);
    EXPECT_EQ(log_[1].volume, 2u);
    EXPECT_EQ(log_[1].reason, 0u);

    // Tape 1 carries no trailer: a reader opened on it finds no archive.
    Insert(1);
    Common::Error error;
    EXPECT_FALSE(CreateTapeArchiveReader(record_, nullptr, error));
    EXPECT_EQ(error.Code(), 0x40012u);

    // The set is opened from its last tape, where the trailer is.
    Insert(3);
    log_.clear();
    auto reader = CreateTapeArchiveReader(record_, Inserting(), error);
    ASSERT_TRUE(reader) << error.Code();
    EXPECT_EQ(reader->TapeCount(), 3u);
    // A range from tape 2 to the end: the tape in the drive first.
    const uint64_t from = 40 * 16384 - 24 + 1000;
    std::vector<uint8_t> part(stream.size() - from);
    reader->SeekSet(int64_t(from));
    uint32_t got = 0;
    reader->Read(part.data(), uint32_t(part.size()), got);
    ASSERT_EQ(got, part.size()) << reader->ErrorCode();
    EXPECT_TRUE(std::equal(part.begin(), part.end(), stream.begin() + from));
    // One request in all, counted from before the reader was opened. Reading in stream order would
    // have asked for tape 2 and then for tape 3 again; taking tape 3's share first saves that
    // change.
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].volume, 2u);
    EXPECT_EQ(ReadAll(*reader), stream);
}

TEST_F(TapeArchive, TapeFullWhileTheTrailerIsWritten) {
    drive_.capacity = 2 * 16384;
    // The stream ends 10 bytes before the end of the second block.
    const std::vector<uint8_t> stream = Pattern(2 * 16384 - 24 - 10, 5);
    ASSERT_EQ(WriteSet(stream), 0u);
    const auto tape2 = FileTapeDrive::Load(Tape(2));
    // Tape 2 holds one data block and its filemark. The trailer did not fit into the 10 bytes left
    // on tape 1, so it went whole to tape 2, after a header with tape number 2.
    ASSERT_EQ(tape2.size(), 2u);
    EXPECT_EQ(Processor::Bytes::GetLe32(tape2[0].bytes.data() + 20), 2u);

    Insert(2);
    Common::Error error;
    auto reader = CreateTapeArchiveReader(record_, Inserting(), error);
    ASSERT_TRUE(reader) << error.Code();
    EXPECT_EQ(reader->TapeCount(), 2u);
    EXPECT_EQ(ReadAll(*reader), stream);
}

TEST_F(TapeArchive, TapeWithDataIsNeverOverwrittenUnasked) {
    // Another archive on tape 9, other data on tape 8.
    drive_.Insert(kNode, Tape(9));
    {
        auto other = CreateTapeArchiveWriter(record_, nullptr, true);
        ASSERT_TRUE(other);
        uint32_t w = 0;
        other->Write("x", 1, w);
        other->Commit();
        ASSERT_EQ(other->ErrorCode(), 0u);
    }
    // One 512-byte record without the archive's magic stands for data of some other origin.
    FileTapeDrive::Save(Tape(8), {TapeRecord{false, std::vector<uint8_t>(512, 0x55)}});

    struct Case {
        int tape;  // 0: blank
        bool ask;
        uint32_t error;   // writer's result
        uint32_t reason;  // reason of the second request, 0 none
    };
    // Without a callback a tape with data ends the writer with an error: 0x40013 for an archive,
    // 0x4000d for other data. With a callback the same code arrives as the reason of a second
    // request, and an empty answer lets the writer go on.
    const Case cases[] = {
        {0, false, 0, 0},      {0, true, 0, 0},        {9, false, 0x40013, 0},
        {9, true, 0, 0x40013}, {8, false, 0x4000d, 0}, {8, true, 0, 0x4000d},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tape << " " << c.ask);
        const std::string file = dir_.File("work");
        std::remove(file.c_str());
        if (c.tape) {
            const auto original = FileTapeDrive::Load(Tape(c.tape));
            // The case works on a copy, since a permitted overwrite would otherwise destroy tape 8
            // or 9 for the cases after it.
            FileTapeDrive::Save(file, original);
        }
        const auto before = FileTapeDrive::Load(file);
        drive_.Insert(kNode, file);
        log_.clear();
        // The callback and the last argument change together: no callback goes with true, a
        // callback with false.
        auto writer = CreateTapeArchiveWriter(
            record_, c.ask ? Ask([](uint32_t, uint32_t) { return Common::Error(); }) : nullptr,
            !c.ask);
        ASSERT_TRUE(writer);
        uint32_t w = 0;
        // Errors are not checked here; a refused tape shows in the error code after Commit, which
        // must still hold the first cause.
        writer->Write("stream", 6, w);
        writer->Commit();
        EXPECT_EQ(writer->ErrorCode(), c.error);
        const auto after = FileTapeDrive::Load(file);
        if (c.error) {
            // A refusal must leave the tape as it was, both in the number of records and in their
            // bytes.
            ASSERT_EQ(after.size(), before.size());
            for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].bytes, before[i].bytes);
        } else {
            ASSERT_FALSE(after.empty());
            EXPECT_EQ(Processor::Bytes::GetLe32(after[0].bytes.data()), kTapeMagic);
        }
        if (c.reason) {
            // The first request asks for the volume itself, the second reports what was found on
            // it.
            ASSERT_EQ(log_.size(), 2u);
            EXPECT_EQ(log_[1].reason, c.reason);
        } else if (c.ask) {
            EXPECT_EQ(log_.size(), 1u);
        }
    }
}

TEST_F(TapeArchive, CallbackRefusalOrRetry) {
    FileTapeDrive::Save(Tape(8), {TapeRecord{false, std::vector<uint8_t>(512, 0x55)}});
    Insert(8);
    const auto before = FileTapeDrive::Load(Tape(8));
    // No medium at first (0x4000b: look again), then a cancel.
    int calls = 0;
    auto writer = CreateTapeArchiveWriter(record_, Ask([&](uint32_t, uint32_t reason) {
                                              ++calls;
                                              // The first call is the ordinary request for volume
                                              // 1 and is granted, so the later calls concern the
                                              // data found on tape 8.
                                              if (reason == 0) return Common::Error();
                                              if (calls == 2) return Common::Error(1, 0x4000b);
                                              return Common::Error(1, 0x4000f);
                                          }),
                                          false);
    ASSERT_TRUE(writer);
    uint32_t w = 0;
    writer->Write("s", 1, w);
    writer->Commit();
    // The callback's own code becomes the writer's result, not the 0x4000d that led to the
    // question.
    EXPECT_EQ(writer->ErrorCode(), 0x4000fu);
    // One ordinary request, one answered with "look again", and one cancelled: the retry inspected
    // the tape afresh and asked once more.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(FileTapeDrive::Load(Tape(8))[0].bytes, before[0].bytes);
}

TEST_F(TapeArchive, DamagedTapeNumberIsBounded) {
    struct Case {
        uint32_t number;
        uint32_t error;
    };
    // A number of 0 or 0xFFFFFFFF is refused as no archive header at all. 1000000 passes as a
    // header, but the single block has no trailer behind it, which gives the same error as the
    // first tape of a set.
    for (const Case c :
         {Case{0xFFFFFFFFu, 0x4000du}, Case{1000000u, 0x40012u}, Case{0u, 0x4000du}}) {
        // The block is zero after the header, so nothing in it can be read as the reversed header
        // of a trailer.
        std::vector<uint8_t> block(16384, 0);
        TapeHeader h;
        h.tape_number = c.number;
        h.Encode(block.data());
        FileTapeDrive::Save(Tape(7), {TapeRecord{false, block}, TapeRecord{true, {}}});
        Insert(7);
        Common::Error error;
        EXPECT_FALSE(CreateTapeArchiveReader(record_, nullptr, error));
        EXPECT_EQ(error.Code(), c.error) << c.number;
    }
}

// The first block of the tape trailer, kept at opening, holds the stream's
// last bytes; ranges that end in it take that part from the cache.
TEST_F(TapeArchive, StreamEndIsReadFromTheKeptTrailerBlock) {
    // 40,000 bytes: tape bytes 24 .. 40,023 in blocks 0 to 2; block 2, kept
    // at opening, holds the stream from offset 32,744 on.
    const std::vector<uint8_t> stream = Pattern(40000, 11);
    ASSERT_EQ(WriteSet(stream), 0u);
    struct Case {
        uint64_t from;
        uint64_t blocks;  // read from the drive
    };
    // Offset 16360 is tape byte 16384, the start of block 1, so one block is read and the rest
    // comes from the kept block. Offset 16000 is tape byte 16024, still in block 0, so two blocks
    // are read.
    const Case cases[] = {
        {39900, 0},  // inside the kept block
        {32744, 0},  // the kept block from its start
        {16360, 1},  // block 1 whole, straight into the buffer
        {16000, 2},  // a partial block 0 through the cache, then block 1
        {0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        Common::Error error;
        auto reader = CreateTapeArchiveReader(record_, nullptr, error);
        ASSERT_TRUE(reader) << error.Code();
        // Taken after opening, so the blocks read to find the trailer do not count.
        const uint64_t before = drive_.blocks_read;
        std::vector<uint8_t> out(stream.size() - c.from);
        reader->SeekSet(int64_t(c.from));
        uint32_t got = 0;
        reader->Read(out.data(), uint32_t(out.size()), got);
        ASSERT_EQ(got, out.size()) << reader->ErrorCode();
        EXPECT_TRUE(std::equal(out.begin(), out.end(), stream.begin() + int64_t(c.from)));
        EXPECT_EQ(drive_.blocks_read - before, c.blocks);
        // The position must move past the bytes served from the kept block as well as those read
        // from the drive.
        EXPECT_EQ(reader->SeekCurrent(0), int64_t(stream.size()));
    }
}

}  // namespace
}  // namespace backupmedia

namespace backupmedia {
namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class TapeSet : public TapeArchive {};

TEST_F(TapeSet, EarlierTapeOfTheSetIsRefusedWithoutAQuestion) {
    // A tape takes 20 x 16384 - 24 = 327656 stream bytes, so the 800000 bytes written below need
    // three tapes.
    drive_.capacity = 20 * 16384;
    Insert(1);
    int wrong_once = 0;
    // The counter is touched only when volume 3 is asked for, because the && stops earlier for the
    // other volumes. The first such request puts tape 2 back, the second inserts tape 3.
    auto writer = CreateTapeArchiveWriter(record_, Ask([&](uint32_t volume, uint32_t) {
                                              // Tape 2 again when 3 is asked for, once.
                                              if (volume == 3 && wrong_once++ == 0)
                                                  Insert(2);
                                              else
                                                  Insert(int(volume));
                                              return Common::Error();
                                          }),
                                          false);
    ASSERT_TRUE(writer);
    const std::vector<uint8_t> stream = Pattern(800000, 9);
    uint32_t written = 0;
    writer->Write(stream.data(), uint32_t(stream.size()), written);
    writer->Commit();
    ASSERT_EQ(writer->ErrorCode(), 0u);
    std::vector<Request> for_three;
    for (const Request& r : log_)
        if (r.volume == 3) for_three.push_back(r);
    ASSERT_EQ(for_three.size(), 2u);
    EXPECT_EQ(for_three[0].reason, 0u);
    // A tape already written in this set has a reason of its own, not the 0x40013 of a foreign
    // archive, where an empty answer would permit overwriting.
    EXPECT_EQ(for_three[1].reason, 0x40004u);

    Common::Error error;
    auto reader = CreateTapeArchiveReader(record_, Inserting(), error);
    ASSERT_TRUE(reader) << error.Code();
    // Reading everything back also shows that tape 2 kept its data while it was wrongly in the
    // drive.
    EXPECT_EQ(ReadAll(*reader), stream);
}

TEST_F(TapeSet, LaterTapeKeepsTheBlockSize) {
    // 500000 bytes exceed the 327656 that fit on tape 1, so a second tape is needed.
    drive_.capacity = 20 * 16384;
    Insert(1);
    auto writer = CreateTapeArchiveWriter(record_, Ask([&](uint32_t volume, uint32_t reason) {
                                              if (reason != 0) return Common::Error(1, 0x4000f);
                                              // The refusal starts after tape 1 was written with
                                              // 16384, so the set's block size is already settled
                                              // when tape 2 arrives.
                                              if (volume == 2) drive_.refused_sizes = {16384};
                                              Insert(int(volume));
                                              return Common::Error();
                                          }),
                                          false);
    ASSERT_TRUE(writer);
    const std::vector<uint8_t> stream = Pattern(500000, 9);
    uint32_t written = 0;
    writer->Write(stream.data(), uint32_t(stream.size()), written);
    writer->Commit();
    // Tape 2 cannot take the set's block size: the owner hears of it and
    // no tape of another size is written.
    EXPECT_EQ(writer->ErrorCode(), 0x4000fu);
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.back().volume, 2u);
    EXPECT_EQ(log_.back().reason, 0x40005u);
    // This holds for an empty tape too; it rules out records of a smaller block size.
    for (const TapeRecord& r : FileTapeDrive::Load(Tape(2))) EXPECT_EQ(r.bytes.size(), 16384u);
}

}  // namespace
}  // namespace backupmedia

namespace backupmedia {
namespace {

// ---- the appender ----

class TapeAppend : public TapeArchive {
protected:
    // The appender's bytes through its stream face.
    static void WriteAll(rio_file& f, const std::vector<uint8_t>& bytes) {
        // The assertions return from this helper but not from the calling test, which goes on.
        // Unlike WriteSet, a short write counts as a failure here.
        for (size_t at = 0; at < bytes.size();) {
            const uint32_t piece = uint32_t(std::min<size_t>(bytes.size() - at, 250000));
            uint32_t written = 0;
            f.Write(bytes.data() + at, piece, written);
            ASSERT_EQ(f.ErrorCode(), 0u);
            ASSERT_EQ(written, piece);
            at += piece;
        }
    }
    std::vector<uint8_t> ReadRange(TapeArchiveReader& reader, uint64_t from, size_t n) {
        std::vector<uint8_t> out(n);
        reader.SeekSet(int64_t(from));
        uint32_t got = 0;
        reader.Read(out.data(), uint32_t(n), got);
        EXPECT_EQ(got, n) << reader.ErrorCode();
        return out;
    }
};

TEST_F(TapeAppend, ContinuesAfterTheFileOnTheLastTape) {
    const std::vector<uint8_t> first = Pattern(100, 1);
    ASSERT_EQ(WriteSet(first), 0u);
    Insert(1);
    Common::Error error;
    auto appender = CreateTapeArchiveAppender(record_, nullptr, nullptr, false, error);
    ASSERT_TRUE(appender) << error.Code();
    rio_file& f = *appender;
    EXPECT_EQ(appender->BlockSize(), 16384u);
    EXPECT_EQ(appender->TapeCount(), 1u);
    // The size is still that of the old stream; the gap up to the append offset is not part of it
    // yet.
    EXPECT_EQ(f.GetSize(), 100);
    // N = 2 (the filemark takes block 1): 2 x 16384 - 24 - 100.
    EXPECT_EQ(appender->PaddingToReport(), 32644u);
    // The new data starts at tape block 2, so its stream offset is 2 x 16384 - 24 = 32744, which
    // is the old 100 bytes plus the padding of 32644.
    EXPECT_EQ(appender->AppendOffset(), 32744u);

    // Reading works until writing starts; the identity is the archive's.
    f.SeekSet(0);
    std::vector<uint8_t> old(100);
    uint32_t got = 0;
    f.Read(old.data(), 100, got);
    EXPECT_EQ(old, first);
    ArchiveIdentityMessage identity;
    f.Control(&identity);
    EXPECT_EQ(f.ErrorCode(), 0u);

    // Nothing is written before the padding was reported.
    const auto before = FileTapeDrive::Load(Tape(1));
    // Preset to a value other than 0, so that the check shows Write itself clearing the count.
    uint32_t written = 9;
    f.Write("abc", 3, written);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(f.ErrorCode(), 0x4000eu);
    f.ResetError();
    // Reporting the padding is what opens the appender for writing. The message carries the byte
    // count although the call ends with an error, so a caller must read the count and then reset
    // the error.
    WritePaddingMessage pad;
    f.Control(&pad);
    EXPECT_EQ(pad.written, 32644u);
    EXPECT_EQ(f.ErrorCode(), 0x4000eu);  // and it does not pad
    f.ResetError();
    WritePaddingMessage again;
    f.Control(&again);
    // The gap is reported once; a second report would make a caller count it twice.
    EXPECT_EQ(again.written, 0u);
    f.ResetError();
    // Up to here the tape has the same number of records as before the appender was used.
    ASSERT_EQ(FileTapeDrive::Load(Tape(1)).size(), before.size());

    const std::vector<uint8_t> more = Pattern(1500000, 2);
    WriteAll(f, more);
    // Once writing has begun, reading and changing the size are refused, and each error is reset
    // so that the next check sees the outcome of its own call.
    f.Read(old.data(), 100, got);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(f.ErrorCode(), 0x4000eu);
    f.ResetError();
    f.SetSize(10);
    EXPECT_EQ(f.ErrorCode(), 0x4000eu);
    f.ResetError();
    f.Flush();  // the commit
    ASSERT_EQ(f.ErrorCode(), 0u);
    appender.reset();

    // The old file stays; the new one follows it and its trailer covers the
    // whole stream.
    const auto tape = FileTapeDrive::Load(Tape(1));
    ASSERT_GE(tape.size(), 4u);
    // The old data block and its filemark stay in front, and the new file starts in record 2.
    EXPECT_EQ(tape[0].bytes, before[0].bytes);
    EXPECT_TRUE(tape[1].filemark);
    EXPECT_FALSE(tape[2].filemark);
    EXPECT_TRUE(tape.back().filemark);

    auto reader = CreateTapeArchiveReader(record_, nullptr, error);
    ASSERT_TRUE(reader) << error.Code();
    EXPECT_EQ(reader->GetSize(), int64_t(32744 + more.size()));
    EXPECT_EQ(ReadRange(*reader, 0, 100), first);
    EXPECT_TRUE(ReadRange(*reader, 32744, more.size()) == more);
    // Data blocks and filemarks each take one position, so the block after the last filemark
    // equals the number of records on the tape.
    EXPECT_EQ(reader->NextFileBlock(), uint32_t(tape.size()));
}

TEST_F(TapeAppend, LastTapeOfASetFillsAndTheSetGrows) {
    drive_.capacity = 40 * 16384;
    const std::vector<uint8_t> first = Pattern(1000000, 3);
    ASSERT_EQ(WriteSet(first), 0u);  // tapes 1 and 2
    Insert(2);
    log_.clear();
    Common::Error error;
    auto appender = CreateTapeArchiveAppender(record_, Inserting(), Inserting(), false, error);
    ASSERT_TRUE(appender) << error.Code();
    rio_file& f = *appender;
    EXPECT_EQ(appender->TapeCount(), 2u);
    const uint64_t on_tape_1 = 40 * 16384 - 24;
    // 1000000 - 655336 = 344664 bytes are on tape 2.
    const uint64_t on_tape_2 = first.size() - on_tape_1;
    // Tape 2: block 0 and the stream's rest, trailer in the same blocks, the
    // filemark after them.
    const uint64_t blocks = (24 + on_tape_2 + 2 * 12 + 24 + 16383) / 16384;
    // The 22 blocks and the filemark put the new file at block 23: 655336 + 23 x 16384 - 24 =
    // 1032144. The padding checked below is thus 32144.
    EXPECT_EQ(appender->AppendOffset(), on_tape_1 + (blocks + 1) * 16384 - 24);
    WritePaddingMessage pad;
    f.Control(&pad);
    EXPECT_EQ(pad.written, appender->AppendOffset() - first.size());
    f.ResetError();
    const std::vector<uint8_t> more = Pattern(700000, 4);
    WriteAll(f, more);
    f.Flush();
    ASSERT_EQ(f.ErrorCode(), 0u);
    // Tape 2 filled: tape 3 was asked for, nothing else.
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].volume, 3u);
    // Saved now because the appender is gone by the time the new range is read back.
    const uint64_t start = appender->AppendOffset();
    appender.reset();

    log_.clear();
    auto reader = CreateTapeArchiveReader(record_, Inserting(), error);
    ASSERT_TRUE(reader) << error.Code();
    EXPECT_EQ(reader->TapeCount(), 3u);
    EXPECT_EQ(reader->GetSize(), int64_t(start + more.size()));
    EXPECT_TRUE(ReadRange(*reader, 0, first.size()) == first);
    EXPECT_TRUE(ReadRange(*reader, start, more.size()) == more);
}

TEST_F(TapeAppend, RefusedWhereAReaderIsRefused) {
    drive_.capacity = 40 * 16384;
    ASSERT_EQ(WriteSet(Pattern(1000000, 3)), 0u);
    // The 1000000 bytes span two tapes, and the trailer is on the second.
    Insert(1);  // no trailer on tape 1
    Common::Error error;
    EXPECT_FALSE(CreateTapeArchiveAppender(record_, nullptr, nullptr, false, error));
    EXPECT_EQ(error.Code(), 0x40012u);
    FileTapeDrive::Save(Tape(8), {TapeRecord{false, std::vector<uint8_t>(512, 0x55)}});
    Insert(8);
    EXPECT_FALSE(CreateTapeArchiveAppender(record_, nullptr, nullptr, false, error));
    EXPECT_EQ(error.Code(), 0x4000du);
}

// ---- the layout, read by an independent reader ----

class TapeLayoutIntegration : public TapeArchive {
protected:
    // The base set-up comes first, so the drive is installed whether or not the tool is found.
    void SetUp() override {
        TapeArchive::SetUp();
        if (!TestSupport::RequireTool("python3")) return;
    }
    // Runs the Python reader on the tapes; answers its summary, and the
    // stream it decoded in stream.
    std::string Decode(const std::vector<int>& tapes, std::vector<uint8_t>& stream) {
        // The script gets the output file first and then the tape files, in the order given by the
        // caller.
        std::vector<std::string> argv = {"python3", std::string(TEST_SOURCE_DIR) + "/tape_tool.py",
                                         dir_.File("decoded")};
        for (int t : tapes) argv.push_back(Tape(t));
        const Platform::RunResult r = TestSupport::RunTool(argv);
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::ifstream in(dir_.File("decoded"), std::ios::binary);
        stream.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return r.out;
    }
};

TEST_F(TapeLayoutIntegration, OneTape) {
    struct Case {
        size_t bytes;
        std::set<uint32_t> refused;
        const char* summary;
    };
    // A lone tape's padding is what its blocks leave after 24 + 36 bytes and the stream: 16384 -
    // 160 = 16224 for 100 bytes, and 8 x 4096 - 30060 = 2708 for 30000. The filemark's number is
    // its position, so it equals the count of data blocks before it.
    const Case cases[] = {
        {100,
         {},
         "block_size 16384\ntapes 1\ntape 1 blocks 1 filemarks 1 stream 100\n"
         "trailer_file_end 1\npadding 16224\nstream 100\n"},
        {0,
         {},
         "block_size 16384\ntapes 1\ntape 1 blocks 1 filemarks 1 stream 0\n"
         "trailer_file_end 1\npadding 16324\nstream 0\n"},
        {100,
         {16384},
         "block_size 8192\ntapes 1\ntape 1 blocks 1 filemarks 1 stream 100\n"
         "trailer_file_end 1\npadding 8032\nstream 100\n"},
        {30000,
         {16384, 8192},
         "block_size 4096\ntapes 1\ntape 1 blocks 8 filemarks 8 stream 30000\n"
         "trailer_file_end 8\npadding 2708\nstream 30000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        drive_.refused_sizes = c.refused;
        std::remove(Tape(1).c_str());
        const std::vector<uint8_t> stream = Pattern(c.bytes, 11);
        ASSERT_EQ(WriteSet(stream), 0u);
        std::vector<uint8_t> decoded;
        EXPECT_EQ(Decode({1}, decoded), c.summary);
        EXPECT_TRUE(decoded == stream);
    }
}

TEST_F(TapeLayoutIntegration, TapeSets) {
    // The tape fills while the trailer is written: the trailer is written
    // whole on tape 2, and tape 1's entry counts only stream bytes.
    drive_.capacity = 2 * 16384;
    std::vector<uint8_t> stream = Pattern(2 * 16384 - 24 - 10, 5);
    ASSERT_EQ(WriteSet(stream), 0u);
    std::vector<uint8_t> decoded;
    // Tape 1 has no filemark and counts 32734 stream bytes. Tape 2 has none of the stream: its
    // padding is 16384 less the header, two entries and the reversed header, 16384 - 72 = 16312.
    EXPECT_EQ(Decode({1, 2}, decoded),
              "block_size 16384\ntapes 2\ntape 1 blocks 2 filemarks - stream 32734\n"
              "tape 2 blocks 1 filemarks 1 stream 0\ntrailer_file_end 1\npadding 16312\n"
              "stream 32734\n");
    EXPECT_TRUE(decoded == stream);

    // Three tapes of 40 blocks.
    drive_.capacity = 40 * 16384;
    // Tapes 1 and 2 still hold the set written above; removing the files makes them blank again.
    for (int t : {1, 2, 3}) std::remove(Tape(t).c_str());
    stream = Pattern(1500000, 3);
    ASSERT_EQ(WriteSet(stream), 0u);
    // Tape 3 needs 24 + 189328 + 3 x 12 + 24 bytes, which is 189412 and fills 12 blocks with 7196
    // bytes of padding.
    EXPECT_EQ(Decode({1, 2, 3}, decoded),
              "block_size 16384\ntapes 3\ntape 1 blocks 40 filemarks - stream 655336\n"
              "tape 2 blocks 40 filemarks - stream 655336\n"
              "tape 3 blocks 12 filemarks 12 stream 189328\ntrailer_file_end 12\n"
              "padding 7196\nstream 1500000\n");
    EXPECT_TRUE(decoded == stream);
}

TEST_F(TapeLayoutIntegration, AppendedArchive) {
    const std::vector<uint8_t> first = Pattern(100, 1);
    ASSERT_EQ(WriteSet(first), 0u);
    Insert(1);
    Common::Error error;
    auto appender = CreateTapeArchiveAppender(record_, nullptr, nullptr, false, error);
    ASSERT_TRUE(appender) << error.Code();
    rio_file& f = *appender;
    WritePaddingMessage pad;
    // The call is needed although its count is not used: a write before it would be refused. It
    // leaves an error set, hence the reset.
    f.Control(&pad);
    f.ResetError();
    const std::vector<uint8_t> more = Pattern(20000, 2);
    uint32_t written = 0;
    f.Write(more.data(), uint32_t(more.size()), written);
    f.Flush();
    ASSERT_EQ(f.ErrorCode(), 0u);
    appender.reset();
    std::vector<uint8_t> decoded;
    // Block 0, the filemark (block 1), the new file from block 2.
    EXPECT_EQ(Decode({1}, decoded),
              "block_size 16384\ntapes 1\ntape 1 blocks 3 filemarks 1,4 stream 52744\n"
              "trailer_file_end 4\npadding 12732\nstream 52744\n");
    // 32744 + 20000 = 52744: the decoded stream includes the gap between the old data and the new,
    // whose content is not compared here.
    ASSERT_EQ(decoded.size(), 52744u);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), decoded.begin()));
    EXPECT_TRUE(std::equal(more.begin(), more.end(), decoded.begin() + 32744));
}

}  // namespace
}  // namespace backupmedia
