// FXSlider: a framed control that selects an integer in a closed range by
// dragging a head along a slot, by clicking beside the head (a step, then
// auto-repeat), by the middle button (the head jumps to the pointer) or by
// the arrow keys. Changes under way go out as MsgChanged; the release of a
// drag or a click that changed the value sends MsgCommand. Positions and
// values convert through 64-bit products, so ranges of any 32-bit width
// place the head and the tick marks correctly.
#pragma once

#include <cstdint>

#include "toolkit/fx_app.h"
#include "toolkit/fx_frame.h"

class FXImage;

constexpr uint32_t SLIDE_HORIZONTAL = 0x0;
constexpr uint32_t SLIDE_VERTICAL = 0x8000;
constexpr uint32_t SLIDE_POINT_FIRST = 0x10000;
constexpr uint32_t SLIDE_POINT_SECOND = 0x20000;
constexpr uint32_t SLIDE_INSIDE_BAR = 0x40000;
constexpr uint32_t SLIDE_MARKS_FIRST = 0x80000;
constexpr uint32_t SLIDE_MARKS_SECOND = 0x100000;
constexpr uint32_t SLIDE_STYLE_MASK = 0x1f8000;

class FXSlider : public FXFrame {
    FXDECLARE(FXSlider)
public:
    enum : uint32_t { RepeatUp = 62, RepeatDown = 63 };

    FXSlider(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0,
             uint32_t options = SLIDE_HORIZONTAL, int32_t x = 0, int32_t y = 0, int32_t width = 0,
             int32_t height = 0, int32_t paddingLeft = 0, int32_t paddingRight = 0,
             int32_t paddingTop = 0, int32_t paddingBottom = 0);
    ~FXSlider() override;

    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;
    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    bool canFocus() const override { return true; }
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override;
    // The skinned look of a horizontal slider without the inside-bar
    // option: the trough picture stretched along the middle, the head
    // picture's frame (3 disabled, 1 hot, 2 focused, else 0) over the head,
    // tick marks as the plain look draws them. False, drawing nothing, for
    // the other styles (they keep the plain look).
    bool paintWithSkins(FXPaintDevice* device, const FXImage* trough, const FXImage* heads);
    void enable() override;
    void disable() override;

    void setRange(int32_t low, int32_t high);
    void getRange(int32_t& low, int32_t& high) const {
        low = rangeLow_;
        high = rangeHigh_;
    }
    void setValue(int32_t v);
    int32_t getValue() const { return value_; }
    void setSliderStyle(uint32_t style);
    uint32_t getSliderStyle() const { return options_ & SLIDE_STYLE_MASK; }
    void setHeadSize(int32_t n);
    int32_t getHeadSize() const { return headSize_; }
    void setSlotSize(int32_t n);
    int32_t getSlotSize() const { return slotSize_; }
    void setIncrement(int32_t n) { increment_ = n; }
    int32_t getIncrement() const { return increment_; }
    void setTickSpacing(int32_t n);
    int32_t getTickSpacing() const { return tickSpacing_; }
    void setSlotColor(FXColor c);
    FXColor getSlotColor() const { return slotColor_.color(); }
    void setHelpText(const FXString& text) { helpText_ = text; }
    const FXString& getHelpText() const { return helpText_; }
    void setTipText(const FXString& text) { tipText_ = text; }
    const FXString& getTipText() const { return tipText_; }
    int32_t getHeadPosition() const { return headPos_; }
    bool repeatRunning() const { return repeatTimer_ != nullptr; }

    // The value for a head position, and the head position for a value.
    int32_t valueAtPosition(int32_t p) const;
    int32_t headPositionOf(int32_t v) const;
    // Pixels the head's leading edge can travel.
    int32_t travel() const;
    // The left (or top) x of each tick mark in order, for the painter; the
    // marks that fall on one pixel column appear once.
    template <class F>
    void forEachTick(F&& mark) const;
    // Draws the head in the plain look at the rectangle.
    void drawHead(FXPaintDevice* device, int32_t x, int32_t y, int32_t w, int32_t h);

    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);
    int32_t onEnter(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusIn(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusOut(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onMiddlePress(FXObject* sender, FXSelector sel, void* data);
    int32_t onMiddleRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onUngrabbed(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryTip(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryHelp(FXObject* sender, FXSelector sel, void* data);
    int32_t onRepeatUp(FXObject* sender, FXSelector sel, void* data);
    int32_t onRepeatDown(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetIntValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetRealValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetIntValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetRealValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetIntRange(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetRealRange(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetIntRange(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetRealRange(FXObject* sender, FXSelector sel, void* data);

protected:
    FXSlider() = default;

private:
    bool vertical() const { return (options_ & SLIDE_VERTICAL) != 0; }
    void repaintHead();
    void placeHead(int32_t p);
    void stopRepeat();
    void startRepeat(uint32_t id, uint32_t delay);
    // Takes a value the user made: stores it, tells the target, marks it.
    bool userValue(int64_t v, bool place);
    int32_t repeat(int32_t direction, uint32_t id);
    int32_t endPress(uint32_t offerType, void* data);
    bool offer(uint32_t type, void* data);

    int32_t rangeLow_ = 0, rangeHigh_ = 100, value_ = 50, increment_ = 1, tickSpacing_ = 0;
    int32_t headPos_ = 0, headSize_ = 11, slotSize_ = 5, dragOffset_ = 0;
    FXColorRef slotColor_;
    FXTimerHandle repeatTimer_ = nullptr;
    FXString helpText_, tipText_;
};

template <class F>
void FXSlider::forEachTick(F&& mark) const {
    // Tick spacing 0 means the increment; a step that does not advance
    // draws no marks (the loop would never end).
    const int64_t step = tickSpacing_ > 0 ? tickSpacing_ : increment_;
    if (step <= 0 || rangeLow_ >= rangeHigh_) return;
    const int64_t span = int64_t(rangeHigh_) - rangeLow_;
    const int64_t count = span / step + 1;
    const int32_t half = headSize_ / 2;
    if (count > int64_t(travel()) + 1) {
        // Marks closer than a pixel cover every column from the first to
        // the last: draw the columns, not the values.
        const int32_t first = headPositionOf(rangeLow_) + half;
        const int32_t last = headPositionOf(int32_t(rangeLow_ + (count - 1) * step)) + half;
        for (int32_t x = first; x <= last; ++x) mark(x);
        return;
    }
    for (int64_t v = rangeLow_; v <= rangeHigh_; v += step) mark(headPositionOf(int32_t(v)) + half);
}
