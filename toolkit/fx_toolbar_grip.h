// The tool bar's grip: the small ridge (one or two bars) at the start of a
// tool bar by which it is dragged. It turns a press and drag into begin,
// dragged and end messages for its target, the tool bar.
#pragma once

#include <cstdint>

#include "toolkit/fx_window.h"

constexpr uint32_t TOOLBARGRIP_DOUBLE = 0x8000;
// Drawn sunken and not enabled.
constexpr uint32_t TOOLBARGRIP_SEPARATOR = 0x10000;

class FXToolbarGrip : public FXWindow {
    FXDECLARE(FXToolbarGrip)
public:
    FXToolbarGrip(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0,
                  uint32_t options = 0, int32_t x = 0, int32_t y = 0, int32_t width = 0,
                  int32_t height = 0);

    int32_t getDefaultWidth() override { return isDoubleBar() ? 7 : 3; }
    int32_t getDefaultHeight(int32_t) override { return isDoubleBar() ? 7 : 3; }
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    // The window part and the three colours.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    void setDoubleBar(bool on);
    bool isDoubleBar() const { return (options_ & TOOLBARGRIP_DOUBLE) != 0; }
    void setHoverColour(FXColor c);
    void setLightColour(FXColor c);
    void setDarkColour(FXColor c);
    bool isDragging() const { return (flags_ & kDragging) != 0; }
    // Where the drag started inside the grip.
    int32_t pressX() const { return pressX_; }
    int32_t pressY() const { return pressY_; }

    int32_t onEnter(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);

protected:
    FXToolbarGrip() = default;

private:
    static constexpr uint32_t kPressed = 0x20000, kDragging = 0x40000;
    FXColorRef hover_, light_, dark_;
    int32_t pressX_ = 0, pressY_ = 0;
};
