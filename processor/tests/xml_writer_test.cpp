/*
 * Checks the writer from both sides: exact bytes for chosen texts and documents, and round trips
 * in which written bytes are parsed again and compared with the tree they came from. WithTexts
 * builds the tree, Write turns it into bytes, Read parses them and ExpectSameTree compares the
 * two. The last test replaces the sink by one that fills up, to see how a failed write is
 * reported.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/xml_reader.h"
#include "processor/xml_writer.h"
#include "xml_test_util.h"

using namespace Processor;
using XmlTest::ExpectSameTree;
using XmlTest::Write;

namespace {

std::string Escaped(const std::u16string& t, bool attribute) {
    std::string out;
    XmlEscape(out, t, attribute);
    return out;
}

// A parse failure is recorded but does not stop the test, so callers check Root() before using it.
// problem must not be null, as the failure message prints it.
XmlDocument Read(const std::string& bytes, std::string* problem) {
    XmlDocument doc;
    MemoryByteSource in(bytes);
    int32_t line, column;
    EXPECT_TRUE(ParseXmlStream(doc, in, line, column, problem)) << *problem << "\n" << bytes;
    return doc;
}

// A document with one element holding the texts around empty children.
XmlDocument WithTexts(const std::vector<std::u16string>& texts,
                      const std::u16string& value = u"v") {
    XmlDocument doc;
    XmlElement* root = doc.SetRoot(std::make_unique<XmlElement>("root"));
    root->SetAttribute("value", value);
    // Starts at 1 because n texts need n - 1 children: {a, b, c} gives two. The texts are assigned
    // afterwards as a whole, since each append adds an empty one of its own.
    for (size_t i = 1; i < texts.size(); ++i) root->AppendChild(std::make_unique<XmlElement>("c"));
    root->texts = texts;
    return doc;
}

// Texts and values that the whitespace rule of the reader would change if
// the writer did not protect them.
const std::vector<std::vector<std::u16string>> kRoundTripTexts = {
    {u""},
    {u"plain"},
    {u"  a  b "},
    {u" "},
    {u"   "},
    {u"tab\there"},
    {u"line\nbreak"},
    {u"lines\n\n  indented\n"},
    {u"cr\r\nlf"},
    {u"cdata end ]]> and\nline"},
    {u"<tag> & \"quote\" 'apos'"},
    {u"\U0001F600 smile \U00010348 and \u00e9\u4e2d"},
    {u"x ", u" y"},
    {u" ", u" ", u" "},
    {u"", u"  ", u""},
    {u"a", u"b", u"c"},
    {u"  lead", u"trail  ", u"\n"},
};

TEST(XmlWriter, CompactRoundTrip) {
    for (const auto& texts : kRoundTripTexts) {
        // The first text also serves as the attribute value, so the same characters pass through
        // both escaping rules.
        for (const std::u16string& value : {std::u16string(u"v"), texts[0]}) {
            XmlDocument doc = WithTexts(texts, value);
            std::string problem;
            std::string bytes = Write(doc, 0);
            SCOPED_TRACE(bytes);
            XmlDocument back = Read(bytes, &problem);
            ASSERT_TRUE(back.Root());
            ExpectSameTree(*doc.Root(), *back.Root());
            // Text → tree → text gives the same bytes again.
            EXPECT_EQ(Write(back, 0), bytes);
        }
    }
}

TEST(XmlWriter, IndentedTextsGainTheBlanksOfTheLayout) {
    XmlDocument doc = WithTexts({u"before", u"between", u"after"});
    std::string problem;
    XmlDocument back = Read(Write(doc, XmlFlags::Indent | XmlFlags::ByteOrderMark), &problem);
    EXPECT_EQ(back.Root()->texts,
              (std::vector<std::u16string>{u"before ", u" between ", u" after"}));
    // A second round is stable.
    std::string once = Write(back, 3);
    // The first round changes the tree by adding blanks, so stability can only be asked from here
    // on.
    EXPECT_EQ(Write(Read(once, &problem), 3), once);
}

TEST(XmlWriter, Escaping) {
    // In the first case the blanks at both edges and the second of the inner pair become
    // references, which leaves no plain blank at an edge or beside another. A line feed moves the
    // text into a CDATA section, where a parser reads CR LF as one line feed. A text with ]]> or a
    // carriage return cannot survive there, so it is written with references instead. Attributes
    // take references throughout, and only they escape the double quote.
    struct Case {
        std::u16string text;
        bool attribute;
        std::string expected;
    } cases[] = {
        {u"  a  b ", false, "&#32; a &#32;b&#32;"},
        {u"x\ny", false, "<![CDATA[x\r\ny]]>"},
        {u"x\ny]]>", false, "x&#10;y]]&gt;"},
        {u"a]]>b]>", true, "a]]>b]>"},
        {u"x\ny\r", false, "x&#10;y&#13;"},
        {u"x\ny", true, "x&#10;y"},
        {u"a\tb", true, "a&#9;b"},
        {u"\"q\" <&>'", true, "&quot;q&quot; &lt;&amp;>'"},
        {u"\"q\"", false, "\"q\""},
        {u"\U0001F600", false, "\xF0\x9F\x98\x80"},
        {u"\xD800x", false, "\xEF\xBF\xBDx"},  // a lone surrogate has no XML form
    };
    for (const auto& c : cases) EXPECT_EQ(Escaped(c.text, c.attribute), c.expected);
}

TEST(XmlWriter, DocumentForms) {
    XmlDocument doc;
    doc.SetRoot(std::make_unique<XmlElement>("e"));
    EXPECT_EQ(Write(doc, XmlFlags::NoDeclaration), "<e />\r\n");
    std::string full = Write(doc, XmlFlags::Indent | XmlFlags::ByteOrderMark);
    EXPECT_EQ(full, "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<e />\r\n");

    XmlElement* root = doc.Root();
    root->texts[0] = u"t";
    root->AppendChild(std::make_unique<XmlElement>("c"))->SetAttribute("k", u"1");
    root->texts[1] = u"u";
    // Once an element has content, each text and child gets its own line, one tab deeper than the
    // element's tags.
    EXPECT_EQ(Write(doc, XmlFlags::Indent | XmlFlags::NoDeclaration),
              "<e>\r\n\tt\r\n\t<c k=\"1\" />\r\n\tu\r\n</e>\r\n");

    StringByteSink none;
    // A document without a root counts as written: no bytes, not even a declaration, and no flush.
    // A document with a root flushes exactly once.
    EXPECT_TRUE(XmlToText(XmlDocument(), none, 3));
    EXPECT_TRUE(none.Bytes().empty());
    EXPECT_EQ(none.Flushes(), 0);
    StringByteSink some;
    XmlToText(doc, some, 3);
    EXPECT_EQ(some.Flushes(), 1);
}

TEST(XmlWriter, WriteFailureStaysInTheStream) {
    class FullSink : public StringByteSink {
    public:
        uint32_t Write(const void* buffer, uint32_t size) override {
            // Takes at most 10 bytes in all: with 8 held and 6 offered, room is 2, and after that
            // it is 0.
            uint32_t room =
                Bytes().size() >= 10 ? 0 : std::min<uint32_t>(size, 10 - uint32_t(Bytes().size()));
            return StringByteSink::Write(buffer, room);
        }
    };
    XmlDocument doc = WithTexts({u"a long enough text to fill the sink"});
    FullSink sink;
    EXPECT_FALSE(XmlToText(doc, sink, 0));
    EXPECT_EQ(sink.Error().Code(), 0x40004u);
}

}  // namespace
