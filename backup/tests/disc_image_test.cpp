// The disc image tree and builder: names and paths in the tree, sessions
// judged by isoinfo and xorriso, previous sessions read back, and hostile
// previous sessions patched into a recorded disc file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "backup/disc/disc_image.h"
#include "backup/fuzz/disc_session_fuzz.h"
#include "backup/tests/disc_fixture.h"
#include "file/memory_file.h"
#include "file/posix_file.h"
#include "processor/byte_order.h"
#include "testkit/random_bytes.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using namespace Disc;
using namespace DiscTest;
// The one code that each patched session in HostilePreviousSessionsAreRefused must give, so a
// refusal for some other reason, such as a tree that is not empty (0x4000a), does not count as a
// pass.
constexpr uint32_t kCorrupted = 0x4000d;

// An empty expected name means that the entry gets no ISO name and is listed in the Joliet tree
// alone. The rows pair up around the limits: one dot is allowed in a file name and none in a
// directory name, a directory with 6 ancestors keeps its name while one with 7 loses it, and a
// name of 31 characters without a dot is already too long.
TEST(DiscTree, IsoNamesFollowTheNameRules) {
    struct Case {
        std::u16string name;
        bool directory;
        uint32_t ancestors;
        std::string iso;
    } cases[] = {
        {u"readme", false, 1, "README.;1"},
        {u"readme", true, 1, "README"},
        {u"a.b.c", false, 1, ""},
        {u"data.bin", false, 1, "DATA.BIN;1"},
        {u"data.bin", true, 1, ""},
        {u"caf\u00e9", false, 1, ""},
        {u"deep", true, 7, ""},
        {u"deep", true, 6, "DEEP"},
        {u"0123456789012345678901234567890", false, 1, ""},
    };
    // The narrowing to char serves the failure message alone; the comparison uses the full UTF-16
    // name.
    for (const Case& c : cases)
        EXPECT_EQ(DeriveIsoName(c.name, c.directory, true, c.ancestors), c.iso)
            << std::string(c.name.begin(), c.name.end());
}

TEST(DiscTree, PathsAreCleanedAndCheckedAndLookedUpWithoutCase) {
    std::vector<std::u16string> parts;
    // The literal reads //a\\b. /c once unescaped. Both kinds of slash separate, empty parts
    // vanish, and the dot and space that end "b. " are trimmed, which leaves a, b and c.
    ASSERT_TRUE(SplitPath(u"//a\\\\b. /c", parts));
    EXPECT_EQ(parts, (std::vector<std::u16string>{u"a", u"b", u"c"}));
    // The limit for a single name lies between these two lines: 110 characters pass, 111 do not.
    EXPECT_FALSE(SplitPath(std::u16string(111, u'x'), parts));
    EXPECT_TRUE(SplitPath(std::u16string(110, u'x'), parts));
    EXPECT_FALSE(SplitPath(u"a/b?c", parts));
    // A path that is nothing but separators has no part left and is refused instead of naming the
    // root.
    EXPECT_FALSE(SplitPath(u"/", parts));

    // One builder serves all the steps below. An error stays set until TakeError clears it, so
    // each expected failure is taken before the next call; otherwise the next ErrorCode could
    // still be the old one.
    CDImageBuilderISO builder;
    builder.AddFile(Memory("one"), u"dir/File.txt");
    ASSERT_TRUE(builder.Succeeded());
    // This differs from dir/File.txt in case only, so it meets the entry added above. Replacing is
    // refused because that entry has not been recorded yet.
    builder.AddFile(Memory("two"), u"DIR/file.TXT");
    EXPECT_EQ(builder.ErrorCode(), 0x4000au);  // not a file of an earlier session
    builder.TakeError();
    // The lookup ignores case and finds the file, but a file added in this session cannot be
    // deleted: 0x40008, as opposed to 0x40011 for a path that does not exist.
    builder.DeleteFile(u"dir/file.txt");
    EXPECT_EQ(builder.ErrorCode(), 0x40008u);
    builder.TakeError();
    builder.DeleteFile(u"nothere/x");
    EXPECT_EQ(builder.ErrorCode(), 0x40011u);
    builder.TakeError();
    // The first size is larger than the second (10 > 5), which is refused. The failed call leaves
    // no entry behind, so the same name can be used again below.
    builder.CreateGrowingFile(u"vol", 10, 5);
    EXPECT_EQ(builder.ErrorCode(), 0x4000au);
    builder.TakeError();
    builder.CreateGrowingFile(u"vol", 0, 1000);
    // DeleteFile does not take away the growing file; RemoveGrowingFile does, and a second removal
    // finds nothing and gives 0x40011.
    builder.DeleteFile(u"vol");
    EXPECT_EQ(builder.ErrorCode(), 0x40008u);
    builder.TakeError();
    builder.RemoveGrowingFile();
    EXPECT_TRUE(builder.Succeeded());
    builder.RemoveGrowingFile();
    EXPECT_EQ(builder.ErrorCode(), 0x40011u);
}

// Files of an earlier session can be renamed (into new directories too);
// the UDF growing file only inside its directory; nothing else.
TEST(DiscTree, RenameRules) {
    struct Case {
        const char* what;
        bool udf;
        std::u16string from, to;
        uint32_t code;
        // Empty when the source never existed; the checks after the error code are then skipped.
        std::u16string now_at;  // where the entry is found afterwards
    };
    // Three outcomes occur: 0x40011 when the source path is not there, 0x40009 when the entry
    // exists but the move is not allowed, and 0 for success. For a refused move now_at is the old
    // path, for a successful one the new path.
    const Case cases[] = {
        {"missing source", false, u"a/none.txt", u"a/x.txt", 0x40011, u""},
        {"missing directory", false, u"z/one.txt", u"a/x.txt", 0x40011, u""},
        {"a directory", false, u"a", u"c", 0x40009, u"a"},
        {"a file added now", false, u"a/new.txt", u"a/x.txt", 0x40009, u"a/new.txt"},
        {"onto a file added now", false, u"a/one.txt", u"a/new.txt", 0x40009, u"a/one.txt"},
        {"invalid target", false, u"a/one.txt", u"a/b?c", 0x40009, u"a/one.txt"},
        {"target below a file", false, u"a/one.txt", u"a/two.txt/x", 0x40009, u"a/one.txt"},
        {"into new directories", false, u"a/one.txt", u"c/d/moved.txt", 0, u"c/d/moved.txt"},
        {"onto an earlier file", false, u"a/one.txt", u"a/two.txt", 0, u"a/two.txt"},
        {"only the case", false, u"a/one.txt", u"A/ONE.TXT", 0, u"a/one.txt"},
        {"growing file, ISO listed", false, u"a/vol", u"a/vol2", 0x40009, u"a/vol"},
        {"UDF growing file, other directory", true, u"a/vol", u"b/vol", 0x40009, u"a/vol"},
        {"UDF growing file, same directory", true, u"a/vol", u"a/vol2", 0, u"a/vol2"},
    };
    // Each case builds its tree anew, because a successful rename changes the tree that the next
    // case would start from.
    for (const Case& c : cases) {
        CDImageBuilderISO builder(c.udf);
        // The sizes 3000 and 10 differ on purpose: after a rename onto a/two.txt, the size check
        // below tells the moved file from the one it replaced. The empty b/keep.txt makes
        // directory b exist, so the move of the growing file to b/vol is not refused for a missing
        // directory.
        builder.AddFile(Memory(std::string(3000, '1')), u"a/one.txt");
        builder.AddFile(Memory(std::string(10, '2')), u"a/two.txt");
        builder.AddFile(Memory(""), u"b/keep.txt");
        // Recorded: the files become files of an earlier session.
        std::unique_ptr<rio_file> sink(create_memory_file());
        builder.BeginOutput(sink.get(), 0, 333000);
        ASSERT_TRUE(builder.Succeeded()) << c.what << std::hex << builder.ErrorCode();
        const CDImageFile* one = builder.Lookup(u"a/one.txt");
        ASSERT_NE(one, nullptr);
        ASSERT_EQ(one->GetKind(), Kind::Old);
        // The extent is copied out before the rename, since the entry behind "one" may be replaced
        // by a new one and is not touched afterwards.
        const uint64_t extent = one->extent;
        // Added after the recording, so a/new.txt and a/vol are the entries of the current
        // session, while one.txt, two.txt and keep.txt belong to the earlier one.
        builder.AddFile(Memory("new"), u"a/new.txt");
        builder.CreateGrowingFile(u"a/vol", 0, 1 << 20);
        ASSERT_TRUE(builder.Succeeded()) << c.what;
        // Null in the two missing-source cases. Those have an empty now_at and leave the loop
        // before "moving" or "kind" is used.
        const CDImageFile* moving = builder.Lookup(c.from);
        // A renamed file of an earlier session is a new entry.
        const Kind kind = moving ? moving->GetKind() : Kind::Old;

        builder.RenameFile(c.from, c.to);
        EXPECT_EQ(builder.ErrorCode(), c.code) << c.what;
        if (c.now_at.empty()) continue;
        const CDImageFile* found = builder.Lookup(c.now_at);
        ASSERT_NE(found, nullptr) << c.what;
        // A refused rename must leave the tree as it was: the very same object is still found at
        // the old path, not a copy of it.
        if (c.code != 0) {
            EXPECT_EQ(found, moving) << c.what;
            continue;
        }
        EXPECT_TRUE(builder.HasPendingChanges()) << c.what;
        // The stored name is the last part of the target with its case kept. For "c/d/moved.txt"
        // the last slash is at 3, so substr(4) gives "moved.txt"; for the case-only rename the
        // name becomes "ONE.TXT" although it is looked up as a/one.txt.
        EXPECT_EQ(found->name, c.to.substr(c.to.rfind(u'/') + 1)) << c.what;
        if (kind == Kind::SpecialUdf) {
            // The growing file keeps its object: the writer still feeds it.
            EXPECT_EQ(found, builder.GrowingFile()) << c.what;
            EXPECT_EQ(builder.Lookup(c.from), nullptr) << c.what;
            continue;
        }
        EXPECT_EQ(found->GetKind(), Kind::Old) << c.what;
        // The extent and size stay those of a/one.txt: the new entry points at the data already
        // recorded, and nothing is written again.
        EXPECT_EQ(found->extent, extent) << c.what;
        EXPECT_EQ(found->size, 3000u) << c.what;
        // With a case-only rename the old path still finds the entry, as lookup ignores case, so
        // the old path is expected to be gone only when the folded paths differ.
        if (FoldName(c.to) != FoldName(c.from)) {
            EXPECT_EQ(builder.Lookup(u"a/one.txt"), nullptr) << c.what;
        }
    }
}

// An earlier session is read only into an empty tree, and only from a disc.
TEST(DiscTree, PreviousSessionOnlyIntoAnEmptyTree) {
    // The disc is an empty memory file. That the first block still expects 0x4000a shows that the
    // filled tree is refused before the disc's content is judged.
    std::unique_ptr<rio_file> disc(create_memory_file());
    {
        CDImageBuilderISO builder;
        builder.AddFile(Memory("x"), u"x.txt");
        builder.LoadPreviousSession(disc.get(), 0, 1000);
        EXPECT_EQ(builder.ErrorCode(), 0x4000au);
    }
    {
        CDImageBuilderISO builder;
        builder.LoadPreviousSession(nullptr, 0, 1000);
        EXPECT_EQ(builder.ErrorCode(), 0x40001u);
    }
}

TEST(DiscTree, SessionThatDoesNotFitWritesNothing) {
    CDImageBuilderISO builder;
    // The 2000 sectors offered to BeginOutput hold 4,096,000 bytes, less than even the smaller
    // size given here, 10 MiB or 10,485,760 bytes. The session therefore cannot fit, and this has
    // to be found before the first byte goes out, as the empty sink shows.
    builder.CreateGrowingFile(u"vol", int64_t(10) << 20, uint64_t(1) << 40);
    std::unique_ptr<rio_file> sink(create_memory_file());
    builder.BeginOutput(sink.get(), 0, 2000);
    EXPECT_EQ(builder.ErrorCode(), 0x40004u);
    EXPECT_EQ(sink->GetSize(), 0);
}

// Base of the tests that let outside tools judge a recorded disc. Each test gets its own temporary
// directory, so the disc and source file names can repeat from test to test.
class DiscImageIntegration : public ::testing::Test {
protected:
    void SetUp() override { TestSupport::RequireTools({"isoinfo", "xorriso", "cmp"}); }

    // Returns standard output followed by standard error, so a search of the result finds a
    // message on either stream. A tool that fails marks the test as failed but the text still
    // comes back, and the later checks can show it.
    std::string Run(const std::vector<std::string>& argv) {
        auto r = TestSupport::RunTool(argv);
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
        return r.out + r.err;
    }
    // Extracts one file of the session at `start` and compares it.
    void ExpectExtracted(const std::string& disc, uint64_t start, const std::string& inside,
                         const std::string& original) {
        // The counter gives every extraction in a test its own target file, so a comparison cannot
        // be met by the result of an earlier one.
        std::string out = dir_.File("extract_" + std::to_string(++extracts_));
        // Loading by the sector of the session's start picks that session explicitly instead of
        // leaving the choice to xorriso, which matters once a disc holds two.
        Run({"xorriso", "-abort_on", "FATAL", "-indev", disc, "-load", "sbsector",
             std::to_string(start), "-osirrox", "on", "-extract", inside, out});
        // cmp is run directly and not through Run, so that a difference is reported with the path
        // inside the image.
        auto r = TestSupport::RunTool({"cmp", original, out});
        EXPECT_EQ(r.status, 0) << inside << ": " << r.out;
    }
    TestSupport::TempDir dir_;
    int extracts_ = 0;
};

TEST_F(DiscImageIntegration, EmptyTreeOnBlankCdIs608Sectors) {
    std::string disc = dir_.File("disc");
    CDImageBuilderISO builder;
    {
        // The inner scope matters: closing the sink sets the file's final length. Sectors of zeros
        // at the end are skipped as holes while writing, and without that step the tools would see
        // a file that is too short.
        DiscFileSink sink(disc, 0);
        builder.BeginOutput(&sink, 0, 333000);
        ASSERT_TRUE(builder.Succeeded()) << builder.ErrorCode();
        // The sink counts zero sectors too, so this is the streamed length, 608 * 2048 = 1,245,184
        // bytes, and not what was really stored.
        EXPECT_EQ(sink.bytes, 608u * kSectorBytes);
    }
    EXPECT_FALSE(builder.HasPendingChanges());
    std::string info = Run({"isoinfo", "-d", "-i", disc});
    EXPECT_NE(info.find("Volume id: QORVANE_MEDIA"), std::string::npos) << info;
    EXPECT_NE(info.find("Volume size is: 608"), std::string::npos) << info;
    EXPECT_NE(info.find("Joliet with UCS level 3 found"), std::string::npos) << info;
    std::string bytes = ReadAll(disc);
    // Guards the fixed offsets below, the highest of which lies in sector 37.
    ASSERT_GE(bytes.size(), 40u * kSectorBytes);
    // Path tables at 32 and 33, ISO root at 34, Joliet tables and root next.
    EXPECT_EQ(
        Processor::Bytes::GetLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + 16 * 2048 + 140),
        32u);
    // A directory starts with its "." record, which is 34 bytes long: 33 fixed bytes and a name of
    // one byte. The value 34 at the start of a sector thus shows a directory there. The ISO root
    // is at 34, the two Joliet path tables take 35 and 36, and the Joliet root is at 37.
    EXPECT_EQ(uint8_t(bytes[34 * 2048]), 34);
    EXPECT_EQ(uint8_t(bytes[37 * 2048]), 34);
}

TEST_F(DiscImageIntegration, FilesAndEdgeNamesPassTheReadersAndComeBack) {
    std::string disc = dir_.File("disc");
    // The two sizes test the padding: 5000 bytes take three sectors with 904 bytes in the last,
    // while 4096 bytes fill exactly two and need none.
    std::string small = dir_.Write("small", TestSupport::RandomBytes(5000, 1));
    std::string exact = dir_.Write("exact", TestSupport::RandomBytes(4096, 2));
    std::string deep_path = "a/b/c/d/e/f/g/h";
    CDImageBuilderISO builder;
    builder.AddFile(OpenFile(small), u"docs/readme");
    builder.AddFile(OpenFile(exact), u"two.dots.bin");
    builder.AddFile(OpenFile(small), u"a/b/c/d/e/f/g/h/deep.txt");
    // Enough names that the identifier records fill more than one sector.
    for (int i = 0; i < 60; ++i)
        builder.AddFile(
            Memory("x" + std::to_string(i)),
            u"many/entry_" + std::u16string(1, char16_t(u'A' + i % 26)) + char16_t(u'a' + i / 26));
    ASSERT_TRUE(builder.Succeeded());
    {
        DiscFileSink sink(disc, 0);
        builder.BeginOutput(&sink, 0, 333000);
        ASSERT_TRUE(builder.Succeeded()) << builder.ErrorCode();
    }
    std::string iso = Run({"isoinfo", "-l", "-i", disc});
    EXPECT_NE(iso.find("README."), std::string::npos) << iso;
    // The name has two dots and so no ISO name; the Joliet listing below must still show it.
    EXPECT_EQ(iso.find("TWO.DOTS"), std::string::npos) << iso;
    // "g" has 7 ancestors: it and everything below it are Joliet-only.
    EXPECT_NE(iso.find("/A/B/C/D/E/F/"), std::string::npos) << iso;
    EXPECT_EQ(iso.find("/A/B/C/D/E/F/G"), std::string::npos) << iso;
    std::string joliet = Run({"isoinfo", "-J", "-l", "-i", disc});
    EXPECT_NE(joliet.find("two.dots.bin"), std::string::npos) << joliet;
    EXPECT_NE(joliet.find("/a/b/c/d/e/f/g/h/"), std::string::npos) << joliet;
    std::string listing = Run({"xorriso", "-indev", disc, "-find", "/", "-exec", "lsdl"});
    // Entry 33 of the loop: 33 % 26 = 7 gives H and 33 / 26 = 1 gives b. It lies past the first 26
    // names, where the second letter starts to change.
    EXPECT_NE(listing.find("/many/entry_Hb"), std::string::npos) << listing;
    ExpectExtracted(disc, 0, "/docs/readme", small);
    ExpectExtracted(disc, 0, "/two.dots.bin", exact);
    ExpectExtracted(disc, 0, "/" + deep_path + "/deep.txt", small);
}

TEST_F(DiscImageIntegration, SecondSessionListsTheFirstSessionsFiles) {
    std::string disc = dir_.File("disc");
    std::string first = dir_.Write("first", TestSupport::RandomBytes(70000, 3));
    std::string second = dir_.Write("second", TestSupport::RandomBytes(3000, 4));
    {
        CDImageBuilderISO builder;
        builder.AddFile(OpenFile(first), u"old/first.bin");
        DiscFileSink sink(disc, 0);
        builder.BeginOutput(&sink, 0, 333000);
        ASSERT_TRUE(builder.Succeeded());
    }
    // A new builder, so what it knows of the first session comes only from reading the disc file.
    CDImageBuilderISO builder;
    auto reader = OpenFile(disc);
    builder.LoadPreviousSession(reader.get(), 0, Sectors(disc));
    ASSERT_TRUE(builder.Succeeded()) << builder.ErrorCode();
    builder.AddFile(OpenFile(second), u"new/second.bin");
    {
        // The sink opens the existing file without truncating it and starts at byte 32000 * 2048 =
        // 65,536,000, so the first session stays intact and the gap between is a hole. BeginOutput
        // has to get the same 32000, because the sink places the bytes while the builder writes
        // addresses counted from the start of the disc.
        DiscFileSink sink(disc, 32000);
        builder.BeginOutput(&sink, 32000, 333000);
        ASSERT_TRUE(builder.Succeeded());
    }
    std::string listing = Run(
        {"xorriso", "-indev", disc, "-load", "sbsector", "32000", "-find", "/", "-exec", "lsdl"});
    EXPECT_NE(listing.find("/old/first.bin"), std::string::npos) << listing;
    EXPECT_NE(listing.find("/new/second.bin"), std::string::npos) << listing;
    // isoinfo reads a session on its own, told where it was recorded.
    std::string session = dir_.Write("session", ReadAll(disc).substr(32000u * kSectorBytes));
    std::string info = Run({"isoinfo", "-d", "-N", "32000", "-i", session});
    EXPECT_NE(info.find("Volume id: QORVANE_MEDIA"), std::string::npos) << info;
    std::string files = Run({"isoinfo", "-J", "-l", "-N", "32000", "-i", session});
    EXPECT_NE(files.find("second.bin"), std::string::npos) << files;
    EXPECT_NE(info.find("Joliet"), std::string::npos) << info;
    // The data of this file lies in the first session and is reached through the directory of the
    // second, which proves that the old extent was carried over correctly.
    ExpectExtracted(disc, 32000, "/old/first.bin", first);
    ExpectExtracted(disc, 32000, "/new/second.bin", second);
}

TEST_F(DiscImageIntegration, GrowingFileIsWrittenWhileRecorded) {
    std::string disc = dir_.File("disc");
    std::string data = TestSupport::RandomBytes(300000, 5);
    std::string original = dir_.Write("volume", data);
    CDImageBuilderISO builder;
    builder.CreateGrowingFile(u"archive/backup.001", 0, data.size());
    {
        DiscFileSink sink(disc, 0);
        builder.BeginOutput(&sink, 0, 333000);
        ASSERT_TRUE(builder.Succeeded()) << builder.ErrorCode();
        // 7001 is no multiple of the sector size, so the writes begin at shifting places within a
        // sector and often cross its end. 300000 bytes make 42 full writes and a last one of 5958.
        for (size_t pos = 0; pos < data.size(); pos += 7001) {
            uint32_t n = 0, want = uint32_t(std::min<size_t>(7001, data.size() - pos));
            builder.Write(data.data() + pos, want, n);
            ASSERT_EQ(n, want);
        }
        // Starts at 1 so that the 0 expected below must have been set by Write.
        uint32_t n = 1;
        builder.Write("x", 1, n);  // beyond the planned size: nothing moves
        EXPECT_EQ(n, 0u);
        // Has to come while the sink is alive, as the session is completed through it. The refused
        // extra byte must not spoil the session: it still has to succeed.
        builder.FinishGrowingFile();
        ASSERT_TRUE(builder.Succeeded());
    }
    EXPECT_FALSE(builder.HasPendingChanges());
    ExpectExtracted(disc, 0, "/archive/backup.001", original);
}

TEST_F(DiscImageIntegration, FileOverFourGigabytesGetsThreeJolietRecordsAndNoIsoRecord) {
    std::string big = dir_.File("big");
    ASSERT_TRUE(TestSupport::MakeImageFile(big, 5000000000ull));
    std::string disc = dir_.File("disc");
    {
        CDImageBuilderISO builder;
        builder.AddFile(OpenFile(big), u"big.img");
        DiscFileSink sink(disc, 0);
        // 4173824 sectors hold about 8.5 GB; the 333000 sectors used by the other tests could not
        // take this file.
        builder.BeginOutput(&sink, 0, 4173824);  // a dual-layer DVD
        ASSERT_TRUE(builder.Succeeded()) << builder.ErrorCode();
    }
    std::string iso = Run({"isoinfo", "-l", "-i", disc});
    // BIG.IMG would be a valid ISO name, so it is the size that keeps the file out of this tree.
    EXPECT_EQ(iso.find("BIG.IMG"), std::string::npos) << iso;
    std::string joliet = Run({"isoinfo", "-J", "-l", "-i", disc});
    size_t count = 0;
    // The search goes on one character after each hit, so every listed record is counted once.
    for (size_t at = joliet.find("big.img"); at != std::string::npos;
         at = joliet.find("big.img", at + 1))
        ++count;
    // A record's size field has 32 bits. Two records near that limit would already hold
    // 5,000,000,000 bytes, so three of them show that the builder cuts a large file into smaller
    // pieces.
    EXPECT_EQ(count, 3u) << joliet;
    // Read back, the three records make one file of the whole size.
    CDImageBuilderISO again;
    auto reader = OpenFile(disc);
    again.LoadPreviousSession(reader.get(), 0, Sectors(disc));
    ASSERT_TRUE(again.Succeeded()) << again.ErrorCode();
    CDImageFile* file = again.Root()->Find(u"big.img");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size, 5000000000ull);
}

// Hostile previous sessions: a recorded disc file patched in one place.
TEST_F(DiscImageIntegration, HostilePreviousSessionsAreRefused) {
    std::string disc = dir_.File("disc");
    {
        CDImageBuilderISO builder;
        builder.AddFile(Memory("aaaa"), u"sub/one");
        builder.AddFile(Memory("bbbb"), u"sub/two");
        DiscFileSink sink(disc, 0);
        builder.BeginOutput(&sink, 0, 333000);
        ASSERT_TRUE(builder.Succeeded());
    }
    // Each case patches a copy of these bytes. The const_casts below serve only to read through
    // the shared helper and change nothing.
    const std::string pristine = ReadAll(disc);
    auto u8 = [](std::string& b, size_t at) { return reinterpret_cast<uint8_t*>(&b[at]); };
    // Sector 17 holds the Joliet volume descriptor. Its root directory record starts at byte 156,
    // and the little-endian sector number of the directory is at byte 2 of that record.
    uint32_t root =
        Processor::Bytes::GetLe32(u8(const_cast<std::string&>(pristine), 17 * 2048 + 156 + 2));
    size_t root_at = size_t(root) * 2048;
    // The third record of the Joliet root is "sub".
    size_t sub_record = root_at + 68;
    uint32_t sub =
        Processor::Bytes::GetLe32(u8(const_cast<std::string&>(pristine), sub_record + 2));
    size_t sub_at = size_t(sub) * 2048;
    struct Case {
        const char* what;
        // A plain function pointer: the patches capture nothing and get every position as an
        // argument.
        void (*patch)(std::string&, size_t root_at, size_t sub_record, size_t sub_at,
                      uint32_t root);
    } cases[] = {
        {"directory loop",
         [](std::string& b, size_t, size_t, size_t s, uint32_t r) {
             // "one" becomes a directory that points back at the root.
             size_t one = s + 68;
             // Within a directory record, byte 25 holds the flags, where 2 marks a directory, the
             // extent is at byte 2 and the size at byte 10.
             b[one + 25] = 2;
             Processor::Bytes::PutLe32(reinterpret_cast<uint8_t*>(&b[one + 2]), r);
             Processor::Bytes::PutLe32(reinterpret_cast<uint8_t*>(&b[one + 10]), 2048);
         }},
        {"record crossing a sector",
         [](std::string& b, size_t, size_t, size_t s, uint32_t r) {
             // Records of 254 bytes chained from "." until one runs over the sector.
             std::memset(&b[s], 0, 2048);
             // Writes just the fields needed here: length, extent, size, flags and name. The rest
             // stays zero from the memset above.
             auto record = [&](size_t at, uint8_t length, uint32_t extent, uint8_t flags,
                               std::vector<uint8_t> name) {
                 b[at] = char(length);
                 Processor::Bytes::PutLe32(reinterpret_cast<uint8_t*>(&b[at + 2]), extent);
                 Processor::Bytes::PutLe32(reinterpret_cast<uint8_t*>(&b[at + 10]), 2048);
                 b[at + 25] = char(flags);
                 b[at + 32] = char(name.size());
                 std::memcpy(&b[at + 33], name.data(), name.size());
             };
             // The directory starts with correct "." and ".." records, whose names are the single
             // bytes 0 and 1, so the reader gets past them to the record meant to fail.
             record(s, 34, uint32_t(s / 2048), 2, {0});
             record(s + 34, 34, r, 2, {1});
             // The names are a0 to a6 in big-endian UCS-2, distinct and in ascending order, so
             // neither a duplicate nor a wrong order can be the reason for the refusal.
             for (uint8_t i = 0; i < 7; ++i)
                 record(s + 68 + 254 * i, 254, r, 0, {0, 'a', 0, uint8_t('0' + i)});
             // The seven records end at 68 + 7 * 254 = 1846. An eighth of 254 bytes would reach
             // 2100, which is 52 past the end of the sector.
             b[s + 68 + 254 * 7] = char(254);
         }},
        {"duplicate name",
         [](std::string& b, size_t, size_t, size_t s, uint32_t) {
             // The record after "one", found by adding the length byte of "one". Joliet names have
             // two bytes per character with the high byte first, so the letters are at 1, 3 and 5,
             // and "two" turns into a second "one".
             size_t two = s + 68 + uint8_t(b[s + 68]);
             b[two + 33 + 3] = 'n';
             b[two + 33 + 1] = 'o';
             b[two + 33 + 5] = 'e';
         }},
        {"first record is not \".\"",
         [](std::string& b, size_t, size_t, size_t s, uint32_t) { b[s + 33] = 5; }},
        {"extent past the end",
         [](std::string& b, size_t, size_t rec, size_t, uint32_t) {
             // The record of "sub" now points about two thousand million sectors in, far behind
             // the end of this small disc.
             Processor::Bytes::PutLe32(reinterpret_cast<uint8_t*>(&b[rec + 2]), 0x7FFFFFF0);
         }},
        {"huge directory size",
         [](std::string& b, size_t, size_t rec, size_t, uint32_t) {
             // The size is a multiple of 2048, exactly 1,048,575 sectors, so it is the amount that
             // must be refused and not a broken sector. A reader that reserved memory by this
             // field would ask for almost 2 GiB.
             Processor::Bytes::PutLe32(reinterpret_cast<uint8_t*>(&b[rec + 10]), 0x7FFFF800);
         }},
    };
    for (const Case& c : cases) {
        std::string patched = pristine;
        c.patch(patched, root_at, sub_record, sub_at, root);
        std::string path = dir_.Write("hostile", patched);
        CDImageBuilderISO builder;
        auto reader = OpenFile(path);
        builder.LoadPreviousSession(reader.get(), 0, Sectors(path));
        EXPECT_EQ(builder.ErrorCode(), kCorrupted) << c.what;
    }
    // The pristine disc reads back, so each refusal is the patch's doing.
    CDImageBuilderISO builder;
    auto reader = OpenFile(disc);
    builder.LoadPreviousSession(reader.get(), 0, Sectors(disc));
    EXPECT_TRUE(builder.Succeeded());
}

// The seeds are sessions made by xorriso: read back whole they give their
// files; damaged, they are refused or read, and never hang.
TEST(DiscSessionFuzzReplay, SeedsReadAndMutationsAreSafe) {
    const std::string seeds = std::string(PROJECT_SOURCE_DIR) + "/backup/fuzz/seeds_disc_session";
    // The fixed seed makes the damage repeatable. The generator runs on from one seed file to the
    // next, so the changes made to a file also depend on the order in which the directory is
    // listed.
    std::mt19937 random(48);
    size_t runs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
        std::string seed = ReadAll(entry.path().string());
        ASSERT_FALSE(seed.empty());
        // The seed files leave out the 16 sectors that come before the volume descriptors; they
        // are put back here as zeros so that the descriptors are found at sector 16.
        std::string disc = std::string(16 * kSectorBytes, '\0') + seed;
        std::unique_ptr<rio_file> file(create_memory_file());
        uint32_t n = 0;
        file->Write(disc.data(), uint32_t(disc.size()), n);
        CDImageBuilderISO builder;
        // Rounds up, so a partial last sector still counts: 40,961 bytes give 21 sectors.
        builder.LoadPreviousSession(file.get(), 0, (disc.size() + kSectorBytes - 1) / kSectorBytes);
        EXPECT_TRUE(builder.Succeeded()) << entry.path() << " " << builder.ErrorCode();
        EXPECT_FALSE(builder.Root()->children.empty());
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(seed.data());
        // Cuts the session every quarter of a sector, beginning with an empty input. No result is
        // checked; the calls only have to return.
        for (size_t cut = 0; cut <= seed.size(); cut += 512, ++runs)
            backupmedia::Fuzz::DiscSession(bytes, cut);
        for (int i = 0; i < 300; ++i, ++runs) {
            std::string m = seed;
            // Changes one to four bytes, by i % 4. A byte may be hit twice or get the value it
            // had. The check that the seed is not empty keeps the modulo from dividing by zero.
            for (int k = 0; k < 1 + i % 4; ++k) m[random() % m.size()] = char(random());
            backupmedia::Fuzz::DiscSession(reinterpret_cast<const uint8_t*>(m.data()), m.size());
        }
    }
    // Without this, a directory with no seeds would pass with nothing tested. Each seed gives 300
    // damaged copies besides its cuts.
    EXPECT_GT(runs, 600u);
}

TEST_F(DiscImageIntegration, FirstSessionCarriesABootImage) {
    // The loader is exactly two sectors, as a boot loader must be whole sectors here; the image
    // part has no such limit and its 5000 bytes are not a multiple of 2048.
    std::string loader = TestSupport::RandomBytes(4096, 11);
    std::string image = TestSupport::RandomBytes(5000, 12);
    // Refusals: a loader that is not whole sectors, a second boot image, a
    // boot image in a later session.
    {
        CDImageBuilderISO b;
        b.SetBootImage(Memory(loader.substr(0, 3000)), Memory(image));
        EXPECT_EQ(b.ErrorCode(), 0x4000au);
    }
    {
        CDImageBuilderISO b;
        b.SetBootImage(Memory(loader), Memory(image));
        ASSERT_TRUE(b.Succeeded());
        b.SetBootImage(Memory(loader), Memory(image));
        EXPECT_EQ(b.ErrorCode(), 0x4000au);
    }
    {
        CDImageBuilderISO b;
        b.SetBootImage(Memory(loader), Memory(image));
        std::unique_ptr<rio_file> sink(create_memory_file());
        // SetBootImage is not told where the session will go, so a later session can be refused
        // only here, and this has to happen before anything is written.
        b.BeginOutput(sink.get(), 32000, 333000);
        EXPECT_EQ(b.ErrorCode(), 0x4000au);
        EXPECT_EQ(sink->GetSize(), 0);
    }
    std::string disc = dir_.File("disc");
    std::string file = TestSupport::RandomBytes(10000, 13);
    std::string original = dir_.Write("file", file);
    CDImageBuilderISO builder;
    builder.SetBootImage(Memory(loader), Memory(image));
    builder.AddFile(Memory(file), u"docs/readme.txt");
    {
        DiscFileSink sink(disc, 0);
        builder.BeginOutput(&sink, 0, 333000);
        ASSERT_TRUE(builder.Succeeded()) << builder.ErrorCode();
    }
    // The boot image is pending only until it is recorded.
    EXPECT_FALSE(builder.HasBootImage());
    const std::string report = Run({"xorriso", "-indev", disc, "-report_el_torito", "plain"});
    EXPECT_NE(report.find("El Torito boot img :   1  BIOS  y   none"), std::string::npos) << report;
    // The catalogue's entry names the loader, whose first sector carries
    // that sector at byte 12; the image part follows it.
    const std::string bytes = ReadAll(disc);
    const uint64_t catalogue = builder.BootCatalogueSector();
    // Keeps the reads below within the string: the catalogue takes one sector and the loader two,
    // so the image part starts at catalogue + 3.
    ASSERT_GT(bytes.size(), (catalogue + 4) * kSectorBytes);
    const auto* c = reinterpret_cast<const uint8_t*>(bytes.data()) + catalogue * kSectorBytes;
    // The first 32 bytes are the validation entry with header id 1. The boot entry follows at byte
    // 32, where 0x88 marks it bootable.
    EXPECT_EQ(c[0], 1u);
    EXPECT_EQ(c[32], 0x88u);
    uint16_t sum = 0;
    // The 16 little-endian words of the validation entry, its checksum word included, must add up
    // to zero modulo 65536; the cast to uint16_t does the wrapping.
    for (int i = 0; i < 32; i += 2) sum = uint16_t(sum + Processor::Bytes::GetLe16(c + i));
    EXPECT_EQ(sum, 0u);
    // Byte 8 of the boot entry, which starts at 32, holds the sector where the loader begins.
    const uint32_t first = Processor::Bytes::GetLe32(c + 40);
    EXPECT_EQ(first, catalogue + 1);
    std::string expected = loader;
    // The comparison needs the loader as recorded, with its own sector number filled in, so the
    // number is put into a copy and the rest must match byte for byte.
    Processor::Bytes::PutLe32(reinterpret_cast<uint8_t*>(expected.data()) + 12, first);
    EXPECT_EQ(bytes.substr(first * kSectorBytes, loader.size()), expected);
    EXPECT_EQ(bytes.substr(first * kSectorBytes + loader.size(), image.size()), image);
    ExpectExtracted(disc, 0, "/docs/readme.txt", original);
    // Read back for a later session: the boot record's catalogue is known.
    auto reader = OpenFile(disc);
    CDImageBuilderISO next;
    next.LoadPreviousSession(reader.get(), 0, Sectors(disc));
    ASSERT_TRUE(next.Succeeded()) << std::hex << next.ErrorCode();
    // The loaded session gives the place of the catalogue but no pending boot image: what is on
    // the disc is remembered and not written again.
    EXPECT_EQ(next.BootCatalogueSector(), catalogue);
    EXPECT_FALSE(next.HasBootImage());
}

}  // namespace
