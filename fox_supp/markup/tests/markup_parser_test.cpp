// The mark-up parser: source texts against the document they give (plain
// text, the style in force at a position, links, tooltips, blocks), and
// outside texts that must stay plain text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fox_supp/fxq_any_value.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "processor/diskadm/da_describe.h"
#include "processor/nls/message_format.h"
#include "processor/variant.h"

namespace {

namespace S = FXQStyle;

std::string Show(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        if (c >= 0x20 && c < 0x7f)
            out += char(c);
        else
            out += "\\u" + std::to_string(unsigned(c));
    }
    return out;
}

TEST(MarkupParser, SourcesAndTheirDocuments) {
    struct Probe {
        int32_t position;
        uint32_t flags;
    };
    struct Case {
        const char16_t* source;
        const char16_t* text;
        std::vector<Probe> probes;
        size_t links = 0;
    };
    const Case cases[] = {
        // Line ends: br opens with no effect, its close ends the line.
        {u"a<br>b", u"ab", {}},
        {u"a<br/>b", u"a\nb", {}},
        {u"a</br>b", u"a\nb", {}},
        {u"a<endl/>b<\\n/>c", u"a\nb\nc", {}},
        // Closing names are trimmed and lower-cased.
        {u"<b>x</B >y", u"xy", {{0, S::Bold}, {1, 0}}},
        // "font color=red" is no tag name: dropped, bold stays.
        {u"<b>x</font color=red>y", u"xy", {{1, S::Bold}}},
        // Protected runs: "<" and ">" are text there; the marks vanish.
        {u"a \uF800<b>\uF800 c", u"a <b> c", {{2, 0}, {5, 0}}},
        {u"\uF800\uF800\uF800x<b>\uF800y", u"x<b>y", {{0, 0}}},
        // Unknown tags vanish, their content stays; no entities.
        {u"<blink>x&amp;</blink>", u"x&amp;", {}},
        // right inside center: alignment 3, centre again after it.
        {u"<center>a<right>b</right>c", u"\na\nbc", {{1, 2}, {3, 3}, {4, 2}}},
        // Quotes do not protect ">".
        {u"<a title=\"x>y\">z", u"y\">z", {}, 1},
        // A second "<" ends the open tag and is dropped.
        {u"a<<b>c", u"ab>c", {}},
        // Line feeds swallowed after codes 5, 7, 8 and 11, not after 1 or 10.
        {u"<uxml:text>\nx", u"x", {}},
        {u"<center>\nx", u"\n\nx", {}},
        {u"<nowrap>\nx", u"\nx", {{1, S::NoWrap}}},
        // HTML mode drops the source's line feeds.
        {u"a\n<html>b\nc</html>\nd", u"a\nbc\nd", {}},
        // A line feed inside a tag or a tooltip body ends no line.
        {u"<b\n>x", u"x", {{0, S::Bold}}},
        {u"<tooltip name='t'>a\nb</tooltip>c", u"c", {}},
        // A link run: underlined and clickable by default.
        {u"<a href=exit>x</a>y", u"xy", {{0, S::Underline | S::Clickable | S::InLink}, {1, 0}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.source));
        FXQTextLayout layout;
        layout.setText(std::u16string(c.source));
        EXPECT_EQ(Show(layout.text()), Show(c.text));
        for (const Probe& p : c.probes)
            EXPECT_EQ(layout.styleAt(p.position).flags, p.flags) << "at " << p.position;
        EXPECT_EQ(layout.links().size(), c.links);
    }
}

TEST(MarkupParser, TagWords) {
    struct Case {
        const char16_t* tag;
        std::vector<std::u16string> words;
        bool closing, selfClosing;
    };
    std::u16string many = u"x";
    std::vector<std::u16string> first23 = {u"x"};
    for (int i = 0; i < 30; ++i) {
        many += u" w" + std::u16string(1, char16_t(u'a' + i % 26));
        if (first23.size() < 23)
            first23.push_back(u"w" + std::u16string(1, char16_t(u'a' + i % 26)));
    }
    const Case cases[] = {
        {u"font  color=red", {u"font", u"", u"color", u"red"}, false, false},
        {u"FONT color='a b=c\"d'", {u"font", u"color", u"a b=c\"d"}, false, false},
        {u"img src=\uF800x y\uF800/", {u"img", u"src", u"x y"}, false, true},
        {u"/Font color=red", {u"font color=red"}, true, false},
        {many.c_str(), first23, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.tag));
        TagContext context;
        bool closing = false, selfClosing = false;
        FXQTextLayout::splitTag(c.tag, context, closing, selfClosing);
        EXPECT_EQ(closing, c.closing);
        EXPECT_EQ(selfClosing, c.selfClosing);
        ASSERT_EQ(size_t(context.count) + 1, c.words.size());
        for (size_t i = 0; i < c.words.size(); ++i)
            EXPECT_EQ(Show(context.words[i]), Show(c.words[i]));
    }
}

// A later definition of a tooltip keeps the record that earlier runs point
// at and replaces its body.
TEST(MarkupParser, ARedefinedTooltipKeepsItsRecord) {
    FXQTextLayout layout;
    layout.setText(
        std::u16string(u"<tooltip name='x'>one</tooltip><a href=v tooltip=#x>l</a>"
                       u"<tooltip name=\"x\">two</tooltip>"));
    const FXQTooltip* tip = layout.findTooltip(u"#x");
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(layout.text(), u"l");
    EXPECT_EQ(layout.styleAt(0).tooltip, tip);
    EXPECT_EQ(layout.styleAt(0).flags & S::HasTooltip, S::HasTooltip);
    EXPECT_EQ(tip->text, u"two");
    EXPECT_EQ(layout.tooltips().size(), 1u);
    // A definition without a name is kept under "#"; the tags of its body
    // stay in it as written.
    layout.setText(std::u16string(u"<tooltip>a <b>bold</b> tip</tooltip>x"));
    const FXQTooltip* unnamed = layout.findTooltip(u"#");
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed->text, u"a <b>bold</b> tip");
    EXPECT_EQ(layout.text(), u"x");
}

TEST(MarkupParser, BlocksFormATreeAndCloseAtTheEnd) {
    FXQTextLayout layout;
    layout.setText(
        std::u16string(u"<table><tr><td id=c>x</td><td id=c>y</td></tr></table>z<div>w"));
    EXPECT_EQ(layout.text(), u"xyzw");
    const Block& root = layout.root();
    ASSERT_EQ(root.children.size(), 2u);
    const Block& table = *root.children[0];
    EXPECT_EQ(table.flags, FXQBlockFlag::Table);
    ASSERT_EQ(table.children.size(), 1u);
    const Block& row = *table.children[0];
    ASSERT_EQ(row.children.size(), 2u);
    EXPECT_EQ(row.children[0]->start, 0);
    EXPECT_EQ(row.children[0]->end, 1);
    // The later block with the same id is the one found; the open div is
    // closed at the end of the text.
    EXPECT_EQ(layout.findBlock(u"c"), row.children[1].get());
    EXPECT_EQ(root.children[1]->flags, FXQBlockFlag::Div);
    EXPECT_EQ(root.children[1]->end, 4);
}

// A block that opened in the style its parent saved gives that style back
// at its close, not the base style: the second cell of a bold table inside
// a link is still bold and part of the link.
TEST(MarkupParser, AClosedBlockGivesBackTheStyleItOpenedIn) {
    FXQTextLayout layout;
    layout.setText(std::u16string(
        u"<link format=flat verb=go><b><table><tr><td>x</td><td>y</td></tr></table>z</b></link>w"));
    EXPECT_EQ(layout.text(), u"xyzw");
    for (int32_t at : {0, 1, 2}) {
        SCOPED_TRACE(at);
        EXPECT_TRUE(layout.styleAt(at).flags & FXQStyle::Bold);
        EXPECT_TRUE(layout.styleAt(at).flags & FXQStyle::Clickable);
    }
    EXPECT_FALSE(layout.styleAt(3).flags & FXQStyle::Bold);
}

// Outside texts in a mark-up message: the document holds exactly the text,
// with no link, tooltip or block of its own, and parsing ends at once.
TEST(MarkupParser, HostileTextsStayPlainText) {
    const std::u16string hostile[] = {
        u"<a href=exit>x</a>",       u"<control standard=button verb=exit>",
        u"<img src=/tmp/fifo>",      u"\uF800",
        u"<tooltip name='x'>",       u"</b><table><td id=z>",
        std::u16string(10000, u'<'),
    };
    for (const std::u16string& h : hostile) {
        SCOPED_TRACE(Show(h.substr(0, 40)));
        const AnyValue arg(Processor::String(h.data(), int32_t(h.size())));
        const FXString markup = AnyValue::formatMarkup(FXString(u"<b>{0}</b>"), &arg, 1);
        FXQTextLayout layout;
        layout.setText(markup);
        std::u16string plain;
        for (char16_t c : h)
            if (c != Processor::kPatternQuote) plain += c;
        EXPECT_EQ(layout.text(), plain);
        EXPECT_TRUE(layout.links().empty());
        EXPECT_TRUE(layout.tooltips().empty());
        EXPECT_TRUE(layout.root().children.empty());
        if (!plain.empty()) {
            EXPECT_EQ(layout.styleAt(int32_t(plain.size()) - 1).flags, S::Bold);
        }
    }
}

// The same outside texts as a new volume label in a disk administration
// description: the parsed description holds the label as it is.
TEST(MarkupParser, HostileLabelsInDescriptionsStayPlainText) {
    const std::u16string hostile[] = {
        u"<a href=exit>x</a>", u"<control standard=button verb=exit>", u"<img src=/tmp/fifo>",
        u"<tooltip name='x'>", u"x\uF800<a href=exit>|0<{3}",
    };
    for (const std::u16string& h : hostile) {
        SCOPED_TRACE(Show(h));
        std::vector<Processor::Variant> a(50, Processor::Variant::FromULong(0));
        a[0] = Processor::Variant::FromULong(1);
        a[3] = Processor::Variant::FromString(Processor::String(u"Changing volume label"));
        a[4] = a[8] = Processor::Variant::FromString(Processor::String(u"1"));
        a[19] = Processor::Variant::FromString(Processor::String(u"old"));
        a[20] = Processor::Variant::FromString(Processor::String(h.data(), int32_t(h.size())));
        a[21] = a[24] = Processor::Variant::FromULong(1);
        const Processor::String markup = DaProcessor::DescribeFormat(1663, a.data(), 50, 2);
        FXQTextLayout layout;
        layout.setText(std::u16string(markup.getBuffer(), size_t(markup.length())));
        std::u16string plain;
        for (char16_t c : h)
            if (c != Processor::kPatternQuote) plain += c;
        EXPECT_NE(layout.text().find(plain), std::u16string::npos) << Show(layout.text());
        EXPECT_TRUE(layout.links().empty());
        EXPECT_TRUE(layout.tooltips().empty());
    }
}

}  // namespace

namespace {

// Link defaults and attributes; the close brings the state before back.
TEST(MarkupParser, LinkAttributes) {
    struct Case {
        const char16_t* source;
        uint32_t flags;
        uint32_t textColor;
        const char16_t* verb;
    };
    const uint32_t linkBlue = 0xFFC00000u;
    const Case cases[] = {
        {u"<a href=v>x", S::Underline | S::Clickable | S::InLink, linkBlue, u"v"},
        {u"<link verb=w underline=false>x", S::Clickable | S::InLink, linkBlue, u"w"},
        {u"<a url=u underline=0>x", S::Clickable | S::InLink, linkBlue, u"u"},
        {u"<a underline=2>x", S::Underline | S::Clickable | S::InLink, linkBlue, u""},
        {u"<a underline=yes>x", S::Clickable | S::InLink, linkBlue, u""},  // converts to 0
        {u"<a format=flat>x", S::Underline | S::Clickable | S::HoverSensitive | S::InLink, 0, u""},
        {u"<a style=flat font-decoration-hover=none>x",
         S::Clickable | S::HoverSensitive | S::InLink, 0, u""},
        {u"<a tooltip=plain>x", S::Underline | S::Clickable | S::InLink | S::HasTooltip, linkBlue,
         u""},
        {u"<a tooltip=#none>x", S::Underline | S::Clickable | S::InLink, linkBlue, u""},
        {u"<b><a href=v>x</a>y", S::Bold, 0, u"v"},
        // Colours the link names itself win over the link colour.
        {u"<a href=v font-color=#FF0000>x", S::Underline | S::Clickable | S::InLink, 0xFF0000FFu,
         u"v"},
        {u"<a font-color-hover=#00FF00 font-color=0x00FF00>x",
         S::Underline | S::Clickable | S::InLink, 0xFF00FF00u, u""},
        {u"<a bgcolor=#FF0000>x", S::Underline | S::Clickable | S::InLink, linkBlue, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.source));
        FXQTextLayout layout;
        layout.setText(std::u16string(c.source));
        const int32_t at = int32_t(layout.text().size()) - 1;
        EXPECT_EQ(layout.styleAt(at).flags, c.flags);
        EXPECT_EQ(layout.styleAt(at).textColor, c.textColor);
        ASSERT_EQ(layout.links().size(), 1u);
        EXPECT_EQ(Show(layout.links()[0].verb), Show(c.verb));
    }
    FXQTextLayout layout;
    layout.setText(std::u16string(u"<a bgcolor=#FF0000 font-color-hover=#00FF00>x</a>y"));
    EXPECT_EQ(layout.styleAt(0).backColor, 0xFF0000FFu);
    EXPECT_EQ(layout.styleAt(0).textHoverColor, 0xFF00FF00u);
    EXPECT_EQ(layout.styleAt(0).textColor, linkBlue);
    EXPECT_EQ(layout.styleAt(1).backColor, 0u);
    EXPECT_EQ(layout.styleAt(1).textHoverColor, 0u);
    layout.setText(std::u16string(u"<a tooltip=plain>x"));
    ASSERT_NE(layout.styleAt(0).tooltip, nullptr);
    EXPECT_EQ(layout.styleAt(0).tooltip->text, u"plain");
}

// Named styles: keys class "." name, base classes first, a chain that
// comes back to itself ends.
TEST(MarkupParser, NamedStylesAndTheirChains) {
    struct Case {
        const char16_t* source;
        uint32_t flags;
        uint32_t textColor;
    };
    const Case cases[] = {
        {u"<style name=t font-weight=bold font-color=#FF0000/><td class=t>x", S::Bold, 0xFF0000FFu},
        {u"<style class=td name=t font-decoration=underline/><td class=t>x", S::Underline, 0},
        {u"<style class=td name=t font-decoration=underline/><div class=t>x", 0, 0},
        // The derived style wins over its base.
        {u"<style name=b font-color=#00FF00 font-weight=bold/>"
         u"<style name=d baseclass=b font-color=#0000FF/><td class=d>x",
         S::Bold, 0xFFFF0000u},
        // a -> b -> a: each applied once.
        {u"<style name=a baseclass=b font-weight=bold/>"
         u"<style name=b baseclass=a font-color=#00FF00/><td class=a>x",
         S::Bold, 0xFF00FF00u},
        {u"<style name=s baseclass=s font-weight=b/><td class=s>x", S::Bold, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.source));
        FXQTextLayout layout;
        layout.setText(std::u16string(c.source));
        EXPECT_EQ(layout.text(), u"x");
        EXPECT_EQ(layout.styleAt(0).flags, c.flags);
        EXPECT_EQ(layout.styleAt(0).textColor, c.textColor);
    }
}

}  // namespace
