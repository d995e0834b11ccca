// The follow box and the sizer on the stand-in screen: scripted drags of
// both edges and of the block against the width limits, totals of 0 and of
// 64-bit sector counts, a box too narrow to map its total, the value
// commands, and the sizer's share texts.
#include <gtest/gtest.h>

#include <string>

#include "fox_supp/fxq_follow_box.h"
#include "fox_supp/fxq_sizer.h"
#include "fox_supp/tests/q_stage.h"
#include "toolkit/fx_cursor.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_top_window.h"

namespace {

std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

class FollowBox : public QKit::Stage {
protected:
    FollowBox() {
        screenW_ = 640;
        screenH_ = 480;
    }
    FXQFollowBox* make(uint32_t options, int32_t width = 220) {
        top_ = keep(new FXTopWindow(app_.get(), FXString(u"t"), nullptr, nullptr, 0, 0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0));
        auto* box = new FXQFollowBox(top_, &changes_, 1, options | 0x3000 | 0x300, 0, 0, width, 24);
        place(top_, 0, 0, width + 20, 40);
        return box;
    }
    // A drag in the box's own coordinates.
    void drag(FXQFollowBox* box, int32_t fromX, int32_t toX) {
        int32_t ox = 0, oy = 0;
        box->screenOrigin(ox, oy);
        const int32_t y = oy + box->getHeight() / 2;
        motion(ox + fromX, y);
        press(ox + fromX, y);
        for (int32_t step = 1; step <= 4; ++step) motion(ox + fromX + (toX - fromX) * step / 4, y);
        release(ox + toX, y);
        pump();
    }
    FXTopWindow* top_ = nullptr;
    AppKit::Recorder changes_;
};

TEST_F(FollowBox, DragsMoveTheEdgesAndTheBlockWithinTheWidthLimits) {
    struct Case {
        const char* what;
        uint32_t options;
        int32_t grip;  // 0 left handle, 1 right handle, 2 block middle
        int32_t by;    // pixels
        uint64_t low, high;
    };
    const Case cases[] = {
        // The left edge towards the right edge stops the minimum width
        // (4000) before high.
        {"left edge far right", FOLLOW_LEFT_EDGE, 0, 200, 11000, 15000},
        {"left edge to the start", FOLLOW_LEFT_EDGE, 0, -200, 0, 15000},
        // The right edge stops at the total.
        {"right edge far right", FOLLOW_RIGHT_EDGE, 1, 200, 10000, 20000},
        {"right edge far left", FOLLOW_RIGHT_EDGE, 1, -200, 10000, 14000},
        // The block keeps its width and stays inside the total.
        {"block far right", FOLLOW_BLOCK, 2, 200, 15000, 20000},
        {"block far left", FOLLOW_BLOCK, 2, -200, 0, 5000},
        // An edge the options do not offer stays.
        {"left edge not offered", FOLLOW_RIGHT_EDGE, 0, -50, 10000, 15000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FXQFollowBox* box = make(c.options);
        ASSERT_GT(box->getSpan(), 0);
        const int32_t x = c.grip == 0   ? box->getBlockX() - 3
                          : c.grip == 1 ? box->getBlockX() + box->getBlockWidth() + 2
                                        : box->getBlockX() + box->getBlockWidth() / 2;
        drag(box, x, x + c.by);
        EXPECT_EQ(box->getLow(), c.low);
        EXPECT_EQ(box->getHigh(), c.high);
        drop(top_);
    }
}

TEST_F(FollowBox, APressOutsideEveryZoneStartsNoDrag) {
    FXQFollowBox* box = make(FOLLOW_LEFT_EDGE | FOLLOW_RIGHT_EDGE | FOLLOW_BLOCK);
    // The left margin and the free area before the block.
    drag(box, 4, 150);
    drag(box, box->getBlockX() - 20, 150);
    EXPECT_EQ(box->getLow(), 10000u);
    EXPECT_EQ(box->getHigh(), 15000u);
    EXPECT_FALSE(box->getFlags() & WINFLAG_PRESSED);
}

// Over the block the pointer is the four-way move cursor (hot spot in its
// middle); while the block is dragged it is the application's cursor 7; over
// an edge, cursor 3.
TEST_F(FollowBox, TheCursorsFollowTheZoneAndTheDrag) {
    FXQFollowBox* box = make(FOLLOW_RIGHT_EDGE | FOLLOW_BLOCK);
    auto* move = box->getMoveCursor();
    ASSERT_NE(move, nullptr);
    EXPECT_TRUE(move->isCreated());
    EXPECT_EQ(move->getWidth(), 21);
    EXPECT_EQ(move->getHeight(), 21);
    EXPECT_EQ(move->getHotX(), 10);
    EXPECT_EQ(move->getHotY(), 10);
    int32_t ox = 0, oy = 0;
    box->screenOrigin(ox, oy);
    const int32_t y = oy + box->getHeight() / 2;
    const int32_t middle = ox + box->getBlockX() + box->getBlockWidth() / 2;
    motion(middle, y);
    EXPECT_EQ(box->getDefaultCursor(), move);
    press(middle, y);
    EXPECT_EQ(box->getDefaultCursor(), app_->getDefaultCursor(7));
    motion(middle + 10, y);
    EXPECT_EQ(box->getDefaultCursor(), app_->getDefaultCursor(7));
    release(middle + 10, y);
    EXPECT_EQ(box->getDefaultCursor(), move);
    motion(ox + box->getBlockX() + box->getBlockWidth() + 2, y);
    EXPECT_EQ(box->getDefaultCursor(), app_->getDefaultCursor(3));
    // The cursor goes with the window's resources and comes back with them.
    box->destroy();
    EXPECT_FALSE(move->isCreated());
    box->create();
    EXPECT_TRUE(move->isCreated());
}

TEST_F(FollowBox, BoundsNeverWrapBelowZero) {
    FXQFollowBox* box = make(FOLLOW_LEFT_EDGE);
    // high (15000) is below the maximum width (20000): the lowest allowed
    // low is 0, not a wrapped difference near 2^32.
    EXPECT_TRUE(box->setLow(0));
    EXPECT_EQ(box->getLow(), 0u);
    EXPECT_TRUE(box->setHigh(25000));
    EXPECT_EQ(box->getHigh(), 20000u);
}

TEST_F(FollowBox, ValueCommandsCarry64BitAmounts) {
    FXQFollowBox* box = make(FOLLOW_BLOCK);
    const uint64_t disk = 6ull << 32;  // sectors of a 12 TiB disk
    box->setTotal(disk);
    uint64_t limits[2] = {1ull << 32, 3ull << 32};
    box->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::SetIntRange), limits);
    // The limits pulled the block to 0 .. 2^32; 4 * 2^32 is past the
    // largest width.
    box->setHigh(4ull << 32);
    ASSERT_EQ(box->getHigh(), 3ull << 32);
    uint64_t v = (1ull << 32) + 5;
    box->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::SetIntValue), &v);
    uint64_t back = 0;
    box->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::GetIntValue), &back);
    EXPECT_EQ(back, (1ull << 32) + 5);
    // The whole block moved: its width kept.
    EXPECT_EQ(box->getHigh(), (4ull << 32) + 5);
    uint64_t got[2] = {};
    box->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::GetIntRange), got);
    EXPECT_EQ(got[0], 1ull << 32);
    EXPECT_EQ(got[1], 3ull << 32);
    // Dragging the block to the far right ends at the total.
    pump();
    drag(box, box->getBlockX() + box->getBlockWidth() / 2, 219);
    EXPECT_EQ(box->getHigh(), disk);
    EXPECT_GT(box->getLow(), 0xFFFFFFFFull);
}

TEST_F(FollowBox, ARightEdgeBoxTakesCommandTwentyOnItsRightEdge) {
    FXQFollowBox* box = make(FOLLOW_RIGHT_EDGE);
    uint64_t v = 18000;
    box->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::SetIntValue), &v);
    EXPECT_EQ(box->getHigh(), 18000u);
    EXPECT_EQ(box->getLow(), 10000u);
}

TEST_F(FollowBox, AZeroTotalAndANarrowBoxDivideByNothing) {
    {
        FXQFollowBox* box = make(FOLLOW_LEFT_EDGE | FOLLOW_BLOCK);
        box->setTotal(0);
        pump();
        // Every amount maps to the origin.
        EXPECT_EQ(box->getBlockX(), box->getOrigin());
        drag(box, box->getBlockX() + 2, 150);
        EXPECT_EQ(box->getBlockX(), box->getOrigin());
        drop(top_);
    }
    {
        // 20 pixels leave no span for the total.
        FXQFollowBox* box = make(FOLLOW_LEFT_EDGE | FOLLOW_BLOCK, 20);
        EXPECT_LE(box->getSpan(), 0);
        drag(box, 10, 18);
        EXPECT_EQ(box->getLow(), 10000u);
        EXPECT_EQ(box->getHigh(), 15000u);
    }
}

TEST_F(FollowBox, LooksRight) {
    FXQFollowBox* box = make(FOLLOW_LEFT_EDGE | FOLLOW_RIGHT_EDGE | FOLLOW_BLOCK);
    EXPECT_TRUE(WidgetKit::MatchesReference("follow_box", grab(box)));
}

using Sizer = FollowBox;

TEST_F(Sizer, ShowsTheSharesOfItsTotalAndNothingForAnEmptyRange) {
    top_ = keep(new FXTopWindow(app_.get(), FXString(u"t"), nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0,
                                0, 0, 0, 0));
    auto* sizer = new FXQSizer(top_, nullptr, 0, 0x3000 | 0x300, 0, 0, 240, 24);
    sizer->setRange(0, 200);
    sizer->setSizerValue(50);
    place(top_, 0, 0, 260, 40);
    EXPECT_EQ(Narrow(sizer->getLeftText()), "25%");
    EXPECT_EQ(Narrow(sizer->getRightText()), "75%");
    EXPECT_TRUE(WidgetKit::MatchesReference("sizer", grab(sizer)));
    sizer->setLeftFormat(FXString(u"%d GB"));
    EXPECT_EQ(Narrow(sizer->getLeftText()), "25 GB");
    sizer->setRange(7, 7);
    sizer->setSizerValue(7);
    EXPECT_EQ(sizer->getLeftAmount(), 0);
}

}  // namespace
