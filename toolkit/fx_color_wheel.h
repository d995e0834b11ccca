// The colour wheel: a disc of every hue (the angle) and saturation (the
// distance from the centre) at the current value, with a spot on the
// current hue and saturation. A press or drag moves the spot; the target
// hears MsgChanged while the button is down and MsgCommand once on the
// release when something changed, both with the address of the three
// floats hue (0..360), saturation and value (0..1).
#pragma once

#include <cstdint>

#include "toolkit/fx_color_control.h"

class FXColorWheel : public FXColorControl {
    FXDECLARE(FXColorWheel)
public:
    FXColorWheel(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0,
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
    // The spot's centre in dial coordinates, the dial's place in the window
    // and its side.
    int32_t getSpotX() const { return spotX_; }
    int32_t getSpotY() const { return spotY_; }
    int32_t getDialX() const { return dialX_; }
    int32_t getDialY() const { return dialY_; }
    int32_t getDialSide() const;
    const FXImage* getDial() const { return picture_; }

    // Hue and saturation of a point in dial coordinates; false for a point
    // outside the disc (saturation 1) and for the exact centre (both 0).
    bool hueSaturationAt(int32_t x, int32_t y, float& hue, float& saturation) const;

    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);

protected:
    FXColorWheel() = default;

    // The dial: every pixel the colour of its point at the wheel's value.
    void computePicture() override;
    void floatsLoaded() override { placeSpot(); }

private:
    void placeSpot();
    void repaintSpot();
    void moveSpot(int32_t x, int32_t y);

    int32_t spotX_ = 30, spotY_ = 30;
    int32_t dialX_ = 0, dialY_ = 0;
};
