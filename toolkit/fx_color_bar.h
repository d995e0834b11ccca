// The colour bar: a strip of the current hue and saturation from value 0
// to value 1 (vertical with COLORBAR_VERTICAL, value 1 at the top), with a
// marker at the current value. A press or drag moves the marker; the
// target hears MsgChanged while the button is down and MsgCommand once on
// the release when something changed, both with the address of the three
// floats hue, saturation and value.
#pragma once

#include <cstdint>

#include "toolkit/fx_color_control.h"

constexpr uint32_t COLORBAR_VERTICAL = 0x8000;

class FXColorBar : public FXColorControl {
    FXDECLARE(FXColorBar)
public:
    FXColorBar(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0,
               uint32_t options = BORDER_NONE, int32_t x = 0, int32_t y = 0, int32_t width = 0,
               int32_t height = 0, int32_t paddingLeft = 0, int32_t paddingRight = 0,
               int32_t paddingTop = 0, int32_t paddingBottom = 0);
    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;

    // Each clamps its argument and repaints only what changed.
    void changeHue(float hue);
    void changeSaturation(float saturation);
    void changeValue(float value);
    // Only COLORBAR_VERTICAL is taken from the word.
    void setOrientation(uint32_t orientation);
    uint32_t getOrientation() const { return options_ & COLORBAR_VERTICAL; }

    const FXImage* getBar() const { return picture_; }

    // The value a pointer position in the window stands for; false when
    // the strip has no room to run (the value is then kept).
    bool valueAt(int32_t x, int32_t y, float& value) const;

    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);

protected:
    FXColorBar() = default;

    // The strip: each row (or column) the colour of its value.
    void computePicture() override;

private:
    bool vertical() const { return (options_ & COLORBAR_VERTICAL) != 0; }
    int32_t imageX() const { return borderWidth_ + paddingLeft_ + 2; }
    int32_t imageY() const { return borderWidth_ + paddingTop_ + 2; }
    void repaintInterior();
};
