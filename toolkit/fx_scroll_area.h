// Scroll areas: a window whose content is larger than what it shows. The
// area owns a horizontal and a vertical scroll bar and the corner between
// them, decides from its options and its content's size which bars show,
// keeps the scroll offset (0 or negative: the content's top-left corner
// relative to the view), scrolls by the wheel and scrolls automatically
// while the pointer is held near an edge. FXScrollWindow scrolls one
// ordinary child window, the one after the corner in the child list.
#pragma once

#include <cstdint>

#include "toolkit/fx_app.h"
#include "toolkit/fx_composite.h"

class FXScrollbar;
class FXScrollCorner;

constexpr uint32_t SCROLL_H_ALWAYS = 0x8000;
constexpr uint32_t SCROLL_H_NEVER = 0x10000;
constexpr uint32_t SCROLL_V_ALWAYS = 0x20000;
constexpr uint32_t SCROLL_V_NEVER = 0x40000;
constexpr uint32_t SCROLL_NO_TRACKING = 0x80000;
constexpr uint32_t SCROLL_STYLE_MASK = 0xF8000;

class FXScrollArea : public FXComposite {
    FXDECLARE(FXScrollArea)
public:
    enum : uint32_t { HorizontalBar = 17, VerticalBar = 18, AutoScroll = 15 };

    FXScrollArea(FXWindow* parent, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
                 int32_t width = 0, int32_t height = 0);
    ~FXScrollArea() override;

    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;

    virtual int32_t queryViewHeight() { return getHeight(); }
    virtual int32_t queryViewWidth() { return getWidth(); }
    virtual int32_t queryExtentWidth() { return 1; }
    virtual int32_t queryExtentHeight() { return 1; }
    virtual void shiftContents(int32_t x, int32_t y);

    void setScrollStyle(uint32_t style);
    uint32_t getScrollStyle() const { return options_ & SCROLL_STYLE_MASK; }
    bool canScrollHorizontally() const;
    bool canScrollVertically() const;
    void setPosition(int32_t x, int32_t y);
    int32_t getScrollX() const { return scrollX_; }
    int32_t getScrollY() const { return scrollY_; }
    int32_t getViewWidth() const { return viewWidth_; }
    int32_t getViewHeight() const { return viewHeight_; }
    int32_t getExtentWidth() const { return extentWidth_; }
    int32_t getExtentHeight() const { return extentHeight_; }
    FXScrollbar* horizontalScrollbar() const { return horizontalBar_; }
    FXScrollbar* verticalScrollbar() const { return verticalBar_; }
    FXScrollCorner* scrollCorner() const { return corner_; }

    // Starts auto-scrolling when the point (area coordinates) lies in an edge
    // zone with room to scroll; answers whether it is under way.
    bool startAutoScroll(int32_t x, int32_t y, bool insideOnly);
    void stopAutoScroll();

    int32_t onMouseWheel(FXObject* sender, FXSelector sel, void* data);
    int32_t onHorizontal(FXObject* sender, FXSelector sel, void* data);
    int32_t onVertical(FXObject* sender, FXSelector sel, void* data);
    int32_t onHorizontalChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onVerticalChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onAutoScroll(FXObject* sender, FXSelector sel, void* data);

protected:
    FXScrollArea() = default;

    FXScrollbar* horizontalBar_ = nullptr;
    FXScrollbar* verticalBar_ = nullptr;
    FXScrollCorner* corner_ = nullptr;
    FXTimerHandle autoScrollTimer_ = nullptr;
    int32_t viewWidth_ = 1, viewHeight_ = 1;
    int32_t extentWidth_ = 1, extentHeight_ = 1;
    int32_t scrollX_ = 0, scrollY_ = 0;
    uint8_t autoScrollInsideOnly_ = 0;
};

class FXScrollWindow : public FXScrollArea {
    FXDECLARE(FXScrollWindow)
public:
    FXScrollWindow(FXWindow* parent, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
                   int32_t width = 0, int32_t height = 0);

    // The window scrolled: the child after the corner, or none.
    FXWindow* contentWindow() const;
    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    int32_t queryExtentWidth() override;
    int32_t queryExtentHeight() override;
    void shiftContents(int32_t x, int32_t y) override;

    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusSelf(FXObject* sender, FXSelector sel, void* data);

protected:
    FXScrollWindow() = default;
};
