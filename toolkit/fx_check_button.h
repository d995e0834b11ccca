// FXCheckButton: a label with a square indicator that the user toggles
// with the left mouse button, the space key or its hot key; the change is
// sent to the target at the matching release. A third state, unknown, is
// only ever set by the program; a click turns it into unchecked. The
// indicator takes the place of the label's icon, so the label's layout
// places it; its size is the look's (13 pixels in the plain look). The
// plain look draws the box from rectangles and lines; the skinned look
// draws its 16-pixel indicator through the indicator slot below (or takes
// the whole button over through the look's check-and-radio paint).
#pragma once

#include <cstdint>

#include "toolkit/fx_indicator_button.h"
#include "toolkit/fx_label.h"

// Shared with the push button's option bits.
constexpr uint32_t CHECK_STYLE_MASK = 0x1800000;

// The indicator's side in the plain look.
constexpr int32_t kPlainIndicatorSize = 13;
// The indicator's side of a check (1) or radio (0) button: the look's
// answer, 13 when it leaves it to the plain look.
int32_t fxindicatorsize(FXWindow* button, int32_t isCheck);

// The skinned look's indicator: draws the check-box (isCheck) or radio
// indicator of the button with its top-left corner at (x, y) for the
// state and the held flag, and answers true; false leaves it to the plain
// 13-pixel indicator. The skinned look fills the slot when it exists; it
// is asked only while the skinned paint is the process's choice.
using FXIndicatorPainter = bool (*)(FXPaintDevice* device, FXWindow* button, int32_t x, int32_t y,
                                    bool isCheck, int32_t checkState, bool pressed);
void fxsetindicatorpainter(FXIndicatorPainter painter);
// Draws the indicator through the slot; false when no skinned one drew it.
bool fxpaintskinnedindicator(FXPaintDevice* device, FXWindow* button, int32_t x, int32_t y,
                             bool isCheck, int32_t checkState);

class FXCheckButton : public FXIndicatorButton {
    FXDECLARE(FXCheckButton)
public:
    enum : uint8_t { Unchecked = 0, Checked = 1, Unknown = 2 };

    FXCheckButton(FXWindow* parent, const FXString& text, FXObject* target = nullptr,
                  uint32_t id = 0, uint32_t options = LABEL_ICON_LEFT, int32_t x = 0, int32_t y = 0,
                  int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 1,
                  int32_t paddingRight = 1, int32_t paddingTop = 1, int32_t paddingBottom = 1);
    ~FXCheckButton() override;

    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    int32_t altIconWidth() override;
    int32_t iconWidth() override;
    int32_t iconHeight() override;

    void setBoxColour(FXColor colour) { setIndicatorColour(colour); }
    FXColor getBoxColour() const { return indicatorColour(); }
    void setCheckButtonStyle(uint32_t style) { setIndicatorStyle(style); }
    uint32_t getCheckButtonStyle() const { return options_ & CHECK_STYLE_MASK; }

    int32_t onEnter(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onUngrabbed(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyRelease(FXObject* sender, FXSelector sel, void* data);

protected:
    FXCheckButton() = default;
    // The plain look: background, box and mark, text, focus and border.
    void paintPlain(FXPaintDevice* device, const FXRectangle& area);
    // The indicator at the indicator rectangle: the skinned look's when it
    // draws one, else the plain 13-pixel box and its mark.
    void paintIndicator(FXPaintDevice* device);
    void paintPlainIndicator(FXPaintDevice* device);

private:
    // A press toggles: unknown and checked go to unchecked.
    uint8_t pressedState() const override { return checkState_ == Unchecked ? Checked : Unchecked; }
    void commit() override;
};
