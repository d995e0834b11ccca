// FXRadioButton: a label with a round indicator that the user can only
// switch on (mouse, space, Return or its hot key). Switching one on tells
// the parent with MsgRadioChecked before the target hears of it, and a
// parent group box then switches the other radio buttons among its
// children off (MsgUncheckRadio), each telling its own target. The
// indicator is placed and sized as the check button's.
#pragma once

#include <cstdint>

#include "toolkit/fx_check_button.h"

class FXRadioButton : public FXLabel {
    FXDECLARE(FXRadioButton)
public:
    FXRadioButton(FXWindow* parent, const FXString& text, FXObject* target = nullptr,
                  uint32_t id = 0, uint32_t options = LABEL_ICON_LEFT, int32_t x = 0, int32_t y = 0,
                  int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 1,
                  int32_t paddingRight = 1, int32_t paddingTop = 1, int32_t paddingBottom = 1);
    ~FXRadioButton() override;

    bool canFocus() const override { return true; }
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    int32_t altIconWidth() override;
    int32_t iconWidth() override;
    int32_t iconHeight() override;
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    void setCheck(uint8_t value);
    uint8_t getCheck() const { return checkState_; }
    void setRadioColour(FXColor colour);
    FXColor getRadioColour() const { return radioColour_.color(); }
    void setRadioButtonStyle(uint32_t style);
    uint32_t getRadioButtonStyle() const { return options_ & CHECK_STYLE_MASK; }

    int32_t onUpdate(FXObject* sender, FXSelector sel, void* data);
    int32_t onEnter(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusChange(FXObject* sender, FXSelector sel, void* data);
    int32_t onUngrabbed(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onUncheckRadio(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdCheck(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdUncheck(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdUnknown(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetIntValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetIntValue(FXObject* sender, FXSelector sel, void* data);

protected:
    FXRadioButton() = default;
    void paintPlain(FXPaintDevice* device, const FXRectangle& area);
    // The skinned look's indicator when it draws one, else the plain
    // 13-pixel round indicator and its dot.
    void paintIndicator(FXPaintDevice* device);
    void paintPlainIndicator(FXPaintDevice* device);

private:
    bool offer(uint32_t type, void* data);
    // MsgRadioChecked to the parent when the state changed, then the command.
    void commit();
    void repaintOnHover();

    uint8_t checkState_ = 0;
    uint8_t savedCheck_ = 0;
    FXColorRef radioColour_;
};
