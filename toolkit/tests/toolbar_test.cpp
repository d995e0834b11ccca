// Tool bars on the stand-in screen: the flow into rows and columns at
// several sizes as a table of child rectangles; the grip dragged by the
// pointer to each side of the dock site, to the middle (the bar floats at
// the pointer) and back, with the inverted outline leaving no trace; the
// dock position after the last bar; and the tool-bar tab collapsing its
// bar and following it when something else shows it; pictures plain and
// skinned.
#include <gtest/gtest.h>

#include <vector>

#include "kit/boxes.h"
#include "kit/widget_kit.h"
#include "toolkit/fx_dialog_box.h"
#include "toolkit/fx_main_window.h"
#include "toolkit/fx_toolbar.h"
#include "toolkit/fx_toolbar_grip.h"
#include "toolkit/fx_toolbar_tab.h"

namespace {

using WidgetKit::Box;

struct Rect {
    int32_t x, y, w, h;
    bool operator==(const Rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "(" << r.x << "," << r.y << " " << r.w << "x" << r.h << ")";
}

Rect RectOf(const FXWindow* w) {
    return Rect{w->getX(), w->getY(), w->getWidth(), w->getHeight()};
}

class Toolbars : public WidgetKit::Stage {
protected:
    void SetUp() override {
        Stage::SetUp();
        top_ = keep(
            new FXMainWindow(app_.get(), FXString(u"Bars"), nullptr, nullptr, 0, 0, 0, kW, kH));
        // A shell that packs the floating bar as its only child.
        floater_ =
            keep(new FXDialogBox(app_.get(), FXString(u"Float"), 0, 0, 0, 10, 10, 0, 0, 0, 0));
    }
    // A docked bar with a grip and three boxes above a filling area.
    void makeDocked() {
        bar_ = new FXToolbar(top_, floater_, HINT_SIDE_TOP | HINT_FILL_X | BORDER_RAISED);
        grip_ = new FXToolbarGrip(bar_, bar_, FXToolbar::Grip, TOOLBARGRIP_DOUBLE);
        for (int32_t i = 0; i < 3; ++i) new Box(bar_, 24, 18);
        area_ = new Box(top_, 10, 10, HINT_FILL_X | HINT_FILL_Y);
        place(top_, 0, 0, kW, kH);
        floater_->create();
    }
    // Drags the grip by the pointer from its middle to the screen point.
    void dragGripTo(int32_t x, int32_t y) {
        int32_t gx = 0, gy = 0;
        grip_->screenOrigin(gx, gy);
        gx += grip_->getWidth() / 2;
        gy += grip_->getHeight() / 2;
        press(gx, gy);
        motion(gx + 10, gy + 10);
        motion(x, y);
        release(x, y);
    }

    FXMainWindow* top_ = nullptr;
    FXDialogBox* floater_ = nullptr;
    FXToolbar* bar_ = nullptr;
    FXToolbarGrip* grip_ = nullptr;
    Box* area_ = nullptr;
};

TEST_F(Toolbars, FlowIntoRowsAndColumns) {
    struct Case {
        uint32_t side;
        int32_t w, h;
        std::vector<Rect> children;
    } cases[] = {
        // Room for all: one row, boxes centred in the row height.
        {HINT_SIDE_TOP,
         200,
         30,
         {{3, 2, 30, 20}, {35, 2, 30, 20}, {67, 2, 30, 20}, {99, 7, 20, 10}}},
        // The fourth wraps one row (and a spacing) lower.
        {HINT_SIDE_TOP,
         100,
         50,
         {{3, 2, 30, 20}, {35, 2, 30, 20}, {67, 2, 30, 20}, {3, 29, 20, 10}}},
        // Narrow: every child a row of its own.
        {HINT_SIDE_TOP,
         40,
         100,
         {{3, 2, 30, 20}, {3, 24, 30, 20}, {3, 46, 30, 20}, {3, 73, 20, 10}}},
        // Docked on the left: columns from the top, wrapping to the right.
        {HINT_SIDE_LEFT,
         40,
         60,
         {{3, 2, 30, 20}, {3, 24, 30, 20}, {35, 2, 30, 20}, {40, 24, 20, 10}}},
        {HINT_SIDE_LEFT,
         40,
         200,
         {{3, 2, 30, 20}, {3, 24, 30, 20}, {3, 46, 30, 20}, {8, 68, 20, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.side) + " " + std::to_string(c.w) + "x" +
                     std::to_string(c.h));
        auto* bar = new FXToolbar(top_, c.side);
        std::vector<FXWindow*> kids;
        for (int32_t i = 0; i < 3; ++i) kids.push_back(new Box(bar, 30, 20));
        kids.push_back(new Box(bar, 20, 10));
        bar->position(0, 0, c.w, c.h);
        bar->layout();
        for (size_t i = 0; i < kids.size(); ++i) EXPECT_EQ(RectOf(kids[i]), c.children[i]) << i;
        delete bar;
    }
    // Sizes: the sum with spacings in a row; rows times the tallest.
    auto* bar = new FXToolbar(top_, HINT_SIDE_TOP);
    for (int32_t i = 0; i < 3; ++i) new Box(bar, 30, 20);
    EXPECT_EQ(bar->getDefaultWidth(), 3 * 30 + 2 * 2 + 3 + 3);
    EXPECT_EQ(bar->getDefaultHeight(200), 20 + 2 + 2);
    EXPECT_EQ(bar->getDefaultHeight(70), 2 * 20 + 2 + 2);
    EXPECT_EQ(bar->getWidthForHeight(50), 2 * 30 + 3 + 3);
    delete bar;
}

TEST_F(Toolbars, GripDragDocksOnEachSideFloatsAndComesBack) {
    makeDocked();
    const WidgetKit::Picture start = grab(0, 0, kW, kH);
    struct Step {
        const char* what;
        int32_t x, y;
        bool docked;
        uint32_t side;
    } steps[] = {
        {"to the left edge", 8, 120, true, FXToolbar::SideLeft},
        {"to the bottom edge", 160, 232, true, FXToolbar::SideBottom},
        {"to the right edge", 316, 120, true, FXToolbar::SideRight},
        {"to the middle: floats", 160, 120, false, 0},
        {"back to the top edge", 160, 6, true, FXToolbar::SideTop},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        dragGripTo(s.x, s.y);
        EXPECT_EQ(bar_->isInDockSite(), s.docked);
        if (s.docked) {
            EXPECT_EQ(bar_->getParent(), top_);
            EXPECT_EQ(bar_->getDockSide(), s.side);
            EXPECT_FALSE(floater_->shown());
            // Before the filling area, so that the area gives way.
            EXPECT_EQ(bar_->getNext(), area_);
        } else {
            EXPECT_EQ(bar_->getParent(), floater_);
            EXPECT_TRUE(floater_->shown());
            // The floating window lies under the pointer.
            EXPECT_LE(floater_->getX(), s.x);
            EXPECT_GT(floater_->getX() + floater_->getWidth(), s.x);
            EXPECT_LE(floater_->getY(), s.y);
            EXPECT_GT(floater_->getY() + floater_->getHeight(), s.y);
        }
    }
    // Back where it started, and no outline left on the screen.
    motion(300, 200);
    EXPECT_EQ(grab(0, 0, kW, kH).pixels, start.pixels);
}

TEST_F(Toolbars, TheOutlineIsDrawnInvertedAndLeavesNoTrace) {
    makeDocked();
    const WidgetKit::Picture start = grab(0, 0, kW, kH);
    int32_t gx = 0, gy = 0;
    grip_->screenOrigin(gx, gy);
    gx += 2;
    gy += 2;
    press(gx, gy);
    motion(gx + 10, gy + 10);
    motion(160, 120);
    // The floating outline is on the screen while dragging.
    EXPECT_NE(grab(0, 0, kW, kH).pixels, start.pixels);
    EXPECT_FALSE(bar_->dragEndsDocked());
    EXPECT_TRUE(MatchesReference("toolbar_drag_outline", grab(0, 0, kW, kH)));
    // Back to the top edge (away from the left one, which is tried first):
    // it docks where it was and the screen is as before.
    motion(160, gy);
    release(160, gy);
    motion(300, 200);
    EXPECT_TRUE(bar_->isInDockSite());
    EXPECT_EQ(grab(0, 0, kW, kH).pixels, start.pixels);
}

TEST_F(Toolbars, DockAfterTheLastBar) {
    makeDocked();
    auto* second = new FXToolbar(top_, floater_, HINT_SIDE_TOP | HINT_FILL_X);
    new Box(second, 20, 20);
    second->create();
    // The first child fills both ways: the bar goes first.
    area_->linkBefore(top_->getFirst());
    ASSERT_EQ(top_->getFirst(), area_);
    bar_->dockAt(FXToolbar::SideBottom, FXToolbar::afterBars());
    EXPECT_EQ(top_->getFirst(), bar_);
    EXPECT_EQ(bar_->getDockSide(), FXToolbar::SideBottom);
    EXPECT_EQ(bar_->getLayoutHints() & HINT_FILL_X, HINT_FILL_X);
    // Docked on a side: fill across becomes fill along the side.
    bar_->dockAt(FXToolbar::SideLeft, FXToolbar::afterBars());
    EXPECT_EQ(bar_->getLayoutHints() & (HINT_FILL_X | HINT_FILL_Y), HINT_FILL_Y);
    // Without a float shell the undock command does nothing.
    auto* lone = new FXToolbar(top_, HINT_SIDE_TOP);
    lone->create();
    lone->handleMessage(nullptr, FXSEL(MsgCommand, FXToolbar::Undock), nullptr);
    EXPECT_TRUE(lone->isInDockSite());
}

TEST_F(Toolbars, TabCollapsesAndFollowsTheBar) {
    auto* tab =
        new FXToolbarTab(top_, nullptr, 0, BORDER_RAISED | HINT_SIDE_TOP | TOOLBARTAB_HORIZONTAL);
    bar_ = new FXToolbar(top_, floater_, HINT_SIDE_TOP | HINT_FILL_X | BORDER_RAISED);
    grip_ = new FXToolbarGrip(bar_, bar_, FXToolbar::Grip);
    for (int32_t i = 0; i < 3; ++i) new Box(bar_, 24, 18);
    place(top_, 0, 0, kW, kH);
    EXPECT_EQ(tab->getDefaultHeight(0), 9);
    EXPECT_EQ(tab->getDefaultWidth(), bar_->getDefaultWidth());
    EXPECT_TRUE(MatchesReference("toolbar_tab_expanded", grab(0, 0, 160, 40)));
    int32_t x = 0, y = 0;
    tab->screenOrigin(x, y);
    press(x + 20, y + 4);
    release(x + 20, y + 4);
    EXPECT_TRUE(tab->isCollapsed());
    EXPECT_FALSE(bar_->shown());
    EXPECT_EQ(tab->getDefaultWidth(), 9);
    EXPECT_TRUE(MatchesReference("toolbar_tab_collapsed", grab(0, 0, 160, 40)));
    // Shown again by other means: the next update clears the collapsed state.
    bar_->show();
    app_->refresh();
    pump();
    EXPECT_FALSE(tab->isCollapsed());
}

TEST_F(Toolbars, GripLooks) {
    auto* plain = new FXToolbarGrip(
        top_, nullptr, 0, HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT, 10,
        10, 3, 30);
    auto* twin = new FXToolbarGrip(
        top_, nullptr, 0,
        TOOLBARGRIP_DOUBLE | HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT, 20,
        10, 40, 7);
    auto* off = new FXToolbarGrip(top_, nullptr, 0, TOOLBARGRIP_SEPARATOR);
    EXPECT_EQ(plain->getDefaultWidth(), 3);
    EXPECT_EQ(twin->getDefaultHeight(0), 7);
    EXPECT_FALSE(off->isEnabled());
    place(top_, 0, 0, kW, kH);
    EXPECT_TRUE(MatchesReference("toolbar_grips", grab(0, 0, 70, 50)));
}

class SkinnedToolbars : public Toolbars {
protected:
    SkinnedToolbars() { skinned_ = true; }
};

TEST_F(SkinnedToolbars, DockedBarAndUprightTab) {
    auto* tab = new FXToolbarTab(top_, nullptr, 0, BORDER_RAISED | HINT_SIDE_LEFT);
    bar_ = new FXToolbar(top_, floater_, HINT_SIDE_LEFT | HINT_FILL_Y | BORDER_RAISED);
    grip_ = new FXToolbarGrip(bar_, bar_, FXToolbar::Grip, TOOLBARGRIP_DOUBLE);
    for (int32_t i = 0; i < 3; ++i) new Box(bar_, 24, 18);
    place(top_, 0, 0, kW, kH);
    EXPECT_TRUE(MatchesReference("toolbar_skinned_left", grab(0, 0, 60, 120)));
    int32_t x = 0, y = 0;
    tab->screenOrigin(x, y);
    press(x + 4, y + 20);
    release(x + 4, y + 20);
    EXPECT_TRUE(tab->isCollapsed());
    EXPECT_TRUE(MatchesReference("toolbar_skinned_tab_collapsed", grab(0, 0, 60, 120)));
}

}  // namespace
