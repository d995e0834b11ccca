// Sliders: head positions and values as tables (also for a range of 0 to
// 100 million), the drag, clicks beside the head that step and repeat until
// the range end, keys that send MsgChanged only, tick marks that end with an
// increment of 0, saving and loading, and pictures of the looks.
#include <gtest/gtest.h>

#include <string>

#include "kit/widget_kit.h"
#include "test_kit.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_slider.h"
#include "toolkit/fx_text_field.h"
#include "toolkit/fx_theme.h"

namespace {

constexpr uint32_t kId = 61;
constexpr uint32_t kFixed = HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT;

class Sliders : public WidgetKit::Stage {
protected:
    FXSlider* make(uint32_t options, int32_t w = 120, int32_t h = 24) {
        if (!top_) top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* s = new FXSlider(top_, &target_, kId, options | kFixed, 10, 10, w, h);
        place(top_, 0, 0, 200, 160);
        return s;
    }
    int32_t count(uint32_t type) const {
        int32_t n = 0;
        for (const AppKit::Received& m : target_.received) n += m.type == type && m.id == kId;
        return n;
    }
    int32_t lastValue(uint32_t type) const {
        for (auto it = target_.received.rbegin(); it != target_.received.rend(); ++it)
            if (it->type == type && it->id == kId)
                return int32_t(reinterpret_cast<intptr_t>(it->data));
        return -1;
    }
    AppKit::Recorder target_;
    FXPacker* top_ = nullptr;
};

TEST_F(Sliders, HeadPositionsAndValuesTable) {
    // Horizontal 120 wide, no border or paddings: travel 120 - 11 - 4 = 105.
    FXSlider* h = make(0, 120, 24);
    EXPECT_EQ(h->travel(), 105);
    FXSlider* v = make(SLIDE_VERTICAL, 24, 120);
    const struct {
        int32_t low, high, value, horizontalHead, verticalHead;
    } cases[] = {
        {0, 100, 0, 2, 107},
        {0, 100, 100, 107, 2},
        {0, 100, 50, 54, 54},
        {0, 100, 150, 107, 2},  // clamped into the range
        {5, 5, 5, 2, 2},        // one value: the start of the travel
        {0, 100000000, 50000000, 54, 54},
        {0, 100000000, 99999999, 106, 2},
        {-2147483647 - 1, 2147483647, 0, 54, 54},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high) + " @" +
                     std::to_string(c.value));
        for (FXSlider* s : {h, v}) {
            s->setRange(c.low, c.high);
            s->setValue(c.value);
            EXPECT_EQ(s->getValue(), std::min(c.value, c.high));
            EXPECT_EQ(s->getHeadPosition(), s == h ? c.horizontalHead : c.verticalHead);
            // Where a pixel stands for at most one value, the value at the
            // head's position comes back.
            if (int64_t(c.high) - c.low <= s->travel()) {
                EXPECT_EQ(s->valueAtPosition(s->getHeadPosition()), std::min(c.value, c.high));
            }
        }
    }
    // A slider smaller than its head has no travel: every position is the low end.
    FXSlider* tiny = make(0, 12, 24);
    tiny->setRange(10, 20);
    EXPECT_LT(tiny->travel(), 1);
    for (int32_t p : {-5, 0, 3, 50}) EXPECT_EQ(tiny->valueAtPosition(p), 10);
}

TEST_F(Sliders, DragReportsChangesAndTheReleaseCommits) {
    FXSlider* s = make(0);
    s->setRange(0, 105);
    s->setValue(0);
    // Head at 10 + 2 on the screen; grab it in its middle.
    motion(17, 20);
    press(17, 20);
    // The value is taken 4 pixels in, the head placed 2 in: (52 - 4) of 105.
    motion(67, 20);
    EXPECT_EQ(s->getValue(), 48);
    EXPECT_GT(count(MsgChanged), 0);
    EXPECT_EQ(count(MsgCommand), 0);
    // Past the end of the travel reaches the high end.
    motion(190, 20);
    EXPECT_EQ(s->getValue(), 105);
    release(190, 20);
    EXPECT_EQ(count(MsgCommand), 1);
    EXPECT_EQ(lastValue(MsgCommand), 105);
    EXPECT_FALSE(s->getFlags() & (WINFLAG_PRESSED | WINFLAG_CHANGED));
    // A press on the head and a release without motion commits nothing.
    target_.received.clear();
    const int32_t head = 10 + s->getHeadPosition() + 3;
    press(head, 20);
    release(head, 20);
    EXPECT_EQ(count(MsgCommand), 0);
}

TEST_F(Sliders, ClickBesideTheHeadRepeatsUntilTheRangeEnd) {
    AppKit::DrivenClock clock;
    FXSlider* s = make(0);
    s->setRange(0, 10);
    s->setIncrement(3);
    s->setValue(2);
    // Right of the head: +3 at once, then every scroll-speed interval.
    press(125, 20);
    EXPECT_EQ(s->getValue(), 5);
    EXPECT_TRUE(s->repeatRunning());
    clock.advance(600);
    pump();
    EXPECT_EQ(s->getValue(), 8);
    clock.advance(80);
    pump();
    // 11 is past the end: the end is taken and the repeat stops.
    EXPECT_EQ(s->getValue(), 10);
    EXPECT_FALSE(s->repeatRunning());
    release(125, 20);
    EXPECT_EQ(count(MsgCommand), 1);
    EXPECT_EQ(lastValue(MsgCommand), 10);
    // Left of the head on a horizontal slider steps down.
    press(11, 20);
    EXPECT_EQ(s->getValue(), 7);
    release(11, 20);
}

// The middle button makes the head jump with its centre under the pointer
// and a drag follow; the release commits. Clicks beside the head step the
// way the slider runs: a vertical one has its high end at the top.
TEST_F(Sliders, MiddleButtonJumpsAndClicksStepByOrientation) {
    const struct {
        const char* name;
        uint32_t options;
        int32_t w, h;
        int32_t jumpAt, jumped, jumpedHead;  // along the slot, in the slider
        int32_t dragTo, dragged;
        int32_t before, after;  // a left click before and after the head
    } cases[] = {
        // travel 105: (100 * (55 - 4) + 52) / 105 = 49, head 105 * 49 / 100 + 2;
        // dragged: (100 * (75 - 4) + 52) / 105 = 68.
        {"horizontal", 0, 120, 24, 60, 49, 53, 80, 68, 67, 69},
        // travel 85: (100 * (85 + 4 - 15) + 42) / 85 = 87, head 85 * 13 / 100 + 2;
        // dragged to 50 - 5: (100 * (89 - 45) + 42) / 85 = 52.
        {"vertical", SLIDE_VERTICAL, 24, 100, 20, 87, 13, 50, 52, 53, 51},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        FXSlider* s = make(k.options, k.w, k.h);
        s->setRange(0, 100);
        s->setValue(50);
        target_.received.clear();
        const bool v = (k.options & SLIDE_VERTICAL) != 0;
        auto at = [&](int32_t along) {
            return v ? std::pair{20, 10 + along} : std::pair{10 + along, 20};
        };
        auto [jx, jy] = at(k.jumpAt);
        motion(jx, jy);
        post(0x20, jx, jy);
        EXPECT_EQ(s->getValue(), k.jumped);
        EXPECT_EQ(s->getHeadPosition(), k.jumpedHead);
        EXPECT_EQ(count(MsgChanged), 1);
        EXPECT_TRUE(s->getFlags() & WINFLAG_PRESSED);
        auto [dx, dy] = at(k.dragTo);
        motion(dx, dy);
        EXPECT_EQ(s->getValue(), k.dragged);
        EXPECT_EQ(count(MsgCommand), 0);
        post(0x40, dx, dy);
        EXPECT_EQ(count(MsgCommand), 1);
        EXPECT_EQ(lastValue(MsgCommand), k.dragged);
        EXPECT_EQ(s->getHeadPosition(), s->headPositionOf(k.dragged));
        EXPECT_FALSE(s->getFlags() & (WINFLAG_PRESSED | WINFLAG_CHANGED));

        const int32_t head = s->getHeadPosition();
        auto [bx, by] = at(head - 1);
        press(bx, by);
        release(bx, by);
        EXPECT_EQ(s->getValue(), k.before);
        s->setValue(k.dragged);
        auto [ax, ay] = at(s->getHeadPosition() + s->getHeadSize() + 1);
        press(ax, ay);
        release(ax, ay);
        EXPECT_EQ(s->getValue(), k.after);
        delete s;
    }
}

// The value and range commands a data target speaks: setters send nothing
// to the target, reals are truncated toward zero, values are clamped.
TEST_F(Sliders, ValueAndRangeCommands) {
    FXSlider* s = make(0);
    s->setRange(0, 100);
    s->setValue(10);
    target_.received.clear();
    auto send = [&](uint32_t id, void* data) {
        return s->handleMessage(nullptr, FXSEL(MsgCommand, id), data);
    };
    EXPECT_EQ(send(FXWindow::SetValue, reinterpret_cast<void*>(intptr_t(42))), 1);
    EXPECT_EQ(s->getValue(), 42);
    int32_t i = 250;
    send(FXWindow::SetIntValue, &i);
    EXPECT_EQ(s->getValue(), 100);
    double d = -7.9;
    const int32_t range[2] = {-20, 20};
    send(FXWindow::SetIntRange, const_cast<int32_t*>(range));
    send(FXWindow::SetRealValue, &d);
    EXPECT_EQ(s->getValue(), -7);
    send(FXWindow::GetIntValue, &i);
    send(FXWindow::GetRealValue, &d);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(d, -7.0);
    double real[2] = {-3.7, 9.9};
    send(FXWindow::SetRealRange, real);
    int32_t low = 0, high = 0;
    s->getRange(low, high);
    EXPECT_EQ(low, -3);
    EXPECT_EQ(high, 9);
    EXPECT_EQ(s->getValue(), -3);
    int32_t ir[2] = {};
    double dr[2] = {};
    send(FXWindow::GetIntRange, ir);
    send(FXWindow::GetRealRange, dr);
    EXPECT_EQ(ir[0], -3);
    EXPECT_EQ(ir[1], 9);
    EXPECT_EQ(dr[0], -3.0);
    EXPECT_EQ(dr[1], 9.0);
    EXPECT_TRUE(target_.received.empty());
}

// Default sizes by style: the slot, the head and the mark bands.
TEST_F(Sliders, DefaultSizesByStyle) {
    const struct {
        uint32_t options;
        int32_t w, h;
    } cases[] = {
        {0, 15, 11},
        {SLIDE_POINT_FIRST, 15, 22},
        {SLIDE_INSIDE_BAR, 24, 25},
        {SLIDE_MARKS_FIRST | SLIDE_MARKS_SECOND, 15, 19},
        {SLIDE_VERTICAL, 11, 15},
        {SLIDE_VERTICAL | SLIDE_POINT_SECOND, 16, 15},
        {SLIDE_VERTICAL | SLIDE_INSIDE_BAR | SLIDE_MARKS_FIRST, 29, 24},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.options));
        FXSlider* s = make(k.options);
        EXPECT_EQ(s->getDefaultWidth(), k.w);
        EXPECT_EQ(s->getDefaultHeight(0), k.h);
        delete s;
    }
}

using SlidersDeathTest = Sliders;

TEST_F(SlidersDeathTest, AnUpsideDownRangeIsFatal) {
    FXSlider* s = make(0);
    EXPECT_DEATH(s->setRange(5, 4), "FXSlider::setRange: trying to set negative range.");
}

TEST_F(Sliders, KeysSendChangedOnly) {
    FXSlider* h = make(0);
    h->setRange(0, 10);
    h->setValue(5);
    h->setFocus();
    const struct {
        int32_t key, expected;
    } keys[] = {{0xff53, 6}, {0x7f98, 7}, {0xff51, 6}, {0x7f96, 5}, {0xff52, 5}, {0xff54, 5}};
    for (const auto& k : keys) {
        key(k.key);
        EXPECT_EQ(h->getValue(), k.expected) << std::hex << k.key;
    }
    EXPECT_EQ(count(MsgChanged), 4);
    EXPECT_EQ(count(MsgCommand), 0);
    EXPECT_TRUE(h->getFlags() & WINFLAG_CHANGED);

    FXSlider* v = make(SLIDE_VERTICAL, 24, 100);
    v->setRange(0, 1);
    v->setValue(0);
    v->setFocus();
    target_.received.clear();
    key(0xff52);
    key(0xff52);  // at the end: unchanged, nothing sent
    key(0xff53);  // right does nothing on a vertical slider
    EXPECT_EQ(v->getValue(), 1);
    EXPECT_EQ(count(MsgChanged), 1);
    EXPECT_EQ(count(MsgCommand), 0);
}

TEST_F(Sliders, TickMarksEndWhateverTheStep) {
    FXSlider* s = make(SLIDE_MARKS_FIRST | SLIDE_MARKS_SECOND, 120, 40);
    const struct {
        int32_t low, high, spacing, increment, marks;
    } cases[] = {
        {0, 100, 10, 1, 11},
        {0, 100, 0, 25, 5},
        {0, 100, 0, 0, 0},   // would never advance: no marks
        {0, 100, 0, -3, 0},  // nor backwards
        // A mark for every value, closer than a pixel: one per column of
        // the travel, not a hundred million.
        {0, 100000000, 0, 1, 106},
        {-2147483647 - 1, 2147483647, 1000000000, 1, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.spacing) + "/" + std::to_string(c.increment));
        s->setRange(c.low, c.high);
        s->setTickSpacing(c.spacing);
        s->setIncrement(c.increment);
        int32_t n = 0, last = -1;
        bool increasing = true;
        s->forEachTick([&](int32_t x) {
            increasing = increasing && x > last;
            last = x;
            ++n;
        });
        EXPECT_EQ(n, c.marks);
        EXPECT_TRUE(increasing);
        // The paint ends too.
        s->update();
        pump();
    }
}

TEST_F(Sliders, SaveAndLoadKeepTheSettings) {
    FXSlider* s = make(0);
    s->setRange(-5, 500);
    s->setValue(123);
    s->setIncrement(7);
    s->setTickSpacing(50);
    s->setSlotColor(0xff102030);
    s->setHeadSize(13);
    s->setSlotSize(9);
    s->setHelpText(FXString(u"help"));
    s->setTipText(FXString(u"tip"));
    FXSlider* copy = make(0);
    copy->setHelpText(FXString(u"old help"));
    EXPECT_TRUE(WidgetKit::LoadInto(app_.get(), copy, WidgetKit::Saved(app_.get(), s)));
    int32_t low = 0, high = 0;
    copy->getRange(low, high);
    EXPECT_EQ(low, -5);
    EXPECT_EQ(high, 500);
    EXPECT_EQ(copy->getValue(), 123);
    EXPECT_EQ(copy->getIncrement(), 7);
    EXPECT_EQ(copy->getTickSpacing(), 50);
    EXPECT_EQ(copy->getSlotColor(), 0xff102030u);
    EXPECT_EQ(copy->getHeadSize(), 13);
    EXPECT_EQ(copy->getSlotSize(), 9);
    EXPECT_EQ(ToolkitTest::Utf8(copy->getHelpText()), "help");
    EXPECT_EQ(ToolkitTest::Utf8(copy->getTipText()), "tip");
}

TEST_F(Sliders, PicturesHorizontalAndVertical) {
    const struct {
        const char* name;
        uint32_t options;
        int32_t w, h;
    } looks[] = {
        {"slider_plain", 0x1000, 120, 24},
        {"slider_marks", SLIDE_MARKS_FIRST | SLIDE_MARKS_SECOND, 120, 30},
        {"slider_point_first", SLIDE_POINT_FIRST, 120, 30},
        {"slider_point_second", SLIDE_POINT_SECOND, 120, 30},
        {"slider_inside_bar", SLIDE_INSIDE_BAR, 120, 30},
        {"slider_vertical", SLIDE_VERTICAL, 24, 120},
        {"slider_vertical_point", SLIDE_VERTICAL | SLIDE_POINT_SECOND, 30, 120},
    };
    for (const auto& l : looks) {
        SCOPED_TRACE(l.name);
        FXSlider* s = make(l.options, l.w, l.h);
        s->setTickSpacing(10);
        s->setValue(30);
        place(top_, 0, 0, 200, 160);
        EXPECT_TRUE(WidgetKit::MatchesReference(l.name, grab(s)));
        delete s;
    }
}

class SkinnedSliders : public Sliders {
protected:
    SkinnedSliders() { skinned_ = true; }
};

// Horizontal sliders take the trough and head pictures; vertical and
// inside-bar ones keep the plain drawing in the look's colours.
TEST_F(SkinnedSliders, PicturesByStyleAndState) {
    ASSERT_EQ(FXTheme::paintChoice(), FXPaintChoice::Skinned);
    const struct {
        const char* name;
        uint32_t options;
        int32_t w, h;
        bool disabled;
    } looks[] = {
        {"slider_skinned_plain", 0x1000, 120, 24, false},
        {"slider_skinned_marks", SLIDE_MARKS_FIRST | SLIDE_MARKS_SECOND, 120, 30, false},
        {"slider_skinned_point_first", SLIDE_POINT_FIRST, 120, 30, false},
        {"slider_skinned_point_second", SLIDE_POINT_SECOND, 120, 30, false},
        {"slider_skinned_disabled", SLIDE_POINT_SECOND, 120, 30, true},
        {"slider_skinned_inside_bar", SLIDE_INSIDE_BAR, 120, 30, false},
        {"slider_skinned_vertical", SLIDE_VERTICAL, 24, 120, false},
    };
    motion(199, 159);
    for (const auto& l : looks) {
        SCOPED_TRACE(l.name);
        FXSlider* s = make(l.options, l.w, l.h);
        s->setTickSpacing(10);
        s->setValue(30);
        if (l.disabled) s->disable();
        place(top_, 0, 0, 200, 160);
        EXPECT_TRUE(WidgetKit::MatchesReference(l.name, grab(s)));
        delete s;
    }
    // Under the pointer the head shows its hot frame.
    FXSlider* s = make(SLIDE_POINT_SECOND, 120, 30);
    s->setValue(30);
    place(top_, 0, 0, 200, 160);
    motion(60, 25);
    s->update();
    pump();
    ASSERT_TRUE(s->underCursor());
    EXPECT_TRUE(WidgetKit::MatchesReference("slider_skinned_hot", grab(s)));
}

}  // namespace
