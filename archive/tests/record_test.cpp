#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "archive/record_reader.h"
#include "archive/record_writer.h"
#include "archive/tests/archive_test_util.h"
#include "processor/byte_order.h"
#include "processor/errors_runtime.h"
#include "processor/platform.h"
#include "testkit/random_bytes.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace Archive;
using ArchiveTest::StringInput;
using ArchiveTest::StringOutput;
namespace Err = Processor::Err;

namespace {

struct Payload {
    uint8_t kind;
    std::string bytes;
};

std::string Text(size_t n) {
    std::string s;
    while (s.size() < n) s += "the quick brown fox " + std::to_string(s.size() % 977) + "\n";
    s.resize(n);
    return s;
}

// Writes the records through the pool-backed output as the archive does,
// in pieces of piece bytes.
Common::Error WriteRecords(StringOutput& out, const std::vector<Payload>& records, int level,
                           size_t piece = 40000) {
    BufferUsurerImpl pool;
    UsurerFileWriter file(&out, &pool);
    WriterImpl writer(&file, &pool, level);
    for (const auto& r : records) {
        std::unique_ptr<FileWriter> rec;
        Common::Error e = writer.OpenRecord(rec, r.kind);
        if (e) return e;
        for (size_t at = 0; at < r.bytes.size(); at += piece) {
            size_t n = std::min(piece, r.bytes.size() - at);
            auto block = rec->GetBuffer(int64_t(n));
            if (!block) return rec->TakeError();
            memcpy(block->data + block->offset, r.bytes.data() + at, n);
            block->count = uint32_t(n);
            rec->PutBuffer(std::move(block));
        }
        e = rec->Finish();
        if (e) return e;
    }
    return Common::Error();
}

// Reads every record; answers the error that stopped the walk (none at a
// clean end).
uint32_t ReadRecords(const std::string& archive, std::vector<Payload>& got,
                     uint32_t piece = UINT32_MAX) {
    StringInput in(archive, piece);
    CachedFile cache(&in);
    ReaderImpl2 reader(&cache, 0, 0);
    uint8_t kind = 0;
    while (FileReader2* rec = reader.OpenNextRecord(kind)) {
        Payload p{kind, {}};
        char buf[3000];
        uint32_t n = 0;
        do {
            rec->Read(buf, sizeof buf, n);
            p.bytes.append(buf, n);
        } while (n && rec->Succeeded());
        if (rec->Failed()) return rec->ErrorCode();
        got.push_back(std::move(p));
    }
    return reader.ErrorCode();
}

std::vector<Payload> Sample() {
    return {{102, "name"},
            {4, ""},
            {4, Text(200000)},
            {2, TestSupport::RandomBytes(150000, 3)},
            {104, "x"}};
}

}  // namespace

TEST(RecordFraming, RoundTripAtEveryLevel) {
    for (int level : {0, 1, 6, 9}) {
        SCOPED_TRACE(level);
        StringOutput out;
        ASSERT_FALSE(WriteRecords(out, Sample(), level));
        std::vector<Payload> got;
        EXPECT_EQ(ReadRecords(out.bytes, got), 0u);
        // Short reads of the archive file must not change the result.
        std::vector<Payload> got_pieces;
        EXPECT_EQ(ReadRecords(out.bytes, got_pieces, 777), 0u);
        auto want = Sample();
        ASSERT_EQ(got.size(), want.size());
        ASSERT_EQ(got_pieces.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].kind, want[i].kind);
            EXPECT_EQ(got[i].bytes, want[i].bytes);
            EXPECT_EQ(got_pieces[i].bytes, want[i].bytes);
        }
    }
}

TEST(RecordFraming, EmptyRecordIsKindEmptyStreamAndZeroCrc) {
    StringOutput out;
    ASSERT_FALSE(WriteRecords(out, {{42, ""}}, 6));
    // zlib's own raw deflate of no input at the same level.
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    uint8_t buf[64];
    z.next_out = buf;
    z.avail_out = sizeof buf;
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    std::string want =
        "\x2a" + std::string(reinterpret_cast<char*>(buf), 64 - z.avail_out) + std::string(4, '\0');
    deflateEnd(&z);
    EXPECT_EQ(out.bytes, want);
}

TEST(RecordFraming, ZeroLengthWriteAndSecondFinishChangeNothing) {
    StringOutput a, b;
    ASSERT_FALSE(WriteRecords(a, {{4, "abc"}}, 6));
    {
        BufferUsurerImpl pool;
        UsurerFileWriter file(&b, &pool);
        WriterImpl writer(&file, &pool, 6);
        std::unique_ptr<FileWriter> rec;
        ASSERT_FALSE(writer.OpenRecord(rec, 4));
        auto empty = rec->GetBuffer(10);
        empty->count = 0;
        rec->PutBuffer(std::move(empty));
        auto block = rec->GetBuffer(3);
        memcpy(block->data, "abc", 3);
        rec->PutBuffer(std::move(block));
        EXPECT_FALSE(rec->Finish());
        EXPECT_FALSE(rec->Finish());
    }
    EXPECT_EQ(a.bytes, b.bytes);
}

TEST(RecordFraming, DamageGivesClearErrors) {
    StringOutput out;
    ASSERT_FALSE(WriteRecords(out, {{4, Text(5000)}, {4, TestSupport::RandomBytes(3000, 9)}}, 6));
    const std::string& good = out.bytes;
    StringOutput first;
    ASSERT_FALSE(WriteRecords(first, {{4, Text(5000)}}, 6));
    // Cut at every offset: the walk stops with "end of data" or "damaged"
    // and never delivers a record that was not whole; only the cut between
    // the records ends cleanly.
    for (size_t cut = 1; cut < good.size(); ++cut) {
        std::vector<Payload> got;
        uint32_t e = ReadRecords(good.substr(0, cut), got);
        if (cut == first.bytes.size()) {
            EXPECT_EQ(e, 0u);
            EXPECT_EQ(got.size(), 1u);
            continue;
        }
        if (e == 0) {
            ADD_FAILURE() << "cut at " << cut << " read cleanly";
            break;
        }
        EXPECT_TRUE(e == Err::EndOfFile || e == Err::Corrupted) << std::hex << e;
        EXPECT_LE(got.size(), 1u);
    }
    // The first record's CRC and a byte of the second payload.
    for (size_t at : {first.bytes.size() - 2, first.bytes.size() + 20}) {
        std::string bad = good;
        bad[at] = char(bad[at] ^ 0x40);
        std::vector<Payload> got;
        EXPECT_EQ(ReadRecords(bad, got), Err::Corrupted) << at;
    }
    // Random flips anywhere give an error (or, rarely, a kind byte change),
    // never a crash or a hang.
    std::mt19937 gen(5);
    for (int i = 0; i < 300; ++i) {
        std::string bad = good;
        size_t at = gen() % bad.size();
        bad[at] = char(bad[at] ^ (1 + gen() % 255));
        std::vector<Payload> got;
        uint32_t e = ReadRecords(bad, got);
        if (e == 0) {
            // Only a kind byte can change without notice.
            ASSERT_EQ(got.size(), 2u);
            EXPECT_TRUE(at == 0 || got[1].kind != 4);
        }
    }
}

TEST(RecordFraming, BoundedRangeAndClosingUnreadRecords) {
    StringOutput out;
    ASSERT_FALSE(WriteRecords(out, Sample(), 6));
    StringInput in(out.bytes);
    CachedFile cache(&in);
    // Open records without reading them: closing checks and skips them.
    ReaderImpl2 reader(&cache, 0, 0);
    uint8_t kind = 0;
    std::vector<uint8_t> kinds;
    while (reader.OpenNextRecord(kind)) kinds.push_back(kind);
    EXPECT_EQ(reader.ErrorCode(), 0u);
    EXPECT_EQ(kinds, (std::vector<uint8_t>{102, 4, 4, 2, 104}));
    EXPECT_EQ(reader.Position(), out.bytes.size());

    // A range that ends inside the third record.
    StringInput in2(out.bytes);
    CachedFile cache2(&in2);
    ReaderImpl2 cut(&cache2, 0, out.bytes.size() / 2);
    kinds.clear();
    while (cut.OpenNextRecord(kind)) kinds.push_back(kind);
    EXPECT_EQ(cut.ErrorCode(), Err::EndOfFile);
}

TEST(RecordFraming, OutputFailureReachesOpenRecordAndFinish) {
    for (uint64_t fail_after : {0ull, 1ull, 100ull, 70000ull}) {
        SCOPED_TRACE(fail_after);
        StringOutput out(fail_after);
        Common::Error e = WriteRecords(out, Sample(), 6);
        EXPECT_EQ(e.Code(), Err::DiskFull);
        EXPECT_LE(out.bytes.size(), fail_after);
    }
}

namespace {

// An output stream with small blocks that keeps every block written.
class SmallBlockOutput final : public FileWriter {
public:
    explicit SmallBlockOutput(int64_t block) : block_(block) {}
    std::unique_ptr<raw_data> GetBuffer(int64_t size) override {
        return file_backup_stream::GetBuffer(size == -1 ? block_ : size);
    }
    void PutBuffer(std::unique_ptr<raw_data> b) override {
        blocks.emplace_back(reinterpret_cast<char*>(b->data + b->offset), b->count);
    }
    Common::Error Finish() override {
        ++finishes;
        return Common::Error();
    }
    uint64_t Tell() override { return 0; }
    std::vector<std::string> blocks;
    int finishes = 0;

private:
    int64_t block_;
};

std::string RawDeflate(const std::string& in, int level) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, in.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

// Deflate output goes out block by block in production order: never an
// empty block, also where the stream ends exactly at a block's end, then
// the CRC in a block of its own; stored blocks at level 0 frame the same.
TEST(RecordFraming, OutputBlocksInOrderNeverEmpty) {
    const int64_t kBlock = 16;
    for (int level : {0, 6}) {
        int exact_ends = 0;
        for (size_t size = 0; size < 160; ++size) {
            SCOPED_TRACE(testing::Message() << "level " << level << " size " << size);
            const std::string input = TestSupport::RandomBytes(size, uint32_t(size));
            SmallBlockOutput out(kBlock);
            WriterImpl writer(&out, nullptr, level);
            std::unique_ptr<FileWriter> rec;
            ASSERT_FALSE(writer.OpenRecord(rec, 7));
            if (size) rec->PutBuffer(file_backup_stream::Wrap(input.data(), uint32_t(size)));
            ASSERT_FALSE(rec->Finish());
            ASSERT_FALSE(rec->Finish());
            rec.reset();
            EXPECT_EQ(out.finishes, 1);
            ASSERT_GE(out.blocks.size(), 3u);
            EXPECT_EQ(out.blocks.front(), "\x07");
            std::string crc(4, '\0');
            Processor::Bytes::PutLe32(
                reinterpret_cast<uint8_t*>(crc.data()),
                uint32_t(crc32(0, reinterpret_cast<const Bytef*>(input.data()), uInt(size))));
            EXPECT_EQ(out.blocks.back(), crc);
            std::string stream;
            for (size_t i = 1; i + 1 < out.blocks.size(); ++i) {
                EXPECT_FALSE(out.blocks[i].empty()) << "block " << i;
                EXPECT_LE(out.blocks[i].size(), size_t(kBlock));
                stream += out.blocks[i];
            }
            EXPECT_EQ(stream, RawDeflate(input, level));
            if (stream.size() % kBlock == 0) ++exact_ends;
        }
        EXPECT_GT(exact_ends, 0) << "no stream ended at a block's end";
    }
}

// A level zlib refuses: the kind byte is out, writes are skipped with their
// blocks back in the pool, and Finish answers 0x4000a.
TEST(RecordFraming, DeflateThatCannotStartFailsTheRecord) {
    StringOutput out;
    BufferUsurerImpl pool;
    UsurerFileWriter file(&out, &pool);
    WriterImpl writer(&file, &pool, 42);
    std::unique_ptr<FileWriter> rec;
    ASSERT_FALSE(writer.OpenRecord(rec, 4));
    auto block = rec->GetBuffer(5000);
    ASSERT_TRUE(block);
    const uint8_t* lent = block->data;
    memset(block->data, 'a', 5000);
    block->count = 5000;
    rec->PutBuffer(std::move(block));
    EXPECT_EQ(rec->Finish().Code(), Err::CreateError);
    EXPECT_EQ(rec->Finish().Code(), Err::CreateError);
    rec.reset();
    EXPECT_EQ(out.bytes, "\x04");
    // The block written went back to the pool and is lent again.
    auto again = pool.Acquire(nullptr, 5000, nullptr);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->data, lent);
}

class RecordFormatPython : public ::testing::Test {
protected:
    void SetUp() override { TestSupport::RequireTool("python3"); }
    Platform::RunResult Tool(const std::string& verb, const std::string& path) {
        return Platform::Run(
            {"python3", std::string(TEST_SOURCE_DIR) + "/record_tool.py", verb, path});
    }
    TestSupport::TempDir dir;
};

TEST_F(RecordFormatPython, ZlibDecodesWhatWeWrite) {
    for (int level : {0, 6}) {
        StringOutput out;
        auto records = Sample();
        ASSERT_FALSE(WriteRecords(out, records, level));
        auto r = Tool("decode", dir.Write("a.arc", out.bytes));
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::ostringstream want;
        for (const auto& p : records) {
            char crc[9];
            snprintf(crc, sizeof crc, "%08x",
                     uint32_t(crc32(0, reinterpret_cast<const Bytef*>(p.bytes.data()),
                                    uInt(p.bytes.size()))));
            want << int(p.kind) << " " << p.bytes.size() << " " << crc << "\n";
        }
        EXPECT_EQ(r.out, want.str());
    }
}

TEST_F(RecordFormatPython, WeReadWhatZlibWrites) {
    std::string path = dir.File("b.arc");
    auto r = Tool("encode", path);
    ASSERT_TRUE(r.started);
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream f(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<Payload> got;
    EXPECT_EQ(ReadRecords(bytes, got), 0u);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].kind, 7);
    EXPECT_EQ(got[0].bytes, "");
    EXPECT_EQ(got[1].bytes.size(), 14u * 5000);
    EXPECT_EQ(got[2].bytes.size(), 600000u);
    EXPECT_EQ(got[2].bytes, got[3].bytes);
    EXPECT_EQ(uint8_t(got[2].bytes[1000]), uint8_t((1000 * 7919 + (1000 >> 9)) & 0xFF));
}

namespace {

// An archive on volumes of a fixed size, as the multi-volume reader
// presents it: it names the volume that holds its position when asked with
// "GVBN" and refuses a read that crosses the end of a volume.
class VolumeInput final : public ri_file {
public:
    enum class Answer { Volumes, NotSupported, Fails };
    VolumeInput(std::string data, uint64_t volume, Answer answer)
        : data_(std::move(data)), volume_(volume), answer_(answer) {}
    void Read(void* buffer, uint32_t size, uint32_t& count) override {
        count = 0;
        if (Failed() || at_ >= data_.size()) return;
        if (answer_ == Answer::Volumes && at_ / volume_ != (at_ + size - 1) / volume_ &&
            at_ + size <= data_.size()) {
            RecordError(COMMON_HERE, Err::ReadError);
            return;
        }
        count = uint32_t(std::min<uint64_t>(size, data_.size() - at_));
        std::memcpy(buffer, data_.data() + at_, count);
        at_ += count;
    }
    int64_t SeekSet(int64_t position) override { return at_ = uint64_t(position), position; }
    int64_t SeekCurrent(int64_t delta) override { return SeekSet(int64_t(at_) + delta); }
    int64_t SeekEnd(int64_t delta) override { return SeekSet(int64_t(data_.size()) + delta); }
    void Control(control_message* message) override {
        if (!message || message->tag != ControlTag::VolumeRange) return ri_file::Control(message);
        ++asked;
        if (answer_ == Answer::NotSupported) return RecordError(COMMON_HERE, Err::NotSupported);
        if (answer_ == Answer::Fails) return RecordError(COMMON_HERE, Err::ReadError);
        auto* range = static_cast<VolumeRangeMessage*>(message);
        range->start = at_ / volume_ * volume_;
        range->length = std::min<uint64_t>(volume_, data_.size() - range->start);
    }
    int asked = 0;

private:
    std::string data_;
    uint64_t volume_;
    Answer answer_;
    uint64_t at_ = 0;
};

}  // namespace

// The cache never reads across the end of the volume that holds an offset;
// a file that does not know volumes is read as one, and any other failure
// of the question is the reader's error.
TEST(RecordFraming, CacheKeepsEachReadInsideItsVolume) {
    StringOutput out;
    ASSERT_FALSE(WriteRecords(out, Sample(), 6));
    const std::vector<Payload> want = Sample();
    struct Case {
        VolumeInput::Answer answer;
        uint32_t error;
    } cases[] = {
        {VolumeInput::Answer::Volumes, 0},
        {VolumeInput::Answer::NotSupported, 0},
        {VolumeInput::Answer::Fails, Err::ReadError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.answer));
        // Volumes that are no multiple of the cache's block.
        VolumeInput in(out.bytes, 50000, c.answer);
        CachedFile cache(&in);
        ReaderImpl2 reader(&cache, 0, 0);
        uint8_t kind = 0;
        std::vector<Payload> got;
        uint32_t error = 0;
        while (FileReader2* rec = reader.OpenNextRecord(kind)) {
            Payload p{kind, {}};
            char buf[3000];
            uint32_t n = 0;
            do {
                rec->Read(buf, sizeof buf, n);
                p.bytes.append(buf, n);
            } while (n && rec->Succeeded());
            if (rec->Failed()) {
                error = rec->ErrorCode();
                break;
            }
            got.push_back(std::move(p));
        }
        if (!error) error = reader.ErrorCode();
        EXPECT_EQ(error, c.error) << std::hex << error;
        EXPECT_GE(in.asked, 1);
        if (c.error) continue;
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].kind, want[i].kind);
            EXPECT_TRUE(got[i].bytes == want[i].bytes) << i;
        }
        // Without volumes the whole file is one extent, asked about once.
        if (c.answer == VolumeInput::Answer::NotSupported) {
            EXPECT_EQ(in.asked, 1);
        }
    }
}
