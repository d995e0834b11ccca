/*
 * Plays the frames of a strip icon by means of a timeout that is set anew after each tick.
 * setStrip() and start() go back to frame 0, arm the timer and set running_; onTimer() advances
 * frame_ and asks for a repaint, and paint() draws that frame out of the strip. running_ and
 * timer_ are separate states: a held animation still counts as running but has no timer.
 */
#include "fox_supp/fxq_icon_animation.h"

#include "toolkit/fx_icon.h"
#include "toolkit/fx_paint_device.h"

namespace {

using A = FXQIconAnimation;

const FXMapEntry kIconAnimationMap[] = {
    FXMAPFUNC(MsgTimeout, FXQIconAnimation::FrameTimer, A, onTimer),
    FXMAPFUNC(MsgCommand, FXQIconAnimation::HoldAnimation, A, onCmdHold),
};

}  // namespace

FXIMPLEMENT(FXQIconAnimation, FXWindow, kIconAnimationMap,
            sizeof(kIconAnimationMap) / sizeof(kIconAnimationMap[0]))

FXQIconAnimation::FXQIconAnimation(FXWindow* parent, uint32_t options, int32_t x, int32_t y,
                                   int32_t width, int32_t height)
    : FXWindow(parent, options, x, y, width, height) {
    flags_ |= WINFLAG_SHOWN;
    if (FXApp* app = getApp()) setBackColor(app->getBaseColor());
}

FXQIconAnimation::~FXQIconAnimation() {
    // The pending timeout refers to this window, so it must go before the object does.
    disarm();
    if (options_ & ICONANIMATION_OWNED) delete strip_;
    strip_ = nullptr;
}

// A pending timeout is removed first, so that at most one is outstanding. With fewer than two
// frames no timer is set, though running_ may still be true.
void FXQIconAnimation::arm() {
    FXApp* app = getApp();
    if (!app || frameCount_ < 2) return;
    if (timer_) app->removeTimeout(timer_);
    timer_ = app->addTimeout(period_, this, FrameTimer);
}

void FXQIconAnimation::disarm() {
    if (timer_)
        if (FXApp* app = getApp()) app->removeTimeout(timer_);
    timer_ = nullptr;
}

void FXQIconAnimation::setStrip(FXIcon* icon, uint32_t frameCount) {
    if (icon == strip_) return;
    if (strip_ && (options_ & ICONANIMATION_OWNED)) {
        strip_->destroy();
        delete strip_;
        update();
    }
    strip_ = icon;
    if (!icon) {
        disarm();
        running_ = false;
        frameCount_ = 0;
        frameW_ = frameH_ = 0;
        frame_ = 0;
        return;
    }
    icon->create();
    frameH_ = icon->getHeight();
    // A 96 by 16 icon with frameCount 0 gives 96 / 16 = 6 frames of width 16; a height of 0 gives
    // no frames instead of a division by zero.
    if (frameCount == 0) {
        frameW_ = frameH_;
        frameCount_ = frameH_ > 0 ? uint32_t(icon->getWidth() / frameH_) : 0;
    } else {
        frameCount_ = frameCount;
        frameW_ = icon->getWidth() / int32_t(frameCount);
    }
    frame_ = 0;
    disarm();
    arm();
    running_ = true;
    update();
}

void FXQIconAnimation::start() {
    if (!strip_) return;
    strip_->create();
    frame_ = 0;
    disarm();
    arm();
    running_ = true;
    update();
}

void FXQIconAnimation::stop() {
    disarm();
    running_ = false;
}

void FXQIconAnimation::setPeriod(uint32_t milliseconds) {
    if (milliseconds == 0) milliseconds = kDefaultPeriod;
    if (milliseconds == period_) return;
    period_ = milliseconds;
    // Arming again replaces the pending timeout, so the new period counts from now; without a
    // timer the period waits for the next arm().
    if (timer_) arm();
}

int32_t FXQIconAnimation::getDefaultWidth() {
    return strip_ ? frameW_ : 0;
}

int32_t FXQIconAnimation::getHeightForWidth(int32_t) {
    return strip_ ? frameH_ : 0;
}

void FXQIconAnimation::paint(FXPaintDevice* device, const FXRectangle& area) {
    if (!strip_) {
        device->setForeground(getBackColor());
        device->fillRectangle(area.x, area.y, area.w, area.h);
        return;
    }
    device->setBackground(getBackColor());
    device->setForeground(getBackColor());
    device->fillRectangle(area.x, area.y, area.w, area.h);
    device->drawIcon(FXRectangle{0, 0, int16_t(frameW_), int16_t(frameH_)}, strip_,
                     int32_t(frame_) * frameW_, 0);
}

void FXQIconAnimation::show() {
    if (!shown() && running_ && frameCount_ >= 2 && !timer_) arm();
    FXWindow::show();
}

void FXQIconAnimation::hide() {
    if (shown()) {
        disarm();
        // With running_ cleared, a later show() does not resume the animation; start() or a new
        // strip does.
        running_ = false;
    }
    FXWindow::hide();
}

int32_t FXQIconAnimation::onTimer(FXObject*, FXSelector, void*) {
    // This timeout has fired, so its handle is dropped before arm() could try to remove it.
    timer_ = nullptr;
    if (frameCount_ > 0) frame_ = (frame_ + 1) % frameCount_;
    if (frameCount_ >= 2) arm();
    update();
    return 0;
}

int32_t FXQIconAnimation::onCmdHold(FXObject*, FXSelector, void* data) {
    if (!shown()) return 1;
    // Holding leaves running_ and frame_ alone, so that a later command with data goes on from the
    // same frame.
    if (data == nullptr) {
        disarm();
        flags_ |= WINFLAG_REFRESH_HELD;
    } else {
        if (running_ && !timer_) arm();
        flags_ &= ~WINFLAG_REFRESH_HELD;
    }
    return 1;
}
