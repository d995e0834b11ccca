/*
 * Checks the message catalogue generator from source text to the running program. Some tests parse
 * text in memory, some load files with includes or run the built tool in a scratch directory, and
 * the last ones read the catalogues that the build produced. Image decodes the bytes apart from
 * the generator, and the final test hands them to the runtime loader, so writer and reader are
 * held to the same layout. The tool must exist at MSGGEN_PATH and the built catalogues in
 * RESOURCES_OUTPUT_DIR before these tests run.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "processor/byte_order.h"
#include "processor/catalogue.h"
#include "processor/errors_runtime.h"
#include "processor/platform.h"
#include "resources/kestrel_catalogue.h"
#include "resources/msggen/message_source.h"
#include "resources/remora_catalogue.h"
#include "resources/tessar_catalogue.h"

namespace {

using MessageSource::Catalogue;

// An independent reading of a catalogue file, to check what the generator
// wrote.
struct Image {
    uint32_t count = 0;
    uint32_t text_length = 0;
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> area;

    // The layout is two little-endian 32-bit words, count and text length, then one 32-bit offset
    // for each message, then the text area. With count 8 the offsets fill bytes 8 to 39 and the
    // area starts at byte 40. On a size mismatch offsets and area stay empty, so a later at()
    // throws instead of reading stray memory.
    explicit Image(const std::vector<uint8_t>& b) {
        EXPECT_GE(b.size(), 8u);
        if (b.size() < 8) return;
        count = Processor::Bytes::GetLe32(&b[0]);
        text_length = Processor::Bytes::GetLe32(&b[4]);
        // Widening to 64 bits keeps a corrupt count from wrapping: 4 * 0x40000000 would be 0 in 32
        // bits and could pass as a matching size.
        EXPECT_EQ(b.size(), 8 + 4 * uint64_t(count) + text_length);
        if (b.size() != 8 + 4 * uint64_t(count) + text_length) return;
        for (uint32_t i = 0; i < count; ++i)
            offsets.push_back(Processor::Bytes::GetLe32(&b[8 + 4 * i]));
        area.assign(b.begin() + 8 + 4 * count, b.end());
    }
    // Offsets count bytes from the start of the text area, also for UTF-16 texts, so the position
    // moves by two and both bytes of a unit must lie inside the area. The text ends at a zero
    // unit; surrogate pairs are copied as two units.
    std::u16string Wide(uint32_t n) const {
        std::u16string s;
        for (size_t p = offsets.at(n); p + 1 < area.size(); p += 2) {
            char16_t u = char16_t(Processor::Bytes::GetLe16(&area[p]));
            if (!u) return s;
            s.push_back(u);
        }
        ADD_FAILURE() << "message " << n << " runs off the text area";
        return s;
    }
    std::string Narrow(uint32_t n) const {
        std::string s;
        for (size_t p = offsets.at(n); p < area.size(); ++p) {
            if (!area[p]) return s;
            s.push_back(char(area[p]));
        }
        ADD_FAILURE() << "message " << n << " runs off the text area";
        return s;
    }
};

// The name given here turns up in error places such as "test.msgs:3", and "." is the directory in
// which includes are sought. Check runs only after Parse succeeds, so error holds the first
// failure.
bool ParseText(const std::string& text, Catalogue& c, std::string& error) {
    return MessageSource::Parse(text, "test.msgs", ".", c, error) && MessageSource::Check(c, error);
}

// A file that cannot be opened gives an empty vector, which Image reports as a failed size check.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// The entries come in the order 5, 0, 2, 3, 7, and 1, 4 and 6 are left out, so the offsets must
// follow the message numbers and not the source order.
TEST(Msggen, BuildsTheCatalogueLayout) {
    Catalogue c;
    std::string error;
    ASSERT_TRUE(
        ParseText("# sample\n"
                  "count 8\n"
                  "5 \"five\"   # trailing comment\n"
                  "0 \"zero \\\"q\\\" \\t\\u00e9\\U0001F600\"\n"
                  "2 narrow \"en_US\"\n"
                  "3 \"joined \"\n"
                  "   \"over lines\"\n"
                  "7 \"\"\n",
                  c, error))
        << error;
    Image img(MessageSource::Build(c));
    ASSERT_EQ(img.count, 8u);
    EXPECT_EQ(img.offsets[0], 0u);  // message 0 is the text at offset 0
    // U+1F600 lies above 0xFFFF and must be stored as the surrogate pair D83D DE00, just as the
    // u"" literal holds it.
    EXPECT_EQ(img.Wide(0), u"zero \"q\" \t\u00e9\U0001F600");
    EXPECT_EQ(img.Wide(3), u"joined over lines");
    EXPECT_EQ(img.Wide(5), u"five");
    EXPECT_EQ(img.Narrow(2), "en_US");
    // Messages without a text share one empty text.
    EXPECT_EQ(img.Wide(1), u"");
    // Messages 4 and 6 were never given, while 7 was given as an explicit ""; both kinds must end
    // at the same offset as message 1.
    EXPECT_EQ(img.offsets[1], img.offsets[4]);
    EXPECT_EQ(img.offsets[1], img.offsets[6]);
    EXPECT_EQ(img.offsets[1], img.offsets[7]);
    // The narrow text is in the tail, after every UTF-16 text.
    for (uint32_t n : {0u, 1u, 3u, 5u}) EXPECT_LT(img.offsets[n], img.offsets[2]);
    // "en_US" takes five bytes and a terminating zero, so the area must end right after it without
    // padding.
    EXPECT_EQ(img.offsets[2] + 6, img.text_length);
    // Strictly below, because even an empty text needs its terminator inside the area.
    for (uint32_t o : img.offsets) EXPECT_LT(o, img.text_length);
}

TEST(Msggen, RefusesBadSources) {
    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        {"count 3\n1 \"a\"\n1 \"b\"\n", "test.msgs:3: message 1 already given at test.msgs:2"},
        {"count 3\n3 \"a\"\n", "not below the count"},
        {"1 \"a\"\n", "no count"},
        {"count 3\ncount 4\n", "count given twice"},
        {"count 3\n1 \"a\\q\"\n", "unknown escape"},
        {"count 3\n1 \"a\n", "unterminated"},
        {"count 3\n1 \"\xC3\x28\"\n", "invalid UTF-8"},
        {"count 3\n1 narrow \"\\u00e9\"\n", "7-bit"},
        {"count 3\n1 \"\\u0000\"\n", "cannot hold"},
        {"count 3\n1 \"\\uD800\"\n", "cannot hold"},
        {"count 3\nmessage 1\n", "unknown line"},
        {"count 3\n1 \"a\" b\n", "after the entry"},
        {"count 3\n  \"orphan\"\n", "without an entry"},
        {"count 3\n1 a\n", "quoted text"},
        {"count 99999999999\n", "too large"},
        {"count 3\ninclude missing.msgs\n", "cannot read ./missing.msgs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // Declared inside the loop so that no entry or count from one source reaches the next.
        Catalogue cat;
        std::string error;
        EXPECT_FALSE(ParseText(c.source, cat, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

class MsggenFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep test processes that run at the same time out of
        // each other's directories.
        dir_ = std::filesystem::temp_directory_path() /
               ("msggen-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Write(const std::string& name, const std::string& text) {
        std::string p = (dir_ / name).string();
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is handed to a loader or to the tool process.
        std::ofstream(p) << text;
        return p;
    }
    std::filesystem::path dir_;
};

TEST_F(MsggenFiles, IncludesAndDuplicatesAcrossFiles) {
    Write("shared.msgs", "10 \"shared\"\n");
    std::string top = Write("top.msgs", "count 20\ninclude shared.msgs\n11 \"own\"\n");
    Catalogue c;
    std::string error;
    ASSERT_TRUE(MessageSource::Load(top, c, error)) << error;
    ASSERT_EQ(c.entries.size(), 2u);
    // The include stands before the own entry, so its message comes first, and its place names the
    // included file and not the including one.
    EXPECT_EQ(c.entries[0].where, (dir_ / "shared.msgs").string() + ":1");

    std::string dup = Write("dup.msgs", "count 20\ninclude shared.msgs\n10 \"again\"\n");
    Catalogue d;
    EXPECT_FALSE(MessageSource::Load(dup, d, error));
    EXPECT_NE(error.find("already given at " + (dir_ / "shared.msgs").string() + ":1"),
              std::string::npos)
        << error;

    // This file includes itself; loading must end with the nesting error instead of recursing
    // without end.
    Write("loop.msgs", "include loop.msgs\n");
    std::string looping = Write("start.msgs", "count 1\ninclude loop.msgs\n");
    Catalogue l;
    EXPECT_FALSE(MessageSource::Load(looping, l, error));
    EXPECT_NE(error.find("too deeply"), std::string::npos) << error;
}

TEST_F(MsggenFiles, ToolWritesTheCatalogueAndTheHeader) {
    std::string src = Write("prog.msgs", "count 4\n1 \"one\"\n");
    // Nothing has created the "out" directory, so the tool has to make it.
    std::string out = (dir_ / "out" / "prog.msg").string();
    std::string header = (dir_ / "prog_catalogue.h").string();
    Platform::RunResult r = Platform::Run({MSGGEN_PATH, src, out, header, "prog"});
    ASSERT_EQ(r.status, 0) << r.err;
    Catalogue c;
    std::string error;
    ASSERT_TRUE(MessageSource::Load(src, c, error));
    EXPECT_EQ(ReadFile(out), MessageSource::Build(c));
    std::vector<uint8_t> h = ReadFile(header);
    // The name "prog" becomes the kProg prefix, and 4 is the declared count, not the single entry
    // given.
    EXPECT_NE(std::string(h.begin(), h.end()).find("constexpr uint32_t kProgMessageCount = 4;"),
              std::string::npos);

    // A bad source fails with its place and writes nothing.
    std::string bad = Write("bad.msgs", "count 4\n9 \"nine\"\n");
    std::string bad_out = (dir_ / "bad.msg").string();
    r = Platform::Run({MSGGEN_PATH, bad, bad_out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.msgs:2"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(bad_out));
}

TEST(MsggenBuildTree, ProgramCataloguesHoldTheRuntimeTexts) {
    // Fails at compile time when the catalogue's count changes, before any test runs.
    static_assert(Resources::kTessarMessageCount == 4371);
    const struct {
        const char* file;
        uint32_t count;
    } programs[] = {{"tessar.msg", Resources::kTessarMessageCount},
                    {"remora.msg", Resources::kRemoraMessageCount},
                    {"kestrel.msg", Resources::kKestrelMessageCount}};
    for (const auto& p : programs) {
        SCOPED_TRACE(p.file);
        Image img(ReadFile(std::string(RESOURCES_OUTPUT_DIR) + "/" + p.file));
        // A fatal check, so a missing or short file ends the test before the lookups below use its
        // offsets.
        ASSERT_EQ(img.count, p.count);
        EXPECT_EQ(img.Wide(3120), u"Error reading the file.");
        EXPECT_EQ(img.Narrow(892), "windows-850");
        EXPECT_EQ(img.Narrow(3774), "en_US");
        EXPECT_EQ(img.Wide(994), u" KB");
        // Every standard text that the error header names is there.
        for (uint32_t number = 0x40001; number <= 0x4001a; ++number) {
            uint32_t message = Processor::Err::StandardTextMessage(number);
            // The one number in this range without a text: it must map to message 0, and the check
            // for a non-empty text is skipped.
            if (number == Processor::Err::NoText18) {
                EXPECT_EQ(message, 0u);
                continue;
            }
            EXPECT_FALSE(img.Wide(message).empty()) << std::hex << number;
        }
    }
}

TEST(MsggenBuildTree, RuntimeLoadsTheGeneratedCatalogue) {
    std::vector<uint8_t> bytes = ReadFile(std::string(RESOURCES_OUTPUT_DIR) + "/tessar.msg");
    std::string reason;
    ASSERT_TRUE(Processor::LoadMessageCatalogue(bytes.data(), bytes.size(),
                                                Resources::kTessarMessageCount, &reason))
        << reason;
    EXPECT_EQ(Processor::MessageCount(), Processor::kCatalogueCount);
    EXPECT_EQ(std::u16string(Processor::MessageText(3108)), u"End of file was encountered.");
    EXPECT_STREQ(Processor::MessageNarrowText(894), "iso-8859-1");
    // The same bytes with an expected count one too low, 4370 against 4371, must be refused.
    EXPECT_FALSE(Processor::LoadMessageCatalogue(bytes.data(), bytes.size(),
                                                 Resources::kTessarMessageCount - 1, &reason));
}

}  // namespace
