// Layout of mark-up documents with the application's bitmap font: segment
// places, line bottoms and block rectangles as exact results.
#include <gtest/gtest.h>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>
#include <vector>

#include "fox_supp/markup/fxq_text_layout.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/string.h"
#include "toolkit/fx_font.h"

namespace {

std::string Show(const std::u16string& s) {
    std::string out;
    Processor::String(s.data(), int32_t(s.size())).toUTF8String(out);
    return out;
}

class MarkupLayout : public QKit::Stage {
protected:
    int32_t textWidth(const std::u16string& s) {
        return app_->getFont0()->getTextWidth(s.data(), int32_t(s.size()));
    }
    int32_t fontHeight() { return app_->getFont0()->getFontHeight(); }
    // The text of each line of the last layout (lines of objects only,
    // such as the pad after a paragraph, left out).
    static std::vector<std::string> lineTexts(const FXQTextLayout& l) {
        std::vector<std::string> out;
        for (const FXQLine& line : l.lines()) {
            std::u16string t;
            for (int32_t k = line.first; k <= line.last; ++k) {
                const FXQSegment& s = l.segments()[size_t(k)];
                if (s.flags & FXQSegment::Object) continue;
                t += l.text().substr(size_t(s.start), size_t(s.end - s.start));
            }
            if (!t.empty()) out.push_back(Show(t));
        }
        return out;
    }
};

// Lines: wrapping at break candidates, alignment, justification of at
// most 2 pixels a gap, tab stops, words wider than the line, no-wrap runs.
TEST_F(MarkupLayout, LinesBreakAlignAndJustify) {
    const int32_t a = textWidth(u"aa"), sp = textWidth(u" "), b = textWidth(u"bb"),
                  c = textWidth(u"cc"), h = fontHeight(), xw = textWidth(u"x");
    struct Case {
        std::u16string source;
        int32_t width;
        std::vector<std::string> lines;
        std::vector<int32_t> xs;  // of every segment
    };
    const int32_t firstLine = a + sp + b;  // "aa bb" visible
    const std::vector<Case> cases = {
        // Everything fits.
        {u"aa bb cc", 1000, {"aa bb cc"}, {0, a + sp, a + sp + b + sp}},
        // "cc" does not fit: the line ends after the last candidate.
        {u"aa bb cc", firstLine + 1, {"aa bb ", "cc"}, {0, a + sp, 0}},
        // Right and centre alignment move by the free space.
        {u"<p align=right>aa bb</p>", 100, {"aa bb"}, {100 - firstLine, 100 - firstLine + a + sp}},
        {u"<p align=center>aa bb</p>",
         100,
         {"aa bb"},
         {(100 - firstLine) / 2, (100 - firstLine) / 2 + a + sp}},
        // Justified: 2 free pixels over one gap stretch it; 3 do not; the
        // last line of a hard line end never stretches.
        {u"<p align=justify>aa bb cc</p>", firstLine + 2, {"aa bb ", "cc"}, {0, a + sp + 2, 0}},
        {u"<p align=justify>aa bb cc</p>", firstLine + 3, {"aa bb ", "cc"}, {0, a + sp, 0}},
        {u"<p align=justify>aa bb\ncc</p>", firstLine + 2, {"aa bb", "cc"}, {0, a + sp, 0}},
        // A tab moves to the next stop of 8 "x" widths.
        {u"aa\tbb", 1000, {"aabb"}, {0, 8 * xw}},
        {u"\tbb", 1000, {"bb"}, {8 * xw}},
        // A word wider than the line stays on it; the next word starts anew.
        {u"aaaaaaaaaaaa bb", 10, {"aaaaaaaaaaaa ", "bb"}, {0, 0}},
        // In no-wrap text the only candidates lie before the run.
        {u"aa <nobr>bb cc</nobr>", a + sp + b + 1, {"aa ", "bb cc"}, {0, 0, b + sp}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(Show(k.source) + " at " + std::to_string(k.width));
        FXQTextLayout l;
        l.setText(k.source);
        l.layout(k.width);
        EXPECT_EQ(lineTexts(l), k.lines);
        std::vector<int32_t> xs;
        for (const FXQSegment& s : l.segments())
            if (s.end > s.start && !(s.flags & FXQSegment::Object)) xs.push_back(s.x);
        EXPECT_EQ(xs, k.xs);
        // Text lines are one font height each, from the top.
        int32_t bottom = 0;
        for (const FXQLine& line : l.lines()) {
            if (l.segments()[size_t(line.first)].flags & FXQSegment::Object) continue;
            EXPECT_EQ(line.height, h);
            EXPECT_EQ(line.bottom, bottom + h);
            bottom = line.bottom;
        }
    }
    (void)c;
}

// The segment boundaries are those of ICU's own line break iterator on
// the same text, in en_US and de_DE.
TEST_F(MarkupLayout, SegmentsFollowTheLineBreakIterator) {
    const std::u16string texts[] = {
        u"Sicherung der Festplatte (C:) am 12.03.2024 — 3.000.000 Bytes, fertig.",
        u"A well-known e-mail: user@example.com/path?x=1; \u201cquoted\u201d text!",
        u"Gr\u00f6\u00dfe: 1,5\u00a0GiB; Dateien/Ordner \u2013 alle kopiert.",
    };
    for (const char* locale : {"en_US", "de_DE"}) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale old = icu::Locale::getDefault();
        icu::Locale::setDefault(icu::Locale(locale), status);
        ASSERT_TRUE(U_SUCCESS(status));
        std::unique_ptr<icu::BreakIterator> reference(
            icu::BreakIterator::createLineInstance(icu::Locale(locale), status));
        ASSERT_TRUE(U_SUCCESS(status));
        for (const std::u16string& text : texts) {
            SCOPED_TRACE(std::string(locale) + ": " + Show(text));
            FXQTextLayout l;
            l.setText(text);
            std::vector<int32_t> ours, theirs;
            for (const FXQSegment& s : l.segments()) ours.push_back(s.start);
            const icu::UnicodeString u(false, text.data(), int32_t(text.size()));
            reference->setText(u);
            for (int32_t p = reference->first(); p != icu::BreakIterator::DONE;
                 p = reference->next())
                if (p < int32_t(text.size())) theirs.push_back(p);
            EXPECT_EQ(ours, theirs);
        }
        icu::Locale::setDefault(old, status);
    }
}

// Tables: shrinking to the content, equal percentage shares, a column span
// widening exactly its columns, a hidden table taking no height.
TEST_F(MarkupLayout, Tables) {
    const int32_t h = fontHeight();
    const int32_t wa = textWidth(u"a"), wb = textWidth(u"bbbb");
    {
        FXQTextLayout l;
        l.setText(std::u16string(u"<table width=300><tr><td>a</td><td>bbbb</td></tr></table>"));
        l.layout(500);
        const Block& t = *l.root().children[0];
        EXPECT_EQ(t.rect.w, wa + wb);
        const Block& row = *t.children[0];
        EXPECT_EQ(row.children[0]->rect.w, wa);
        EXPECT_EQ(row.children[1]->rect.x, wa);
        EXPECT_EQ(row.children[1]->rect.w, wb);
        EXPECT_EQ(t.rect.h, h);
    }
    {
        FXQTextLayout l;
        l.setText(std::u16string(
            u"<table width=100%><tr><td>a</td><td>bbbb</td><td>a</td></tr></table>"));
        l.layout(301);
        const Block& row = *l.root().children[0]->children[0];
        // 301 in three equal shares; the pixel left over goes to the first.
        EXPECT_EQ(row.children[0]->rect.w, 101);
        EXPECT_EQ(row.children[1]->rect.w, 100);
        EXPECT_EQ(row.children[2]->rect.x, 201);
        EXPECT_EQ(row.children[2]->rect.w, 100);
    }
    {
        // Padding and spacing: each cell 2 * 2 wider, 3 pixels apart.
        FXQTextLayout l;
        l.setText(
            std::u16string(u"<table cellpadding=2px cellspacing=3px><tr><td>a</td>"
                           u"<td>a</td></tr></table>"));
        l.layout(500);
        const Block& row = *l.root().children[0]->children[0];
        EXPECT_EQ(row.children[0]->rect.w, wa + 4);
        EXPECT_EQ(row.children[1]->rect.x, wa + 4 + 3);
        EXPECT_EQ(row.children[0]->rect.h, h + 4);
    }
    {
        // The spanning cell needs more than its two columns: exactly those
        // widen, the third keeps its width.
        const int32_t wide = textWidth(u"wwwwwwwwww");
        FXQTextLayout l;
        l.setText(
            std::u16string(u"<table><tr><td>a</td><td>a</td><td>bbbb</td></tr>"
                           u"<tr><td colspan=2>wwwwwwwwww</td><td>a</td></tr></table>"));
        l.layout(1000);
        const Block& t = *l.root().children[0];
        const Block& r0 = *t.children[0];
        const Block& r1 = *t.children[1];
        ASSERT_EQ(r1.children.size(), 3u);  // the span's placeholder included
        EXPECT_TRUE(r1.children[1]->flags & FXQBlockFlag::Placeholder);
        EXPECT_EQ(r0.children[0]->rect.w + r0.children[1]->rect.w, wide);
        EXPECT_EQ(r0.children[0]->rect.w, wide / 2 + wide % 2);
        EXPECT_EQ(r0.children[2]->rect.w, wb);
        EXPECT_EQ(r1.children[0]->rect.w, wide);
        EXPECT_EQ(r1.rect.y, h);
    }
    {
        // What a span lacks goes to its columns by the fixed widths of the
        // row that has the most of them: 1 : 3 here.
        const int32_t wide = textWidth(u"wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww");
        FXQTextLayout l;
        l.setText(
            std::u16string(u"<table><tr><td width=10px>a</td><td width=30px>a</td></tr>"
                           u"<tr><td colspan=2>wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww</td>"
                           u"</tr></table>"));
        l.layout(1000);
        const Block& r0 = *l.root().children[0]->children[0];
        const int32_t shortfall = wide - 40;
        ASSERT_GT(shortfall, 0);
        EXPECT_EQ(r0.children[0]->rect.w, 10 + shortfall * 10 / 40);
        EXPECT_EQ(r0.children[1]->rect.w, 30 + shortfall * 30 / 40);
    }
    {
        // Cell alignment: a child table moves right by the free width, the
        // content of a bottom-aligned cell down to its bottom.
        FXQTextLayout l;
        l.setText(
            std::u16string(u"<table width=200px><tr><td width=200px align=right>"
                           u"<table><tr><td>a</td></tr></table></td>"
                           u"<td valign=bottom>a</td></tr>"
                           u"<tr><td>x<br>y<br>z</td><td>w</td></tr></table>"));
        l.layout(500);
        const Block& outer = *l.root().children[0];
        const Block& cell = *outer.children[0]->children[0];
        const Block& inner = *cell.children[0];
        EXPECT_EQ(inner.rect.x + inner.rect.w, cell.rect.x + cell.rect.w);
    }
    {
        FXQTextLayout l;
        l.setText(
            std::u16string(u"<table><tr><td>x<br/>y</td><td valign=bottom>w</td>"
                           u"<td valign=center>v</td></tr></table>"));
        l.layout(500);
        std::vector<int32_t> bottoms;
        for (const FXQLine& line : l.lines()) bottoms.push_back(line.bottom);
        EXPECT_EQ(bottoms, (std::vector<int32_t>{h, 2 * h, 2 * h, h + h / 2}));
    }
    {
        // A table of 50 % height in a cell made taller by its neighbour
        // takes half of the cell's height.
        FXQTextLayout l;
        l.setText(
            std::u16string(u"<table><tr><td><table height=50%><tr><td>a</td></tr></table></td>"
                           u"<td>1<br/>2<br/>3<br/>4</td></tr></table>"));
        l.layout(500);
        const Block& cell = *l.root().children[0]->children[0]->children[0];
        const Block& inner = *cell.children[0];
        EXPECT_EQ(cell.rect.h, 4 * h);
        EXPECT_EQ(inner.rect.h, 2 * h);
        EXPECT_EQ(inner.children[0]->rect.h, 2 * h);
    }
    {
        // A hidden table does not push what follows down.
        FXQTextLayout l;
        l.setText(std::u16string(u"<table visible=false><tr><td>a</td></tr></table>after"));
        l.layout(500);
        ASSERT_FALSE(l.lines().empty());
        EXPECT_EQ(lineTexts(l).back(), "after");
        EXPECT_EQ(l.lines().back().bottom, h);
    }
}

// Hostile tables: spans of 0, 256 and -1, a row span past the last row and
// percentages adding up to 0 lay out without running away: the tree of a
// deep nesting stops at a depth every walk of the layout can take.
TEST_F(MarkupLayout, HostileTables) {
    struct Case {
        std::u16string source;
        size_t cells;  // of the first row, placeholders included
    };
    const std::vector<Case> cases = {
        {u"<table><tr><td colspan=0>a</td></tr></table>", 1},
        {u"<table><tr><td colspan=-1>a</td></tr></table>", 1},
        {u"<table><tr><td colspan=256>a</td></tr></table>", 255},
        {u"<table><tr><td rowspan=1000>a</td><td>b</td></tr><tr><td>c</td></tr></table>", 2},
        {u"<table width=100%><tr><td width=0%>a</td><td width=0%>b</td></tr></table>", 2},
        {u"<table width=0%><tr><td>a</td></tr></table>", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.source));
        FXQTextLayout l;
        l.setText(c.source);
        l.layout(400);
        const Block& t = *l.root().children[0];
        ASSERT_FALSE(t.children.empty());
        EXPECT_EQ(t.children[0]->children.size(), c.cells);
        for (const auto& cell : t.children[0]->children) {
            EXPECT_GE(cell->rect.w, 0);
            EXPECT_LE(cell->rect.w, 400);
        }
    }
    // The row span reaches no further than the rows there are.
    FXQTextLayout l;
    l.setText(std::u16string(
        u"<table><tr><td rowspan=1000>a</td><td>b</td></tr><tr><td>c</td></tr></table>"));
    const Block& t = *l.root().children[0];
    EXPECT_EQ(t.children[0]->children[0]->rowSpan, 2);
    ASSERT_EQ(t.children[1]->children.size(), 2u);
    EXPECT_TRUE(t.children[1]->children[0]->flags & FXQBlockFlag::Placeholder);
    // Deeply nested tables.
    std::u16string deep;
    for (int i = 0; i < 10000; ++i) deep += u"<table><tr><td>";
    deep += u"x";
    FXQTextLayout nested;
    nested.setText(deep);
    nested.layout(400);
    EXPECT_GT(nested.contentHeight(), 0);
    // The tree stops at a depth the layout's walks can take on any stack.
    int32_t depth = 0;
    for (const Block* b = &nested.root(); !b->children.empty(); b = b->children.back().get())
        ++depth;
    EXPECT_LE(depth, 256);
    EXPECT_GE(depth, 200);
    EXPECT_EQ(Show(nested.text()), "x");
}

// A page taller than 32,767 pixels keeps its lines in order.
TEST_F(MarkupLayout, TallPagesKeepTheirOrder) {
    const int32_t h = fontHeight();
    std::u16string text;
    const int32_t count = 40000 / h + 2;
    for (int32_t i = 0; i < count; ++i) text += u"line\n";
    text += u"last";
    FXQTextLayout l;
    l.setText(text);
    l.layout(300);
    ASSERT_EQ(int32_t(l.lines().size()), count + 1);
    EXPECT_GT(l.contentHeight(), 40000);
    for (size_t i = 1; i < l.lines().size(); ++i)
        ASSERT_EQ(l.lines()[i].bottom, l.lines()[i - 1].bottom + h);
    EXPECT_EQ(l.lines().back().bottom, (count + 1) * h);
}

}  // namespace

// Children of a div that sit side by side are aligned to the tallest of
// them by their vertical bits (the div's unless they say otherwise); a
// child wrapped onto a row of its own keeps its place.
TEST_F(MarkupLayout, DivChildrenShareTheirTopEdge) {
    const int32_t h = fontHeight();
    const std::u16string tall = u"<table><tr><td>a\nb\nc</td></tr></table>";
    const std::u16string low = u"<table><tr><td>a</td></tr></table>";
    const struct {
        std::u16string open;
        bool lowFirst;
        int32_t dy;  // of the low child
    } cases[] = {
        {u"<div>", false, 0},
        {u"<div valign=top>", false, 0},
        {u"<div valign=center>", false, h},
        {u"<div valign=bottom>", false, 2 * h},
        {u"<div valign=bottom>", true, 2 * h},
        {u"<div valign=center>", true, h},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Show(c.open) + (c.lowFirst ? " low first" : " tall first"));
        FXQTextLayout l;
        l.setText(c.open + (c.lowFirst ? low + tall : tall + low) + u"</div>");
        l.layout(500);
        const Block& d = *l.root().children[0];
        ASSERT_EQ(d.children.size(), 2u);
        const Block& t = *d.children[c.lowFirst ? 1 : 0];
        const Block& s = *d.children[c.lowFirst ? 0 : 1];
        EXPECT_EQ(t.rect.y, 0);
        EXPECT_EQ(t.rect.h, 3 * h);
        EXPECT_EQ(s.rect.h, h);
        EXPECT_EQ(s.rect.y, c.dy);
        EXPECT_EQ(d.rect.h, 3 * h);
        // The low child's cell and its line move with it.
        const Block& cell = *s.children[0]->children[0];
        EXPECT_EQ(cell.rect.y, c.dy);
        const FXQLine* line = nullptr;
        for (const FXQLine& ln : l.lines())
            if (ln.block == &cell) line = &ln;
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->bottom, c.dy + h);
    }
    {
        // Too narrow for both: the low child goes below and stays there.
        FXQTextLayout l;
        l.setText(u"<div valign=bottom>" + tall +
                  u"<table><tr><td>widewordshere</td></tr>"
                  u"</table></div>");
        l.layout(textWidth(u"widewordshere") + 1);
        const Block& d = *l.root().children[0];
        ASSERT_EQ(d.children.size(), 2u);
        EXPECT_EQ(d.children[1]->rect.x, 0);
        EXPECT_EQ(d.children[1]->rect.y, 3 * h);
    }
}

namespace {

std::vector<int32_t> RowHeights(const Block& table) {
    std::vector<int32_t> out;
    for (const auto& r : table.children)
        if (r->flags & FXQBlockFlag::Row) out.push_back(r->rect.h);
    return out;
}

}  // namespace

// Heights of tables and their rows: a table in the root takes its share of
// the height the layout is given (less what the root's other content
// takes), percentage rows share the table height with the cut-off pixels
// going to the first rows, and what a row-spanning cell lacks goes to its
// rows by their percentages.
TEST_F(MarkupLayout, TableHeightsReachTheirRows) {
    const int32_t h = fontHeight();
    const std::u16string six = u"1<br/>2<br/>3<br/>4<br/>5<br/>6";
    const struct {
        std::u16string source;
        int32_t height;  // given to the layout
        std::vector<int32_t> rows;
    } cases[] = {
        {u"<table height=50%><tr height=100%><td>a</td></tr></table>", 200, {100}},
        {u"top<table height=50%><tr height=100%><td>a</td></tr></table>", 200, {(200 - h) / 2}},
        {u"<table><tr height=50%><td>a</td></tr></table>", 200, {100}},
        {u"<table height=101px><tr height=50%><td>a</td></tr><tr height=50%><td>b</td></tr>"
         u"</table>",
         0,
         {51, 50}},
        {u"<table><tr height=25%><td rowspan=2>" + six +
             u"</td><td>a</td></tr><tr height=75%><td>b</td></tr></table>",
         0,
         {2 * h, 4 * h}},
        {u"<table><tr><td rowspan=2>" + six + u"</td><td>a</td></tr><tr><td>b</td></tr></table>",
         0,
         {3 * h, 3 * h}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Show(c.source) + " in " + std::to_string(c.height));
        FXQTextLayout l;
        l.setText(c.source);
        l.layout(500, c.height);
        const Block* table = nullptr;
        for (const auto& b : l.root().children)
            if (b->flags & FXQBlockFlag::Table) table = b.get();
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(RowHeights(*table), c.rows);
        // Rows follow each other without gaps and their cells fill them.
        int32_t y = table->rect.y;
        for (const auto& r : table->children) {
            EXPECT_EQ(r->rect.y, y);
            y += r->rect.h;
        }
    }
}

// A percentage-height table in a cell made taller by its neighbour hands
// what it grows by to its rows: by their percentages, else in proportion to
// their heights; the rows below move down with their cells and lines.
TEST_F(MarkupLayout, SpareCellHeightReachesTheRowsOfATable) {
    const int32_t h = fontHeight();
    const std::u16string six = u"<td>1<br/>2<br/>3<br/>4<br/>5<br/>6</td>";
    const struct {
        std::u16string inner;
        std::vector<int32_t> rows;
    } cases[] = {
        {u"<table height=100%><tr><td>a</td></tr><tr><td>b<br/>c</td></tr></table>",
         {2 * h, 4 * h}},
        {u"<table height=100%><tr height=25%><td>a</td></tr><tr height=75%><td>b</td></tr>"
         u"</table>",
         {2 * h, 4 * h}},
        {u"<table height=100%><tr><td>a</td></tr></table>", {6 * h}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Show(c.inner));
        FXQTextLayout l;
        l.setText(u"<table><tr><td>" + c.inner + u"</td>" + six + u"</tr></table>");
        l.layout(500);
        const Block& cell = *l.root().children[0]->children[0]->children[0];
        ASSERT_EQ(cell.rect.h, 6 * h);
        const Block& inner = *cell.children[0];
        EXPECT_EQ(inner.rect.h, 6 * h);
        EXPECT_EQ(RowHeights(inner), c.rows);
        int32_t y = inner.rect.y;
        for (const auto& r : inner.children) {
            EXPECT_EQ(r->rect.y, y);
            for (const auto& k : r->children) {
                EXPECT_EQ(k->rect.y, y);
                EXPECT_EQ(k->rect.h, r->rect.h);
                // The cell's first line moved with it.
                for (const FXQLine& line : l.lines())
                    if (line.block == k.get()) {
                        EXPECT_EQ(line.bottom - line.height, y);
                        break;
                    }
            }
            y += r->rect.h;
        }
    }
}
