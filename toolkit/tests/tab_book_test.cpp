// Tab bars and books on the stand-in screen, driven by clicks and keys:
// the current index after tabs are hidden, a book with an odd child count,
// the focus moving with Tab and the four arrows for each tab side, uniform
// widths, space and hot keys choosing a tab, and pictures of books plain
// and skinned.
#include <gtest/gtest.h>

#include "kit/boxes.h"
#include "kit/widget_kit.h"
#include "toolkit/fx_border.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_main_window.h"
#include "toolkit/fx_tab_bar.h"
#include "toolkit/fx_tab_book.h"
#include "toolkit/fx_tab_frame.h"
#include "toolkit/fx_tab_item.h"

namespace {

using WidgetKit::Box;

constexpr int32_t kTab = FXKeys::Tab;
// Placed where the test puts it, whatever the main window's packing.
constexpr uint32_t kFixed = HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT;

class TabBooks : public WidgetKit::Stage {
protected:
    void SetUp() override {
        Stage::SetUp();
        top_ = keep(new FXMainWindow(app_.get(), FXString(u"Tabs"), nullptr, nullptr, 0, 0, 0,
                                     kW, kH));
    }
    // A book of three pages; each page a frame with a box that takes the
    // focus. The tab orientation follows the style.
    FXTabBook* makeBook(uint32_t style, uint32_t extra = 0) {
        auto* book = new FXTabBook(top_, &heard_, 4, style | extra | kFixed, 0, 0, 0, 0);
        const uint32_t orient = style == TABBOOK_TOP      ? TAB_TOP
                                : style == TABBOOK_BOTTOM ? TAB_BOTTOM
                                : style == TABBOOK_LEFT   ? TAB_LEFT
                                                          : TAB_RIGHT;
        const char16_t* names[] = {u"&First", u"&Second", u"&Third"};
        for (int32_t i = 0; i < 3; ++i) {
            tabs_[i] = new FXTabItem(book, FXString(names[i]), nullptr, orient);
            pages_[i] = new FXVerticalFrame(book, BORDER_RAISED);
            boxes_[i] = new Box(pages_[i], 20, 20, 0, true);
        }
        book_ = book;
        return book;
    }
    void show(int32_t x, int32_t y, int32_t w, int32_t h) {
        book_->position(x, y, w, h);
        place(top_, 0, 0, kW, kH);
        pump();
    }
    // Which tab (0..2) or page (10..12) holds the focus; -1 for none.
    int32_t focused() const {
        for (int32_t i = 0; i < 3; ++i) {
            if (tabs_[i]->hasFocus()) return i;
            if (boxes_[i]->hasFocus()) return 10 + i;
        }
        return -1;
    }
    void clickTab(int32_t i) {
        int32_t x = 0, y = 0;
        tabs_[i]->screenOrigin(x, y);
        press(x + 4, y + 4);
        release(x + 4, y + 4);
    }

    AppKit::Recorder heard_;
    FXMainWindow* top_ = nullptr;
    FXTabBook* book_ = nullptr;
    FXTabItem* tabs_[3] = {};
    FXVerticalFrame* pages_[3] = {};
    Box* boxes_[3] = {};
};

TEST_F(TabBooks, ClickChoosesAndTellsTheTarget) {
    makeBook(TABBOOK_TOP);
    show(10, 10, 200, 120);
    EXPECT_EQ(book_->getCurrent(), 0);
    clickTab(2);
    EXPECT_EQ(book_->getCurrent(), 2);
    EXPECT_TRUE(pages_[2]->shown());
    EXPECT_FALSE(pages_[0]->shown());
    int32_t told = 0;
    for (const AppKit::Received& m : heard_.received)
        if (m.type == MsgCommand && m.id == 4) {
            told += 1;
            EXPECT_EQ(m.data, reinterpret_cast<void*>(intptr_t(2)));
        }
    EXPECT_EQ(told, 1);
    // A disabled tab ignores the press.
    tabs_[1]->disable();
    clickTab(1);
    EXPECT_EQ(book_->getCurrent(), 2);
}

TEST_F(TabBooks, CurrentIndexAfterHidingTabs) {
    makeBook(TABBOOK_TOP);
    show(10, 10, 200, 120);
    struct Case {
        int32_t current;
        bool shown[3];
        int32_t expected;
    } cases[] = {
        {2, {true, true, false}, 1},    // the nearest shown tab before it
        {1, {true, false, true}, 0},    // before it again
        {1, {false, false, true}, 2},   // none before: the first shown after
        {0, {false, true, true}, 1},    //
        {2, {false, false, false}, -1}, // nothing shown
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current * 1000 + c.shown[0] * 100 + c.shown[1] * 10 + c.shown[2]);
        for (int32_t i = 0; i < 3; ++i) tabs_[i]->show();
        book_->setCurrent(c.current);
        book_->layout();
        for (int32_t i = 0; i < 3; ++i)
            if (!c.shown[i]) tabs_[i]->hide();
        book_->recalc();
        pump();
        EXPECT_EQ(book_->getCurrent(), c.expected);
        for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(pages_[i]->shown(), i == c.expected) << i;
    }
    // With nothing shown, -1 stays and setting -1 is ignored.
    book_->setCurrent(-1);
    EXPECT_EQ(book_->getCurrent(), -1);
}

TEST_F(TabBooks, OddChildCountSizesTheLastTabToNothing) {
    makeBook(TABBOOK_TOP);
    auto* lone = new FXTabItem(book_, FXString(u"Lone"));
    show(10, 10, 200, 120);
    EXPECT_EQ(lone->getWidth(), 0);
    EXPECT_EQ(lone->getHeight(), 0);
    EXPECT_GT(tabs_[2]->getWidth(), 0);
}

TEST_F(TabBooks, FocusMovesWithTabAndArrows) {
    // From a start (tab k or page 10 + k) a key moves the focus to the
    // expected place (-2: the focus stays where it was).
    struct Case {
        uint32_t style;
        int32_t start;
        int32_t key;
        int32_t expected;
        int32_t current;
    } cases[] = {
        {TABBOOK_TOP, 0, FXKeys::Right, 1, 1},
        {TABBOOK_TOP, 1, FXKeys::Left, 0, 0},
        {TABBOOK_TOP, 0, FXKeys::Down, 10, 0},
        {TABBOOK_TOP, 10, FXKeys::Up, 0, 0},
        {TABBOOK_TOP, 0, kTab, 1, 1},
        {TABBOOK_BOTTOM, 10, FXKeys::Down, 0, 0},
        {TABBOOK_BOTTOM, 0, FXKeys::Up, 10, 0},
        {TABBOOK_BOTTOM, 10, FXKeys::Up, -2, 0},
        {TABBOOK_BOTTOM, 1, FXKeys::Right, 2, 2},
        {TABBOOK_LEFT, 0, FXKeys::Down, 1, 1},
        {TABBOOK_LEFT, 1, FXKeys::Up, 0, 0},
        {TABBOOK_LEFT, 0, FXKeys::Right, 10, 0},
        {TABBOOK_LEFT, 10, FXKeys::Left, 0, 0},
        {TABBOOK_RIGHT, 0, FXKeys::Left, 10, 0},
        {TABBOOK_RIGHT, 10, FXKeys::Right, 0, 0},
        {TABBOOK_RIGHT, 2, FXKeys::Up, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.style) + " from " + std::to_string(c.start) + " key " +
                     std::to_string(c.key));
        for (int32_t i = 0; i < 3; ++i) tabs_[i] = nullptr;
        if (book_) delete book_;
        makeBook(c.style);
        show(10, 10, 220, 140);
        const int32_t k = c.start % 10;
        if (c.start >= 10) {
            // Into the page by pointer: the box takes the focus.
            clickTab(k);
            int32_t x = 0, y = 0;
            boxes_[k]->screenOrigin(x, y);
            press(x + 2, y + 2);
            release(x + 2, y + 2);
        } else {
            clickTab(k);
        }
        ASSERT_EQ(focused(), c.start);
        key(c.key);
        EXPECT_EQ(focused(), c.expected == -2 ? c.start : c.expected);
        EXPECT_EQ(book_->getCurrent(), c.current);
    }
}

TEST_F(TabBooks, UniformWidths) {
    makeBook(TABBOOK_TOP, PACKER_SAME_WIDTH);
    show(10, 10, 240, 120);
    clickTab(1);
    const int32_t widest = std::max({tabs_[0]->getDefaultWidth(), tabs_[1]->getDefaultWidth(),
                                     tabs_[2]->getDefaultWidth()});
    EXPECT_EQ(tabs_[0]->getWidth(), widest);
    EXPECT_EQ(tabs_[2]->getWidth(), widest);
    // The current tab: 3 wider, 2 taller, sticking out 2 away from the page.
    EXPECT_EQ(tabs_[1]->getWidth(), widest + 3);
    EXPECT_EQ(tabs_[1]->getHeight(), tabs_[0]->getHeight() + 2);
    EXPECT_EQ(tabs_[1]->getY(), tabs_[0]->getY() - 2);
    EXPECT_EQ(tabs_[1]->getX(), tabs_[0]->getX() - 2 + widest);
}

TEST_F(TabBooks, SpaceAndHotKeysChoose) {
    makeBook(TABBOOK_TOP);
    show(10, 10, 200, 120);
    // Alt+T: the hot key of "&Third".
    key('t', 0x8);
    EXPECT_EQ(book_->getCurrent(), 2);
    EXPECT_EQ(focused(), 2);
    book_->setCurrent(0);
    pump();
    typeChar(u' ');
    EXPECT_EQ(book_->getCurrent(), 2);
}

TEST_F(TabBooks, BarSizesAndFocus) {
    auto* bar = new FXTabBar(top_, nullptr, 0, TABBOOK_TOP | kFixed, 0, 0, 0, 0, 1, 1, 1, 1);
    auto* a = new FXTabItem(bar, FXString(u"A"));
    auto* b = new FXTabItem(bar, FXString(u"Bee"));
    EXPECT_EQ(bar->getDefaultWidth(), a->getDefaultWidth() + b->getDefaultWidth() + 5 + 2);
    EXPECT_EQ(bar->getDefaultHeight(0),
              std::max(a->getDefaultHeight(0), b->getDefaultHeight(0)) + 2);
    bar->position(10, 10, 120, 30);
    place(top_, 0, 0, kW, kH);
    int32_t x = 0, y = 0;
    a->screenOrigin(x, y);
    press(x + 3, y + 3);
    release(x + 3, y + 3);
    EXPECT_TRUE(a->hasFocus());
    key(FXKeys::Right);
    EXPECT_TRUE(b->hasFocus());
    EXPECT_EQ(bar->getCurrent(), 1);
    key(FXKeys::Down);  // not the bar's axis
    EXPECT_EQ(bar->getCurrent(), 1);
}

TEST_F(TabBooks, PicturesOfEachSide) {
    struct Case {
        uint32_t style;
        const char* name;
    } cases[] = {
        {TABBOOK_TOP, "tabbook_top"},
        {TABBOOK_BOTTOM, "tabbook_bottom"},
        {TABBOOK_LEFT, "tabbook_left"},
        {TABBOOK_RIGHT, "tabbook_right"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (book_) delete book_;
        makeBook(c.style);
        show(10, 10, 200, 110);
        clickTab(1);
        EXPECT_TRUE(MatchesReference(c.name, grab(0, 0, 220, 130)));
    }
}

class SkinnedTabBooks : public TabBooks {
protected:
    SkinnedTabBooks() { skinned_ = true; }
};

TEST_F(SkinnedTabBooks, TopBookAndFrame) {
    makeBook(TABBOOK_TOP);
    tabs_[2]->disable();
    auto* frame = new FXTabFrame(top_, kFixed, 10, 140, 100, 60);
    new Box(frame, 10, 10);
    show(10, 10, 200, 110);
    clickTab(1);
    frame->position(10, 140, 100, 60);
    pump();
    EXPECT_EQ(frame->getPaddingRight(), 6);
    EXPECT_EQ(frame->getPaddingBottom(), 6);
    EXPECT_TRUE(MatchesReference("tabbook_skinned_top", grab(0, 0, 220, 210)));
}

}  // namespace
