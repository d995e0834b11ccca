// The parts of the icon list: the cell text renderer (wrapping, cutting
// with "...", one character at least per line), column fitting, the sort
// and group menu ids, the comparison of names (against Python's casefold
// order) and the icon group's geometry and expand animation on a driven
// clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "fox_supp/fxq_icon_columns.h"
#include "fox_supp/fxq_icon_group.h"
#include "fox_supp/fxq_icon_text.h"
#include "fox_supp/tests/q_stage.h"
#include "testkit/tools.h"
#include "toolkit/fx_font.h"

namespace {

class IconText : public QKit::Stage {
protected:
    FXFont* font() { return qapp_->getFont(0); }
    int32_t width(const char16_t* s) {
        return font()->getTextWidth(s, int32_t(std::char_traits<char16_t>::length(s)));
    }
};

// A cell narrower than one character: every line takes one character and
// the wrap ends (it never advanced before and hung the GUI thread).
TEST_F(IconText, ACellNarrowerThanOneCharacterTakesOneCharacterPerLine) {
    for (int32_t maxW : {0, 1, 3}) {
        FXQIconItemTextSimple t(qapp_);
        t.setText(FXString(u"abcdef"));
        t.wrap(font(), maxW, 100, false);
        ASSERT_EQ(t.lineCount(), 6) << maxW;
        for (int32_t i = 0; i < 6; ++i) {
            EXPECT_EQ(t.lines()[size_t(i)].start, i);
            EXPECT_EQ(t.lines()[size_t(i)].end, i + 1);
        }
        // One line with ellipsis: one character and "...".
        FXQIconItemTextSimple one(qapp_);
        one.setText(FXString(u"abcdef"));
        one.wrap(font(), maxW, 1, true);
        ASSERT_EQ(one.lineCount(), 1);
        EXPECT_EQ(one.lines()[0].end, 1);
        EXPECT_TRUE(one.textFlags() & FXQIconItemTextSimple::kCut);
    }
    int32_t w = -1;
    EXPECT_EQ(FXQIconItemTextSimple::fitCharacters(font(), u"xyz", 3, 0, w), 1);
    EXPECT_EQ(w, width(u"x"));
}

// A detail cell narrower than its text: cut so that text and "..." stay
// narrower than the cell.
TEST_F(IconText, CutTextAndEllipsisStayNarrowerThanTheCell) {
    const FXString name(u"A rather long file name.txt");
    const int32_t full = width(name.text());
    for (int32_t cell : {full - 1, full / 2, 30}) {
        FXQIconItemTextSimple t(qapp_);
        t.setText(name);
        const int32_t used = t.wrap(font(), cell, 1, true);
        EXPECT_TRUE(t.textFlags() & FXQIconItemTextSimple::kCut) << cell;
        EXPECT_LT(used, cell) << cell;
        ASSERT_EQ(t.lineCount(), 1);
        const auto& line = t.lines()[0];
        EXPECT_EQ(used, font()->getTextWidth(name.text(), line.end) + width(u"..."));
    }
    FXQIconItemTextSimple fits(qapp_);
    fits.setText(name);
    EXPECT_EQ(fits.wrap(font(), full + 1, 1, true), full);
    EXPECT_FALSE(fits.textFlags() & FXQIconItemTextSimple::kCut);
}

// Icon labels: two lines, the second with "..." when more follows; a word
// wider than the cell is broken between characters; a line feed breaks.
TEST_F(IconText, IconLabelsOfTwoLines) {
    const int32_t cell = width(u"three words") + 2;
    FXQIconItemTextSimple t(qapp_);
    t.setText(FXString(u"one two three four five six seven"));
    t.wrap(font(), cell, 2, false);
    EXPECT_GE(t.lineCount(), 3);
    EXPECT_EQ(t.cutLine(), 1);
    EXPECT_TRUE(t.textFlags() & FXQIconItemTextSimple::kCut);
    for (const auto& line : t.lines()) EXPECT_LE(line.width, cell);

    FXQIconItemTextSimple word(qapp_);
    word.setText(FXString(u"Supercalifragilistic"));
    word.wrap(font(), width(u"Super"), 3, false);
    ASSERT_GE(word.lineCount(), 2);
    EXPECT_LE(word.lines()[0].width, width(u"Super"));
    EXPECT_GT(word.lines()[0].end, 0);

    FXQIconItemTextSimple feed(qapp_);
    feed.setText(FXString(u"a\nb"));
    feed.wrap(font(), 500, 3, false);
    ASSERT_EQ(feed.lineCount(), 2);
    EXPECT_EQ(feed.lines()[0].end, 1);
    EXPECT_EQ(feed.lines()[1].start, 2);

    FXQIconItemProgress bar(qapp_);
    bar.setText(FXString(u"50%"));
    EXPECT_EQ(bar.textWidth(font()), width(u"50%") + 20);
}

TEST(IconColumns, FittingGrowsAtMostTwiceAndShrinksByWeight) {
    // A stretching column of 100 with 300 pixels to spare: at most 200.
    std::vector<FXQFitColumn> one{{100, 0, true}};
    EXPECT_TRUE(FXQFitColumns(one, 400));
    EXPECT_EQ(one[0].size, 200);

    std::vector<FXQFitColumn> two{{100, 0, true}, {50, 0, false}, {100, 0, true}};
    EXPECT_TRUE(FXQFitColumns(two, 350));
    EXPECT_EQ(two[0].size + two[2].size, 300);
    EXPECT_EQ(two[1].size, 50);

    std::vector<FXQFitColumn> shrink{{200, 0, true}, {100, 0, false}, {100, 80, true}};
    EXPECT_TRUE(FXQFitColumns(shrink, 300));
    EXPECT_EQ(shrink[1].size, 100);
    EXPECT_GE(shrink[2].size, 80);
    EXPECT_EQ(shrink[0].size + shrink[1].size + shrink[2].size, 300);

    std::vector<FXQFitColumn> none{{100, 0, false}};
    EXPECT_FALSE(FXQFitColumns(none, 300));
}

// Every stretching column of size 0 (dragged shut): no weight to share the
// shortage by, nothing is shrunk (a division by zero before).
TEST(IconColumns, StretchingColumnsOfSizeZeroAreLeftAlone) {
    std::vector<FXQFitColumn> cols{{0, 0, true}, {200, 0, false}, {0, 0, true}};
    EXPECT_FALSE(FXQFitColumns(cols, 100));
    EXPECT_EQ(cols[0].size, 0);
    EXPECT_EQ(cols[1].size, 200);
    EXPECT_EQ(cols[2].size, 0);
    EXPECT_FALSE(FXQFitColumns(cols, 500));
}

// Only columns 0 to 1000 get sort or group commands: 1002 would sort into
// the group range and 1001 group into the context-menu command.
TEST(IconColumns, MenuIdsStayInTheirRanges) {
    for (int32_t id : {0, 1, 500, 1000}) {
        ASSERT_TRUE(FXQColumnMenuIds::offered(id));
        EXPECT_LE(FXQColumnMenuIds::sortId(id), FXQColumnMenuIds::kSortLast);
        EXPECT_GE(FXQColumnMenuIds::groupId(id), FXQColumnMenuIds::kGroupFirst);
        EXPECT_LE(FXQColumnMenuIds::groupId(id), FXQColumnMenuIds::kGroupLast);
    }
    for (int32_t id : {-1, 1001, 1002, COLUMN_CHECK_ID, COLUMN_DETAILS_ID})
        EXPECT_FALSE(FXQColumnMenuIds::offered(id)) << id;
}

// Names sort as Python's str.casefold orders them; equal keys keep their
// order (a stable sort over the comparison).
TEST(IconNamesIntegration, NamesCompareInCasefoldOrder) {
    REQUIRE_TOOL("python3");
    const std::vector<std::u16string> names{
        u"b",      u"A",     u"a&b",   u"<b>x</b>", u"Straße",     u"STRASSE", u"Éclair",
        u"eclair", u"Ωmega", u"ωmega", u"файл",     u"Файл2",      u"z",       u"10",
        u"9",      u"ǅemal", u"ǆemal", u"a",        u"日本語.txt", u"ﬃx",      u"ffix"};
    std::string input;
    for (const auto& n : names) {
        std::string u;
        FXString(n.c_str()).str().toUTF8String(u);
        input += u + "\n";
    }
    const auto run =
        TestSupport::RunTool({"python3", "-c",
                              "import sys\n"
                              "names=sys.stdin.buffer.read().decode('utf-8').split('\\n')[:-1]\n"
                              "print(' '.join(str(k) for k in sorted(range(len(names)),"
                              "key=lambda k:names[k].casefold())))"},
                             input);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<size_t> expected;
    for (const char* p = run.out.c_str(); *p;) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 10);
        if (end == p) break;
        expected.push_back(size_t(v));
        p = end;
    }
    ASSERT_EQ(expected.size(), names.size()) << run.out;
    std::vector<size_t> order(names.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        return FXQCompareCellTexts(FXString(names[x].c_str()), FXString(names[y].c_str()), false) <
               0;
    });
    EXPECT_EQ(order, expected);
}

TEST(IconColumns, NumbersCompareAsNumbers) {
    EXPECT_EQ(FXQCompareCellTexts(FXString(u"10"), FXString(u"9"), true), 1);
    EXPECT_EQ(FXQCompareCellTexts(FXString(u"10"), FXString(u"9"), false), -1);
    EXPECT_EQ(FXQCompareCellTexts(FXString(u"2.0"), FXString(u"2"), true), 0);
}

// A host with fixed metrics and a clock that moves only when the group
// waits, so that an animation that never ends shows as a count of waits.
class GroupHost : public FXQIconGroupHost {
public:
    int32_t viewMode() const override { return mode; }
    int32_t cellWidth() override { return cellW; }
    int32_t cellHeight() override { return cellH; }
    int32_t styleColumns() const override { return columns; }
    int32_t captionFontHeight(const FXQIconGroup*) const override { return 13; }
    int32_t captionWidth(const FXQIconGroup* g) const override {
        return 7 * g->getCaption().length();
    }
    int32_t descriptionFontHeight() const override { return 11; }
    int32_t descriptionWidth(const FXQIconGroup* g) const override {
        return 6 * g->getDescription().length();
    }
    int32_t itemHeightForWidth(FXQTerminal*, int32_t) override { return itemH; }
    int32_t expandedItemHeight(FXQTerminal* item, int32_t) override {
        return item == expanded ? expandedH : 0;
    }
    uint64_t nowMs() override { return now; }
    void waitMicros(uint32_t) override {
        ++waits;
        now += 20;
        if (waits > 10000) throw std::runtime_error("the animation does not end");
    }
    void animationStarted(FXQIconGroup*) override { ++started; }
    void animationStep(FXQIconGroup* g) override { heights.push_back(g->getHeight()); }
    void animationEnded(FXQIconGroup*) override { ++ended; }
    void paintGroupBackground(FXQIconGroup*, FXPaintDevice*, const FXQRect&) override {}

    int32_t mode = FXQIconGroup::Icons, cellW = 72, cellH = 72, columns = 0, itemH = 52;
    FXQTerminal* expanded = nullptr;
    int32_t expandedH = 0;
    uint64_t now = 1000;
    int32_t waits = 0, started = 0, ended = 0;
    std::vector<int32_t> heights;
};

class Leaf : public FXQTerminal {
public:
    int32_t getDefaultWidth() override { return 90; }
};

struct GroupFixture {
    explicit GroupFixture(int32_t items) : group(new FXQIconGroup(&root, 1, nullptr, &host)) {
        for (int32_t i = 0; i < items; ++i) group->append(new Leaf);
    }
    FXQContainer root;
    GroupHost host;
    FXQIconGroup* group;
};

TEST(IconGroup, BandHeightsAndItemsTop) {
    GroupFixture f(3);
    EXPECT_EQ(f.group->bandHeight(), 0);
    f.group->position(0, 0, 500, 400);
    f.group->layout();
    EXPECT_EQ(f.group->children()[0]->getY(), 0);
    f.group->setCaption(FXString(u"Group"));
    EXPECT_EQ(f.group->bandHeight(), 13 + 10);
    f.group->setDescription(FXString(u"about"));
    EXPECT_EQ(f.group->bandHeight(), 13 + 2 + 11 + 10);
    f.group->setCheck(1);
    EXPECT_EQ(f.group->bandHeight(), 13 + 2 + 11 + 10);
    GroupFixture only(0);
    only.group->setCheck(0);
    EXPECT_EQ(only.group->bandHeight(), 16 + 8 + 10);
    f.group->layout();
    EXPECT_EQ(f.group->children()[0]->getY(), f.group->bandHeight());
}

TEST(IconGroup, CheckAndExpansionStates) {
    GroupFixture f(0);
    EXPECT_EQ(f.group->getCheck(), 2);  // no check box
    const struct { int32_t set, get; } checks[] = {{1, 1}, {0, 0}, {2, 2}, {7, 1}};
    for (const auto& c : checks) {
        f.group->setCheck(c.set);
        EXPECT_EQ(f.group->getCheck(), c.get) << c.set;
    }
    EXPECT_EQ(f.group->getExpansion(), 2);
    f.group->setExpanded(1, false);
    EXPECT_TRUE(f.group->isCollapsed());
    f.group->setExpanded(0, false);
    EXPECT_EQ(f.group->getExpansion(), 0);
    f.group->setExpanded(2, false);
    EXPECT_EQ(f.group->getExpansion(), 2);
}

// A 500-pixel group of 72-pixel cells: five items a row, in ICONS and
// TILES; rows of cell height + 16; a collapsed group is its band plus 4
// (plus 4 with a caption).
TEST(IconGroup, GridRowsAndHeights) {
    GroupFixture f(12);
    f.group->setCaption(FXString(u"Pictures"));
    f.group->position(0, 0, 500, 1000);
    f.group->layout();
    const int32_t top = f.group->bandHeight();
    const auto& kids = f.group->children();
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(kids[size_t(i)]->getY(), top) << i;
        EXPECT_EQ(kids[size_t(i)]->getX(), 20 + i * 88) << i;
    }
    EXPECT_EQ(kids[5]->getY(), top + 72 + 16);
    EXPECT_EQ(kids[5]->getX(), 20);
    EXPECT_EQ(f.group->heightForWidth(500), top + 3 * (72 + 16) + 8);
    f.host.mode = FXQIconGroup::Details;
    f.host.cellH = 20;
    EXPECT_EQ(f.group->heightForWidth(500), top + 12 * 20 + 8);
    f.group->setExpanded(1, false);
    EXPECT_EQ(f.group->heightForWidth(500), top + 8);

    // The row holding an expanded label grows, and only that row; the
    // height the group asks for counts it.
    GroupFixture g(12);
    g.host.expanded = g.group->children()[6];
    g.host.expandedH = 120;
    g.group->position(0, 0, 500, 1000);
    g.group->layout();
    const auto& gk = g.group->children();
    EXPECT_EQ(gk[5]->getHeight(), 120);
    EXPECT_EQ(gk[0]->getHeight(), 72);
    EXPECT_EQ(gk[10]->getY(), 88 + 120 + 16);
    EXPECT_EQ(gk[10]->getHeight(), 72);
    EXPECT_EQ(g.group->heightForWidth(500), 88 + (120 + 16) + 88 + 4);
}

TEST(IconGroup, HitParts) {
    GroupFixture f(2);
    f.group->setCaption(FXString(u"Disks"));
    f.group->setCheck(0);
    f.group->setExpanded(0, false);
    f.group->position(0, 0, 400, 300);
    f.group->layout();
    const FXQRect c = f.group->checkRect(), e = f.group->expanderRect(), b = f.group->bandRect();
    EXPECT_EQ(f.group->hitPart(c.x + 1, c.y + 1), FXQIconGroup::CheckBox);
    EXPECT_EQ(f.group->hitPart(e.x + 1, e.y + 1), FXQIconGroup::Expander);
    EXPECT_EQ(f.group->hitPart(b.x + b.w - 2, b.y + 1), FXQIconGroup::Band);
    EXPECT_EQ(f.group->hitPart(b.x + 1, b.y + b.h + 5), FXQIconGroup::Outside);
    EXPECT_EQ(b.w, 300);
}

// Expanding and collapsing over about 700 ms of the driven clock; an empty
// group (its full height is its band) changes state at once, where it
// divided by zero and never ended before.
TEST(IconGroup, ExpandAnimationAndTheEmptyGroup) {
    GroupFixture f(10);
    f.group->setCaption(FXString(u"Files"));
    f.group->setExpanded(0, false);
    f.group->position(0, 0, 500, f.group->heightForWidth(500));
    f.group->create();
    const int32_t full = f.group->heightForWidth(500);
    f.group->setExpanded(1, true);
    EXPECT_EQ(f.host.started, 1);
    EXPECT_EQ(f.host.ended, 1);
    EXPECT_GE(f.host.now - 1000, 700u);
    EXPECT_LE(f.host.now - 1000, 800u);
    ASSERT_FALSE(f.host.heights.empty());
    EXPECT_LE(f.host.heights.back(), f.host.heights.front());
    EXPECT_TRUE(f.group->isCollapsed());
    EXPECT_EQ(f.group->getHeight(), f.group->heightForWidth(500));
    f.host.heights.clear();
    f.group->setExpanded(0, true);
    EXPECT_EQ(f.group->getHeight(), full);
    EXPECT_GE(f.host.heights.back(), f.host.heights.front());
    EXPECT_FALSE(f.group->isAnimating());

    GroupFixture empty(0);
    empty.group->setCaption(FXString(u"Nothing"));
    empty.group->setExpanded(1, false);
    empty.group->position(0, 0, 500, empty.group->heightForWidth(500));
    empty.group->create();
    ASSERT_NO_THROW(empty.group->setExpanded(0, true));
    EXPECT_EQ(empty.group->getExpansion(), 0);
    EXPECT_EQ(empty.host.waits, 0);
    EXPECT_EQ(empty.host.started, 0);
    ASSERT_NO_THROW(empty.group->setExpanded(1, true));
    EXPECT_TRUE(empty.group->isCollapsed());
}

}  // namespace
