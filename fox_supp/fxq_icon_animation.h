// A window that plays an animation kept as a horizontal strip of equally
// wide frames in one icon (the progress window's busy picture, the group
// box's caption picture). The frame timer is armed only for a strip of at
// least two frames; hiding the window stops the animation.
#pragma once

#include <cstdint>

#include "toolkit/fx_app.h"
#include "toolkit/fx_window.h"

class FXIcon;

// The window deletes its strip.
constexpr uint32_t ICONANIMATION_OWNED = 0x01000000;

class FXQIconAnimation : public FXWindow {
    FXDECLARE(FXQIconAnimation)
public:
    enum : uint32_t {
        // Start (data not 0) or hold (data 0) the frame timer while shown.
        HoldAnimation = 61,
        FrameTimer = 62,
    };
    static constexpr uint32_t kDefaultPeriod = 200;

    FXQIconAnimation(FXWindow* parent, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
                     int32_t width = 0, int32_t height = 0);
    ~FXQIconAnimation() override;

    // frameCount 0: square frames as high as the icon.
    void setStrip(FXIcon* icon, uint32_t frameCount);
    FXIcon* getStrip() const { return strip_; }
    void start();
    void stop();
    // 0 stands for the default period.
    void setPeriod(uint32_t milliseconds);
    uint32_t getPeriod() const { return period_; }
    uint32_t getFrame() const { return frame_; }
    uint32_t getFrameCount() const { return frameCount_; }
    bool isRunning() const { return running_; }
    bool timerArmed() const { return timer_ != nullptr; }

    int32_t getDefaultWidth() override;
    int32_t getHeightForWidth(int32_t width) override;
    int32_t getDefaultHeight(int32_t width) override { return getHeightForWidth(width); }
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void show() override;
    void hide() override;

    int32_t onTimer(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdHold(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQIconAnimation() = default;

private:
    void arm();
    void disarm();

    FXIcon* strip_ = nullptr;
    uint32_t frame_ = 0;
    uint32_t frameCount_ = 0;
    int32_t frameW_ = 0, frameH_ = 0;
    FXTimerHandle timer_ = nullptr;
    uint32_t period_ = kDefaultPeriod;
    bool running_ = false;
};
