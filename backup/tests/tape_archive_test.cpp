// Tape archives through the file-backed tape drive: the layout on tape, the
// block size the drive accepts, tape sets, and the questions asked before a
// tape is overwritten.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "backup/standin/file_tape.h"
#include "backup/tape_archive.h"
#include "processor/byte_order.h"
#include "testkit/temp_dir.h"

namespace backupmedia {
namespace {

using standin::FileTapeDrive;
using standin::TapeRecord;

constexpr const char* kNode = "/dev/nst0";

struct Request {
    uint32_t volume;
    uint32_t reason;
};

// Records each request and answers through the test's function.
class ScriptedCallBack : public MultiFileArchiveCallBack {
public:
    ScriptedCallBack(std::vector<Request>& log,
                     std::function<Common::Error(uint32_t, uint32_t)> answer)
        : log_(log), answer_(std::move(answer)) {}
    Common::Error RequestVolume(uint32_t volume, const Common::Error& reason) override {
        log_.push_back({volume, reason.Code()});
        return answer_(volume, reason.Code());
    }

private:
    std::vector<Request>& log_;
    std::function<Common::Error(uint32_t, uint32_t)> answer_;
};

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(gen());
    return v;
}

class TapeArchive : public ::testing::Test {
protected:
    void SetUp() override {
        SetTapeDeviceForTests(&drive_);
        std::strcpy(record_.identifier, kNode);
        record_.kind = kDeviceTape;
    }
    void TearDown() override { SetTapeDeviceForTests(nullptr); }

    std::string Tape(int i) const { return dir_.File("tape" + std::to_string(i)); }
    void Insert(int i) { drive_.Insert(kNode, Tape(i)); }

    std::unique_ptr<MultiFileArchiveCallBack> Ask(
        std::function<Common::Error(uint32_t, uint32_t)> answer) {
        return std::make_unique<ScriptedCallBack>(log_, std::move(answer));
    }
    // A writer whose tape requests insert tape n, answering empty.
    std::unique_ptr<MultiFileArchiveCallBack> Inserting() {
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
        if (!writer) return ~0u;
        for (size_t at = 0; at < stream.size();) {
            const uint32_t piece = uint32_t(std::min<size_t>(stream.size() - at, 300000));
            uint32_t written = 0;
            writer->Write(stream.data() + at, piece, written);
            if (writer->Failed()) return writer->ErrorCode();
            at += written;
        }
        writer->Commit();
        if (block_size) *block_size = writer->BlockSize();
        return writer->ErrorCode();
    }

    std::vector<uint8_t> ReadAll(TapeArchiveReader& reader) {
        std::vector<uint8_t> out(size_t(reader.GetSize()));
        reader.SeekSet(0);
        uint32_t got = 0;
        if (!out.empty()) reader.Read(out.data(), uint32_t(out.size()), got);
        EXPECT_EQ(got, out.size());
        return out;
    }

    TestSupport::TempDir dir_;
    FileTapeDrive drive_;
    DeviceRecord record_;
    std::vector<Request> log_;
};

TEST_F(TapeArchive, OneTapeLayoutAndReadBack) {
    struct Case {
        size_t bytes;
        std::set<uint32_t> refused;
        uint32_t block;
    };
    const Case cases[] = {
        {100, {}, 16384},
        {0, {}, 16384},
        {100, {16384}, 8192},
        {200000, {16384, 8192, 4096}, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        drive_.refused_sizes = c.refused;
        std::remove(Tape(1).c_str());
        const std::vector<uint8_t> stream = Pattern(c.bytes, 7);
        uint32_t block = 0;
        ASSERT_EQ(WriteSet(stream, &block), 0u);
        EXPECT_EQ(block, c.block);

        const std::vector<TapeRecord> tape = FileTapeDrive::Load(Tape(1));
        ASSERT_GE(tape.size(), 2u);
        EXPECT_TRUE(tape.back().filemark);
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i + 1 < tape.size(); ++i) {
            ASSERT_FALSE(tape[i].filemark);
            ASSERT_EQ(tape[i].bytes.size(), c.block);
            bytes.insert(bytes.end(), tape[i].bytes.begin(), tape[i].bytes.end());
        }
        // Header, stream, padding, one entry, reversed header, filling
        // whole blocks exactly.
        const size_t total = (24 + c.bytes + 36 + c.block - 1) / c.block * c.block;
        ASSERT_EQ(bytes.size(), total);
        EXPECT_EQ(Processor::Bytes::GetLe32(bytes.data()), kTapeMagic);
        EXPECT_EQ(Processor::Bytes::GetLe32(bytes.data() + 20), 1u);
        EXPECT_TRUE(std::equal(stream.begin(), stream.end(), bytes.begin() + 24));
        for (size_t i = 24 + c.bytes; i < total - 36; ++i) ASSERT_EQ(bytes[i], 0) << i;
        const uint8_t* entry = bytes.data() + total - 36;
        EXPECT_EQ(Processor::Bytes::GetLe32(entry), Processor::Bytes::GetLe32(bytes.data() + 16));
        EXPECT_EQ(Processor::Bytes::GetLe64(entry + 4), c.bytes);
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
    const std::vector<uint8_t> stream = Pattern(1500000, 3);
    ASSERT_EQ(WriteSet(stream), 0u);
    ASSERT_EQ(log_.size(), 3u);
    EXPECT_EQ(log_[1].volume, 2u);
    EXPECT_EQ(log_[1].reason, 0u);

    // Tape 1 carries no trailer: a reader opened on it finds no archive.
    Insert(1);
    Common::Error error;
    EXPECT_FALSE(CreateTapeArchiveReader(record_, nullptr, error));
    EXPECT_EQ(error.Code(), 0x40012u);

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
    FileTapeDrive::Save(Tape(8), {TapeRecord{false, std::vector<uint8_t>(512, 0x55)}});

    struct Case {
        int tape;  // 0: blank
        bool ask;
        uint32_t error;   // writer's result
        uint32_t reason;  // reason of the second request, 0 none
    };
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
            FileTapeDrive::Save(file, original);
        }
        const auto before = FileTapeDrive::Load(file);
        drive_.Insert(kNode, file);
        log_.clear();
        auto writer = CreateTapeArchiveWriter(
            record_, c.ask ? Ask([](uint32_t, uint32_t) { return Common::Error(); }) : nullptr,
            !c.ask);
        ASSERT_TRUE(writer);
        uint32_t w = 0;
        writer->Write("stream", 6, w);
        writer->Commit();
        EXPECT_EQ(writer->ErrorCode(), c.error);
        const auto after = FileTapeDrive::Load(file);
        if (c.error) {
            ASSERT_EQ(after.size(), before.size());
            for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].bytes, before[i].bytes);
        } else {
            ASSERT_FALSE(after.empty());
            EXPECT_EQ(Processor::Bytes::GetLe32(after[0].bytes.data()), kTapeMagic);
        }
        if (c.reason) {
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
                                              if (reason == 0) return Common::Error();
                                              if (calls == 2) return Common::Error(1, 0x4000b);
                                              return Common::Error(1, 0x4000f);
                                          }),
                                          false);
    ASSERT_TRUE(writer);
    uint32_t w = 0;
    writer->Write("s", 1, w);
    writer->Commit();
    EXPECT_EQ(writer->ErrorCode(), 0x4000fu);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(FileTapeDrive::Load(Tape(8))[0].bytes, before[0].bytes);
}

TEST_F(TapeArchive, DamagedTapeNumberIsBounded) {
    struct Case {
        uint32_t number;
        uint32_t error;
    };
    for (const Case c :
         {Case{0xFFFFFFFFu, 0x4000du}, Case{1000000u, 0x40012u}, Case{0u, 0x4000du}}) {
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

}  // namespace
}  // namespace backupmedia

namespace backupmedia {
namespace {

class TapeSet : public TapeArchive {};

TEST_F(TapeSet, EarlierTapeOfTheSetIsRefusedWithoutAQuestion) {
    drive_.capacity = 20 * 16384;
    Insert(1);
    int wrong_once = 0;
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
    EXPECT_EQ(for_three[1].reason, 0x40004u);

    Common::Error error;
    auto reader = CreateTapeArchiveReader(record_, Inserting(), error);
    ASSERT_TRUE(reader) << error.Code();
    EXPECT_EQ(ReadAll(*reader), stream);
}

TEST_F(TapeSet, LaterTapeKeepsTheBlockSize) {
    drive_.capacity = 20 * 16384;
    Insert(1);
    auto writer = CreateTapeArchiveWriter(record_, Ask([&](uint32_t volume, uint32_t reason) {
                                              if (reason != 0) return Common::Error(1, 0x4000f);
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
    for (const TapeRecord& r : FileTapeDrive::Load(Tape(2))) EXPECT_EQ(r.bytes.size(), 16384u);
}

}  // namespace
}  // namespace backupmedia
