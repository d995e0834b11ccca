// The picker: a button for choosing a point anywhere on the screen (the
// colour dialog's eyedropper). A first click arms it and takes the pointer;
// while armed every motion sends the target MsgChanged with the pointer's
// screen point, and a second click anywhere disarms it and sends MsgCommand
// with that point. The point is an FXPoint16 of screen coordinates.
#pragma once

#include <cstdint>

#include "toolkit/fx_button.h"

// A screen point as the picker reports it: two signed 16-bit values.
struct FXPoint16 {
    int16_t x = 0, y = 0;
};

class FXPicker : public FXButton {
    FXDECLARE(FXPicker)
public:
    FXPicker(FXWindow* parent, const FXString& text, FXImage* icon = nullptr,
             FXObject* target = nullptr, uint32_t id = 0, uint32_t options = BORDER_RAISED,
             int32_t x = 0, int32_t y = 0, int32_t width = 0, int32_t height = 0,
             int32_t paddingLeft = 4, int32_t paddingRight = 4, int32_t paddingTop = 2,
             int32_t paddingBottom = 2);

    // While armed the picker holds the grab and so shows its drag cursor
    // (the application's stock cursor 16).
    bool isArmed() const { return state_ == StateDown; }

    int32_t onEnter(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);

protected:
    FXPicker() = default;
};
