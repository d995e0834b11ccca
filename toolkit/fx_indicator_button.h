// FXIndicatorButton: what the check button and the radio button share. A
// label whose icon place holds an indicator of three states (0 off, 1 on,
// 2 unknown) in the indicator's colour; a press shows the state the
// button's kind asks for (pressedState) and its end commits the change
// (commit). Shared here: the state commands (check, uncheck, unknown, set
// and get the value), the auto-hide and auto-disable options on update,
// the repaint on a focus change, the colour in save and load, and the
// plain look's text, focus border and border around the indicator.
#pragma once

#include <cstdint>

#include "toolkit/fx_label.h"

class FXTheme;

class FXIndicatorButton : public FXLabel {
    FXDECLARE(FXIndicatorButton)
public:
    bool canFocus() const override { return true; }
    // The label's part, then the indicator colour; the state is not kept.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    void setCheck(uint8_t value);
    uint8_t getCheck() const { return checkState_; }

    int32_t onUpdate(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusChange(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdCheck(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdUncheck(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdUnknown(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetIntValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetIntValue(FXObject* sender, FXSelector sel, void* data);

protected:
    FXIndicatorButton() = default;
    FXIndicatorButton(FXWindow* parent, const FXString& text, FXObject* target, uint32_t id,
                      uint32_t options, int32_t x, int32_t y, int32_t width, int32_t height,
                      int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                      int32_t paddingBottom);

    // The state a press shows.
    virtual uint8_t pressedState() const = 0;
    // The end of a press: tells of a changed state.
    virtual void commit() = 0;

    // The message to the target; true when it took it.
    bool offer(uint32_t type, void* data);
    // The command with the state to the target.
    void sendCommand();
    // A press starts: the state is kept for a cancel and the pressed one
    // shown.
    void beginPress();
    FXTheme* theme();
    // The indicator rectangle again when the look repaints on hover.
    void repaintIndicator();
    void setIndicatorColour(FXColor colour);
    FXColor indicatorColour() const { return indicatorColour_.color(); }
    void setIndicatorStyle(uint32_t style);
    // The plain look after background and indicator: the text (engraved
    // when disabled) with its focus border, or with focusOnIndicator a focus
    // border round the indicator of a button without text; then the border.
    void paintPlainText(FXPaintDevice* device, const FXRectangle& area, bool focusOnIndicator);

    uint8_t checkState_ = 0;
    uint8_t savedCheck_ = 0;

private:
    FXColorRef indicatorColour_;
};
