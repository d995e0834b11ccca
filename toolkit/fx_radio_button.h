// FXRadioButton: a label with a round indicator that the user can only
// switch on (mouse, space, Return or its hot key). Switching one on tells
// the parent with MsgRadioChecked before the target hears of it, and a
// parent group box then switches the other radio buttons among its
// children off (MsgUncheckRadio), each telling its own target. The
// indicator is placed and sized as the check button's.
#pragma once

#include <cstdint>

#include "toolkit/fx_check_button.h"

class FXRadioButton : public FXIndicatorButton {
    FXDECLARE(FXRadioButton)
public:
    FXRadioButton(FXWindow* parent, const FXString& text, FXObject* target = nullptr,
                  uint32_t id = 0, uint32_t options = LABEL_ICON_LEFT, int32_t x = 0, int32_t y = 0,
                  int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 1,
                  int32_t paddingRight = 1, int32_t paddingTop = 1, int32_t paddingBottom = 1);
    ~FXRadioButton() override;

    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    int32_t altIconWidth() override;
    int32_t iconWidth() override;
    int32_t iconHeight() override;

    void setRadioColour(FXColor colour) { setIndicatorColour(colour); }
    FXColor getRadioColour() const { return indicatorColour(); }
    void setRadioButtonStyle(uint32_t style) { setIndicatorStyle(style); }
    uint32_t getRadioButtonStyle() const { return options_ & CHECK_STYLE_MASK; }

    int32_t onEnter(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onUngrabbed(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onUncheckRadio(FXObject* sender, FXSelector sel, void* data);

protected:
    FXRadioButton() = default;
    void paintPlain(FXPaintDevice* device, const FXRectangle& area);
    // The skinned look's indicator when it draws one, else the plain
    // 13-pixel round indicator and its dot.
    void paintIndicator(FXPaintDevice* device);
    void paintPlainIndicator(FXPaintDevice* device);

private:
    // A press switches on.
    uint8_t pressedState() const override { return 1; }
    // MsgRadioChecked to the parent when the state changed, then the command.
    void commit() override;
    void repaintOnHover();
};
