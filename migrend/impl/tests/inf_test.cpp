#include "migrend/impl/inf.h"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <thread>

#include "migrend/impl/tests/stream_support.h"
#include "migrend/impl/text_line.h"
#include "testkit/tools.h"

using namespace Migrend;
using MigrendTest::MemoryStream;
using MigrendTest::Utf16File;

namespace {

std::string Narrow(const std::u16string& text) {
    std::string out;
    icu::UnicodeString(false, text.data(), int32_t(text.size())).toUTF8String(out);
    return out;
}

// The model as one line: "[name]key:<value><value>|key:<value>...".
std::string Dump(const Inf& inf) {
    std::string out;
    for (int64_t s = 0; s < inf.GetSectionCount(); ++s) {
        const Section* section = inf.GetSectionAt(s);
        out += "[" + Narrow(section->GetName()) + "]";
        for (int64_t e = 0; e < section->GetEntryCount(); ++e) {
            const SectionEntry* entry = section->GetEntryAt(e);
            if (e > 0) out += "|";
            out += Narrow(entry->GetKey()) + ":";
            for (int64_t v = 0; v < entry->GetValueCount(); ++v)
                out += "<" + Narrow(*entry->GetValueAt(v)) + ">";
        }
    }
    return out;
}

struct ParseCase {
    const char* name;
    std::string text;
    uint32_t flags;
    bool parses;
    std::string model;  // when it parses
    uint32_t code;      // when it does not
    uint64_t column;
};

const std::string kName255(255, 'n');
const std::string kName256(256, 'n');

const ParseCase kParseCases[] = {
    {"spaced header name", "[ Version ]\nk=v\n", 0, true, "[ Version ]k:<v>", 0, 0},
    {"comment after header", "[Version] ; note\nk=v\n", 0, true, "[Version]k:<v>", 0, 0},
    {"text after header", "[Version] x\n", 0, false, "", 3, 0},
    {"unclosed header column", "[S]\n  [Bad\n", 0, false, "", 3, 2},
    {"empty header", "[]\n", 0, false, "", 3, 0},
    {"255-character name", "[" + kName255 + "]\n", 0, true, "[" + kName255 + "]", 0, 0},
    {"256-character name", "[" + kName256 + "]\n", 0, false, "", 3, 0},
    {"comment after value", "[S]\na = b ; c\n", 0, true, "[S]a:<b>", 0, 0},
    {"quotes do not protect a semicolon", "[S]\nx = \"1;2\"\n", 0, true, "[S]x:<1>", 0, 0},
    {"quotes protect commas", "[S]\nkey = \"a, b\", c\n", 0, true, "[S]key:<a, b><c>", 0, 0},
    {"quotes protect equals signs", "[S]\n\"a=b\" = c\n", 0, true, "[S]a=b:<c>", 0, 0},
    {"empty middle value", "[S]\nkey = a,,b\n", 0, true, "[S]key:<a><><b>", 0, 0},
    {"no value", "[S]\nkey =\n", 0, true, "[S]key:<>", 0, 0},
    {"line without key", "[S]\nfile.sys\n", 0, true, "[S]:<file.sys>", 0, 0},
    {"empty key fails the file", "[S]\nok=1\n= x\n", 0, false, "", 0, 0},
    {"two quotes give one", "[S]\nk = \"\"\n", 0, true, "[S]k:<\">", 0, 0},
    {"continued line", "[S]\nCopyFiles = a, \\\n   b\n", 0, true, "[S]CopyFiles:<a><b>", 0, 0},
    {"continuation ended by a blank line", "[S]\nCopyFiles = a, \\\n\nz=1\n", 0, true,
     "[S]CopyFiles:<a><>|z:<1>", 0, 0},
    {"continuation keeps the space before the backslash", "[S]\nx=1 \\\n   y\n", 0, true,
     "[S]x:<1 y>", 0, 0},
    {"txtsetup backslash is a value", "[S]\nCopyFiles = a, \\\nb\n", InfFlag::Txtsetup, true,
     "[S]CopyFiles:<a><\\>|:<b>", 0, 0},
    {"backslash meant as a folder continues", "[S]\n1 = Disk,,,\\\n2 = Other\n", 0, true,
     "[S]1:<Disk><><><2 = Other>", 0, 0},
    {"txtsetup comments", "[S]\n  # comment\nd1 = x # y\n", InfFlag::Txtsetup, true,
     "[S]d1:<x # y>", 0, 0},
    {"number sign is data in INF files", "[S]\n# comment\n", 0, true, "[S]:<# comment>", 0, 0},
    {"lines above the first header", "a=1\n[S]\nb=2\n", 0, true, "[S]a:<1>|b:<2>", 0, 0},
    {"sections of one name stay apart", "[Strings]\na=1\n[Strings]\na=2\n", 0, true,
     "[Strings]a:<1>[Strings]a:<2>", 0, 0},
    {"continuation pending at the end is dropped", "[S]\na=1\nb=2\\\n", 0, true, "[S]a:<1>", 0, 0},
    {"header after a continued line", "[S]\na=\\\n[T]\n", 0, false, "", 3, 0},
    {"no header", "a=1\nb=2\n", 0, true, "", 0, 0},
    {"CR LF and inner CR", "[S]\r\na=b\rc\r\n\r\n[T]\r\n", 0, true, "[S]a:<b\rc>[T]", 0, 0},
    {"blank and comment lines before a header", "[S]\na=1\n\n; note\n[T]\nb=2", 0, true,
     "[S]a:<1>[T]b:<2>", 0, 0},
};

class InfParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(InfParseTable, EightBitAndUtf16) {
    const ParseCase& c = GetParam();
    for (bool utf16 : {false, true}) {
        SCOPED_TRACE(utf16 ? "UTF-16" : "8-bit");
        auto stream = MemoryStream(utf16 ? Utf16File(c.text) : c.text);
        InfParseError error;
        error.code = 99;
        auto inf = ParseInf(stream.get(), &error, c.flags);
        if (c.parses) {
            ASSERT_TRUE(inf) << "code " << error.code;
            EXPECT_EQ(Dump(*inf), c.model);
        } else {
            EXPECT_FALSE(inf);
            EXPECT_EQ(error.code, c.code);
            EXPECT_EQ(error.column, c.column);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InfParseTable, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(uint8_t(*p)) ? *p : '_';
                             return name;
                         });

TEST(InfParse, ShortFilesAndMarks) {
    for (const std::string& text : {std::string(), std::string("[")}) {
        auto stream = MemoryStream(text);
        InfParseError error;
        EXPECT_FALSE(ParseInf(stream.get(), &error, 0));
        EXPECT_EQ(error.code, InfParseCode::StreamError);
    }
    auto only_mark = MemoryStream("\xFF\xFE");
    auto inf = ParseInf(only_mark.get(), nullptr, 0);
    ASSERT_TRUE(inf);
    EXPECT_EQ(inf->GetSectionCount(), 0);

    // A UTF-8 mark is three characters of the first line, which then holds
    // no header.
    auto utf8 = MemoryStream("\xEF\xBB\xBF[Version]\nk=v\n");
    inf = ParseInf(utf8.get(), nullptr, 0);
    ASSERT_TRUE(inf);
    EXPECT_EQ(inf->GetSectionCount(), 0);

    // Big-endian UTF-16 is not recognised: read as 8-bit text.
    auto big = MemoryStream(std::string("\xFE\xFF\0[\0S\0]\0\n", 10));
    inf = ParseInf(big.get(), nullptr, 0);
    ASSERT_TRUE(inf);
    EXPECT_EQ(inf->GetSectionCount(), 0);
}

TEST(InfParse, NonAsciiTextOfBothEncodings) {
    auto latin = MemoryStream("[Strings]\nName = Caf\xE9\n");
    auto inf = ParseInf(latin.get(), nullptr, 0);
    ASSERT_TRUE(inf);
    EXPECT_EQ(*inf->GetSection(u"strings")->FindEntry(u"name")->GetValueAt(0), u"Caf\u00E9");

    std::string wide = "\xFF\xFE";
    for (char16_t c : std::u16string(u"[Strings]\r\nName = \u0141\u00F3d\u017A\r\n")) {
        wide += char(c & 0xFF);
        wide += char(c >> 8);
    }
    auto utf16 = MemoryStream(wide);
    inf = ParseInf(utf16.get(), nullptr, 0);
    ASSERT_TRUE(inf);
    EXPECT_EQ(*inf->GetSection(u"STRINGS")->FindEntry(u"NAME")->GetValueAt(0),
              u"\u0141\u00F3d\u017A");
}

TEST(InfParse, StreamThatRefusesToMoveBackFails) {
    // The reader reads past a line's end and gives the rest back; a stream
    // that cannot take it back must not lose those bytes silently.
    MigrendTest::NoBackStream stream("[S]\na=1\nb=2\n");
    InfParseError error;
    EXPECT_FALSE(ParseInf(&stream, &error, 0));
    EXPECT_EQ(error.code, InfParseCode::StreamError);
}

TEST(InfParse, OverlongLineFails) {
    std::string text = "[S]\nk=" + std::string(2u << 20, 'x') + "\nz=1\n";
    for (bool utf16 : {false, true}) {
        auto stream = MemoryStream(utf16 ? Utf16File(text) : text);
        InfParseError error;
        EXPECT_FALSE(ParseInf(stream.get(), &error, 0));
        EXPECT_EQ(error.code, InfParseCode::StreamError);
    }
    // Just under the bound still reads.
    std::string under = "[S]\nk=" + std::string((1u << 20) - 2, 'x') + "\n";
    auto stream = MemoryStream(under);
    auto inf = ParseInf(stream.get(), nullptr, 0);
    ASSERT_TRUE(inf);
    EXPECT_EQ(inf->GetSection(u"S")->FindEntry(u"k")->GetValueAt(0)->size(), (1u << 20) - 2);
}

TEST(InfParse, Checksum) {
    auto stream = MemoryStream("[S]\na=1\n");  // 8 bytes, two words
    auto inf = ParseInf(stream.get(), nullptr, InfFlag::Checksum);
    ASSERT_TRUE(inf);
    uint32_t expected = (0x0A5D535Bu) + (0x0A313D61u);
    EXPECT_EQ(inf->GetChecksum(), expected);
    auto odd = MemoryStream("[S]\nab");  // last word padded with zeros
    inf = ParseInf(odd.get(), nullptr, InfFlag::Checksum);
    ASSERT_TRUE(inf);
    EXPECT_EQ(inf->GetChecksum(), 0x0A5D535Bu + 0x6261u);
    auto plain = MemoryStream("[S]\na=1\n");
    inf = ParseInf(plain.get(), nullptr, 0);
    EXPECT_EQ(inf->GetChecksum(), 0u);
}

std::unique_ptr<Inf> Parse(const std::string& text, uint32_t flags = 0) {
    auto stream = MemoryStream(text);
    return ParseInf(stream.get(), nullptr, flags);
}

const char kDecorated[] =
    "[Version]\nClassGuid = {4D36E97B-E325-11CE-BFC1-08002BE10318}\nLayoutFile =\n"
    "[DDInstall]\na=1\n[ddinstall.nt]\na=2\n[Models.NTx86]\na=3\n[Models]\na=4\n"
    "[.NTx86]\na=5\n[X.NT]\na=6\n[Strings]\nDISKNAME = \"Driver disk\"\na = x\n";

TEST(InfLookup, DecoratedSections) {
    auto inf = Parse(kDecorated);
    ASSERT_TRUE(inf);
    struct Case {
        std::u16string pattern;
        bool prefix;
        const char* value;  // of key a, or null for no section
    } cases[] = {
        {u"DDInstall[.NT[x86]]", false, "2"},
        {u"DDInstall[.NT]", false, "2"},
        {u"DDInstall", false, "1"},
        {u"DDInstall[.NT[x86]", false, "2"},
        {u"DDInstall]ignored", false, "1"},
        {u"Models[.NT[x86]]", false, "3"},
        {u"Models", true, "3"},
        {u"Models", false, "4"},
        {u"[.NT[x86]]", false, "5"},
        {u"[.NT]", false, nullptr},
        {u"X[.NT[ia64]", false, "6"},
        {u"Version ", false, nullptr},
        {u"", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.pattern));
        const Section* s = inf->GetSection(c.pattern, c.prefix);
        if (!c.value) {
            EXPECT_FALSE(s);
            continue;
        }
        ASSERT_TRUE(s);
        EXPECT_EQ(Narrow(*s->FindEntry(u"a")->GetValueAt(0)), c.value);
        EXPECT_EQ(s->GetInf(), inf.get());
    }
    EXPECT_EQ(*inf->GetClassGuid(), u"{4D36E97B-E325-11CE-BFC1-08002BE10318}");
    EXPECT_FALSE(inf->GetLayoutFile());
}

TEST(InfLookup, EntriesAndIndexes) {
    auto inf = Parse("[S]\nkeyless\nDISKNAME = d\nother = o\n");
    ASSERT_TRUE(inf);
    const Section* s = inf->GetSection(u"s");
    ASSERT_TRUE(s);
    EXPECT_EQ(*s->FindEntry(u"%DiskName%")->GetValueAt(0), u"d");
    EXPECT_EQ(*s->FindEntry(u"diskname")->GetValueAt(0), u"d");
    EXPECT_EQ(*s->FindEntry(u"%%")->GetValueAt(0), u"keyless");
    EXPECT_FALSE(s->FindEntry(u""));
    EXPECT_FALSE(s->FindEntry(u"keyless"));
    EXPECT_FALSE(s->GetEntryAt(s->GetEntryCount()));
    EXPECT_FALSE(s->GetEntryAt(-1));
    EXPECT_FALSE(s->GetEntryAt(0)->GetValueAt(1));
    EXPECT_FALSE(inf->GetSectionAt(1));
}

class DirectoryNumbers : public ExternalVariables {
public:
    std::u16string Resolve(std::u16string_view token) const override {
        if (token == u"%10%") return u"C:\\Windows";
        return std::u16string(token);
    }
};

TEST(InfLookup, Substitution) {
    auto inf = Parse(kDecorated);
    ASSERT_TRUE(inf);
    DirectoryNumbers dirs;
    struct Case {
        std::u16string text;
        bool resolver;
        std::u16string result;
    } cases[] = {
        {u"%a% and 100%%", false, u"x and 100%"},
        {u"%unknown%", false, u"%unknown%"},
        {u"50%", false, u"50%"},
        {u"%a%%DiskName%", false, u"xDriver disk"},
        {u"%10%\\system32 %a%", true, u"C:\\Windows\\system32 x"},
        {u"%11%", true, u"%11%"},
        {u"%10%", false, u"%10%"},
    };
    for (const Case& c : cases) {
        auto r = inf->Substitute(c.text, c.resolver ? &dirs : nullptr);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.result) << Narrow(c.text);
    }
    EXPECT_FALSE(inf->Substitute(u""));
    auto without = Parse("[S]\na=1\n");
    EXPECT_EQ(*without->Substitute(u"100%%"), u"100%%");
    // Two [Strings]: the first one counts.
    auto twice = Parse("[Strings]\na=1\n[Strings]\na=2\n");
    EXPECT_EQ(*twice->Substitute(u"%a%"), u"1");
}

TEST(InfLookup, SubstitutionResultsAreTheirOwn) {
    // Two INFs read on two threads at once (the wizard page's worker and a
    // commit): each substitution keeps its own text.
    auto first = Parse("[Strings]\nname = first\n");
    auto second = Parse("[Strings]\nname = second\n");
    auto a = first->Substitute(u"%name%");
    auto b = second->Substitute(u"%name%");
    EXPECT_EQ(*a, u"first");
    EXPECT_EQ(*b, u"second");
    bool wrong = false;
    auto run = [&wrong](const Inf* inf, std::u16string expected) {
        for (int i = 0; i < 2000; ++i)
            if (*inf->Substitute(u"[%name%]") != u"[" + expected + u"]") wrong = true;
    };
    std::thread t1(run, first.get(), u"first");
    std::thread t2(run, second.get(), u"second");
    t1.join();
    t2.join();
    EXPECT_FALSE(wrong);
}

TEST(TextLine, GrowsAndSplitsLines) {
    std::string long_line(1000, 'x');
    auto stream = MemoryStream(long_line + "\r\nab\rc\nlast");
    std::vector<char> buffer(256);
    EXPECT_EQ(ReadTextLine(stream.get(), buffer), 1000);
    EXPECT_EQ(std::string(buffer.data()), long_line);
    EXPECT_EQ(buffer.size(), 1027u);
    EXPECT_EQ(ReadTextLine(stream.get(), buffer), 4);
    EXPECT_EQ(std::string(buffer.data()), "ab\rc");
    EXPECT_EQ(ReadTextLine(stream.get(), buffer), 4);
    EXPECT_EQ(std::string(buffer.data()), "last");
    EXPECT_EQ(ReadTextLine(stream.get(), buffer), -1);
    EXPECT_FALSE(stream->Failed());

    auto empty_lines = MemoryStream("\n\nz\n");
    std::vector<char> small(4);
    EXPECT_EQ(ReadTextLine(empty_lines.get(), small), 0);
    EXPECT_EQ(ReadTextLine(empty_lines.get(), small), 0);
    EXPECT_EQ(ReadTextLine(empty_lines.get(), small), 1);
    EXPECT_EQ(ReadTextLine(empty_lines.get(), small), -1);
}

}  // namespace

namespace {

// A UTF-16 file as iconv writes it, after the mark FF FE.
TEST(InfParseIntegration, Utf16FromIconv) {
    if (!TestSupport::RequireTool("iconv")) return;
    const std::string text =
        "[Version]\r\nSignature = \"$Windows NT$\"\r\n[Strings]\r\nVendor = \"Łódź Ελλάδα "
        "日本\"\r\n";
    auto run = TestSupport::RunTool({"iconv", "-f", "UTF-8", "-t", "UTF-16LE"}, text);
    ASSERT_TRUE(run.started);
    ASSERT_EQ(run.status, 0) << run.err;
    auto stream = MemoryStream("\xFF\xFE" + run.out);
    auto inf = ParseInf(stream.get(), nullptr, 0);
    ASSERT_TRUE(inf);
    EXPECT_EQ(*inf->Substitute(u"%vendor%"), u"Łódź Ελλάδα 日本");
    EXPECT_EQ(*inf->GetSection(u"VERSION")->FindEntry(u"signature")->GetValueAt(0),
              u"$Windows NT$");
}

}  // namespace
