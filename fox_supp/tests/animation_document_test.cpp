// The frame strip animation on the driven clock (frames from the strip's
// shape, the timer armed only for two frames or more, hide stopping it,
// the period) and the document's set of attached views.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fox_supp/fxq_document.h"
#include "fox_supp/fxq_icon_animation.h"
#include "q_stage.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_packer.h"

namespace {

// The size comes from the constructor and not from the strip, so the window still has a pixel to
// sample when the default width drops to 0.
constexpr uint32_t kFixed = HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT;

// Frame colours of the test strip (0xAABBGGRR).
const std::vector<uint32_t> kFrameColours = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u,
                                             0xFF00FFFFu, 0xFFFF00FFu, 0xFFFFFF00u};

// A strip of frames of frameW x height, each filled with its colour.
FXIcon* Strip(FXApp* app, int32_t frameW, int32_t height, size_t frames) {
    // One picture holds the frames side by side, so column x belongs to frame x / frameW: with 16
    // pixel frames, x = 35 falls in frame 2, which is blue. More than six frames would start the
    // colours again.
    auto* icon = new FXIcon(app, nullptr, 0, IMAGE_OWNED, frameW * int32_t(frames), height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < icon->getWidth(); ++x)
            icon->setPixel(x, y, kFrameColours[size_t(x / frameW) % kFrameColours.size()]);
    return icon;
}

class Animation : public QKit::Stage {
protected:
    // With frames = 0 the count comes from the strip's shape: a 96 x 16 strip gives six square
    // frames. A count above 0 divides the width instead.
    void build(FXIcon* icon, uint32_t frames) {
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        anim_ = new FXQIconAnimation(top_, ICONANIMATION_OWNED | kFixed, 4, 4, 16, 16);
        place(top_, 0, 0, 40, 40);
        anim_->setStrip(icon, frames);
        pump();
    }
    // The clock moves first, so that the pump after it finds a timer that has become due.
    void after(int64_t ms) {
        clock_.advance(ms);
        pump();
    }
    // Samples the pixel at 8, 8, the middle of the 16 x 16 window, and drops the alpha byte, so
    // expected colours must be masked the same way. Row 8 starts at index 8 * width.
    uint32_t shownColour() {
        WidgetKit::Picture p = grab(anim_);
        return p.pixels.at(size_t(8 * p.width + 8)) & 0xFFFFFFu;
    }

    AppKit::DrivenClock clock_;
    FXPacker* top_ = nullptr;
    FXQIconAnimation* anim_ = nullptr;
};

TEST_F(Animation, SquareFramesOfAStripPlayInTurnAndWrap) {
    build(Strip(app_.get(), 16, 16, 6), 0);
    EXPECT_EQ(anim_->getFrameCount(), 6u);
    EXPECT_EQ(anim_->getDefaultWidth(), 16);
    EXPECT_EQ(anim_->getHeightForWidth(0), 16);
    EXPECT_TRUE(anim_->timerArmed());
    std::vector<uint32_t> seen;
    // The colour is read before time moves on, so the first entry is frame 0. The seventh entry, i
    // = 6, is 6 % 6 = 0 and shows the wrap.
    for (int i = 0; i < 7; ++i) {
        seen.push_back(shownColour());
        after(FXQIconAnimation::kDefaultPeriod);
    }
    std::vector<uint32_t> want;
    for (int i = 0; i < 7; ++i) want.push_back(kFrameColours[size_t(i) % 6] & 0xFFFFFFu);
    EXPECT_EQ(seen, want) << "one frame per period, back to the first after the sixth";
}

TEST_F(Animation, FramesOfAGivenCountAreTheStripWidthDivided) {
    // The strip is 30 x 16, which does not divide into square frames. The given count makes each
    // frame 30 / 3 = 10 wide.
    build(Strip(app_.get(), 10, 16, 3), 3);
    EXPECT_EQ(anim_->getFrameCount(), 3u);
    EXPECT_EQ(anim_->getDefaultWidth(), 10);
}

TEST_F(Animation, OneFrameArmsNoTimer) {
    build(Strip(app_.get(), 16, 16, 1), 0);
    EXPECT_EQ(anim_->getFrameCount(), 1u);
    // Running and having a timer armed are separate states: a single frame counts as running
    // although nothing is left to advance.
    EXPECT_TRUE(anim_->isRunning());
    EXPECT_FALSE(anim_->timerArmed());
    after(1000);
    EXPECT_EQ(anim_->getFrame(), 0u);
}

TEST_F(Animation, HideStopsAndOnlyStartRestarts) {
    build(Strip(app_.get(), 16, 16, 6), 0);
    // One default period of 200 ms, so the strip stands at frame 1 when it is hidden.
    after(200);
    EXPECT_EQ(anim_->getFrame(), 1u);
    anim_->hide();
    EXPECT_FALSE(anim_->timerArmed());
    EXPECT_FALSE(anim_->isRunning());
    after(1000);
    EXPECT_EQ(anim_->getFrame(), 1u);
    anim_->show();
    EXPECT_FALSE(anim_->timerArmed()) << "show does not restart a stopped animation";
    anim_->start();
    // Starting goes back to the first frame; it does not resume at frame 1, where hide left it.
    EXPECT_EQ(anim_->getFrame(), 0u);
    EXPECT_TRUE(anim_->timerArmed());
}

TEST_F(Animation, PeriodZeroIsTheDefaultAndAChangedPeriodRearms) {
    build(Strip(app_.get(), 16, 16, 6), 0);
    anim_->setPeriod(500);
    // With a period of 500 the frame must still be 0 at 499 ms and change at 500. If the timer
    // armed by build had kept its 200 ms, the frame would have changed earlier.
    after(499);
    EXPECT_EQ(anim_->getFrame(), 0u);
    after(1);
    EXPECT_EQ(anim_->getFrame(), 1u);
    anim_->setPeriod(0);
    EXPECT_EQ(anim_->getPeriod(), 200u);
    after(200);
    EXPECT_EQ(anim_->getFrame(), 2u);
}

TEST_F(Animation, HoldCommandStopsTheTimerWhileShown) {
    build(Strip(app_.get(), 16, 16, 6), 0);
    // Null message data holds the animation and non-null data lets it go on. The window stays
    // shown throughout, so the timer stops because of the command and not because of hide.
    EXPECT_EQ(
        anim_->handleMessage(nullptr, FXSEL(MsgCommand, FXQIconAnimation::HoldAnimation), nullptr),
        1);
    EXPECT_FALSE(anim_->timerArmed());
    after(1000);
    EXPECT_EQ(anim_->getFrame(), 0u);
    anim_->handleMessage(nullptr, FXSEL(MsgCommand, FXQIconAnimation::HoldAnimation),
                         reinterpret_cast<void*>(intptr_t(1)));
    EXPECT_TRUE(anim_->timerArmed());
    after(200);
    EXPECT_EQ(anim_->getFrame(), 1u);
}

TEST_F(Animation, WithoutStripTheBackgroundIsShown) {
    build(Strip(app_.get(), 16, 16, 6), 0);
    anim_->setStrip(nullptr, 0);
    pump();
    EXPECT_FALSE(anim_->timerArmed());
    EXPECT_EQ(anim_->getDefaultWidth(), 0);
    // Without a strip the sampled pixel must be the application's base colour, not a remnant of
    // the last frame drawn.
    EXPECT_EQ(shownColour(), app_->getBaseColor().color() & 0xFFFFFFu);
}

// The third frame on the packer, plain and skinned.
TEST_F(Animation, Picture) {
    build(Strip(app_.get(), 16, 16, 6), 0);
    // Two steps of one period each lead from frame 0 to frame 2, the third one.
    after(200);
    after(200);
    EXPECT_TRUE(WidgetKit::MatchesReference("icon_animation_third_frame", grab(top_)));
}

class SkinnedAnimation : public Animation {
protected:
    // Set in the constructor because gtest runs SetUp after it and before the test body; a value
    // set in the body would come after the stage is already built.
    SkinnedAnimation() { skinned_ = true; }
};

TEST_F(SkinnedAnimation, Picture) {
    build(Strip(app_.get(), 16, 16, 6), 0);
    after(200);
    after(200);
    EXPECT_TRUE(WidgetKit::MatchesReference("icon_animation_third_frame_skinned", grab(top_)));
}

// A view that records the notifications it gets.
class View : public AppKit::Recorder {};

TEST(Document, AttachedViewsAreHeldOnceAndToldInTurn) {
    FXQDocument doc;
    View a, b;
    EXPECT_EQ(doc.notifyViews(MsgChanged, nullptr), 0) << "no views: nothing happens";
    doc.handleMessage(&a, FXSEL(MsgCreated, 0), nullptr);
    doc.handleMessage(&a, FXSEL(MsgCreated, 0), nullptr);
    doc.handleMessage(&b, FXSEL(MsgCreated, 0), nullptr);
    EXPECT_EQ(doc.viewCount(), 2u);
    int payload = 7;
    doc.notifyViews(MsgInserted, &payload);
    ASSERT_EQ(a.received.size(), 1u) << "a view attached twice is told once";
    EXPECT_EQ(a.received[0].type, uint32_t(MsgInserted));
    EXPECT_EQ(a.received[0].id, FXQDocument::kNotifyId);
    // The payload is handed on as the same pointer, not as a copy.
    EXPECT_EQ(a.received[0].data, &payload);
    EXPECT_EQ(b.received.size(), 1u);
    View stranger;
    // Detaching a view that was never attached must leave the two others in place.
    doc.handleMessage(&stranger, FXSEL(MsgDestroyed, 0), nullptr);
    EXPECT_EQ(doc.viewCount(), 2u);
    doc.handleMessage(&a, FXSEL(MsgDestroyed, 0), nullptr);
    doc.notifyViews(MsgDeleted, nullptr);
    // After its detach the first view stays at one notification, while the second gets its next
    // one.
    EXPECT_EQ(a.received.size(), 1u);
    EXPECT_EQ(b.received.size(), 2u);
}

TEST(Document, AViewDetachedWhileToldIsNotToldAfter) {
    FXQDocument doc;
    View a, b;
    doc.handleMessage(&a, FXSEL(MsgCreated, 0), nullptr);
    doc.handleMessage(&b, FXSEL(MsgCreated, 0), nullptr);
    // Whichever is told first detaches the other.
    a.action = [&](AppKit::Recorder&, uint32_t, uint32_t, void*) {
        // This changes the set of views while notifyViews is going through it, so the walk must
        // cope with entries that vanish.
        doc.handleMessage(&b, FXSEL(MsgDestroyed, 0), nullptr);
        return 0;
    };
    b.action = [&](AppKit::Recorder&, uint32_t, uint32_t, void*) {
        doc.handleMessage(&a, FXSEL(MsgDestroyed, 0), nullptr);
        return 0;
    };
    doc.notifyViews(MsgChanged, nullptr);
    // The sum is checked because the test does not fix which view is told first: either 1 + 0 or 0
    // + 1 is right, and 2 would mean that a detached view was still told.
    EXPECT_EQ(a.received.size() + b.received.size(), 1u);
}

}  // namespace
