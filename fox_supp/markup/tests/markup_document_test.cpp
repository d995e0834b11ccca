// The document's own attributes and operations: block attributes of
// tables, rows, cells and divs with the size rule and named sizes, box
// attributes of named styles, link targets of links and controls, named
// blocks disabled and hidden, and the base colours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fox_supp/markup/fxq_text_layout.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/string.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_packer.h"

namespace {

namespace F = FXQBlockFlag;

std::string Show(const std::u16string& s) {
    std::string out;
    Processor::String(s.data(), int32_t(s.size())).toUTF8String(out);
    return out;
}

using MarkupDocument = QKit::Stage;

TEST_F(MarkupDocument, BlockAttributes) {
    // A named size of the application.
    const uint32_t key = app_->registerResource(FXResInteger, 40, "gap");
    app_->setInteger(key & 0xFFFF, 7);
    struct Case {
        std::u16string source;  // the first cell is looked at
        int32_t width, height, colSpan, rowSpan;
        uint32_t flags;  // bits expected set
    };
    const std::vector<Case> cases = {
        {u"<td width=40>", 40, 0, 1, 1, 0},
        {u"<td width=40%>", 40, 0, 1, 1, F::WidthPercent},
        {u"<td width=0x20>", 32, 0, 1, 1, 0},
        {u"<td width=010>", 8, 0, 1, 1, 0},
        {u"<td width=' 1 2 px'>", 12, 0, 1, 1, F::Pixels},
        {u"<td width=12pt>", 12, 0, 1, 1, F::FontUnits},
        {u"<td width=12pt height=3px>", 12, 3, 1, 1, F::Pixels},
        {u"<td width=gap>", 7, 0, 1, 1, 0},
        {u"<td width=\u0100>", 0, 0, 1, 1, 0},
        {u"<td colspan=3 width=40>", 0, 0, 3, 1, F::ColSpanGiven | F::WidthPercent},
        {u"<td rowspan=0 height=9>", 0, 0, 1, 1, F::RowSpanGiven | F::HeightPercent},
        {u"<td constant_x=true constant_y=1>", 0, 0, 1, 1, F::ConstantX | F::ConstantY},
        {u"<td opaque=1>", 0, 0, 1, 1, F::Opaque},
        {u"<td state=disabled>", 0, 0, 1, 1, F::Disabled},
        {u"<td enabled=maybe>", 0, 0, 1, 1, F::Disabled},
        {u"<td visible=false>", 0, 0, 1, 1, F::Hidden},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.source));
        FXQTextLayout l;
        l.setText(u"<table><tr>" + c.source + u"x</td></tr></table>");
        const Block& cell = *l.root().children[0]->children[0]->children[0];
        EXPECT_EQ(cell.widthValue, c.width);
        EXPECT_EQ(cell.heightValue, c.height);
        EXPECT_EQ(cell.colSpan, c.colSpan);
        EXPECT_EQ(cell.rowSpan, c.rowSpan);
        EXPECT_EQ(cell.flags & c.flags, c.flags);
    }
    // The table's own: its width is stored negated; padding and spacing
    // belong to tables only.
    FXQTextLayout l;
    l.setText(std::u16string(
        u"<table width=120 cellpadding=3 cellspacing=4><tr cellpadding=9><td>x</td></tr></table>"));
    const Block& table = *l.root().children[0];
    EXPECT_EQ(table.widthValue, -120);
    EXPECT_EQ(table.padding, 3);
    EXPECT_EQ(table.spacing, 4);
    EXPECT_EQ(table.children[0]->padding, 0);
    // A tooltip of a cell goes into the style.
    l.setText(std::u16string(u"<table><tr><td tooltip=hello>x</td></tr></table>"));
    ASSERT_NE(l.styleAt(0).tooltip, nullptr);
    EXPECT_EQ(Show(l.styleAt(0).tooltip->text), "hello");
    EXPECT_TRUE(l.styleAt(0).flags & FXQStyle::HasTooltip);
}

// A named style carries box attributes (alignment) and a background
// picture for the blocks that name its class.
TEST_F(MarkupDocument, NamedStylesCarryBoxAttributes) {
    FXQTextLayout l;
    l.setText(
        std::u16string(u"<style name=box align=right valign=bottom opaque=true/><p class=box>x</p>"
                       u"<style name=plain font-weight=bold/><p class=plain>y</p>"));
    const FXQNamedStyle* box = l.findStyle(u".box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->given & 0x20003u, 0x20003u);
    EXPECT_EQ(box->flags & 0x33u, 0x21u);
    const Block& p = *l.root().children[0];
    EXPECT_EQ(p.align, 0x21u);
    EXPECT_EQ(l.styleAt(p.start).flags & 0x3u, 0x1u);
    // A style without box attributes leaves the alignment alone.
    const FXQNamedStyle* plain = l.findStyle(u".plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->given & 0x3u, 0u);
}

// Links and controls name the verb a click fires in the style.
TEST_F(MarkupDocument, LinkTargets) {
    auto* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    place(top, 0, 0, 200, 100);
    FXQTextLayout l(top);
    l.setText(
        std::u16string(u"<link verb=open>a</link>b<control standard=button verb=close "
                       u"title=Close>c</control>d"));
    EXPECT_EQ(Show(l.styleAt(0).linkTarget), "open");
    EXPECT_EQ(Show(l.styleAt(1).linkTarget), "");
    const int32_t c = int32_t(l.text().find(u'c'));
    EXPECT_EQ(Show(l.styleAt(c).linkTarget), "close");
    EXPECT_TRUE(l.styleAt(c).flags & FXQStyle::Clickable);
}

// A text position finds the link whose text covers it; only a document of
// two links or more has several.
TEST_F(MarkupDocument, TheLinkAtATextPosition) {
    FXQTextLayout l;
    l.setText(std::u16string(u"<a href=one>ab</a>c<a href=two>d</a>"));
    struct Case {
        int32_t position;
        const char* verb;  // null: no link
    } cases[] = {{0, "one"}, {1, "one"}, {2, nullptr}, {3, "two"}, {4, nullptr}, {-1, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        const FXQLinkRecord* link = l.linkAt(c.position);
        if (!c.verb) {
            EXPECT_EQ(link, nullptr);
            continue;
        }
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(Show(link->verb), c.verb);
    }
    EXPECT_TRUE(l.hasSeveralLinks());
    l.setText(std::u16string(u"plain <a href=one>link</a>"));
    EXPECT_FALSE(l.hasSeveralLinks());
    EXPECT_EQ(l.linkAt(0), nullptr);
    l.setText(std::u16string(u"none"));
    EXPECT_EQ(l.linkAt(0), nullptr);
}

// Disabling a named block disables its descendants; hiding hides only the
// block, and the layout then skips it.
TEST_F(MarkupDocument, NamedBlocksDisabledAndHidden) {
    FXQTextLayout l;
    l.setText(std::u16string(
        u"<table id=t><tr><td>a</td></tr></table><table id=u><tr><td>b</td></tr></table>c"));
    l.layout(300);
    const Block& t = *l.root().children[0];
    const Block& u = *l.root().children[1];
    const int32_t h = t.rect.h;
    EXPECT_EQ(u.rect.y, h);
    EXPECT_TRUE(l.setBlockEnabled(u"t", false));
    EXPECT_FALSE(l.setBlockEnabled(u"t", false));
    EXPECT_TRUE(t.children[0]->children[0]->flags & F::Disabled);
    EXPECT_TRUE(l.setBlockEnabled(u"t", true));
    EXPECT_FALSE(t.children[0]->children[0]->flags & F::Disabled);
    EXPECT_FALSE(l.setBlockEnabled(u"nothing", false));
    EXPECT_TRUE(l.setBlockShown(u"t", false));
    EXPECT_FALSE(l.setBlockShown(u"t", false));
    EXPECT_TRUE(t.flags & F::Hidden);
    EXPECT_FALSE(t.children[0]->flags & F::Hidden);
    l.layout(300);
    EXPECT_EQ(u.rect.y, 0);
    EXPECT_EQ(l.blockAt(2, 2), u.children[0]->children[0].get());
    EXPECT_TRUE(l.setBlockShown(u"t", true));
    l.layout(300);
    EXPECT_EQ(u.rect.y, h);
}

// The base colours come from the application; a new background is the
// root's as well.
TEST_F(MarkupDocument, BaseColours) {
    FXQTextLayout l;
    EXPECT_EQ(l.textColor(), app_->getColor(6).color());
    EXPECT_EQ(l.backColor(), app_->getColor(5).color());
    l.setBackColor(0xFF102030u);
    EXPECT_EQ(l.root().backColor, 0xFF102030u);
    FXFont* normal = l.font(StyleState{});
    StyleState bold;
    bold.flags = FXQStyle::Bold;
    EXPECT_EQ(normal, app_->getFont(0));
    EXPECT_EQ(l.font(bold), app_->getFont(1));
}

}  // namespace
