/*
 * Tests the binary form of XML documents, mostly by building its bytes by hand and giving them to
 * the same ParseXmlStream that reads text. Small helpers compose numbers, names and
 * length-prefixed texts, and ReadBytes runs the parser and collects its outcome. One group of
 * tests writes a sample tree and compares what comes back; the others feed repeated names, damaged
 * texts, false lengths, cut input and excessive nesting. The last test turns to the writer and the
 * trees it must refuse.
 */
#include <gtest/gtest.h>

#include <string>

#include "processor/xml_reader.h"
#include "processor/xml_writer.h"
#include "xml_test_util.h"

using namespace Processor;
using XmlTest::ExpectSameTree;
using XmlTest::Write;

namespace {

// Writes 7 bits per byte, lowest first, with the high bit set on every byte but the last: 300
// becomes AC 02. The do loop runs at least once, so 0 still yields one byte.
std::string Leb(uint64_t v) {
    std::string s;
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        s.push_back(char(v ? b | 0x80 : b));
    } while (v);
    return s;
}

// A new name: identifier, length, bytes.
std::string NewName(uint32_t id, const std::string& name) {
    return Leb(id) + Leb(name.size()) + name;
}
// The length counts UTF-8 bytes, not characters, and no terminator follows.
std::string Text(const std::string& utf8) {
    return Leb(utf8.size()) + utf8;
}
const std::string kHeader = std::string("BXML\x01\x01", 6);

struct Result {
    bool ok;
    std::string problem;
    XmlDocument doc;
};

// Line and column start at 0 so that the checks prove the parser set them. Binary input has no
// lines, so both must be 1 whether the parse succeeds or fails.
Result ReadBytes(const std::string& bytes) {
    Result r;
    MemoryByteSource in(bytes);
    int32_t line = 0, column = 0;
    r.ok = ParseXmlStream(r.doc, in, line, column, &r.problem);
    EXPECT_EQ(line, 1);
    EXPECT_EQ(column, 1);
    return r;
}

// Each part of the tree stresses something a writer could lose: a character outside the 16-bit
// range, outer spaces, a line break in an attribute, and the names "step", "script" and "name"
// used more than once so that identifiers repeat.
XmlDocument Sample() {
    XmlDocument doc;
    XmlElement* root = doc.SetRoot(std::make_unique<XmlElement>("script"));
    root->SetAttribute("name", u"backup \U0001F600");
    root->SetAttribute("id", u"7");
    root->texts[0] = u"  lead  ";
    XmlElement* step = root->AppendChild(std::make_unique<XmlElement>("step"));
    step->SetAttribute("name", u"x\ny");
    step->texts[0] = u"line\r\nbreak\t\u00e9\u4e2d\xD800";  // lone surrogate kept
    root->texts[1] = u" mid ";
    root->AppendChild(std::make_unique<XmlElement>("step"))
        ->AppendChild(std::make_unique<XmlElement>("script"));
    return doc;
}

TEST(XmlBinary, RoundTrip) {
    XmlDocument doc = Sample();
    StringByteSink out;
    // Indent is passed along with Binary to show that it adds no whitespace to the tree; the
    // comparison below would find it in the texts.
    ASSERT_TRUE(XmlToText(doc, out, XmlFlags::Binary | XmlFlags::Indent));
    EXPECT_EQ(out.Bytes().substr(0, 6), kHeader);
    EXPECT_EQ(out.Flushes(), 1);
    Result r = ReadBytes(out.Bytes());
    ASSERT_TRUE(r.ok) << r.problem;
    ExpectSameTree(*doc.Root(), *r.doc.Root());
}

TEST(XmlBinary, ReaderTakesOverRightAfterTheMagic) {
    // The element "a" with text "hi", then bytes that belong to someone else.
    std::string bytes = kHeader + NewName(0, "a") + '\0' + Leb(1) + Text("hi") + "TRAILER";
    MemoryByteSource in(bytes);
    XmlDocument doc;
    int32_t line, column;
    ASSERT_TRUE(ParseXmlStream(doc, in, line, column));
    EXPECT_EQ(doc.Root()->texts[0], u"hi");
    // "TRAILER" is 7 bytes long. The reader must stop right behind the root's last text, because a
    // caller may go on reading the same source from there.
    EXPECT_EQ(in.Position(), bytes.size() - 7);
}

TEST(XmlBinary, RepeatedIdentifierReusesTheName) {
    // root "r" (id 0) with attribute "k" (id 1), child named by id 0 again,
    // and identifiers introduced out of order (5 before 2).
    std::string bytes = kHeader + NewName(0, "r") + '\x01' + NewName(1, "k") + Text("v") + Leb(3) +
                        Text("") + Leb(0) + '\0' + Leb(1) + Text("in") + Text("") +
                        NewName(5, "q") + '\x01' + Leb(1) + Text("w") + Leb(1) + Text("") +
                        Text("end");
    // The count of 3 after the attribute announces three texts and therefore two children,
    // interleaved as text, child, text, child, text. The bare 0 that starts the first child was
    // already introduced, so no length or name follows it.
    Result r = ReadBytes(bytes);
    ASSERT_TRUE(r.ok) << r.problem;
    const XmlElement* root = r.doc.Root();
    ASSERT_EQ(root->children.size(), 2u);
    EXPECT_EQ(root->children[0]->name, "r");
    EXPECT_EQ(root->children[0]->texts[0], u"in");
    EXPECT_EQ(root->children[1]->name, "q");
    EXPECT_EQ(root->children[1]->GetAttribute("k"), u"w");
    EXPECT_EQ(root->texts.back(), u"end");
}

TEST(XmlBinary, TextDecoding) {
    struct Case {
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"a\xFF"
         "b",
         u"a?b"},
        {"a\xC3", u"a?"},
        {std::string("ab\0cd", 5), u"ab"},
    };
    // Damaged UTF-8 inside a binary text does not fail the parse, unlike in the text form: a bad
    // byte or a cut sequence becomes "?". A zero byte ends the text early, although its stated
    // length of 5 is still consumed.
    for (const auto& c : cases) {
        Result r = ReadBytes(kHeader + NewName(0, "a") + '\0' + Leb(1) + Text(c.bytes));
        ASSERT_TRUE(r.ok) << r.problem;
        EXPECT_EQ(r.doc.Root()->texts[0], c.text);
    }
}

TEST(XmlBinary, HostileInputIsRefused) {
    const std::string a = NewName(0, "a");
    struct Case {
        const char* what;
        std::string bytes;
        const char* problem;  // part of the reason
    } cases[] = {
        {"version 2", std::string("BXML\x02\x01", 6) + a + '\0' + Leb(1) + Text(""), "version"},
        {"text count 0", kHeader + a + '\0' + Leb(0), "without text"},
        {"huge text length", kHeader + a + '\0' + Leb(1) + Leb(0xFFFFFFFFu) + "abc",
         "past the end"},
        {"huge name length", kHeader + Leb(0) + Leb(0x7FFFFFFF) + "a", "past the end"},
        {"huge child count", kHeader + a + '\0' + Leb(0xFFFFFFFFu) + Text(""), "past the end"},
        {"overlong number", kHeader + a + '\0' + std::string("\x81\x80\x80\x80\x80\x01", 6),
         "32 bits"},
        {"number above 32 bits", kHeader + a + '\0' + std::string("\xFF\xFF\xFF\xFF\x1F", 5),
         "32 bits"},
        {"empty name", kHeader + NewName(0, ""), "invalid name"},
        {"name with markup", kHeader + NewName(0, "a><b"), "invalid name"},
        {"name starting with a digit", kHeader + NewName(0, "1a"), "invalid name"},
        {"child beyond the end", kHeader + a + '\0' + Leb(2) + Text("x"), "past the end"},
    };
    // A text count of 0 is refused since an element has one more text than it has children. Five
    // groups of 7 bits can hold 35 bits, so FF FF FF FF 1F is short enough yet sets bit 32 and
    // must fail as too large. Checking the reason as well as the failure keeps a case from passing
    // on some unrelated fault.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = ReadBytes(c.bytes);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.problem.find(c.problem), std::string::npos) << r.problem;
    }
}

// A source that cannot tell how much is left, as a pipe cannot.
class UnsizedSource : public MemoryByteSource {
public:
    using MemoryByteSource::MemoryByteSource;
    // With -1 the reader cannot compare a stated length with what is left, so it has to discover
    // the end by reading.
    int64_t Remaining() const override { return -1; }
};

TEST(XmlBinary, EveryTruncationFails) {
    StringByteSink out;
    ASSERT_TRUE(XmlToText(Sample(), out, XmlFlags::Binary));
    const std::string& whole = out.Bytes();
    // Starts at 4, where the prefix holds "BXML" whole, and stops one byte short of the complete
    // document. Each prefix runs through a source that knows its remaining size and one that does
    // not, because the two find the shortage in different ways.
    for (size_t n = 4; n < whole.size(); ++n) {
        std::string part = whole.substr(0, n);
        EXPECT_FALSE(ReadBytes(part).ok) << n;
        UnsizedSource in(part);
        XmlDocument doc;
        int32_t line, column;
        std::string problem;
        EXPECT_FALSE(ParseXmlStream(doc, in, line, column, &problem)) << n;
        EXPECT_FALSE(problem.empty());
    }
}

TEST(XmlBinary, FalseLengthOnAnUnsizedStreamFailsWithoutTheMemory) {
    std::string bytes = kHeader + NewName(0, "a") + '\0' + Leb(1) + Leb(0xFFFFFFF0u) + "abc";
    UnsizedSource in(bytes);
    XmlDocument doc;
    int32_t line, column;
    std::string problem;
    // The stated length is close to 4 GiB while three bytes follow. The expected reason is
    // "truncated" and not "past the end", as this source gives no size to check against.
    EXPECT_FALSE(ParseXmlStream(doc, in, line, column, &problem));
    EXPECT_NE(problem.find("truncated"), std::string::npos) << problem;
    EXPECT_EQ(in.Error().Code(), 0x40002u);
}

TEST(XmlBinary, DepthIsBounded) {
    // Each level: name id 0, no attributes, two texts, an empty text 0, then
    // the child; never closed.
    std::string bytes = kHeader + NewName(0, "e");
    // The last zero of each group is the name identifier of the next level, which is why the
    // root's name stands outside the loop. The explicit length of 4 is needed because the literal
    // contains zero bytes.
    for (int i = 0; i < 100000; ++i) bytes += std::string("\0\x02\x00\x00", 4);
    Result r = ReadBytes(bytes);
    EXPECT_FALSE(r.ok);
    // The input also ends with every element open, so the reason shows that the depth limit struck
    // before the data ran out.
    EXPECT_NE(r.problem.find("deep"), std::string::npos) << r.problem;
}

TEST(XmlBinary, TreesTheFormCannotHoldAreRefused) {
    XmlDocument many;
    XmlElement* root = many.SetRoot(std::make_unique<XmlElement>("r"));
    for (int i = 0; i < 256; ++i) root->SetAttributeUnsigned("a" + std::to_string(i), uint32_t(i));
    StringByteSink out;
    // 256 attributes are one more than a single byte can count. The refusal must come before the
    // first byte goes out, so the sink stays empty without even a header.
    EXPECT_FALSE(XmlToText(many, out, XmlFlags::Binary));
    EXPECT_TRUE(out.Bytes().empty());
    EXPECT_EQ(out.Error().Code(), 0x4000eu);

    XmlDocument zero;
    // A zero character cannot survive the form, since reading ends a text there. The length of 3
    // keeps it in the string, which would otherwise stop after "a".
    zero.SetRoot(std::make_unique<XmlElement>("r"))->texts[0] = std::u16string(u"a\0b", 3);
    StringByteSink out2;
    EXPECT_FALSE(XmlToText(zero, out2, XmlFlags::Binary));
    EXPECT_TRUE(out2.Bytes().empty());
}

}  // namespace
