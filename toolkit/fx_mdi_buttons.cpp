#include "toolkit/fx_mdi_buttons.h"

#include "processor/catalogue.h"
#include "toolkit/fx_paint_device.h"

FXIMPLEMENT_ABSTRACT(FXMDITitleButton, FXButton, nullptr, 0)
FXIMPLEMENT(FXMDIDeleteButton, FXMDITitleButton, nullptr, 0)
FXIMPLEMENT(FXMDIMaximizeButton, FXMDITitleButton, nullptr, 0)
FXIMPLEMENT(FXMDIMinimizeButton, FXMDITitleButton, nullptr, 0)
FXIMPLEMENT(FXMDIRestoreButton, FXMDITitleButton, nullptr, 0)

FXMDITitleButton::FXMDITitleButton(FXWindow* parent, Kind kind, uint32_t message, FXObject* target,
                                   uint32_t id, uint32_t options, int32_t x, int32_t y,
                                   int32_t width, int32_t height)
    : FXButton(parent, FXString(Processor::MessageText(message)), nullptr, target, id, options, x,
               y, width, height, 3, 3, 2, 2),
      kind_(kind) {}

#define FX_MDI_TITLE_BUTTON_BODY(Name, kind, message)                                        \
    Name::Name(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options, int32_t x, \
               int32_t y, int32_t width, int32_t height)                                     \
        : FXMDITitleButton(parent, kind, message, target, id, options, x, y, width, height) {}

FX_MDI_TITLE_BUTTON_BODY(FXMDIDeleteButton, Close, 4124)
FX_MDI_TITLE_BUTTON_BODY(FXMDIMaximizeButton, Maximize, 4125)
FX_MDI_TITLE_BUTTON_BODY(FXMDIMinimizeButton, Minimize, 4127)
FX_MDI_TITLE_BUTTON_BODY(FXMDIRestoreButton, Restore, 4128)

#undef FX_MDI_TITLE_BUTTON_BODY

int32_t FXMDITitleButton::getDefaultWidth() {
    return paddingLeft_ + paddingRight_ + 8 + 2 * borderWidth_;
}

int32_t FXMDITitleButton::getDefaultHeight(int32_t) {
    return paddingTop_ + paddingBottom_ + 8 + 2 * borderWidth_;
}

void FXMDITitleButton::paint(FXPaintDevice* d, const FXRectangle& area) {
    const int32_t w = getWidth(), h = getHeight();
    d->setForeground(getBackColor());
    d->fillRectangle(area.x, area.y, area.w, area.h);
    if (state_ == StateUp)
        paintRaisedBorder(d, 0, 0, w, h);
    else
        paintSunkenBorder(d, 0, 0, w, h);
    const int32_t shift = state_ == StateUp ? 0 : 1;
    const int32_t x = (w - 8) / 2 + shift, y = (h - 8) / 2 + shift;
    const FXColor glyph = isEnabled() ? getTextColour() : getDarkColour();
    d->setForeground(glyph);
    switch (kind_) {
        case Close:
            d->drawLine(x, y, x + 8, y + 8);
            d->drawLine(x + 1, y, x + 8, y + 7);
            d->drawLine(x, y + 1, x + 7, y + 8);
            d->drawLine(x + 8, y, x, y + 8);
            d->drawLine(x + 8, y + 1, x + 1, y + 8);
            d->drawLine(x + 7, y, x, y + 7);
            break;
        case Maximize:
            d->fillRectangle(x, y, 8, 2);
            d->drawRectangle(x, y, 8, 8);
            break;
        case Minimize:
            d->fillRectangle(x, y + 6, 8, 2);
            break;
        case Restore:
            d->fillRectangle(x + 3, y, 6, 2);
            d->drawRectangle(x + 3, y, 6, 5);
            d->setForeground(getBackColor());
            d->fillRectangle(x, y + 3, 6, 5);
            d->setForeground(glyph);
            d->fillRectangle(x, y + 3, 6, 2);
            d->drawRectangle(x, y + 3, 6, 5);
            break;
    }
}
