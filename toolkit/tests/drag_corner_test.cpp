// The drag corner: its size and ribs, the raise on layout, the outline
// drag that resizes the top window once (with its minimum), nothing on a
// maximised window, no trace of the outline left on the screen, and its
// stream form.
#include <gtest/gtest.h>

#include "graphics/window.h"
#include "kit/boxes.h"
#include "kit/widget_kit.h"
#include "toolkit/fx_drag_corner.h"
#include "toolkit/fx_main_window.h"

namespace {

using WidgetKit::Box;

class DragCornerTest : public WidgetKit::Stage {
protected:
    void SetUp() override {
        WidgetKit::Stage::SetUp();
        top_ = keep(
            new FXMainWindow(app_.get(), FXString(u"Main"), nullptr, nullptr, 0, 0, 0, 200, 150));
        corner_ = new FXDragCorner(top_);
        place(top_, 20, 20, 200, 150);
        pump();
    }
    // A pointer event at a screen point.
    FXEventRecord at(int32_t x, int32_t y) {
        FXEventRecord e;
        e.rootX = x;
        e.rootY = y;
        e.click = 1;
        return e;
    }
    void press(int32_t x, int32_t y) {
        FXEventRecord e = at(x, y);
        corner_->handleMessage(nullptr, FXSEL(MsgLeftButtonPress, 0), &e);
    }
    void drag(int32_t x, int32_t y) {
        FXEventRecord e = at(x, y);
        corner_->handleMessage(nullptr, FXSEL(MsgMotion, 0), &e);
    }
    void letGo(int32_t x, int32_t y) {
        FXEventRecord e = at(x, y);
        corner_->handleMessage(nullptr, FXSEL(MsgLeftButtonRelease, 0), &e);
    }
    uint32_t pixel(int32_t x, int32_t y) { return grab(x, y, 1, 1).pixels[0] & 0xFFFFFF; }

    FXMainWindow* top_ = nullptr;
    FXDragCorner* corner_ = nullptr;
};

TEST_F(DragCornerTest, SizeRibsAndRaise) {
    EXPECT_EQ(corner_->getDefaultWidth(), 17);
    EXPECT_EQ(corner_->getDefaultHeight(0), 17);
    corner_->position(0, 0, 17, 17);
    corner_->setHiliteColor(0xFFFFFFFF);
    corner_->setShadowColor(0xFF000000);
    corner_->setBackColor(FXColorRef::makeColor(0xFF808080));
    pump();
    int32_t ox = 0, oy = 0;
    corner_->screenOrigin(ox, oy);
    const WidgetKit::Picture p = grab(ox, oy, 17, 17);
    auto at = [&](int32_t x, int32_t y) { return p.pixels[size_t(y * 17 + x)] & 0xFFFFFF; };
    struct Case {
        int32_t x, y;
        uint32_t colour;
    };
    // The ribs run from the bottom edge up to the right edge, a shadow
    // line ahead of each highlight line.
    const Case cases[] = {
        {15, 16, 0x000000}, {16, 15, 0x000000}, {9, 16, 0x000000}, {16, 9, 0x000000},
        {12, 16, 0xFFFFFF}, {16, 12, 0xFFFFFF}, {6, 16, 0xFFFFFF}, {0, 0, 0x808080},
        {4, 4, 0x808080},   {14, 16, 0x808080},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.x * 100 + k.y);
        EXPECT_EQ(at(k.x, k.y), k.colour);
    }

    // Put under a sibling, it comes back on top with the next layout.
    auto* over = new Box(top_, 40, 40);
    over->create();
    over->position(0, 0, 40, 40);
    corner_->lower();
    EXPECT_NE(corner_->record()->parent->firstChild, corner_->record());
    corner_->layout();
    EXPECT_EQ(corner_->record()->parent->firstChild, corner_->record());
}

TEST_F(DragCornerTest, DragResizesOnceAndLeavesNoTrace) {
    int32_t sx = 0, sy = 0;
    top_->screenOrigin(sx, sy);
    const int32_t w = top_->getWidth(), h = top_->getHeight();
    // A point of the far outline that ends outside the final window.
    const int32_t farX = sx + w + 40 - 1, farY = sy + h / 2 + 1;
    const uint32_t before = pixel(farX, farY), beforeNext = pixel(farX, farY + 1);
    press(sx + w - 3, sy + h - 3);
    EXPECT_TRUE(corner_->isDragging());
    EXPECT_EQ(corner_->getOutlineWidth(), w);
    drag(sx + w - 3 + 40, sy + h - 3 + 30);
    EXPECT_EQ(corner_->getOutlineWidth(), w + 40);
    EXPECT_EQ(corner_->getOutlineHeight(), h + 30);
    EXPECT_EQ(top_->getWidth(), w);  // only the outline moves while dragging
    // Dots: of two neighbouring outline pixels exactly one is inverted.
    const bool first = pixel(farX, farY) == (~before & 0xFFFFFF);
    const bool second = pixel(farX, farY + 1) == (~beforeNext & 0xFFFFFF);
    EXPECT_NE(first, second);
    drag(sx + w - 3 + 20, sy + h - 3 + 10);
    letGo(sx + w - 3 + 20, sy + h - 3 + 10);
    EXPECT_FALSE(corner_->isDragging());
    EXPECT_EQ(top_->getWidth(), w + 20);
    EXPECT_EQ(top_->getHeight(), h + 10);
    pump();
    EXPECT_EQ(pixel(farX, farY), before);
    EXPECT_EQ(pixel(farX, farY + 1), beforeNext);
}

TEST_F(DragCornerTest, OutlineStopsAtTheMinimumAndMaximisedWindowsStay) {
    int32_t sx = 0, sy = 0;
    top_->screenOrigin(sx, sy);
    const int32_t w = top_->getWidth(), h = top_->getHeight();
    press(sx + w - 1, sy + h - 1);
    drag(sx - 100, sy - 100);
    EXPECT_EQ(corner_->getOutlineWidth(), 50);
    EXPECT_EQ(corner_->getOutlineHeight(), 20);
    letGo(sx - 100, sy - 100);
    EXPECT_EQ(top_->getWidth(), 50);
    EXPECT_EQ(top_->getHeight(), 20);

    top_->maximize();
    const int32_t mw = top_->getWidth(), mh = top_->getHeight();
    press(sx + 10, sy + 10);
    EXPECT_FALSE(corner_->isDragging());
    drag(sx + 100, sy + 100);
    letGo(sx + 100, sy + 100);
    EXPECT_EQ(top_->getWidth(), mw);
    EXPECT_EQ(top_->getHeight(), mh);
}

TEST_F(DragCornerTest, CornerOutsideATopWindowStartsNothing) {
    auto* plain = keep(new Box(root_, 60, 60));
    auto* loose = new FXDragCorner(plain);
    place(plain, 0, 0, 60, 60);
    FXEventRecord e = at(5, 5);
    loose->handleMessage(nullptr, FXSEL(MsgLeftButtonPress, 0), &e);
    EXPECT_FALSE(loose->isDragging());
    EXPECT_EQ(loose->handleMessage(nullptr, FXSEL(MsgLeftButtonRelease, 0), &e), 1);
    EXPECT_EQ(plain->getWidth(), 60);
    delete loose;  // a plain window does not delete its children
}

TEST_F(DragCornerTest, StreamCarriesTheColours) {
    corner_->setHiliteColor(0xFF102030);
    corner_->setShadowColor(0xFF405060);
    auto* copy = new FXDragCorner(top_);
    ASSERT_TRUE(WidgetKit::LoadInto(app_.get(), copy, WidgetKit::Saved(app_.get(), corner_)));
    EXPECT_EQ(copy->getHiliteColor(), 0xFF102030u);
    EXPECT_EQ(copy->getShadowColor(), 0xFF405060u);
    EXPECT_EQ(copy->getOptions(), corner_->getOptions());
}

}  // namespace

namespace {

class SkinnedDragCorner : public WidgetKit::SkinnedStage {};

TEST_F(SkinnedDragCorner, PaintsThroughTheLook) {
    // The same picture as the look's own drag-corner case draws.
    auto* corner = keep(new FXDragCorner(root_));
    corner->setBackColor(FXColorRef::makeColor(0xFFC8D0D4u));
    place(corner, 10, 10, 20, 21);
    EXPECT_TRUE(WidgetKit::MatchesReference("drag_corner_skinned", grab(corner)));
}

}  // namespace
