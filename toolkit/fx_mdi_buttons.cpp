#include "toolkit/fx_mdi_buttons.h"

#include "processor/catalogue.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_skin.h"
#include "toolkit/fx_theme.h"

FXIMPLEMENT_ABSTRACT(FXMDITitleButton, FXButton, nullptr, 0)
FXIMPLEMENT(FXMDIDeleteButton, FXMDITitleButton, nullptr, 0)
FXIMPLEMENT(FXMDIMaximizeButton, FXMDITitleButton, nullptr, 0)
FXIMPLEMENT(FXMDIMinimizeButton, FXMDITitleButton, nullptr, 0)
FXIMPLEMENT(FXMDIRestoreButton, FXMDITitleButton, nullptr, 0)
FXIMPLEMENT(FXMDIWindowButton, FXMenuButton, nullptr, 0)
FXIMPLEMENT(FXMDIMenu, FXMenuPane, nullptr, 0)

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
    // The close button sizes the title bar: the look may size it.
    int32_t w = 0;
    FXApp* app = getApp();
    if (kind_ == Close && app && app->getTheme()->getMDIButtonWidth(this, w)) return w;
    return paddingLeft_ + paddingRight_ + 8 + 2 * borderWidth_;
}

int32_t FXMDITitleButton::getDefaultHeight(int32_t) {
    int32_t h = 0;
    FXApp* app = getApp();
    if (kind_ == Close && app && app->getTheme()->getMDIButtonHeight(this, h)) return h;
    return paddingTop_ + paddingBottom_ + 8 + 2 * borderWidth_;
}

void FXMDITitleButton::paintSkinned(FXPaintDevice* d, const FXRectangle& area) {
    FXApp* app = getApp();
    if (!app || !app->getTheme()->paintMDIButton(d, this, kind_)) paint(d, area);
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

// --- window-menu button ---

FXMDIWindowButton::FXMDIWindowButton(FXWindow* parent, FXObject* target, uint32_t id,
                                     uint32_t options, int32_t x, int32_t y, int32_t width,
                                     int32_t height)
    : FXMenuButton(parent, FXString(), nullptr, nullptr, options, x, y, width, height, 0, 0, 0, 0) {
    setTipText(getTipText() + FXString(Processor::MessageText(4126)));
    setTarget(target);
    setSelector(id);
}

FXIcon* FXMDIWindowButton::windowIcon() const {
    return dynamic_cast<FXIcon*>(getIcon());
}

int32_t FXMDIWindowButton::getDefaultWidth() {
    const FXIcon* icon = windowIcon();
    return (icon ? icon->getWidth() : 16) + paddingLeft_ + paddingRight_ + 2 * borderWidth_;
}

int32_t FXMDIWindowButton::getDefaultHeight(int32_t) {
    const FXIcon* icon = windowIcon();
    return (icon ? icon->getStateHeight() : 14) + paddingTop_ + paddingBottom_ + 2 * borderWidth_;
}

void FXMDIWindowButton::paint(FXPaintDevice* d, const FXRectangle& area) {
    d->setForeground(getBackColor());
    d->fillRectangle(area.x, area.y, area.w, area.h);
    paintBorder(d, 0, 0, getWidth(), getHeight());
    const FXIcon* icon = windowIcon();
    const int32_t gw = icon ? icon->getWidth() : 16, gh = icon ? icon->getStateHeight() : 14;
    const int32_t shift = isPosted() ? 1 : 0;
    const int32_t x = (getWidth() - gw) / 2 + shift, y = (getHeight() - gh) / 2 + shift;
    if (icon) {
        d->drawIcon(icon, x, y);
        return;
    }
    const auto line = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        d->drawLine(x + x1, y + y1, x + x2, y + y2);
    };
    d->setForeground(getDarkColour());
    line(0, 0, 15, 0);
    line(0, 0, 0, 13);
    line(0, 12, 14, 12);
    line(1, 4, 14, 4);
    line(14, 0, 14, 12);
    d->setForeground(getBaseColour());
    line(1, 1, 13, 1);
    line(1, 1, 1, 11);
    d->setForeground(getTextColour());
    line(0, 13, 16, 13);
    line(15, 0, 15, 13);
    line(2, 2, 14, 2);
    line(2, 3, 14, 3);
    d->setForeground(getLightColour());
    d->fillRectangle(x + 2, y + 5, 12, 7);
    d->drawPoint(x + 12, y + 3);
    d->drawPoint(x + 10, y + 3);
    d->drawPoint(x + 8, y + 3);
}

void FXMDIWindowButton::paintSkinned(FXPaintDevice* d, const FXRectangle& area) {
    FXApp* app = getApp();
    if (!app || !app->getTheme()->paintMDIWindowButton(d, this)) paint(d, area);
}

// --- window menu ---

namespace {

FXIcon* MenuIcon(FXApp* app, const char* name) {
    const FXSkinPictureData* p = FXThemeXP::builtInPicture(name);
    return new FXPNGIcon(app, p ? p->data : nullptr, p ? p->size : 0, 0xFFC0C0C0u, 0, 1, 1);
}

}  // namespace

FXMDIMenu::FXMDIMenu(FXWindow* owner, FXObject* target) : FXMenuPane(owner, 0) {
    FXApp* app = getApp();
    closeIcon_ = MenuIcon(app, "menu_close");
    maximizeIcon_ = MenuIcon(app, "menu_maximize");
    minimizeIcon_ = MenuIcon(app, "menu_minimize");
    restoreIcon_ = MenuIcon(app, "menu_restore");
    const auto entry = [&](uint32_t message, FXIcon* icon, uint32_t id) {
        new FXMenuCommand(this, FXString(Processor::MessageText(message)), icon, target, id, 0);
    };
    entry(4132, nullptr, Next);
    entry(4133, nullptr, Previous);
    entry(4134, restoreIcon_, Restore);
    entry(4131, minimizeIcon_, Minimize);
    entry(4130, maximizeIcon_, Maximize);
    new FXMenuSeparator(this, 0);
    entry(4129, closeIcon_, Close);
}

FXMDIMenu::~FXMDIMenu() {
    // The entries draw the icons: they go first.
    while (FXWindow* c = getFirst()) delete c;
    delete closeIcon_;
    delete maximizeIcon_;
    delete minimizeIcon_;
    delete restoreIcon_;
}
