// Scrolling: which bars a scroll area shows, thumb geometry and drags over
// ranges up to 10^9 (the products in 64 bits), arrow and page repeats and
// smooth wheel steps on the driven clock, and Page Down in a scroll window;
// skinned bars in their states.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kit/boxes.h"
#include "kit/widget_kit.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_scroll_area.h"
#include "toolkit/fx_scrollbar.h"
#include "toolkit/fx_theme.h"

namespace {

using WidgetKit::Box;

// A scroll area whose content has a chosen size.
class Area : public FXScrollArea {
public:
    Area(FXWindow* parent, uint32_t options, int32_t w, int32_t h)
        : FXScrollArea(parent, options), w_(w), h_(h) {}
    int32_t queryExtentWidth() override { return w_; }
    int32_t queryExtentHeight() override { return h_; }

private:
    int32_t w_, h_;
};

// Content that wraps like text: the narrower it is, the taller (an area
// of 12000 pixels); its own width is that of its longest line.
class Wrapping : public FXWindow {
public:
    Wrapping(FXComposite* parent, int32_t width) : FXWindow(parent, 0), width_(width) {}
    int32_t getDefaultWidth() override { return width_; }
    int32_t getDefaultHeight(int32_t width) override { return 12000 / (width > 0 ? width : 1); }

private:
    int32_t width_;
};

class Scrolling : public WidgetKit::Stage {
protected:
    int32_t count(uint32_t type) const {
        int32_t n = 0;
        for (const AppKit::Received& m : target_.received) n += m.type == type;
        return n;
    }
    int32_t lastData(uint32_t type) const {
        for (auto it = target_.received.rbegin(); it != target_.received.rend(); ++it)
            if (it->type == type) return int32_t(reinterpret_cast<intptr_t>(it->data));
        return -1;
    }
    // A vertical bar 15 x 200 at (0, 0) of a frame of its own.
    FXScrollbar* bar(int32_t range, int32_t page, int32_t line = 1) {
        auto* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* b = new FXScrollbar(
            top, &target_, 9, HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT, 0,
            0, 15, 200);
        place(top, 0, 0, 40, 220);
        b->setRange(range);
        b->setPage(page);
        b->setLine(line);
        return b;
    }
    AppKit::Recorder target_;
};

TEST_F(Scrolling, WhichBarsShow) {
    struct Case {
        const char* name;
        uint32_t options;
        int32_t extentW, extentH;
        bool h, v, corner;
        int32_t viewW, viewH;
    } cases[] = {
        {"content fits", 0, 100, 100, false, false, false, 100, 100},
        {"fits, bars always", SCROLL_H_ALWAYS | SCROLL_V_ALWAYS, 50, 50, true, true, true, 85, 85},
        {"slightly wider: the horizontal bar", 0, 101, 50, true, false, false, 100, 85},
        {"slightly wider and the bar makes it taller: both and the corner", 0, 101, 90, true, true,
         true, 85, 85},
        {"taller: the vertical bar only", 0, 80, 300, false, true, false, 85, 100},
        {"no horizontal scrolling", SCROLL_H_ALWAYS | SCROLL_H_NEVER, 400, 50, false, false, false,
         100, 100},
        {"never", SCROLL_H_NEVER | SCROLL_V_NEVER, 400, 400, false, false, false, 100, 100},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto* a = keep(new Area(root_, k.options, k.extentW, k.extentH));
        place(a, 0, 0, 100, 100);
        EXPECT_EQ(a->horizontalScrollbar()->shown(), k.h);
        EXPECT_EQ(a->verticalScrollbar()->shown(), k.v);
        EXPECT_EQ(a->scrollCorner()->shown(), k.corner);
        EXPECT_EQ(a->getViewWidth(), k.viewW);
        EXPECT_EQ(a->getViewHeight(), k.viewH);
        if (!a->canScrollHorizontally()) {
            EXPECT_EQ(a->getExtentWidth(), a->getViewWidth());
        }
        if (k.corner) {
            EXPECT_EQ(a->scrollCorner()->getX(), 85);
            EXPECT_EQ(a->scrollCorner()->getY(), 85);
        }
    }
}

TEST_F(Scrolling, ThumbGeometryOverHugeRanges) {
    FXScrollbar* b = bar(100, 100);
    EXPECT_EQ(b->getPosition(), 0);
    EXPECT_EQ(b->getThumbSize(), 170) << "a page of the whole range fills the track";
    b->setPage(500);
    EXPECT_EQ(b->getPage(), 100) << "a page above the range is the range";
    // A million rows of which a quarter show, then ranges up to 10^9: the thumb
    // never jumps back as the position grows.
    for (int32_t range : {1000000, 100000000, 1000000000}) {
        SCOPED_TRACE(range);
        b->setRange(range);
        b->setPage(range / 4);
        EXPECT_EQ(b->getThumbSize(), 42) << "a quarter of the track, whatever the range";
        int32_t last = -1;
        for (int32_t step = 0; step <= 20; ++step) {
            const int32_t p = int32_t(int64_t(range - range / 4) * step / 20);
            b->setPosition(p);
            EXPECT_GE(b->getThumbPos(), last) << p;
            last = b->getThumbPos();
        }
        EXPECT_EQ(b->getThumbPos(), 15 + 170 - b->getThumbSize()) << "the end of the track";
        b->setPosition(range);
        EXPECT_EQ(b->getPosition(), range - range / 4);
    }
}

TEST_F(Scrolling, DraggingTheThumbOverAHugeRange) {
    FXScrollbar* b = bar(1000000000, 1000);
    ASSERT_EQ(b->getThumbSize(), 8);
    press(7, 15 + 2);  // on the thumb
    EXPECT_EQ(b->getMode(), BARMODE_DRAG);
    // Down the track: the position grows with the thumb, to the very end.
    int32_t last = 0;
    for (int32_t y : {40, 80, 120, 160, 190}) {
        motion(7, y);
        EXPECT_GT(b->getPosition(), last) << y;
        last = b->getPosition();
    }
    EXPECT_EQ(b->getPosition(), 1000000000 - 1000);
    EXPECT_GT(count(MsgChanged), 0);
    release(7, 190);
    EXPECT_EQ(count(MsgCommand), 1);
    EXPECT_EQ(lastData(MsgCommand), 1000000000 - 1000);
    EXPECT_EQ(b->getMode(), BARMODE_IDLE);
    // The middle button jumps the thumb's centre to the pointer.
    target_.received.clear();
    post(0x20, 7, 100);
    const int32_t track = 200 - 30 - 8;
    EXPECT_EQ(b->getPosition(), int32_t(int64_t(1000000000 - 1000) * (100 - 4 - 15) / track));
    post(0x40, 7, 100);
}

TEST_F(Scrolling, ArrowRepeatOnTheDrivenClock) {
    AppKit::DrivenClock clock;
    FXScrollbar* b = bar(100, 10, 3);
    // The decreasing arrow at position 0: a timer, no change.
    press(7, 5);
    EXPECT_EQ(b->getMode(), BARMODE_DEC);
    EXPECT_EQ(count(MsgChanged), 0);
    release(7, 5);
    EXPECT_EQ(count(MsgCommand), 0);
    // The increasing arrow: one line at once, then after the delay and at
    // the speed of the settings.
    target_.received.clear();
    press(7, 195);
    EXPECT_EQ(b->getPosition(), 3);
    clock.advance(app_->getScrollDelay() - 1);
    pump();
    EXPECT_EQ(b->getPosition(), 3);
    clock.advance(1);
    pump();
    EXPECT_EQ(b->getPosition(), 6);
    for (int32_t i = 0; i < 3; ++i) {
        clock.advance(app_->getScrollSpeed());
        pump();
    }
    EXPECT_EQ(b->getPosition(), 15);
    EXPECT_EQ(count(MsgChanged), 5);
    release(7, 195);
    EXPECT_EQ(lastData(MsgCommand), 15);
    clock.advance(10000);
    pump();
    EXPECT_EQ(b->getPosition(), 15) << "the release stopped the repeat";
    // A page press below the thumb.
    press(7, 150);
    EXPECT_EQ(b->getMode(), BARMODE_PAGE_INC);
    EXPECT_EQ(b->getPosition(), 25);
    release(7, 150);
}

// The right button steps finely: one unit on the arrows, one line on the
// page areas, and the thumb follows the pointer one unit per pixel; its
// repeats go on in the same steps.
TEST_F(Scrolling, RightButtonStepsByUnitsAndLines) {
    struct Case {
        const char* name;
        int32_t y;
        uint8_t mode;
        int32_t atPress, afterRepeat;
    };
    // Range 100, page 10, line 3 at position 50: the thumb is 17 pixels
    // long at y 100.
    const Case cases[] = {
        {"decreasing arrow", 5, BARMODE_DEC, 49, 48},
        {"increasing arrow", 195, BARMODE_INC, 51, 52},
        {"page area before the thumb", 50, BARMODE_PAGE_DEC, 47, 44},
        {"page area after the thumb", 150, BARMODE_PAGE_INC, 53, 56},
        {"thumb", 108, BARMODE_FINE_DRAG, 50, 50},
    };
    AppKit::DrivenClock clock;
    FXScrollbar* b = bar(100, 10, 3);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        target_.received.clear();
        b->setPosition(50);
        ASSERT_EQ(b->getThumbPos(), 100);
        ASSERT_EQ(b->getThumbSize(), 17);
        post(0x08, 7, k.y);
        EXPECT_EQ(b->getMode(), k.mode);
        EXPECT_EQ(b->getPosition(), k.atPress);
        clock.advance(app_->getScrollDelay());
        pump();
        EXPECT_EQ(b->getPosition(), k.afterRepeat);
        if (k.mode == BARMODE_FINE_DRAG) {
            motion(7, k.y + 4);
            EXPECT_EQ(b->getPosition(), 54) << "four pixels down, four units";
        }
        post(0x10, 7, k.y);
        EXPECT_EQ(b->getMode(), BARMODE_IDLE);
        EXPECT_EQ(count(MsgCommand), k.afterRepeat != 50 || k.mode == BARMODE_FINE_DRAG ? 1 : 0);
        clock.advance(10000);
        pump();
    }
}

TEST_F(Scrolling, SmoothWheelSteps) {
    AppKit::DrivenClock clock;
    app_->setWheelLines(3);
    FXScrollbar* b = bar(1000, 100, 20);
    b->setPosition(100);
    FXEventRecord e;
    e.code = 120;
    EXPECT_EQ(b->handleMessage(nullptr, FXSEL(MsgMouseWheel, 0), &e), 1);
    EXPECT_EQ(b->getDragPoint(), 40) << "60 units toward the start";
    EXPECT_EQ(b->getWheelStep(), -3);
    int32_t steps = 0;
    while (b->getPosition() != 40 && steps < 100) {
        clock.advance(5);
        pump();
        ++steps;
        if (b->getPosition() != 40) {
            EXPECT_EQ(b->getPosition(), 100 - 3 * steps);
        }
    }
    EXPECT_EQ(b->getPosition(), 40);
    EXPECT_EQ(count(MsgChanged), 19);
    EXPECT_EQ(count(MsgCommand), 1) << "the last step lands on the target";
    EXPECT_EQ(lastData(MsgCommand), 40);
    // With Control a notch is a page; a held button stops the wheel.
    e.state = 0x4;
    b->handleMessage(nullptr, FXSEL(MsgMouseWheel, 0), &e);
    EXPECT_EQ(b->getDragPoint(), 0);
    e.state = 0x80;
    EXPECT_EQ(b->handleMessage(nullptr, FXSEL(MsgMouseWheel, 0), &e), 0);
}

// Without horizontal scrolling the content gets the view's width, and its
// height is the one it needs at that width: once the vertical bar has
// taken its share, wrapped content is taller than at the whole width, and
// its end can be scrolled to.
TEST_F(Scrolling, WrappedContentIsAsTallAsItNeedsBesideTheBar) {
    struct Case {
        const char* name;
        int32_t ownWidth, areaHeight;
        bool bar;
        int32_t width, height;
    } cases[] = {
        {"lines longer than the area, taller beside the bar", 600, 100, true, 85, 12000 / 85},
        {"lines shorter than the area", 60, 100, true, 85, 12000 / 85},
        {"fits at the whole width", 600, 130, false, 100, 130},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto* sw = keep(new FXScrollWindow(root_, SCROLL_H_ALWAYS | SCROLL_H_NEVER));
        auto* content = new Wrapping(sw, k.ownWidth);
        place(sw, 0, 0, 100, k.areaHeight);
        EXPECT_EQ(sw->verticalScrollbar()->shown(), k.bar);
        EXPECT_EQ(content->getWidth(), k.width);
        EXPECT_EQ(content->getHeight(), k.height);
        EXPECT_EQ(sw->getExtentHeight(), k.height);
    }
}

TEST_F(Scrolling, PageDownScrollsExactlyOnePage) {
    auto* sw = keep(new FXScrollWindow(root_));
    auto* content = new Box(sw, 80, 500);
    place(sw, 0, 0, 100, 100);
    ASSERT_EQ(sw->contentWindow(), content);
    ASSERT_TRUE(sw->verticalScrollbar()->shown());
    EXPECT_FALSE(sw->horizontalScrollbar()->shown());
    const int32_t page = sw->verticalScrollbar()->getPage();
    EXPECT_EQ(page, 100);
    FXEventRecord e;
    e.code = FXKeys::PageDown;
    EXPECT_EQ(sw->handleMessage(nullptr, FXSEL(MsgKeyPress, 0), &e), 1);
    EXPECT_EQ(sw->getScrollY(), -page);
    EXPECT_EQ(content->getY(), -page);
    EXPECT_EQ(sw->verticalScrollbar()->getPosition(), page);
    e.code = FXKeys::PageUp;
    sw->handleMessage(nullptr, FXSEL(MsgKeyPress, 0), &e);
    EXPECT_EQ(sw->getScrollY(), 0);
    // The bar's commands move the content too.
    sw->handleMessage(sw->verticalScrollbar(), FXSEL(MsgCommand, FXScrollArea::VerticalBar),
                      reinterpret_cast<void*>(intptr_t(250)));
    EXPECT_EQ(content->getY(), -250);
}

TEST_F(Scrolling, AutoScrollNearAnEdgeOnTheDrivenClock) {
    AppKit::DrivenClock clock;
    auto* a = keep(new Area(root_, 0, 80, 1000));
    place(a, 0, 0, 100, 100);
    EXPECT_FALSE(a->startAutoScroll(40, 40, false)) << "not in an edge zone";
    EXPECT_FALSE(a->startAutoScroll(40, 2, false)) << "already at the top";
    motion(40, 98);
    ASSERT_TRUE(a->startAutoScroll(40, 98, true));
    // Each step scrolls by the depth into the zone, again at the scroll speed.
    clock.advance(app_->getScrollSpeed());
    pump();
    EXPECT_EQ(a->getScrollY(), 100 - 98 - 10);
    clock.advance(app_->getScrollSpeed());
    pump();
    EXPECT_EQ(a->getScrollY(), 2 * (100 - 98 - 10));
    a->stopAutoScroll();
    clock.advance(10 * app_->getScrollSpeed());
    pump();
    EXPECT_EQ(a->getScrollY(), 2 * (100 - 98 - 10)) << "stopped";
}

TEST_F(Scrolling, WheelOverTheAreaGoesToTheShownBar) {
    AppKit::DrivenClock clock;
    auto* a = keep(new Area(root_, 0, 80, 1000));
    place(a, 0, 0, 100, 100);
    FXEventRecord e;
    e.code = -120;
    EXPECT_EQ(a->handleMessage(nullptr, FXSEL(MsgMouseWheel, 0), &e), 1);
    for (int32_t i = 0; i < 50; ++i) {
        clock.advance(5);
        pump();
    }
    EXPECT_EQ(a->getScrollY(), -a->verticalScrollbar()->getPosition());
    EXPECT_LT(a->getScrollY(), 0);
    auto* fits = keep(new Area(root_, 0, 10, 10));
    place(fits, 110, 0, 50, 50);
    EXPECT_EQ(fits->handleMessage(nullptr, FXSEL(MsgMouseWheel, 0), &e), 0);
}

class SkinnedBars : public WidgetKit::SkinnedStage {
protected:
    FXScrollbar* bar(uint32_t options, int32_t x, int32_t y, int32_t w, int32_t h) {
        if (!top_) top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* b = new FXScrollbar(
            top_, nullptr, 0,
            options | HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT, x, y, w,
            h);
        b->setRange(1000);
        b->setPage(100);
        b->setPosition(300);
        place(top_, 0, 0, 300, 200);
        return b;
    }
    FXPacker* top_ = nullptr;
};

TEST_F(SkinnedBars, PicturesByState) {
    AppKit::DrivenClock clock;
    ASSERT_EQ(FXTheme::paintChoice(), FXPaintChoice::Skinned);
    FXScrollbar* v = bar(0, 10, 10, 15, 140);
    FXScrollbar* h = bar(BAR_HORIZONTAL, 40, 10, 180, 15);
    FXScrollbar* off = bar(0, 240, 10, 15, 140);
    FXScrollbar* full = bar(0, 270, 10, 15, 140);
    full->setPage(1000);
    off->disable();
    off->update();
    motion(290, 190);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("scrollbar_skinned_vertical", grab(v)));
    EXPECT_TRUE(WidgetKit::MatchesReference("scrollbar_skinned_horizontal", grab(h)));
    EXPECT_TRUE(WidgetKit::MatchesReference("scrollbar_skinned_disabled", grab(off)));
    EXPECT_TRUE(WidgetKit::MatchesReference("scrollbar_skinned_no_thumb", grab(full)));
    // Held on the increasing (bottom) arrow: the second arrow shows pressed,
    // the first stays as it was (hot: the pointer is over the bar).
    motion(17, 145);
    press(17, 145);
    pump();
    ASSERT_EQ(v->getMode(), BARMODE_INC);
    EXPECT_TRUE(WidgetKit::MatchesReference("scrollbar_skinned_second_arrow_held", grab(v)));
    release(17, 145);
    // Held on the trough after the thumb.
    press(17, 125);
    pump();
    ASSERT_EQ(v->getMode(), BARMODE_PAGE_INC);
    EXPECT_TRUE(WidgetKit::MatchesReference("scrollbar_skinned_trough_after_held", grab(v)));
    release(17, 125);
    pump();
}

}  // namespace
