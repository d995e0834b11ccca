// A titled box with a header band that collapses and expands its content
// with a short animation and keeps its state in the window settings
// ("GroupState"). Its children hear HoldAnimation (61) with 0 when the box
// collapses and 1 when it expands, so that animated children stop while
// hidden. With GROUPBOX_FOLLOW_CHILDREN the box is shown only while one of
// its children is.
//
// The animation runs on the frame timer, so the event loop keeps running
// while the body opens or closes; a body without height changes state at
// once.
#pragma once

#include <cstdint>

#include "toolkit/fx_app.h"
#include "toolkit/fx_packer.h"

class FXFont;

constexpr uint32_t GROUPBOX_FOLLOW_CHILDREN = 0x10000;

class FXQGroupBox : public FXPacker {
    FXDECLARE(FXQGroupBox)
public:
    enum : uint32_t { AnimationTimer = 70 };
    // Group state bits.
    static constexpr uint32_t kHover = 0x2;
    static constexpr uint32_t kPressed = 0x4;
    static constexpr uint32_t kCollapsed = 0x8;
    static constexpr int32_t kHeaderHeight = 21;
    static constexpr int64_t kAnimationMs = 500;
    static constexpr uint32_t kTickMs = 10;

    FXQGroupBox(FXWindow* parent, const FXString& title, uint32_t options = 0, int32_t x = 0,
                int32_t y = 0, int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 4,
                int32_t paddingRight = 4, int32_t paddingTop = 4, int32_t paddingBottom = 4,
                int32_t spacingX = 4, int32_t spacingY = 4);
    ~FXQGroupBox() override;

    void setState(uint32_t state);
    uint32_t getState() const { return state_; }
    bool isExpanded() const { return !(state_ & kCollapsed); }
    bool isAnimating() const { return animating_; }
    const FXString& getTitle() const { return title_; }
    void setHeaderColour(FXColor c) { headerColour_ = c; }

    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    int32_t getHeightForWidth(int32_t width) override { return getDefaultHeight(width); }
    void layout() override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override;
    // Ignored while the box animates; while the owning bar is frozen by
    // another group's animation, the whole box with its children is
    // repainted, as the moving neighbour leaves their pixels stale.
    void refresh() override;
    bool saveSettings() override;
    bool loadSettings() override;

    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdate(FXObject* sender, FXSelector sel, void* data);
    int32_t onDisplayChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onAnimationTimer(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQGroupBox() = default;

private:
    bool inHeader(int32_t y) const { return y > 0 && y < kHeaderHeight; }
    void tellChildren(bool expanded);
    void startAnimation(bool expanding);
    void finishAnimation();
    void resizeTo(int32_t height);
    void paintMark(FXPaintDevice* device, int32_t R, int32_t y0);
    void paintTitle(FXPaintDevice* device);

    FXString title_;
    FXFont* font_ = nullptr;
    FXColor headerColour_ = 0xFFFFFFFFu;
    uint32_t state_ = 0;
    bool animating_ = false;
    bool expanding_ = false;
    int64_t range_ = 0;
    int64_t startMs_ = 0;
    int64_t revealed_ = -1;
    int32_t animHeight_ = 0;
    FXTimerHandle timer_ = nullptr;
};
