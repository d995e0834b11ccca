// The bitmap file of the boot-time driver: its bytes checked directly for
// sizes at the word and piece boundaries, short writes as errors, and the
// reader that refuses a file cut short (a crash while it was written) so
// that a resumed copy-on-read disk never starts from a smaller state.
#include "recovery/flitback/bitmap_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "file/posix_dir.h"
#include "recovery/flitback/disk_biw.h"
#include "recovery/flitback/errors_flitback.h"
#include "testkit/mem_disk.h"
#include "testkit/temp_dir.h"

namespace {

using Flitback::BitmapFile;

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t Le32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

// A writable stream that takes only `room` bytes and then reports short
// writes without an error of its own, as a full volume may.
class ShortStream : public ro_file {
public:
    explicit ShortStream(size_t room) : room_(room) {}
    void Write(const void* buffer, uint32_t size, uint32_t& count) override {
        count = uint32_t(std::min<size_t>(size, room_ - std::min(room_, pos_)));
        if (bytes_.size() < pos_ + count) bytes_.resize(pos_ + count);
        std::memcpy(bytes_.data() + pos_, buffer, count);
        pos_ += count;
    }
    void SetSize(int64_t size) override { bytes_.resize(size_t(size)); }
    int64_t SeekSet(int64_t p) override { return int64_t(pos_ = size_t(p)); }
    int64_t SeekCurrent(int64_t d) override { return int64_t(pos_ += size_t(d)); }
    int64_t SeekEnd(int64_t d) override { return int64_t(pos_ = bytes_.size() + size_t(d)); }
    std::vector<uint8_t> bytes_;

private:
    size_t room_;
    size_t pos_ = 0;
};

class BitmapFileTest : public ::testing::Test {
protected:
    TestSupport::TempDir tmp_;
    posix_dir dir_{tmp_.Path()};
};

// Sizes: one bit, one past a word, and a bitmap of more than one piece.
TEST_F(BitmapFileTest, WritesCountAndWordsExactly) {
    const uint64_t big = uint64_t(BitmapFile::kPieceBytes) * 8 * 2 + 37;
    struct Case {
        uint64_t n;
        std::vector<uint64_t> set;
        size_t length;
    } cases[] = {
        {1, {0}, 8},
        {1, {}, 8},
        {33, {0, 32}, 12},
        {big,
         {0, 7, 8, big / 2, BitmapFile::kPieceBytes * 8 - 1, BitmapFile::kPieceBytes * 8, big - 1},
         size_t(4 + Bitmap::StorageFor(big))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        Bitmap bits(c.n);
        for (uint64_t i : c.set) bits.Assign(i, true);
        ASSERT_FALSE(BitmapFile(&dir_, u"bitmap.qnv").Write(bits));
        std::string b = FileBytes(tmp_.File("bitmap.qnv"));
        ASSERT_EQ(b.size(), c.length);
        EXPECT_EQ(Le32(b, 0), c.n);
        for (uint64_t i = 0; i < (b.size() - 4) * 8; ++i) {
            bool expect = std::find(c.set.begin(), c.set.end(), i) != c.set.end();
            ASSERT_EQ(((uint8_t(b[4 + i / 8]) >> (i % 8)) & 1) != 0, expect) << "bit " << i;
        }
        std::remove(tmp_.File("bitmap.qnv").c_str());
    }
}

// Bit 32 of N = 33 is bit 0 of the byte at offset 8.
TEST_F(BitmapFileTest, BitThirtyTwoIsTheSecondWord) {
    Bitmap bits(33);
    bits.Assign(32, true);
    ASSERT_FALSE(BitmapFile(&dir_, u"b").Write(bits));
    std::string b = FileBytes(tmp_.File("b"));
    ASSERT_EQ(b.size(), 12u);
    EXPECT_EQ(Le32(b, 4), 0u);
    EXPECT_EQ(uint8_t(b[8]), 1u);
}

// A shorter bitmap over a longer file leaves the old tail, which the
// driver does not read; the reader takes the new count.
TEST_F(BitmapFileTest, ShorterBitmapLeavesTheTail) {
    Bitmap longer(100), shorter(33);
    longer.SetRange(0, 100, true);
    shorter.Assign(1, true);
    ASSERT_FALSE(BitmapFile(&dir_, u"b").Write(longer));
    ASSERT_FALSE(BitmapFile(&dir_, u"b").Write(shorter));
    std::string b = FileBytes(tmp_.File("b"));
    ASSERT_EQ(b.size(), 20u);
    EXPECT_EQ(Le32(b, 0), 33u);
    EXPECT_EQ(Le32(b, 4), 2u);
    EXPECT_EQ(Le32(b, 12), 0xffffffffu);
    std::unique_ptr<ri_file> f(dir_.OpenFile(u"b", false));
    Bitmap back;
    ASSERT_FALSE(BitmapFile::Read(f.get(), 33, back));
    EXPECT_EQ(back.CountSet(0), 1u);
    EXPECT_TRUE(back.Test(1));
}

// A stream that takes fewer bytes than asked is a failed write, at the
// count and inside a later piece alike.
TEST_F(BitmapFileTest, ShortWriteIsAnError) {
    Bitmap bits(uint64_t(BitmapFile::kPieceBytes) * 8 * 2);
    for (size_t room : {size_t(2), size_t(4 + BitmapFile::kPieceBytes + 10)}) {
        SCOPED_TRACE(room);
        ShortStream s(room);
        Common::Error e = BitmapFile(&dir_, u"b", &s).Write(bits);
        EXPECT_TRUE(e.Failed());
    }
}

TEST_F(BitmapFileTest, NoDirectoryIsRefused) {
    Bitmap bits(8);
    EXPECT_EQ(BitmapFile(nullptr, u"b").Write(bits).Code(), 0x40007u);
}

// A file cut short at any length, with another count, or with spare bits
// set is refused; the whole file reads back the bitmap.
TEST_F(BitmapFileTest, ReaderRefusesDamagedFiles) {
    const uint64_t n = 1000;
    Bitmap bits(n);
    for (uint64_t i = 0; i < n; i += 7) bits.Assign(i, true);
    ASSERT_FALSE(BitmapFile(&dir_, u"b").Write(bits));
    const std::string whole = FileBytes(tmp_.File("b"));
    auto read = [&](const std::string& bytes, uint64_t expected, Bitmap& out) {
        tmp_.Write("c", bytes);
        std::unique_ptr<ri_file> f(dir_.OpenFile(u"c", false));
        return BitmapFile::Read(f.get(), expected, out);
    };
    Bitmap back;
    ASSERT_FALSE(read(whole, n, back));
    EXPECT_EQ(back.CountSet(0), bits.CountSet(0));
    for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(back.Test(i), bits.Test(i)) << i;

    for (size_t cut : {size_t(0), size_t(3), size_t(4), size_t(5), whole.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(read(whole.substr(0, cut), n, back).Code(), Flitback::Err::BadBitmapFile);
    }
    EXPECT_EQ(read(whole, n + 1, back).Code(), Flitback::Err::BadBitmapFile);
    std::string spare = whole;
    spare.back() = char(0x80);  // bit 1023 of 1000
    EXPECT_EQ(read(spare, n, back).Code(), Flitback::Err::BadBitmapFile);
}

// A copy-on-read disk resumed from its bitmap file: blocks written after
// their restore read back the written bytes; a file cut short by a crash
// is refused rather than taken as a smaller state, under which those
// blocks would be served from the image again.
TEST_F(BitmapFileTest, ResumedDiskNeverReturnsStaleBytes) {
    const uint32_t ss = 512;
    TestSupport::MemDisk source(64), target(64);
    for (uint64_t s = 0; s < 64; ++s) std::memset(source.Bytes(s), int(s), ss);
    std::vector<uint8_t> data(16 * ss, 0xee);
    {
        Flitback::disk_biw d(&source, &target, 8, 0);
        ASSERT_FALSE(d.Write(40, data.data(), 16));
        ASSERT_FALSE(BitmapFile(&dir_, u"b").Write(d.Restored()));
    }
    const std::string whole = FileBytes(tmp_.File("b"));
    for (size_t cut : {whole.size(), whole.size() - 1, size_t(4)}) {
        SCOPED_TRACE(cut);
        tmp_.Write("c", whole.substr(0, cut));
        std::unique_ptr<ri_file> f(dir_.OpenFile(u"c", false));
        auto state = std::make_unique<Bitmap>();
        Common::Error e = BitmapFile::Read(f.get(), 64 / 8 + 1, *state);
        if (cut != whole.size()) {
            EXPECT_EQ(e.Code(), Flitback::Err::BadBitmapFile);
            continue;
        }
        ASSERT_FALSE(e);
        Flitback::disk_biw d(&source, &target, 8, 0, 0, std::move(state));
        std::vector<uint8_t> got(16 * ss);
        ASSERT_FALSE(d.Read(40, got.data(), 16));
        EXPECT_EQ(got, data);
    }
}

}  // namespace
