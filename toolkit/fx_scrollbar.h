// FXScrollbar: arrows, page areas and a thumb over a range of which a page
// is visible. Presses step by a line or a page and repeat while held, the
// thumb is dragged proportionally or one unit per pixel, the middle button
// jumps, and the wheel scrolls smoothly in small timed steps. The target
// hears MsgChanged while a change is under way and MsgCommand when it ends.
// Thumb geometry and drag positions multiply in 64 bits, so ranges up to
// the largest 32-bit value keep the thumb in place.
// FXScrollCorner fills the square where two bars meet.
#pragma once

#include <cstdint>

#include "toolkit/fx_app.h"
#include "toolkit/fx_window.h"

constexpr uint32_t BAR_HORIZONTAL = 0x20000;

enum FXBarMode : uint8_t {
    BARMODE_IDLE = 0,
    BARMODE_INC = 1,
    BARMODE_DEC = 2,
    BARMODE_PAGE_INC = 4,
    BARMODE_PAGE_DEC = 8,
    BARMODE_DRAG = 16,
    BARMODE_FINE_DRAG = 32,
};

class FXScrollbar : public FXWindow {
    FXDECLARE(FXScrollbar)
public:
    // Timer ids of the wheel, line, page and unit steps.
    enum : uint32_t {
        TimerWheel = 62,
        TimerLineInc = 63,
        TimerLineDec = 64,
        TimerPageInc = 65,
        TimerPageDec = 66,
        TimerUnitInc = 67,
        TimerUnitDec = 68,
    };
    // Flags of a bar: the thumb is dragged; the position changed in this press.
    static constexpr uint32_t kDragging = 0x2000;
    static constexpr uint32_t kChanged = 0x8000;

    FXScrollbar(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0, uint32_t options = 0,
                int32_t x = 0, int32_t y = 0, int32_t width = 0, int32_t height = 0);
    ~FXScrollbar() override;

    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void layout() override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override;

    void setRange(int32_t range);
    void setPage(int32_t page);
    void setLine(int32_t line);
    void setPosition(int32_t position);
    int32_t getRange() const { return range_; }
    int32_t getPage() const { return page_; }
    int32_t getLine() const { return line_; }
    int32_t getPosition() const { return position_; }
    int32_t getThumbSize() const { return thumbSize_; }
    int32_t getThumbPos() const { return thumbPos_; }
    uint8_t getMode() const { return mode_; }
    int32_t getDragPoint() const { return dragPoint_; }
    int32_t getWheelStep() const { return wheelStep_; }
    bool horizontal() const { return (options_ & BAR_HORIZONTAL) != 0; }
    void setScrollbarStyle(uint32_t style);
    void setLightColour(FXColor c);
    void setDarkColour(FXColor c);
    void setEdgeColour(FXColor c);

    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    int32_t onEnterLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);
    int32_t onMouseWheel(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onMiddlePress(FXObject* sender, FXSelector sel, void* data);
    int32_t onRightPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onUngrabbed(FXObject* sender, FXSelector sel, void* data);
    int32_t onTimeWheel(FXObject* sender, FXSelector sel, void* data);
    int32_t onTimeStep(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetIntValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetIntRange(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetIntValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetIntRange(FXObject* sender, FXSelector sel, void* data);

protected:
    FXScrollbar() = default;

private:
    int32_t thickness() const;
    int32_t length() const;
    void startTimer(uint32_t delay, uint32_t id);
    void stopTimer();
    // Stores a new position, tells the target it changed and marks the press.
    int32_t changed(int32_t position);
    void drawButton(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h, bool pressed);
    void drawArrow(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h, bool pressed,
                   bool increasing);

    int32_t range_ = 100;
    int32_t page_ = 1;
    int32_t line_ = 1;
    int32_t position_ = 0;
    int32_t thumbSize_ = 8;
    int32_t thumbPos_ = 15;
    FXColorRef lightColour_, darkColour_, edgeColour_;
    FXTimerHandle repeatTimer_ = nullptr;
    int32_t dragPoint_ = 0;
    int32_t wheelStep_ = 0;
    uint8_t mode_ = BARMODE_IDLE;
};

class FXScrollCorner : public FXWindow {
    FXDECLARE(FXScrollCorner)
public:
    explicit FXScrollCorner(FXWindow* parent);
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void enable() override {}
    void disable() override {}

protected:
    FXScrollCorner() = default;
};
