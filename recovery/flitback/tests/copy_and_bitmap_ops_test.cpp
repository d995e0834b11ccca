// The file copy between directories, the scaling of bitmaps, the raw and
// counted bitmap file reads, multi-strings from a byte block and the
// volume list of the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file/memory_file.h"
#include "file/posix_dir.h"
#include "recovery/flitback/bitmap_file.h"
#include "recovery/flitback/bitmap_scale.h"
#include "recovery/flitback/errors_flitback.h"
#include "recovery/flitback/file_copy.h"
#include "recovery/flitback/multi_sz.h"
#include "recovery/flitback/numbered_text.h"
#include "recovery/flitback/tests/test_hive.h"
#include "recovery/flitback/volume_list.h"
#include "testkit/random_bytes.h"
#include "testkit/temp_dir.h"

namespace {

TEST(CopyFileBetweenDirectories, TargetEqualsSource) {
    struct Case {
        size_t source;
        size_t old_target;  // npos: no target yet
    } cases[] = {
        {0, std::string::npos},     {1000, std::string::npos}, {1024 * 1024, 5},
        {1024 * 1024 + 1, 3 << 20}, {3 * 1024 * 1024, 100},    {0, 4096},
        {17, 1024 * 1024 + 77},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        TestSupport::TempDir from, to;
        const std::string bytes = TestSupport::RandomBytes(c.source, seed++);
        from.Write("src.bin", bytes);
        if (c.old_target != std::string::npos)
            to.Write("dst.bin", TestSupport::RandomBytes(c.old_target, seed++));
        posix_dir a(from.Path()), b(to.Path());
        EXPECT_FALSE(Flitback::CopyFileBetweenDirectories(&a, u"src.bin", &b, u"dst.bin"))
            << c.source;
        EXPECT_TRUE(FlitbackTest::ReadFile(to.File("dst.bin")) == bytes)
            << c.source << " over " << c.old_target;
    }
}

TEST(CopyFileBetweenDirectories, FailuresAreResults) {
    TestSupport::TempDir from, to;
    posix_dir a(from.Path()), b(to.Path());
    EXPECT_EQ(Flitback::CopyFileBetweenDirectories(nullptr, u"x", &b, u"y").Code(), 0x40007u);
    EXPECT_EQ(Flitback::CopyFileBetweenDirectories(&a, u"x", nullptr, u"y").Code(), 0x40007u);
    EXPECT_TRUE(Flitback::CopyFileBetweenDirectories(&a, u"missing", &b, u"y").Failed());
    EXPECT_FALSE(std::filesystem::exists(to.File("y")));
    // A folder opens as a file but cannot be read: the copy must say so.
    std::filesystem::create_directory(from.File("folder"));
    to.Write("old", "old content");
    EXPECT_TRUE(Flitback::CopyFileBetweenDirectories(&a, u"folder", &b, u"old").Failed());
}

Bitmap BitsOf(uint64_t n, const std::vector<uint64_t>& set) {
    Bitmap b(n);
    for (uint64_t i : set) b.Assign(i, true);
    return b;
}

std::vector<uint64_t> SetBits(const Bitmap& b) {
    std::vector<uint64_t> out;
    for (uint64_t i = 0; i < b.Size(); ++i)
        if (b.Test(i)) out.push_back(i);
    return out;
}

TEST(ScaleBitmap, CoarsenSetsOnlyWholeGroups) {
    struct Case {
        uint64_t n, k;
        std::vector<uint64_t> set;
        uint64_t size;
        std::vector<uint64_t> want;
    } cases[] = {
        {8, 4, {0, 1, 2, 3}, 2, {0}},
        {8, 4, {0}, 2, {}},  // a group with unrestored blocks is not restored
        {8, 4, {1, 2, 3, 4, 5, 6, 7}, 2, {1}},
        {10, 4, {8, 9}, 2, {}},  // the incomplete last group has no bit
        {12, 3, {0, 1, 2, 6, 7, 8, 9, 10, 11}, 4, {0, 2, 3}},
        {5, 1, {1, 4}, 5, {1, 4}},
        {3, 4, {0, 1, 2}, 0, {}},
    };
    for (const Case& c : cases) {
        Bitmap out;
        ASSERT_FALSE(Flitback::CoarsenBitmap(BitsOf(c.n, c.set), c.k, out)) << c.n << "/" << c.k;
        EXPECT_EQ(out.Size(), c.size);
        EXPECT_EQ(SetBits(out), c.want) << c.n << "/" << c.k;
    }
}

TEST(ScaleBitmap, RefineSpreadsEachBit) {
    Bitmap out;
    ASSERT_FALSE(Flitback::RefineBitmap(BitsOf(3, {1}), 4, out));
    EXPECT_EQ(out.Size(), 12u);
    EXPECT_EQ(SetBits(out), (std::vector<uint64_t>{4, 5, 6, 7}));
    ASSERT_FALSE(Flitback::RefineBitmap(BitsOf(3, {0, 2}), 1, out));
    EXPECT_EQ(SetBits(out), (std::vector<uint64_t>{0, 2}));
}

TEST(ScaleBitmap, RefusedFactors) {
    struct Case {
        uint64_t n, k;
        bool coarsen;
    } cases[] = {
        {8, 0, true},
        {8, 0, false},
        {2, uint64_t(1) << 31, false},  // 2^32 bits: more than a bitmap file counts
        {3, uint64_t(1) << 63, false},  // the product would wrap in 64 bits
    };
    for (const Case& c : cases) {
        Bitmap out(5);
        Common::Error e = c.coarsen ? Flitback::CoarsenBitmap(Bitmap(c.n), c.k, out)
                                    : Flitback::RefineBitmap(Bitmap(c.n), c.k, out);
        EXPECT_EQ(e.Code(), Flitback::Err::BadScaleFactor) << c.n << "*" << c.k;
        EXPECT_EQ(out.Size(), 0u);
    }
}

TEST(BitmapFileRead, ReadsWhatWriteWrote) {
    TestSupport::TempDir tmp;
    posix_dir dir(tmp.Path());
    for (uint64_t n : {uint64_t(0), uint64_t(1), uint64_t(31), uint64_t(32), uint64_t(1000000)}) {
        Bitmap bits(n);
        for (uint64_t i = 0; i < n; i += 3) bits.Assign(i, true);
        Flitback::BitmapFile file(&dir, u"bitmap.qnv");
        ASSERT_FALSE(file.Write(bits));
        Bitmap back(7);
        ASSERT_FALSE(file.Read(back)) << n;
        EXPECT_EQ(back.Size(), n);
        EXPECT_EQ(back.CountSet(0), bits.CountSet(0));
        EXPECT_EQ(back.FindClear(0, 0, n), bits.FindClear(0, 0, n));
        EXPECT_TRUE(std::equal(back.Data(), back.Data() + back.StorageBytes(), bits.Data()));
    }
}

TEST(BitmapFileRead, ShortFilesGiveNoBitmap) {
    struct Case {
        std::string bytes;
        uint32_t error;
    } cases[] = {
        {"", 0x40002},
        {std::string("\x05\x00", 2), 0x40002},
        // 64 bits announced, one word there.
        {std::string("\x40\x00\x00\x00\xff\xff\xff\xff", 8), 0x40002},
        // A count near 2^32 with nothing behind it: no 512 MiB taken.
        {std::string("\xff\xff\xff\xff\x01\x00\x00\x00", 8), 0x40002},
        {std::string("\x03\x00\x00\x00\xff\xff\xff\xff", 8), 0},
    };
    for (const Case& c : cases) {
        TestSupport::TempDir tmp;
        tmp.Write("bitmap.qnv", c.bytes);
        posix_dir dir(tmp.Path());
        Bitmap out(9);
        Flitback::BitmapFile file(&dir, u"bitmap.qnv");
        EXPECT_EQ(file.Read(out).Code(), c.error) << c.bytes.size();
        if (c.error) {
            EXPECT_EQ(out.Size(), 0u);
        }
    }
    // The spare bits of the last word are no blocks.
    TestSupport::TempDir tmp;
    tmp.Write("bitmap.qnv", std::string("\x03\x00\x00\x00\xff\xff\xff\xff", 8));
    posix_dir dir(tmp.Path());
    Bitmap out;
    ASSERT_FALSE(Flitback::BitmapFile(&dir, u"bitmap.qnv").Read(out));
    EXPECT_EQ(out.CountSet(0), 3u);
    EXPECT_EQ(out.Data()[0], 0x07);
    EXPECT_EQ(Flitback::BitmapFile(nullptr, u"x").Read(out).Code(), 0x40007u);
    EXPECT_EQ(Flitback::BitmapFile(&dir, u"missing").Read(out).Code() != 0, true);
}

// A readable stream given to the bitmap file is read from where it stands
// (the file by name is not opened); its size past that point bounds the
// count as the file's size does.
TEST(BitmapFileRead, FromTheReadableStreamAtItsPosition) {
    Bitmap bits(40);
    for (uint64_t i : {0u, 7u, 33u, 39u}) bits.Assign(i, true);
    TestSupport::TempDir tmp;
    posix_dir dir(tmp.Path());
    ASSERT_FALSE(Flitback::BitmapFile(&dir, u"bitmap.qnv").Write(bits));
    const std::string written = FlitbackTest::ReadFile(tmp.File("bitmap.qnv"));
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t error;
    } cases[] = {
        {"behind a header of its own", "HEAD" + written, 0},
        {"words cut short", "HEAD" + written.substr(0, written.size() - 1), 0x40002},
    };
    for (const Case& c : cases) {
        std::unique_ptr<rio_file> stream(create_memory_file());
        uint32_t put = 0;
        stream->Write(c.bytes.data(), uint32_t(c.bytes.size()), put);
        stream->SeekSet(4);
        // No file of that name: only the stream can give the bitmap.
        Flitback::BitmapFile file(&dir, u"missing.qnv", nullptr, 0, stream.get());
        Bitmap out;
        EXPECT_EQ(file.Read(out).Code(), c.error) << c.what;
        if (c.error) {
            EXPECT_EQ(out.Size(), 0u) << c.what;
            continue;
        }
        EXPECT_EQ(out.Size(), 40u) << c.what;
        EXPECT_TRUE(std::equal(out.Data(), out.Data() + out.StorageBytes(), bits.Data())) << c.what;
    }
}

TEST(NumberedText, SetFromNarrowText) {
    Flitback::NumberedText pair;
    EXPECT_EQ(pair.number, 0u);
    EXPECT_TRUE(pair.text.isEmpty());
    Flitback::SetNumberedText(pair, 0xFFFFFFFFu, "Volume0");
    EXPECT_EQ(pair.number, 0xFFFFFFFFu);
    EXPECT_EQ(pair.text, Processor::String(u"Volume0"));
    Flitback::SetNumberedText(pair, 3, nullptr);
    EXPECT_EQ(pair.number, 3u);
    EXPECT_TRUE(pair.text.isEmpty());
}

TEST(BitmapFileWriteRaw, BlockAtStartWithoutShortening) {
    TestSupport::TempDir tmp;
    tmp.Write("bitmap.qnv", "0123456789");
    posix_dir dir(tmp.Path());
    Flitback::BitmapFile file(&dir, u"bitmap.qnv");
    ASSERT_FALSE(file.WriteRaw("abc", 3));
    EXPECT_EQ(FlitbackTest::ReadFile(tmp.File("bitmap.qnv")), "abc3456789");
    Flitback::BitmapFile fresh(&dir, u"new.qnv");
    ASSERT_FALSE(fresh.WriteRaw("xyz", 3));
    EXPECT_EQ(FlitbackTest::ReadFile(tmp.File("new.qnv")), "xyz");
    EXPECT_EQ(Flitback::BitmapFile(nullptr, u"x").WriteRaw("a", 1).Code(), 0x40007u);
}

TEST(MultiSzFromBlock, PrivateTerminatedCopy) {
    const std::string units = FlitbackTest::Utf16("volsnap") + std::string(2, '\0') +
                              FlitbackTest::Utf16("x");  // the last one lacks its end
    std::vector<uint8_t> block(units.begin(), units.end());
    Flitback::MultiSz list(block.data(), uint32_t(block.size()));
    block.assign(block.size(), 0xAA);  // the list keeps its own bytes
    EXPECT_EQ(list.Length(), units.size());
    EXPECT_EQ(list.Data()[units.size()], 0);
    EXPECT_EQ(list.Data()[units.size() + 1], 0);
    EXPECT_EQ(list.Strings(), (std::vector<Processor::String>{"volsnap", "x"}));
    Flitback::MultiSz copy = list;
    list = Flitback::MultiSz();
    EXPECT_EQ(copy.Get(0), Processor::String("volsnap"));
    EXPECT_TRUE(Flitback::MultiSz(block.data(), 0).Empty());
}

TEST(ParseVolumes, TokensBetweenCommas) {
    struct Case {
        std::string text;
        bool ok;
        std::vector<int32_t> want;
    } cases[] = {
        {"1,3", true, {1, 3}},
        {"", true, {}},
        {",5,,7,", true, {5, 7}},
        {"2", true, {2}},
        {"x,4", true, {0, 4}},
        {" 6,7 ", true, {6, 7}},
        {"1,", true, {1}},
        {"1, ", true, {1, 0}},
        {"2147483647", true, {2147483647}},
        {"1,2147483648", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> out = {9};
        EXPECT_EQ(Flitback::ParseVolumes(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.want) << c.text;
    }
}

}  // namespace
