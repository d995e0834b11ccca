// Mark-up from element trees of the system's XML reader: fixtures are
// checked by xmllint first; the same text as a string and as a tree gives
// the same document; tooltips, unknown elements, blanks around elements
// and the replacement of a named block.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fox_supp/markup/fxq_text_layout.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/string.h"
#include "processor/xml.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

std::string Show(const std::u16string& s) {
    std::string out;
    Processor::String(s.data(), int32_t(s.size())).toUTF8String(out);
    return out;
}

// The document read from XML text that xmllint accepts.
::testing::AssertionResult Read(const std::string& xml, Processor::XmlDocument& doc) {
    TestSupport::TempDir tmp;
    const std::string path = tmp.File("page.xml");
    std::ofstream(path) << xml;
    const Platform::RunResult r = TestSupport::RunTool({"xmllint", "--noout", path});
    if (r.status != 0) return ::testing::AssertionFailure() << "xmllint: " << r.err;
    Processor::MemoryByteSource source(xml);
    int32_t line = 0, column = 0;
    std::string problem;
    if (!Processor::ParseXmlStream(doc, source, line, column, &problem))
        return ::testing::AssertionFailure() << problem << " at " << line << ":" << column;
    return ::testing::AssertionSuccess();
}

// Blocks as text: flags, start and end, nested.
std::string Tree(const Block& b) {
    std::string out =
        "[" + std::to_string(b.flags) + " " + std::to_string(b.start) + "-" + std::to_string(b.end);
    for (const auto& c : b.children) out += Tree(*c);
    return out + "]";
}

using MarkupXmlIntegration = QKit::Stage;

TEST_F(MarkupXmlIntegration, TreesGiveTheDocumentsOfTheirTexts) {
    if (!TestSupport::RequireTool("xmllint")) return;
    struct Case {
        std::string xml;
        std::u16string text;  // the document text
    };
    const std::vector<Case> cases = {
        {"<text>Hello <b>world</b></text>", u"Hello world"},
        // An unknown element leaves its name in brackets ahead of the
        // pending text, and the text after it is not shown.
        {"<text>x<blink>y</blink>z</text>", u"<blink>x"},
        {"<text>a<tooltip name='t'>tip</tooltip>b<i>c</i></text>", u"ac"},
        {"<text>one<br/>two</text>", u"one\ntwo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        Processor::XmlDocument doc;
        ASSERT_TRUE(Read(c.xml, doc));
        FXQTextLayout l;
        ASSERT_TRUE(l.setElement(*doc.Root()));
        EXPECT_EQ(Show(l.text()), Show(c.text));
    }
    // Blanks (the reader keeps no blank at the ends of a text, so these
    // trees are built by hand): next to an element that is not inline the
    // blank at the start of the text before it and at the end of the text
    // after it go; next to inline ones they stay.
    struct Blanks {
        const char* child;
        std::u16string text;
    };
    const Blanks blanks[] = {{"b", u"a b c "}, {"i", u"a b c "}, {"nobr", u" a b c  "}};
    for (const Blanks& b : blanks) {
        SCOPED_TRACE(b.child);
        Processor::XmlElement root("text");
        Processor::XmlElement* child =
            root.AppendChild(std::make_unique<Processor::XmlElement>(b.child));
        child->texts = {u"b"};
        root.AppendChild(std::make_unique<Processor::XmlElement>("nobr"));
        root.texts = {u" a ", u" c ", u" "};
        FXQTextLayout l;
        ASSERT_TRUE(l.setElement(root));
        EXPECT_EQ(Show(l.text()), Show(b.text));
    }
    // The bold word of the first case.
    Processor::XmlDocument doc;
    ASSERT_TRUE(Read("<text>Hello <b>world</b></text>", doc));
    FXQTextLayout l;
    ASSERT_TRUE(l.setElement(*doc.Root()));
    EXPECT_FALSE(l.styleAt(0).flags & FXQStyle::Bold);
    EXPECT_TRUE(l.styleAt(6).flags & FXQStyle::Bold);
    // An unknown root gives nothing.
    ASSERT_TRUE(Read("<blink>x</blink>", doc));
    EXPECT_FALSE(l.setElement(*doc.Root()));
    EXPECT_TRUE(l.text().empty());
}

// The same page as a string and as a tree: text, runs, blocks and links.
TEST_F(MarkupXmlIntegration, StringAndTreeAgree) {
    if (!TestSupport::RequireTool("xmllint")) return;
    const std::string page =
        "<text><table width='100%' cellpadding='2'><tr><td bgcolor='#FF0000'>cell "
        "<b>bold</b></td><td><link verb='go' format='flat'>link</link></td></tr></table>"
        "<p align='center'>para <i>it</i></p>after</text>";
    Processor::XmlDocument doc;
    ASSERT_TRUE(Read(page, doc));
    FXQTextLayout tree, string;
    ASSERT_TRUE(tree.setElement(*doc.Root()));
    string.setText(Processor::Widen(page));
    EXPECT_EQ(Show(tree.text()), Show(string.text()));
    EXPECT_EQ(Tree(tree.root()), Tree(string.root()));
    ASSERT_EQ(tree.links().size(), string.links().size());
    EXPECT_EQ(tree.links()[0].start, string.links()[0].start);
    EXPECT_EQ(tree.links()[0].end, string.links()[0].end);
    for (int32_t p = 0; p < int32_t(tree.text().size()); ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(tree.styleAt(p).flags, string.styleAt(p).flags);
    }
    tree.layout(300);
    string.layout(300);
    ASSERT_EQ(tree.lines().size(), string.lines().size());
    for (size_t i = 0; i < tree.lines().size(); ++i)
        EXPECT_EQ(tree.lines()[i].bottom, string.lines()[i].bottom);
}

TEST_F(MarkupXmlIntegration, TooltipChildren) {
    if (!TestSupport::RequireTool("xmllint")) return;
    Processor::XmlDocument doc;
    ASSERT_TRUE(
        Read("<text><tooltip name='t1'>first</tooltip>"
             "<link verb='go' tooltip='#t1'>L</link>"
             "<tooltip name='t1'>second <b>tip</b></tooltip></text>",
             doc));
    FXQTextLayout l;
    ASSERT_TRUE(l.setElement(*doc.Root()));
    const FXQTooltip* t = l.findTooltip(u"#t1");
    ASSERT_NE(t, nullptr);
    // The link refers to the record, which the second definition filled.
    EXPECT_EQ(l.styleAt(0).tooltip, t);
    EXPECT_EQ(t->kind, 1u);
    ASSERT_NE(t->element, nullptr);
    EXPECT_EQ(t->element->name, "text");
    ASSERT_FALSE(t->element->texts.empty());
    EXPECT_EQ(Show(t->element->texts[0]), "second ");
    ASSERT_TRUE(l.setElement(*t->element));
}

// Elements built by hand: more attributes than the words hold, fewer text
// pieces than the children need.
TEST_F(MarkupXmlIntegration, OddTrees) {
    Processor::XmlElement root("text");
    auto* table = root.AppendChild(std::make_unique<Processor::XmlElement>("table"));
    for (int i = 0; i < 20; ++i) table->SetAttribute("a" + std::to_string(10 + i), u"1");
    table->SetAttribute("id", u"t");
    root.AppendChild(std::make_unique<Processor::XmlElement>("b"));
    root.texts.clear();  // no pieces at all
    FXQTextLayout l;
    ASSERT_TRUE(l.setElement(root));
    EXPECT_TRUE(l.text().empty());
    // "id" sorts after the twenty others and is left out.
    EXPECT_EQ(l.findBlock(u"t"), nullptr);
    ASSERT_EQ(l.root().children.size(), 1u);
}

// Replacing named blocks: the one at position 0, one holding the hovered
// link; unknown names and the root change nothing.
TEST_F(MarkupXmlIntegration, ReplacingBlocks) {
    if (!TestSupport::RequireTool("xmllint")) return;
    Processor::XmlDocument doc, first, second;
    ASSERT_TRUE(
        Read("<text><p id='a'>first</p>mid <b>bold</b> <table id='b'><tr><td>"
             "<link verb='go' format='flat'><p>link</p></link></td></tr></table>end</text>",
             doc));
    ASSERT_TRUE(Read("<p id='c'>the new first paragraph</p>", first));
    ASSERT_TRUE(Read("<table id='d'><tr><td>plain</td></tr></table>", second));
    FXQTextLayout l;
    ASSERT_TRUE(l.setElement(*doc.Root()));
    l.layout(400);
    const std::u16string before = l.text();
    EXPECT_FALSE(l.replaceBlock(u"nothing", first.Root()));
    EXPECT_EQ(l.text(), before);

    // The block at position 0.
    ASSERT_EQ(l.findBlock(u"a")->start, 0);
    const int32_t boldAt = int32_t(before.find(u"bold"));
    ASSERT_TRUE(l.replaceBlock(u"a", first.Root()));
    EXPECT_EQ(l.findBlock(u"a"), nullptr);
    ASSERT_NE(l.findBlock(u"c"), nullptr);
    EXPECT_EQ(l.findBlock(u"c")->start, 0);
    EXPECT_EQ(l.root().children[0].get(), l.findBlock(u"c"));
    const int32_t shifted = int32_t(l.text().find(u"bold"));
    EXPECT_EQ(Show(l.text().substr(0, 23)), "the new first paragraph");
    EXPECT_GT(shifted, boldAt);
    EXPECT_TRUE(l.styleAt(shifted).flags & FXQStyle::Bold);
    EXPECT_FALSE(l.styleAt(shifted - 2).flags & FXQStyle::Bold);
    EXPECT_EQ(Show(l.text().substr(size_t(l.findBlock(u"b")->start), 4)), "link");
    l.layout(400);

    // Hover the link, then replace the table that holds it.
    const FXQLinkRecord& link = l.links().at(0);
    const FXQBox box = l.linkRect(link);
    ASSERT_TRUE(l.hoverAt(box.x + 1, box.y + 1));
    ASSERT_NE(l.hovered(), nullptr);
    ASSERT_TRUE(l.replaceBlock(u"b", second.Root()));
    EXPECT_EQ(l.hovered(), nullptr);
    EXPECT_EQ(l.findBlock(u"b"), nullptr);
    ASSERT_NE(l.findBlock(u"d"), nullptr);
    const std::string plain = Show(l.plainText(0, int32_t(l.text().size())));
    EXPECT_EQ(plain.substr(0, 24), "the new first paragraph\n");
    EXPECT_NE(plain.find("plain \nend"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("link"), std::string::npos) << plain;
    l.layout(400);
    EXPECT_FALSE(l.hoverAt(2, 2));
    EXPECT_FALSE(l.nextLink());
    // Taken out only, and the root refused.
    ASSERT_TRUE(l.replaceBlock(u"d", nullptr));
    EXPECT_EQ(l.findBlock(u"d"), nullptr);
    l.layout(400);
    // What the block held is shown no more: no line holds its text.
    std::u16string shown;
    for (const FXQLine& line : l.lines())
        for (int32_t k = line.first; k <= line.last; ++k) {
            const FXQSegment& s = l.segments()[size_t(k)];
            shown += l.text().substr(size_t(s.start), size_t(s.end - s.start));
        }
    EXPECT_EQ(shown.find(u"plain"), std::u16string::npos) << Show(shown);
    EXPECT_NE(shown.find(u"end"), std::u16string::npos) << Show(shown);
    EXPECT_EQ(Show(l.plainText(0, int32_t(l.text().size()))).find("plain"), std::string::npos);
}

}  // namespace
