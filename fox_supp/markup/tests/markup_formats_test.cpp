// The tag formats that change the style state, the block colours, lines,
// vertical pads and anchors of a document, with the application's named
// colours and fonts in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fox_supp/markup/fxq_text_layout.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/catalogue.h"
#include "processor/tests/nls_test_support.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_packer.h"

namespace {

namespace S = FXQStyle;

using MarkupFormats = QKit::Stage;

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

constexpr uint32_t kRed = 0xFF0000FFu;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlue = 0xFFFF0000u;
constexpr uint32_t kBannerTitle = 0xFFFFFAFAu;

TEST_F(MarkupFormats, StyleStateTags) {
    struct Case {
        const char16_t* source;
        const char16_t* text;
        int32_t position;
        uint32_t flags;
        uint32_t indent, tabWidth;
        const char16_t* font;
    };
    const Case cases[] = {
        {u"<indent>x", u"x", 0, S::IndentActive, 4, 8, u""},
        {u"<indent value=12>x", u"x", 0, S::IndentActive, 12, 8, u""},
        {u"<indent value=12pt>x", u"x", 0, S::IndentActive, 12, 8, u""},
        {u"<indent value=9px>x", u"x", 0, S::IndentActive, 9, 8, u""},
        {u"<indent value=abc>x", u"x", 0, S::IndentActive, 4, 8, u""},
        {u"<indent value=50%>x", u"x", 0, S::IndentActive, 4, 8, u""},
        {u"<indent Value=7>x", u"x", 0, S::IndentActive, 4, 8, u""},  // names are exact
        // The close sets no indent, not the one before.
        {u"<indent value=7>x</indent>y", u"xy", 1, 0, 0, 8, u""},
        {u"<tabpoint value=20>x", u"x", 0, 0, 4, 20, u""},
        {u"<tabpoint>x", u"x", 0, 0, 4, 8, u""},
        {u"<tabpoint value=20>x</tabpoint>y", u"xy", 1, 0, 4, 8, u""},
        {u"<font stock=title>x", u"x", 0, 0, 4, 8, u"title"},
        {u"<font>x", u"x", 0, 0, 4, 8, u""},
        {u"<font stock=title>x</font>y", u"xy", 1, 0, 4, 8, u""},
        {u"<hotkey>x", u"x", 0, S::Underline, 4, 8, u""},
        {u"<b><hotkey>x</hotkey>y", u"xy", 1, S::Bold, 4, 8, u""},
        {u"<u><hotkey>x</hotkey>y", u"xy", 1, 0, 4, 8, u""},  // the close clears it all the same
        // tab changes nothing; only its close swallows the next line feed.
        {u"<tab>\nx", u"\nx", 1, 0, 4, 8, u""},
        {u"<tab/>\nx", u"x", 0, 0, 4, 8, u""},
        {u"a<tab>\nb</tab>\nc", u"a\nbc", 3, 0, 4, 8, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.source));
        FXQTextLayout layout;
        layout.setText(std::u16string(c.source));
        EXPECT_EQ(Show(layout.text()), Show(c.text));
        const StyleState& st = layout.styleAt(c.position);
        EXPECT_EQ(st.flags, c.flags);
        EXPECT_EQ(st.indent, c.indent);
        EXPECT_EQ(st.tabWidth, c.tabWidth);
        EXPECT_EQ(Show(st.font), Show(c.font));
    }
}

TEST_F(MarkupFormats, HotkeyClearsTheLayoutsHotKey) {
    FXQTextLayout layout;
    layout.setHotKey(u'f');
    layout.setText(std::u16string(u"<b>F</b>ile"));
    EXPECT_EQ(layout.hotKey(), uint32_t(u'f'));
    layout.setText(std::u16string(u"<hotkey>F</hotkey>ile"));
    EXPECT_EQ(layout.hotKey(), 0u);
}

// backcolor, background and foreground colour the current block; the
// style state and the close leave everything as it is.
TEST_F(MarkupFormats, BlockColourTags) {
    struct Case {
        const char16_t* source;
        bool inChild;  // the colours of the first child of the root, else the root's
        uint32_t back, backHover, text, textHover;
    };
    const Case cases[] = {
        // backcolor reads no hover colour: both are the later bgcolor.
        {u"<backcolor bgcolor-hover=#00FF00 bgcolor=#FF0000>", false, kRed, kRed, 0, 0},
        {u"<backcolor value=0x00FF00>", false, kGreen, kGreen, 0, 0},
        {u"<backcolor color=#FF0000>", false, 0, 0, 0, 0},
        // value is looked for first, whatever the order of the pairs.
        {u"<backcolor bgcolor=#FF0000 value=#0000FF>", false, kBlue, kBlue, 0, 0},
        {u"<backcolor stock=bannertitle>", false, kBannerTitle, kBannerTitle, 0, 0},
        // stock must name a colour of the application.
        {u"<backcolor stock=#FF0000>", false, 0, 0, 0, 0},
        {u"<backcolor stock=nosuch bgcolor=#FF0000>", false, kRed, kRed, 0, 0},
        {u"<backcolor bgcolor=#FF0000></backcolor>", false, kRed, kRed, 0, 0},
        {u"<background font-color=#0000FF>", false, kBlue, kBlue, 0, 0},
        {u"<background stock=nosuch color=#FF0000>", false, kRed, kRed, 0, 0},
        {u"<background title=#FF0000>", false, 0, 0, 0, 0},
        {u"<foreground bgcolor=#FF0000>", false, 0, 0, kRed, kRed},
        {u"<foreground stock=bannertitle color=#FF0000>", false, 0, 0, kBannerTitle, kBannerTitle},
        {u"<foreground>x", false, 0, 0, 0, 0},
        {u"<div><foreground color=#FF0000>x</div>", true, 0, 0, kRed, kRed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.source));
        FXQTextLayout layout;
        layout.setText(std::u16string(c.source));
        const Block* b = &layout.root();
        if (c.inChild) {
            ASSERT_EQ(b->children.size(), 1u);
            b = b->children[0].get();
            EXPECT_EQ(layout.root().textColor, 0u);
        }
        EXPECT_EQ(b->backColor, c.back);
        EXPECT_EQ(b->backHoverColor, c.backHover);
        EXPECT_EQ(b->textColor, c.text);
        EXPECT_EQ(b->textHoverColor, c.textHover);
        EXPECT_EQ(layout.styleAt(0).textColor, 0u);
        EXPECT_EQ(layout.styleAt(0).backColor, 0u);
    }
}

TEST_F(MarkupFormats, SeparatorLines) {
    const uint32_t hilite = app_->getColor(2).color();
    const uint32_t shadow = app_->getColor(3).color();
    ASSERT_NE(hilite, 0u);
    ASSERT_NE(hilite, kRed);
    struct Case {
        const char16_t* source;
        uint32_t kind;
        int32_t width;
        bool percentage;
        int32_t height;
        uint32_t color, second;
    };
    const Case cases[] = {
        {u"<hr>", 0, 0, false, 1, 0, 0},  // full width, 1 pixel
        {u"<hr width=50%>", 0, 50, true, 1, 0, 0},
        {u"<hr width=120 height=3>", 0, 120, false, 3, 0, 0},
        {u"<hr height=0>", 0, 0, false, 1, 0, 0},
        {u"<hr height=4pt>", 0, 0, false, 4, 0, 0},
        {u"<hr height=x>", 0, 0, false, 1, 0, 0},
        {u"<hr style=sunken height=9 color=#FF0000>", 3, 0, false, 2, hilite, shadow},
        {u"<hr type=gradient color=#FF0000>", 1, 0, false, 1, kRed, 0},
        {u"<separator type=cyclegradient stock=bannertitle>", 2, 0, false, 1, kBannerTitle, 0},
        {u"<hr style=dotted bgcolor=0x00FF00>", 0, 0, false, 1, kGreen, 0},
        {u"<hr type=sunken type=dotted>", 3, 0, false, 2, hilite, shadow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.source));
        FXQTextLayout layout;
        layout.setText(std::u16string(c.source));
        ASSERT_EQ(layout.primitives().size(), 1u);
        const auto* line =
            dynamic_cast<const FXQLinePrimitive*>(layout.primitives().begin()->second.get());
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->kind, c.kind);
        EXPECT_EQ(line->lineWidth, c.width);
        EXPECT_EQ(line->widthFlags == FXQLinePrimitive::Percentage, c.percentage);
        EXPECT_EQ(line->height(), c.height);
        EXPECT_EQ(line->color, c.color);
        EXPECT_EQ(line->secondColor, c.second);
    }
}

// An object stands on a line of its own behind U+F805, inside the block
// its tag opened.
TEST_F(MarkupFormats, ObjectsSitInTheTextOfTheirBlock) {
    FXQTextLayout layout;
    layout.setText(std::u16string(u"a<hr/>b\n<vpad height=3/>\nc"));
    EXPECT_EQ(Show(layout.text()), Show(u"a\u2028\uF805\u2028b\n\uF805\nc"));
    const Block& root = layout.root();
    ASSERT_EQ(root.children.size(), 2u);
    const Block& hr = *root.children[0];
    EXPECT_EQ(hr.flags, 0u);
    EXPECT_EQ(hr.start, 1);
    EXPECT_EQ(hr.end, 4);
    ASSERT_EQ(layout.primitives().size(), 2u);
    const FXQPrimitive* line = layout.primitives().at(2).get();
    EXPECT_EQ(line->block, &hr);
    EXPECT_NE(dynamic_cast<const FXQLinePrimitive*>(line), nullptr);
    const auto* pad = dynamic_cast<const FXQVerticalPad*>(layout.primitives().at(6).get());
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->block, root.children[1].get());
    EXPECT_EQ(pad->units, 3);
    // A new text drops the objects of the old one.
    layout.setText(std::u16string(u"x"));
    EXPECT_TRUE(layout.primitives().empty());
}

TEST_F(MarkupFormats, VerticalPadsCountUnitsOfTheirBlock) {
    const int32_t fontUnit = std::max(1, app_->getFont0()->getFontHeight() / 3);
    ASSERT_GT(app_->getFont0()->getFontHeight(), 2);
    struct Case {
        const char16_t* source;
        int32_t units;
    };
    const Case cases[] = {
        {u"<vpad height=3/>", 3},
        {u"<vpad/>", 1},
        {u"<vpad height=0/>", 0},
        {u"<vpad height=2px/>", 2},
        // The close reads its own words.
        {u"<vpad height=3></vpad>", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.source));
        FXQTextLayout layout;
        layout.setText(std::u16string(c.source));
        ASSERT_EQ(layout.primitives().size(), 1u);
        const FXQPrimitive* pad = layout.primitives().begin()->second.get();
        EXPECT_EQ(pad->height(), c.units * fontUnit);
    }
    // One pixel a unit in an HTML or no-wrap block without indent.
    FXQTextLayout layout;
    Block block;
    const struct {
        uint32_t flags;
        int32_t unit;
    } units[] = {
        {FXQBlockFlag::Html, 1},
        {0x8000, 1},
        {FXQBlockFlag::Html | 0x4000, fontUnit},
        {FXQBlockFlag::Div, fontUnit},
    };
    for (const auto& u : units) {
        block.flags = u.flags;
        EXPECT_EQ(layout.verticalUnit(&block), u.unit) << u.flags;
    }
}

TEST_F(MarkupFormats, Anchors) {
    struct Expect {
        const char16_t* name;
        int32_t start, end;
    };
    struct Case {
        const char16_t* source;
        const char16_t* text;
        std::vector<Expect> anchors;
        std::vector<std::pair<int32_t, uint32_t>> flags;
    };
    const Case cases[] = {
        {u"a<anchor id=top>b</anchor>c", u"abc", {{u"top", 1, 2}}, {{1, S::InLink}, {2, 0}}},
        {u"<anchor name=n>x", u"x", {{u"n", 0, 1}}, {{0, S::InLink}}},  // closed at the end
        {u"<anchor id=i name=n>x", u"x", {{u"i", 0, 1}}, {}},
        {u"<anchor id='' name=n>x", u"x", {{u"n", 0, 1}}, {}},
        // A second anchor ends the one still open.
        {u"<anchor id=a>x<anchor id=b>y", u"xy", {{u"a", 0, 1}, {u"b", 1, 2}}, {}},
        // Anchor codes swallow no line feed.
        {u"<anchor id=a>\nx</anchor>\ny", u"\nx\ny", {{u"a", 0, 2}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.source));
        FXQTextLayout layout;
        layout.setText(std::u16string(c.source));
        EXPECT_EQ(Show(layout.text()), Show(c.text));
        ASSERT_EQ(layout.anchors().size(), c.anchors.size());
        for (const Expect& e : c.anchors) {
            const FXQLinkRecord* r = layout.findAnchor(e.name);
            ASSERT_NE(r, nullptr) << Show(e.name);
            EXPECT_EQ(r->start, e.start);
            EXPECT_EQ(r->end, e.end);
            EXPECT_EQ(r->firstBlock, -1);  // no block inside: keyboard navigation skips it
        }
        for (const auto& [at, flags] : c.flags) EXPECT_EQ(layout.styleAt(at).flags, flags) << at;
        EXPECT_TRUE(layout.links().empty());
    }
    FXQTextLayout layout;
    layout.setText(std::u16string(u"<anchor id=t><div>x</div></anchor>"));
    ASSERT_EQ(layout.anchors().size(), 1u);
    EXPECT_EQ(layout.anchors()[0].firstBlock, 1);
    EXPECT_EQ(layout.anchors()[0].endBlock, 2);
    EXPECT_EQ(layout.findAnchor(u"T"), nullptr);
}

// tag map= inserts a named interface text of the catalogue as plain text:
// mark-up inside it stays text.
TEST_F(MarkupFormats, NamedTextsOfTheCatalogue) {
    Processor::InstallMessageCatalogue({{3, Processor::CatalogueEntry::Wide(u"&About <b>x</b>")},
                                        {12, Processor::CatalogueEntry::Wide(u"&View")}},
                                       Processor::kCatalogueCount);
    struct Case {
        const char16_t* source;
        const char16_t* text;
    };
    const Case cases[] = {
        {u"<tag map=TEXT_MENU_ABOUT/>", u"&About <b>x</b>"},
        {u"a<tag map=TEXT_MENU_VIEW>b</tag>c", u"a&Viewbc"},
        {u"<tag map=TEXT_MENU_VIEW/>\nx", u"&View\nx"},
        {u"<tag map=UNKNOWN/>x", u"x"},
        {u"<tag map=text_menu_view/>x", u"x"},  // names are exact
        {u"<tag/>x", u"x"},
        {u"<tag map=TEXT_MENU_VIEW\u00e9/>x", u"x"},
        {u"<tag value=TEXT_MENU_VIEW/>x", u"x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.source));
        FXQTextLayout layout;
        layout.setText(std::u16string(c.source));
        EXPECT_EQ(Show(layout.text()), Show(c.text));
        EXPECT_EQ(layout.styleAt(0).flags, 0u);
        EXPECT_TRUE(layout.links().empty());
    }
    NlsTest::InstallEnglishCatalogue();
}

// control: a check box or push button, a child of the layout's window,
// firing its verb through the layout's verbs; other types make nothing.
TEST_F(MarkupFormats, EmbeddedControls) {
    auto* owner = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    struct Case {
        const char16_t* source;
        int kind;  // 0 none, 1 push button, 2 check box
        const char16_t* caption;
        const char* verb;
        uint32_t stretch;
    };
    const Case cases[] = {
        {u"<control standard=button title=OK verb=close>", 1, u"OK", "close", 0},
        {u"<control class=checkbox title='Keep it'/>", 2, u"Keep it", "dummy", 0},
        {u"<control standard=button verb=''/>", 1, u"", "dummy", 0},
        {u"<control standard=button class=checkbox/>", 1, u"", "dummy", 0},
        {u"<control standard=button halign=width valign=height/>", 1, u"", "dummy", 3},
        {u"<control standard=button align=width/>", 1, u"", "dummy", 1},
        {u"<control standard=button halign=left align=width/>", 1, u"", "dummy", 0},
        {u"<control standard=radio verb=exit>", 0, u"", "", 0},
        {u"<control verb=exit>", 0, u"", "", 0},
        {u"<control standard=Button/>", 0, u"", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.source));
        const int32_t before = owner->numChildren();
        {
            FXQTextLayout layout(owner);
            layout.setText(u"x" + std::u16string(c.source) + u"y");
            if (c.kind == 0) {
                EXPECT_TRUE(layout.primitives().empty());
                EXPECT_EQ(Show(layout.text()), "xy");
                EXPECT_EQ(layout.styleAt(1).flags, 0u);
                EXPECT_EQ(owner->numChildren(), before);
                continue;
            }
            ASSERT_EQ(layout.primitives().size(), 1u);
            const auto* p =
                dynamic_cast<const FXQControlPrimitive*>(layout.primitives().at(2).get());
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->flags, c.stretch);
            FXWindow* w = p->window();
            EXPECT_EQ(w->getParent(), owner);
            EXPECT_EQ(owner->numChildren(), before + 1);
            if (c.kind == 2)
                EXPECT_NE(dynamic_cast<FXCheckButton*>(w), nullptr);
            else
                EXPECT_TRUE(dynamic_cast<FXButton*>(w) && !dynamic_cast<FXCheckButton*>(w));
            EXPECT_EQ(Show(std::u16string(static_cast<FXLabel*>(w)->getText().text())),
                      Show(c.caption));
            EXPECT_EQ(w->getTarget(), layout.getCore());
            EXPECT_EQ(w->getSelector(), layout.GetVerbId(c.verb));
            EXPECT_NE(w->getSelector(),
                      layout.GetVerbId(c.verb == std::string("dummy") ? "close" : "dummy"));
            EXPECT_GT(p->width(), 0);
            // Clickable until the close.
            const std::u16string source(c.source);
            const bool selfClosing = source[source.size() - 2] == u'/';
            EXPECT_EQ(layout.styleAt(4).flags & S::Clickable, selfClosing ? 0u : S::Clickable);
        }
        // The document's end takes its windows with it.
        EXPECT_EQ(owner->numChildren(), before);
    }
    // Without a window of its own a layout makes no control.
    FXQTextLayout bare;
    bare.setText(std::u16string(u"<control standard=button title=OK/>"));
    EXPECT_TRUE(bare.primitives().empty());
}

// p: box words into the style flags, colours into the block and the
// style, a pad of two units after it.
TEST_F(MarkupFormats, Paragraphs) {
    struct Case {
        const char16_t* source;
        uint32_t flags;  // the style at 0
        uint32_t blockFlags;
        uint32_t back, backHover, gradient, text, textHover;
    };
    constexpr uint32_t P = FXQBlockFlag::Paragraph;
    const Case cases[] = {
        {u"<p>x", 0, P, 0, 0, 0, 0, 0},
        {u"<p align=center>x", 0x2, P, 0, 0, 0, 0, 0},
        {u"<p halign=justify>x", 0x3, P, 0, 0, 0, 0, 0},
        // An unknown alignment clears it all the same.
        {u"<p align=center align=bogus>x", 0, P, 0, 0, 0, 0, 0},
        {u"<p valign=bottom>x", 0x20, P, 0, 0, 0, 0, 0},
        {u"<p valign=center valign=top>x", 0, P, 0, 0, 0, 0, 0},
        {u"<p center_y=anything>x", 0x10, P, 0, 0, 0, 0, 0},
        {u"<p opaque=true>x", 0x100000, P, 0, 0, 0, 0, 0},
        {u"<p opaque=0>x", 0, P, 0, 0, 0, 0, 0},
        {u"<p transparent=0>x", 0x100000, P, 0, 0, 0, 0, 0},
        {u"<p transparent=true>x", 0, P, 0, 0, 0, 0, 0},
        // A hover colour counts only after the plain one.
        {u"<p bgcolor-hover=#00FF00 bgcolor=#FF0000>x", 0, P, kRed, kRed, 0, 0, 0},
        {u"<p bgcolor=#FF0000 bgcolor-hover=#00FF00>x", 0, P, kRed, kGreen, 0, 0, 0},
        {u"<p font-color-hover=#00FF00 font-color=#0000FF>x", 0, P, 0, 0, 0, kBlue, kBlue},
        {u"<p font-color=#0000FF font-color-hover=#00FF00>x", 0, P, 0, 0, 0, kBlue, kGreen},
        {u"<p stock=bannertitle>x", 0, P, 0, 0, 0, kBannerTitle, kBannerTitle},
        {u"<p stock=nosuch>x", 0, P, 0, 0, 0, 0, 0},
        {u"<p gradient=vertical bgcolor-gradient-2=#FF0000>x", 0, P | 0x20000, 0, 0, kRed, 0, 0},
        {u"<p gradient=vertical gradient=horizontal>x", 0, P, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.source));
        FXQTextLayout layout;
        layout.setText(std::u16string(c.source));
        const Block* b = &layout.root();
        while (!b->children.empty()) b = b->children.back().get();
        EXPECT_EQ(layout.styleAt(0).flags, c.flags);
        EXPECT_EQ(b->flags, c.blockFlags);
        EXPECT_EQ(b->backColor, c.back);
        EXPECT_EQ(b->backHoverColor, c.backHover);
        EXPECT_EQ(b->gradientColor, c.gradient);
        EXPECT_EQ(b->textColor, c.text);
        EXPECT_EQ(b->textHoverColor, c.textHover);
        EXPECT_EQ(layout.styleAt(0).textColor, c.text);
        EXPECT_EQ(layout.styleAt(0).textHoverColor, c.textHover);
        EXPECT_EQ(layout.styleAt(0).backColor, c.back);
        EXPECT_EQ(layout.styleAt(0).backHoverColor, c.backHover);
    }
    // The close: the style before comes back, a pad of two units follows in
    // the enclosing block, and the next line feed is swallowed.
    FXQTextLayout layout;
    layout.setText(std::u16string(u"a<p align=center font-color=#FF0000>b</p>\nc"));
    EXPECT_EQ(Show(layout.text()), Show(u"ab\u2028\uF805\u2028c"));
    EXPECT_EQ(layout.styleAt(1).flags, 0x2u);
    EXPECT_EQ(layout.styleAt(1).textColor, kRed);
    EXPECT_EQ(layout.styleAt(5).flags, 0u);
    EXPECT_EQ(layout.styleAt(5).textColor, 0u);
    ASSERT_EQ(layout.primitives().size(), 1u);
    const auto* pad = dynamic_cast<const FXQVerticalPad*>(layout.primitives().at(3).get());
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->units, 2);
    EXPECT_EQ(pad->block, &layout.root());
    ASSERT_EQ(layout.root().children.size(), 1u);
    EXPECT_EQ(layout.root().children[0]->end, 2);
}

// The ends of rows, columns and tables swallow the line feed after them;
// their opens and the div's tags do not.
TEST_F(MarkupFormats, TableTagsSwallowTheLineFeedAfterTheirEnd) {
    struct Case {
        const char16_t* source;
        const char16_t* text;
    };
    const Case cases[] = {
        {u"<table>\n<tr>\n<td>\nx</td>\n</tr>\n</table>\ny", u"\n\n\nxy"},
        {u"<row>a</row>\nb", u"ab"},
        {u"<column>a</column>\nb", u"ab"},
        {u"<col>a</col>\n\nb", u"a\nb"},
        {u"<div>\na</div>\nb", u"\na\nb"},
        {u"<td/>\nb", u"b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.source));
        FXQTextLayout layout;
        layout.setText(std::u16string(c.source));
        EXPECT_EQ(Show(layout.text()), Show(c.text));
    }
}

}  // namespace

namespace {

// The attributes of a link, as the state of its text shows them: underline
// and colour by default, flat links hover-sensitive and uncoloured, the
// underline words, the target kept from outside when the link names none,
// tooltips by reference or by text, and named styles by the tag as written.
TEST_F(MarkupFormats, LinkAttributes) {
    constexpr uint32_t kLinkBlue = 0xFFC00000u;
    const std::u16string styles =
        u"<style name=n font-color=#00FF00/><style class=a name=m font-color=#0000FF/>"
        u"<tooltip name='tip'>named</tooltip>";
    const struct {
        std::u16string source;
        uint32_t flags;  // of the text "x"
        uint32_t text;
        const char* target;
        const char* tooltip;  // its body, "" for none
    } cases[] = {
        {u"<a href=verb1>x</a>", S::Underline | S::Clickable | S::InLink, kLinkBlue, "verb1", ""},
        {u"<a href=v format=flat underline=false>x</a>",
         S::Clickable | S::HoverSensitive | S::InLink, 0, "v", ""},
        {u"<link style=flat verb=v>x</link>",
         S::Underline | S::Clickable | S::HoverSensitive | S::InLink, 0, "v", ""},
        {u"<link verb=v underline=0>x</link>", S::Clickable | S::InLink, kLinkBlue, "v", ""},
        {u"<link verb=v underline=2>x</link>", S::Underline | S::Clickable | S::InLink, kLinkBlue,
         "v", ""},
        {u"<link verb=v underline=false font-decoration-hover=underline>x</link>",
         S::Underline | S::Clickable | S::InLink, kLinkBlue, "v", ""},
        {u"<link verb=v font-decoration-hover=none>x</link>", S::Clickable | S::InLink, kLinkBlue,
         "v", ""},
        // A link that names no target keeps the one in force.
        {u"<link verb=outer>a<link format=flat>x</link></link>",
         S::Underline | S::Clickable | S::HoverSensitive | S::InLink, kLinkBlue, "outer", ""},
        {u"<link verb=v tooltip=#tip>x</link>",
         S::Underline | S::Clickable | S::InLink | S::HasTooltip, kLinkBlue, "v", "named"},
        {u"<link verb=v tooltip=plain>x</link>",
         S::Underline | S::Clickable | S::InLink | S::HasTooltip, kLinkBlue, "v", "plain"},
        {u"<link verb=v tooltip=#none>x</link>", S::Underline | S::Clickable | S::InLink, kLinkBlue,
         "v", ""},
        // Named styles: ".n" for any link, "a.m" only for the tag a.
        {u"<a verb=v class=n>x</a>", S::Underline | S::Clickable | S::InLink, kGreen, "v", ""},
        {u"<a verb=v class=m>x</a>", S::Underline | S::Clickable | S::InLink, kBlue, "v", ""},
        {u"<link verb=v class=m>x</link>", S::Underline | S::Clickable | S::InLink, kLinkBlue, "v",
         ""},
        // The link's own colour words come last.
        {u"<a verb=v class=n font-color=#FF0000>x</a>", S::Underline | S::Clickable | S::InLink,
         kRed, "v", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Show(c.source));
        FXQTextLayout l;
        l.setText(styles + c.source);
        const size_t at = l.text().find(u'x');
        ASSERT_NE(at, std::u16string::npos);
        const StyleState& st = l.styleAt(int32_t(at));
        EXPECT_EQ(st.flags & ~(S::AlignMask | S::VAlignMask), c.flags);
        EXPECT_EQ(st.textColor, c.text);
        EXPECT_EQ(Show(st.linkTarget), c.target);
        EXPECT_EQ(st.tooltip ? Show(st.tooltip->text) : std::string(), c.tooltip);
        // After the link the state is the one before it (one level only:
        // a nested link gives back the outer one's).
        if (c.source.find(u"outer") != std::u16string::npos) continue;
        FXQTextLayout after;
        after.setText(styles + c.source + u"y");
        const StyleState& y = after.styleAt(int32_t(after.text().size()) - 1);
        EXPECT_EQ(y.flags & (S::Clickable | S::InLink | S::Underline), 0u);
        EXPECT_EQ(Show(y.linkTarget), "");
    }
}

}  // namespace
