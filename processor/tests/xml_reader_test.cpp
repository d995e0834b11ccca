/*
 * Tests the text form of the XML reader: the tree it builds, the input it refuses and the line and
 * column it reports. Most tests pass a string through Parse, which gathers the result, the end
 * position, the reason and the document in one value. Others swap in sources that deliver a byte
 * at a time or fail midway, to show that the outcome does not depend on how the input is cut. The
 * last tests drive the lexer directly and check the size of its text pieces and the stream offsets
 * of its tokens.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "processor/xml_lexer.h"
#include "processor/xml_reader.h"

using namespace Processor;
using namespace std::string_literals;

namespace {

struct Parsed {
    bool ok = false;
    int32_t line = 0;
    int32_t column = 0;
    std::string problem;
    XmlDocument doc;
};

// The document is returned even when parsing fails, so that tests can look at the part of the tree
// built before the fault.
Parsed Parse(const std::string& bytes) {
    Parsed p;
    MemoryByteSource in(bytes);
    p.ok = ParseXmlStream(p.doc, in, p.line, p.column, &p.problem);
    return p;
}

// A source that hands out one byte per read, to exercise window refills at
// every position.
class TrickleSource : public ByteSource {
public:
    explicit TrickleSource(std::string bytes) : bytes_(std::move(bytes)) {}
    uint32_t Read(void* buffer, uint32_t size) override {
        // Returning 0 means the end of the data. A request is otherwise answered with one byte
        // however large it is, which ByteSource allows: a short read is not the end.
        if (pos_ >= bytes_.size() || size == 0) return 0;
        static_cast<char*>(buffer)[0] = bytes_[pos_++];
        return 1;
    }
    bool Failed() const override { return error_.Failed(); }
    void RecordError(const Common::Error& e) override {
        if (!error_) error_ = e;
    }

private:
    std::string bytes_;
    size_t pos_ = 0;
    Common::Error error_;
};

TEST(XmlReader, WhitespaceRule) {
    struct Case {
        const char* xml;
        std::vector<std::u16string> texts;
    } cases[] = {
        {"<a>  x   y  </a>", {u"x y"}},
        {"<a>x <b/> y</a>", {u"x ", u" y"}},
        {"<a> <b/> </a>", {u"", u""}},
        {"<a><b/> <c/></a>", {u"", u" ", u""}},
        {"<a>&#32;x</a>", {u" x"}},
        {"<a>\t\r\n x \t</a>", {u"x"}},
        {"<a>x<!-- note -->y</a>", {u"xy"}},
        {"<a>x <!-- note --> y</a>", {u"x y"}},
        {"<a>x</b></a>", {}},  // fails
        {"<a><![CDATA[l1\r\n\tl2  ]]></a>", {u"l1\n\tl2  "}},
        {"<a>x <![CDATA[y]]></a>", {u"x y"}},
        {"<a><![CDATA[a]b]]c]]></a>", {u"a]b]]c"}},
        {"<a>&lt;&gt;&amp;&apos;&quot;</a>", {u"<>&'\""}},
        {"<a>&#x41;&#65;</a>", {u"AA"}},
        {"<?xml version=\"1.0\"?><a>t</a>", {u"t"}},
        {"\xEF\xBB\xBF<a>t</a>", {u"t"}},
        {"<a>\xC3\xA9\xE2\x82\xAC</a>", {u"\u00e9\u20ac"}},
    };
    // Plain whitespace is dropped after the start tag and before the end tag of the element, and
    // elsewhere a run shrinks to one space, so "x <b/> y" keeps both of its spaces. A space
    // written as a reference counts as content and stays. CDATA is kept as it is, except that CR
    // LF becomes LF. A comment does not split a text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        Parsed p = Parse(c.xml);
        // An empty list marks input that must fail. It cannot be confused with an element without
        // content, which still has one empty text.
        if (c.texts.empty()) {
            EXPECT_FALSE(p.ok);
            continue;
        }
        ASSERT_TRUE(p.ok) << p.problem;
        EXPECT_EQ(p.doc.Root()->texts, c.texts);
        // There is a text before, between and after the children, so the count is one higher than
        // theirs even where the texts are empty.
        EXPECT_EQ(p.doc.Root()->texts.size(), p.doc.Root()->children.size() + 1);
    }
}

TEST(XmlReader, NonBmpCharacters) {
    // U+1F600 as four bytes, as a decimal and as a hexadecimal reference.
    for (const char* xml : {"<a v=\"\xF0\x9F\x98\x80\">\xF0\x9F\x98\x80</a>",
                            "<a v=\"&#128512;\">&#128512;</a>", "<a v='&#x1F600;'>&#x1f600;</a>"}) {
        SCOPED_TRACE(xml);
        Parsed p = Parse(xml);
        ASSERT_TRUE(p.ok) << p.problem;
        // One character here is two UTF-16 units, and all three spellings must give the same pair.
        EXPECT_EQ(p.doc.Root()->texts[0], u"\U0001F600");
        EXPECT_EQ(p.doc.Root()->GetAttribute("v"), u"\U0001F600");
    }
}

TEST(XmlReader, Attributes) {
    Parsed p = Parse("<a z='say \"hi\"' b=\"it's\" m = \"  two   words \" e=\"\" n=\"&#10;\"/>");
    ASSERT_TRUE(p.ok) << p.problem;
    const XmlElement* a = p.doc.Root();
    EXPECT_EQ(a->GetAttribute("z"), u"say \"hi\"");
    EXPECT_EQ(a->GetAttribute("b"), u"it's");
    // Values follow the same whitespace rule as element text: outer spaces go and inner runs
    // become one space. The line break in "n" survives because it was written as a reference.
    EXPECT_EQ(a->GetAttribute("m"), u"two words");
    EXPECT_EQ(a->GetAttribute("e"), u"");
    EXPECT_EQ(a->GetAttribute("n"), u"\n");
    std::vector<std::string> order;
    for (const auto& kv : a->attributes) order.push_back(kv.first);
    // Attributes iterate sorted by name, not in the order of the input, which was z, b, m, e, n.
    EXPECT_EQ(order, (std::vector<std::string>{"b", "e", "m", "n", "z"}));
}

TEST(XmlReader, TreeShape) {
    Parsed p = Parse("<root><uxml:item id='1'>one</uxml:item><item id='2'><sub/></item></root>");
    ASSERT_TRUE(p.ok) << p.problem;
    const XmlElement* r = p.doc.Root();
    ASSERT_EQ(r->children.size(), 2u);
    EXPECT_EQ(r->children[0]->name, "uxml:item");
    EXPECT_EQ(r->children[0]->parent, r);
    EXPECT_EQ(r->children[1]->children[0]->name, "sub");
    EXPECT_EQ(r->FindChildWithAttribute("item", "id", u"2"), r->children[1].get());
}

TEST(XmlReader, Refusals) {
    const std::string cases[] = {
        "",
        "   \n ",
        "<?xml version=\"1.0\"?>",
        "<!DOCTYPE a><a/>",
        "<a>&#X41;</a>",
        "<a>&#65534;</a>",
        "<a>&#xD800;</a>",
        "<a>&#x110000;</a>",
        "<a>&nbsp;</a>",
        "<a>& </a>",
        "<a b='1' b='2'/>",
        "<a b/>",
        "<a b=1/>",
        "text<a/>",
        "<a/>tail",
        "<a/><b/>",
        "<a>\x01</a>",
        "<a>x\0y</a>"s,
        "<a>\xC0\x80</a>",          // overlong
        "<a>\xED\xA0\x80</a>",      // encoded surrogate
        "<a>\xEF\xBF\xBE</a>",      // U+FFFE
        "<a>\xF4\x90\x80\x80</a>",  // above U+10FFFF
        "<a>\xF0\x9F\x98</a>",      // cut short
        "<a><b></a>",
        "<a>",
        "<a b='x<y'/>",
    };
    // The row with a zero byte needs its "s" suffix, since a plain literal would end at that byte.
    // The first reference is refused for its capital X, as the lowercase form is accepted above.
    // Each refusal must also give a reason, not just a false result.
    for (const std::string& xml : cases) {
        SCOPED_TRACE(xml);
        Parsed p = Parse(xml);
        EXPECT_FALSE(p.ok);
        EXPECT_FALSE(p.problem.empty());
    }
}

TEST(XmlReader, Positions) {
    struct Case {
        const char* xml;
        bool ok;
        int32_t line, column;
    } cases[] = {
        {"<a>\n  <b>\xC0</b></a>", false, 2, 6},   // the offending byte
        {"<a>\n  <b>x\xC0</b></a>", false, 2, 7},  // inside the run
        {"<a>\n\t<b/>&bad;</a>", false, 2, 13},    // a tab moves to the next multiple of 8
        {"\xEF\xBB\xBF<a></b>", false, 1, 7},      // the mark counts three columns
        {"<a/>\n", true, 2, 1},                    // end of the input
        {"<a x='1' x='2'/>", false, 1, 10},
    };
    // Columns count bytes from 1. In the third row the tab moves on to column 9, "<b/>" fills 9 to
    // 12 and the bad reference is reported at its "&" in 13. In the last row the place is the
    // start of the repeated attribute, not the end of the tag. A successful parse reports where
    // the input ended.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        Parsed p = Parse(c.xml);
        EXPECT_EQ(p.ok, c.ok) << p.problem;
        EXPECT_EQ(p.line, c.line);
        EXPECT_EQ(p.column, c.column);
    }
}

TEST(XmlReader, PartialTreeIsKept) {
    // The end tag of "c" arrives while "d" is open, which is the fault. "c" is already among the
    // children of the root by then, so elements are attached before their end tag is seen.
    Parsed p = Parse("<a><b>one</b><c>two<d></c></a>");
    EXPECT_FALSE(p.ok);
    ASSERT_TRUE(p.doc.Root());
    EXPECT_EQ(p.doc.Root()->children.size(), 2u);
    EXPECT_EQ(p.doc.Root()->children[0]->texts[0], u"one");
}

TEST(XmlReader, OneByteReadsGiveTheSameTree) {
    std::string xml =
        "\xEF\xBB\xBF<?xml version='1.0'?>\n<root a='&#x1F600; x'><![CDATA[c\r\n]]>"
        "<item>t\xC3\xA9xt</item> tail <!-- c --><e/></root>\n";
    Parsed whole = Parse(xml);
    ASSERT_TRUE(whole.ok) << whole.problem;
    // The input mixes a byte order mark, a declaration, references, CDATA, a multi-byte character
    // and a comment, so single-byte reads split each of these somewhere in the middle.
    TrickleSource in(xml);
    XmlDocument doc;
    int32_t line = 0, column = 0;
    ASSERT_TRUE(ParseXmlStream(doc, in, line, column));
    EXPECT_EQ(line, whole.line);
    EXPECT_EQ(column, whole.column);
    EXPECT_EQ(doc.Root()->GetAttribute("a"), whole.doc.Root()->GetAttribute("a"));
    EXPECT_EQ(doc.Root()->texts, whole.doc.Root()->texts);
    EXPECT_EQ(doc.Root()->children[0]->texts[0], u"t\u00e9xt");
}

TEST(XmlReader, LongTextsCrossTheWindow) {
    std::string body(5000, 'x');
    body += " ";
    body += std::string(3000, 'y');
    Parsed p = Parse("<a>" + body + "</a>");
    ASSERT_TRUE(p.ok);
    // 5000 and 3000 letters with the one space between them make 8001. A space lost or doubled
    // where the input is refilled would change the size.
    EXPECT_EQ(p.doc.Root()->texts[0].size(), 8001u);
}

TEST(XmlReader, DepthIsBounded) {
    auto nested = [](uint32_t depth) {
        std::string s;
        for (uint32_t i = 0; i < depth; ++i) s += "<e>";
        for (uint32_t i = 0; i < depth; ++i) s += "</e>";
        return s;
    };
    // The limit itself is still allowed. The 100000 levels below are properly closed, so nothing
    // but their depth can be the reason for the failure.
    EXPECT_TRUE(Parse(nested(kXmlMaxDepth)).ok);
    Parsed deep = Parse(nested(100000));
    EXPECT_FALSE(deep.ok);
    EXPECT_NE(deep.problem.find("deep"), std::string::npos) << deep.problem;
}

TEST(XmlReader, ReadErrorFailsTheParse) {
    class FailingSource : public MemoryByteSource {
    public:
        using MemoryByteSource::MemoryByteSource;
        uint32_t Read(void* buffer, uint32_t size) override {
            // The first read hands out "<a>x</" and the next one records an error. It returns 0
            // just as the end of the data does, so the parser has to ask the source whether it
            // failed to tell the two apart.
            if (Position() >= 6) {
                RecordError(Common::Error(1, 0x40001));
                return 0;
            }
            return MemoryByteSource::Read(buffer, std::min<uint32_t>(size, 6));
        }
    };
    std::string xml = "<a>x</a>";
    FailingSource in(xml);
    XmlDocument doc;
    int32_t line, column;
    std::string problem;
    EXPECT_FALSE(ParseXmlStream(doc, in, line, column, &problem));
    // The reason must name the stream and not blame the markup for being cut short.
    EXPECT_NE(problem.find("stream"), std::string::npos);
}

// Attribute values of words (the form of every log message), with what can
// break a run of plain words in between: the text, the place of a fault and
// the tree do not depend on how the stream cuts the input.
TEST(XmlReader, ValueWordsWithWholeAndOneByteReads) {
    // The fixed text before the value fills columns 1 to 18, and "plain words then " takes 19 to
    // 35, which puts the offending byte at 36 in both failing rows.
    struct Case {
        std::string value;
        std::u16string text;  // empty: refused at column 36, the offending byte
        int32_t line;         // where the input ends
    } cases[] = {
        {"Copied 1048576 bytes of the volume.", u"Copied 1048576 bytes of the volume.", 2},
        {"  lead   and   trail  ", u"lead and trail", 2},
        {"tab\tand\nbreak", u"tab and break", 3},
        {"one &amp; two&lt;three", u"one & two<three", 2},
        {"caf\xC3\xA9 au lait \xE2\x82\xAC", u"caf\u00e9 au lait \u20ac", 2},
        {"del\x7F byte", u"del\u007F byte", 2},
        {"plain words then \xC0 bad", u"", 1},
        {"plain words then \x01 control", u"", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string xml = "<e a=\"1\" message=\"" + c.value + "\"/>\n";
        Parsed whole = Parse(xml);
        TrickleSource in(xml);
        XmlDocument doc;
        int32_t line = 0, column = 0;
        const bool ok = ParseXmlStream(doc, in, line, column);
        EXPECT_EQ(whole.ok, !c.text.empty()) << whole.problem;
        EXPECT_EQ(ok, whole.ok);
        EXPECT_EQ(whole.line, c.line);
        EXPECT_EQ(whole.column, whole.ok ? 1 : 36);
        EXPECT_EQ(line, whole.line);
        EXPECT_EQ(column, whole.column);
        if (!whole.ok) continue;
        EXPECT_EQ(whole.doc.Root()->GetAttribute("message"), c.text);
        EXPECT_EQ(doc.Root()->GetAttribute("message"), c.text);
        EXPECT_EQ(doc.Root()->GetAttribute("a"), u"1");
    }
}

}  // namespace

// A run of text far longer than the window (a dumped buffer in one log
// message) comes from the scanner in pieces of bounded size, cut between
// UTF-8 sequences wherever the cut falls; the parsed text is the whole run,
// and a bad byte past the first piece is refused at its own column.
TEST(XmlReader, LongRunsComeInBoundedPiecesAndReadWhole) {
    // The three places where a long run can stand: an attribute value, element content and a CDATA
    // section. The lexer delivers the characters of all three as Text tokens.
    struct Form {
        const char* open;
        const char* close;
    } forms[] = {{"<a v=\"", "\"/>"}, {"<a>", "</a>"}, {"<a><![CDATA[", "]]></a>"}};
    struct Sequence {
        std::string bytes;
        std::u16string unit;
    } sequences[] = {{"x", u"x"},
                     {"\xC3\xA9", u"\u00e9"},
                     {"\xE2\x82\xAC", u"\u20ac"},
                     {"\xF0\x9F\x98\x80", u"\U0001F600"}};
    for (const Form& form : forms) {
        for (const Sequence& seq : sequences) {
            // Every alignment of the sequences against the cut.
            for (size_t lead = 0; lead < 4; ++lead) {
                SCOPED_TRACE(std::string(form.open) + " lead " + std::to_string(lead) + " seq " +
                             std::to_string(seq.bytes.size()));
                // Up to three single-byte letters in front shift the sequences, so a cut at a
                // fixed distance would fall on each byte of a sequence of up to four bytes.
                std::string run(lead, 'p');
                std::u16string expected(lead, u'p');
                while (run.size() < 200 * 1024) {
                    run += seq.bytes;
                    expected += seq.unit;
                }
                const std::string xml = form.open + run + form.close;
                MemoryByteSource tokens(xml);
                XmlLexer lex(tokens);
                size_t longest = 0, pieces = 0;
                for (; lex.Kind() != XmlLexer::Token::EndOfInput; lex.Next()) {
                    ASSERT_NE(lex.Kind(), XmlLexer::Token::Invalid) << lex.Problem();
                    // Markup tokens and empty texts are skipped so that the count below covers
                    // pieces that carry characters.
                    if (lex.Kind() != XmlLexer::Token::Text || lex.Value().empty()) continue;
                    longest = std::max(longest, lex.Value().size());
                    ++pieces;
                }
                EXPECT_LE(longest, 64u * 1024u);
                // A run of at least 200 KiB in pieces of at most 64 KiB needs four or more, as 200
                // / 64 is a little over 3. The check proves that the run was really cut.
                EXPECT_GT(pieces, 3u);
                Parsed p = Parse(xml);
                ASSERT_TRUE(p.ok) << p.problem;
                const XmlElement& a = *p.doc.Root();
                // The fourth character of the opening text tells the forms apart: it is "v" for
                // the attribute, "<" for CDATA and the terminating zero for "<a>", which is still
                // within the literal.
                EXPECT_EQ(form.open[3] == 'v' ? a.GetAttribute("v") : a.texts[0], expected);
            }
        }
    }
    // A bad byte long after the first piece.
    std::string run(150 * 1024 + 7, 'z');
    Parsed bad = Parse("<a>" + run + "\xC0</a>");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.line, 1);
    // "<a>" takes 3 columns and the run 153607, so the bad byte stands in column 153611. The
    // column must go on counting across the pieces instead of starting again with each.
    EXPECT_EQ(bad.column, int32_t(3 + run.size() + 1));
}

// The scanner tells where each token starts and ends in the stream, also
// after the window moved on many times.
TEST(XmlReader, TokenOffsets) {
    const std::string filler(5000, 'f');
    const std::string xml = "\xEF\xBB\xBF<log><e m=\"" + filler + "\"/>\n<e m=\"x\"/></log>";
    MemoryByteSource in(xml);
    XmlLexer lex(in);
    std::vector<uint64_t> starts, ends;
    // Starts are taken from the opening of each "e" tag and ends from its "/>", so the two lists
    // pair up by index; the enclosing "log" is left out by its name.
    for (; lex.Kind() != XmlLexer::Token::EndOfInput; lex.Next()) {
        ASSERT_NE(lex.Kind(), XmlLexer::Token::Invalid);
        if (lex.Kind() == XmlLexer::Token::StartTagOpen && lex.Name() == "e")
            starts.push_back(lex.Offset());
        if (lex.Kind() == XmlLexer::Token::EmptyTagClose) ends.push_back(lex.EndOffset());
    }
    const uint64_t second = xml.find("<e m=\"x\"");
    // Offsets count bytes from 0 and include the byte order mark: 3 for the mark and 5 for "<log>"
    // put the first "e" at 8.
    EXPECT_EQ(starts, (std::vector<uint64_t>{8, second}));
    // An end offset is the position just past the token. The first "/>" therefore ends at the line
    // break, one before the second element, and the second ends 10 bytes after its own start.
    EXPECT_EQ(ends, (std::vector<uint64_t>{second - 1, second + 10}));
}
