#include "toolkit/fx_button.h"

#include "toolkit/fx_app.h"
#include "toolkit/fx_composite.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_skin.h"
#include "toolkit/fx_theme.h"

namespace {

const FXMapEntry kButtonMap[] = {
    FXMAPFUNC(MsgUpdate, 0, FXButton, onUpdate),
    FXMAPFUNC(MsgEnter, 0, FXButton, onEnter),
    FXMAPFUNC(MsgLeave, 0, FXButton, onLeave),
    FXMAPFUNC(MsgFocusIn, 0, FXButton, onFocusChange),
    FXMAPFUNC(MsgFocusOut, 0, FXButton, onFocusChange),
    FXMAPFUNC(MsgUngrabbed, 0, FXButton, onUngrabbed),
    FXMAPFUNC(MsgLeftButtonPress, 0, FXButton, onLeftPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, FXButton, onLeftRelease),
    FXMAPFUNC(MsgKeyPress, 0, FXButton, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, FXButton, onKeyRelease),
    FXMAPFUNC(MsgKeyPress, FXWindow::HotKey, FXButton, onHotKeyPress),
    FXMAPFUNC(MsgKeyRelease, FXWindow::HotKey, FXButton, onHotKeyRelease),
    FXMAPFUNC(MsgCommand, FXWindow::Check, FXButton, onCmdCheck),
    FXMAPFUNC(MsgCommand, FXWindow::Uncheck, FXButton, onCmdUncheck),
    FXMAPFUNC(MsgCommand, FXWindow::SetValue, FXButton, onCmdSetValue),
    FXMAPFUNC(MsgCommand, FXWindow::SetIntValue, FXButton, onCmdSetIntValue),
    FXMAPFUNC(MsgCommand, FXWindow::GetIntValue, FXButton, onCmdGetIntValue),
};

// The class-wide skin pictures and the count of created buttons.
FXImage* gSkins[2] = {};
int32_t gCreated = 0;

FXImage* SkinPicture(FXApp* app, int32_t set) {
    if (!gSkins[set] && app) {
        const FXSkinPictureData* data =
            FXThemeXP::builtInPicture(set == 0 ? "button_normal" : "button_toolbar");
        if (!data) return nullptr;
        // Kept: the skin is stretched pixel by pixel.
        gSkins[set] = new FXPNGImage(app, data->data, data->size, 0x18 | IMAGE_KEEP);
        gSkins[set]->create();
    }
    return gSkins[set];
}

bool Pressing(int32_t code) {
    return code == FXKeys::Return || code == FXKeys::KpEnter || code == FXKeys::Space ||
           code == FXKeys::KpSpace;
}

}  // namespace

FXIMPLEMENT(FXButton, FXLabel, kButtonMap, sizeof(kButtonMap) / sizeof(kButtonMap[0]))

FXButton::FXButton(FXWindow* parent, const FXString& text, FXImage* icon, FXObject* target,
                   uint32_t id, uint32_t options, int32_t x, int32_t y, int32_t width,
                   int32_t height, int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                   int32_t paddingBottom)
    : FXLabel(parent, text, icon, options, x, y, width, height, paddingLeft, paddingRight,
              paddingTop, paddingBottom) {
    setTarget(target);
    setSelector(id);
    flags_ |= WINFLAG_BUTTON | WINFLAG_BUFFERED;
    if (options & BUTTON_CAN_DEFAULT) flags_ |= WINFLAG_DEFAULT;
    if (options & BUTTON_INITIAL_DEFAULT) {
        setInitial(true);
        flags_ |= WINFLAG_DEFAULT;
    }
    if (options & BUTTON_LINK) setBackColor(FXColorRef::makeColor(0xFFFFFFFFu));
}

FXButton::~FXButton() {
    uncount();
}

void FXButton::uncount() {
    if (!counted_) return;
    counted_ = false;
    if (--gCreated > 0) return;
    for (FXImage*& p : gSkins) {
        if (p) p->destroy();
        delete p;
        p = nullptr;
    }
}

const FXImage* FXButton::skinPicture(int32_t set) {
    return set == 0 || set == 1 ? gSkins[set] : nullptr;
}

int32_t FXButton::createdCount() {
    return gCreated;
}

void FXButton::create() {
    FXLabel::create();
    if (!counted_) {
        counted_ = true;
        ++gCreated;
    }
    if (options_ & BUTTON_CAN_DEFAULT) setDefault(1);
}

void FXButton::destroy() {
    uncount();
    FXLabel::destroy();
}

bool FXButton::canFocus() const {
    return !(options_ & BUTTON_FLAT);
}

void FXButton::setFocus() {
    FXLabel::setFocus();
    if (options_ & BUTTON_CAN_DEFAULT) setDefault(1);
    update();
}

void FXButton::killFocus() {
    FXLabel::killFocus();
    if (options_ & BUTTON_CAN_DEFAULT) setDefault(2);
    update();
}

void FXButton::enable() {
    FXLabel::enable();
    if (options_ & BUTTON_AUTO_HIDE) {
        show();
        recalc();
    }
}

void FXButton::disable() {
    if (options_ & BUTTON_AUTO_HIDE) hide();
    if (flags_ & WINFLAG_ENABLED) {
        FXWindow::disable();
        update();
    }
}

void FXButton::setState(uint8_t state) {
    if (state == state_) return;
    state_ = state;
    update();
}

void FXButton::setButtonOptions(uint32_t style) {
    const uint32_t opts = (options_ & ~BUTTON_STYLE_MASK) | (style & BUTTON_STYLE_MASK);
    if (opts == options_) return;
    options_ = opts;
    update();
}

bool FXButton::offer(FXSelector type, void* data) {
    return getTarget() && getTarget()->handleMessage(this, FXSEL(type, getSelector()), data);
}

void FXButton::sendCommand() {
    if (getTarget())
        getTarget()->handleMessage(this, FXSEL(MsgCommand, getSelector()), getUserData());
}

int32_t FXButton::onUpdate(FXObject* sender, FXSelector sel, void* data) {
    if (FXWindow::onUpdate(sender, sel, data)) return 1;
    if ((options_ & BUTTON_AUTO_HIDE) && shown()) {
        hide();
        recalc();
    }
    if ((options_ & BUTTON_AUTO_DISABLE) && (flags_ & WINFLAG_ENABLED)) disable();
    return 1;
}

int32_t FXButton::onEnter(FXObject* sender, FXSelector sel, void* data) {
    FXLabel::onEnter(sender, sel, data);
    const bool held = (flags_ & WINFLAG_PRESSED) != 0;
    if (isEnabled()) {
        if (!held || state_ == StateEngaged) {
            if (options_ & BUTTON_LINK) {
                labelState_ |= 0x2u;
                if (getApp()) setDefaultCursor(getApp()->getDefaultCursor(1));
                update();
            }
        }
        if (held && state_ != StateEngaged) setState(StateDown);
    }
    FXTheme* theme = getApp() ? getApp()->getTheme() : nullptr;
    if ((theme && theme->repaintOnHover(0)) || (options_ & BUTTON_FLAT)) update();
    return 1;
}

int32_t FXButton::onLeave(FXObject* sender, FXSelector sel, void* data) {
    FXLabel::onLeave(sender, sel, data);
    const bool held = (flags_ & WINFLAG_PRESSED) != 0;
    if (isEnabled()) {
        if (!held || state_ == StateEngaged) {
            if (options_ & BUTTON_LINK) {
                labelState_ &= ~0x2u;
                if (getApp()) setDefaultCursor(getApp()->getDefaultCursor(0));
                update();
            }
        }
        if (held && state_ != StateEngaged) setState(StateUp);
    }
    FXTheme* theme = getApp() ? getApp()->getTheme() : nullptr;
    if ((theme && theme->repaintOnHover(0)) || (options_ & BUTTON_FLAT)) update();
    return 1;
}

int32_t FXButton::onFocusChange(FXObject* sender, FXSelector sel, void* data) {
    if (FXSELTYPE(sel) == MsgFocusIn)
        FXLabel::onFocusIn(sender, sel, data);
    else
        FXLabel::onFocusOut(sender, sel, data);
    // The plain look shows the focus rectangle: repaint to show or clear it.
    update();
    return 1;
}

int32_t FXButton::onUngrabbed(FXObject* sender, FXSelector sel, void* data) {
    FXLabel::onForward(sender, sel, data);
    if (state_ != StateEngaged) setState(StateUp);
    flags_ &= ~WINFLAG_PRESSED;
    flags_ |= WINFLAG_UPDATE;
    return 1;
}

int32_t FXButton::onLeftPress(FXObject*, FXSelector, void* data) {
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    flags_ &= ~WINFLAG_HOVER;
    if (!isEnabled() || (flags_ & WINFLAG_PRESSED)) return 0;
    grab();
    if (offer(MsgLeftButtonPress, data)) return 1;
    if (state_ != StateEngaged) setState(StateDown);
    flags_ &= ~WINFLAG_UPDATE;
    flags_ |= WINFLAG_PRESSED;
    return 1;
}

int32_t FXButton::onLeftRelease(FXObject*, FXSelector, void* data) {
    const uint8_t was = state_;
    if (grabbed()) ungrab();
    if (!isEnabled() || !(flags_ & WINFLAG_PRESSED)) return 0;
    if (offer(MsgLeftButtonRelease, data)) return 1;
    flags_ &= ~WINFLAG_PRESSED;
    flags_ |= WINFLAG_UPDATE;
    if (state_ != StateEngaged) setState(StateUp);
    if (was == StateDown || was == StateEngaged) sendCommand();
    return 1;
}

int32_t FXButton::onKeyPress(FXObject*, FXSelector, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (!e || !isEnabled() || (e->state & 0xCu) || !Pressing(e->code)) return 0;
    flags_ &= ~WINFLAG_HOVER;
    if (!(flags_ & WINFLAG_PRESSED) && offer(MsgKeyPress, data)) return 1;
    if (state_ != StateEngaged) setState(StateDown);
    flags_ &= ~WINFLAG_UPDATE;
    flags_ |= WINFLAG_PRESSED;
    return 1;
}

int32_t FXButton::onKeyRelease(FXObject*, FXSelector, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (!e || !isEnabled() || (e->state & 0xCu) || !Pressing(e->code)) return 0;
    if (!(flags_ & WINFLAG_PRESSED)) return 1;
    if (offer(MsgKeyRelease, data)) return 1;
    const uint8_t was = state_;
    if (state_ != StateEngaged) setState(StateUp);
    flags_ &= ~WINFLAG_PRESSED;
    flags_ |= WINFLAG_UPDATE;
    if (was == StateDown || was == StateEngaged) sendCommand();
    return 1;
}

int32_t FXButton::onHotKeyPress(FXObject*, FXSelector, void*) {
    flags_ &= ~WINFLAG_HOVER;
    if (isEnabled() && !(flags_ & WINFLAG_PRESSED) && getTarget()) sendCommand();
    return 1;
}

int32_t FXButton::onHotKeyRelease(FXObject*, FXSelector, void*) {
    if (isEnabled() && (flags_ & WINFLAG_PRESSED)) {
        if (state_ != StateEngaged) setState(StateUp);
        flags_ &= ~WINFLAG_PRESSED;
        flags_ |= WINFLAG_UPDATE;
    }
    return 1;
}

int32_t FXButton::onCmdCheck(FXObject*, FXSelector, void*) {
    setState(StateEngaged);
    return 1;
}

int32_t FXButton::onCmdUncheck(FXObject*, FXSelector, void*) {
    setState(StateUp);
    return 1;
}

int32_t FXButton::onCmdSetValue(FXObject*, FXSelector, void* data) {
    setState(uint8_t(reinterpret_cast<uintptr_t>(data)));
    return 1;
}

int32_t FXButton::onCmdSetIntValue(FXObject*, FXSelector, void* data) {
    if (data) setState(uint8_t(*static_cast<const int32_t*>(data)));
    return 1;
}

int32_t FXButton::onCmdGetIntValue(FXObject*, FXSelector, void* data) {
    if (data) *static_cast<int32_t*>(data) = state_;
    return 1;
}

void FXButton::paint(FXPaintDevice* d, const FXRectangle& area) {
    if (flags_ & WINFLAG_MEASURE) layoutContent(getWidth());
    const int32_t w = getWidth(), h = getHeight(), b = borderWidth_;
    const bool enabled = isEnabled();
    const bool up = state_ == StateUp;
    const bool engaged = state_ == StateEngaged;
    const FXBorderColours c = borderColours();
    const bool thick = (options_ & 0x4000u) != 0;
    auto fill = [&](FXColor colour, int32_t x, int32_t y, int32_t fw, int32_t fh) {
        d->setForeground(colour);
        d->fillRectangle(x, y, fw, fh);
    };
    auto raisedAt = [&](int32_t x, int32_t y, int32_t bw, int32_t bh) {
        if (thick)
            FXBorder::thickRaised(d, c, x, y, bw, bh);
        else
            FXBorder::raised(d, c, x, y, bw, bh);
    };
    auto sunkenAt = [&](int32_t x, int32_t y, int32_t bw, int32_t bh) {
        if (thick)
            FXBorder::thickSunken(d, c, x, y, bw, bh);
        else
            FXBorder::sunken(d, c, x, y, bw, bh);
    };
    if (!(options_ & 0x3000u)) {
        // No border or the groove style: a plain face.
        fill(enabled && engaged ? lightColour_.color() : getBackColor(), 0, 0, w, h);
    } else if (!(options_ & BUTTON_FLAT)) {
        if (flags_ & WINFLAG_DEFAULT) {
            if (up || !enabled) {
                fill(getBackColor(), b + 1, b + 1, w - 2 * b - 1, h - 2 * b - 1);
                raisedAt(1, 1, w - 1, h - 1);
            } else {
                fill(engaged ? lightColour_.color() : getBackColor(), b, b, w - 2 * b - 1,
                     h - 2 * b - 1);
                sunkenAt(0, 0, w - 1, h - 1);
            }
            FXBorder::line(d, c, 0, 0, w, h);
        } else {
            if (up || !enabled) {
                fill(getBackColor(), b, b, w - 2 * b, h - 2 * b);
                raisedAt(0, 0, w, h);
            } else {
                fill(engaged ? lightColour_.color() : getBackColor(), b, b, w - 2 * b, h - 2 * b);
                sunkenAt(0, 0, w, h);
            }
        }
    } else {
        const bool hot = enabled && underCursor();
        if (hot && up) {
            fill(getBackColor(), b, b, w - 2 * b, h - 2 * b);
            raisedAt(0, 0, w, h);
        } else if (hot && state_ == StateDown) {
            fill(getBackColor(), b, b, w - 2 * b, h - 2 * b);
            sunkenAt(0, 0, w, h);
        } else if (enabled && engaged) {
            fill(lightColour_.color(), b, b, w - 2 * b, h - 2 * b);
            sunkenAt(0, 0, w, h);
        } else {
            fill(getBackColor(), 0, 0, w, h);
        }
    }
    paintContent(d, area);
}

int32_t FXButton::skinFrame() const {
    const bool up = state_ == StateUp;
    const bool enabled = isEnabled();
    if (options_ & BUTTON_FLAT) {
        if (!up) return 2;
        return enabled && underCursor() ? 1 : -1;
    }
    if (!(options_ & 0x7000u)) return -1;
    if (!up) return 2;
    if (!enabled) return 3;
    if (underCursor()) return 1;
    // The default frame: the focused button of the focused shell, or the
    // shell's default button while no other button holds the focus. The
    // application's focus window is the deepest window of the focus chain.
    auto* self = const_cast<FXButton*>(this);
    FXWindow* shell = self->findShell();
    FXApp* app = getApp();
    if (shell && app && shell->hasFocus()) {
        if (hasFocus()) return 4;
        const FXWindow* focus = app->getFocusWindow();
        if (focus == shell) focus = nullptr;
        if ((flags_ & WINFLAG_DEFAULT) && (!focus || !(focus->getFlags() & WINFLAG_BUTTON)))
            return 4;
    }
    return 0;
}

void FXButton::paintSkinned(FXPaintDevice* d, const FXRectangle& area) {
    if (flags_ & WINFLAG_MEASURE) layoutContent(getWidth());
    const int32_t w = getWidth(), h = getHeight();
    const int32_t frame = skinFrame();
    const FXImage* picture =
        frame < 0 ? nullptr : SkinPicture(getApp(), (options_ & BUTTON_FLAT) ? 1 : 0);
    d->setBackground(getBackColor());
    if (!picture || !picture->hasPixels()) {
        if (!isWindowless() || (options_ & BUTTON_LINK)) {
            d->setForeground(getBackColor());
            d->fillRectangle(0, 0, w, h);
        }
    } else {
        // A windowed button fills its face first, so that the skin's
        // transparent corners show the back colour.
        if (!isWindowless()) {
            d->setForeground(getBackColor());
            d->fillRectangle(0, 0, w, h);
        }
        const uint32_t flags = isWindowless() && d->queryCapability(3) ? 0x7Fu : 0x3Fu;
        FXThemeXP::drawSkinRect(d, FXRectangle(0, 0, int16_t(w), int16_t(h)), picture,
                                FXRectangle(0, int16_t(frame * 23), 20, 23), flags);
    }
    paintContent(d, area);
}

void FXButton::paintContent(FXPaintDevice* d, const FXRectangle& area) {
    d->setBackground(getBackColor());
    // An icon with its masks shows shaded while the button is active or
    // the pointer is over it.
    const auto* icon = dynamic_cast<const FXIcon*>(icon_);
    if (icon && isEnabled() && ((flags_ & WINFLAG_ACTIVE) || underCursor()) && icon->backEnd() &&
        icon->shapeMask() && icon->darkMask())
        d->drawIconShaded(icon, ix_, iy_);
    else if (icon_)
        drawIconOf(d);
    if (labelText_.empty() || !font_) return;
    d->setTextFont(font_);
    if (!isEnabled()) {
        d->setForeground(lightColour_.color());
        drawText(d, area, true);
        d->setForeground(darkColour_.color());
        drawText(d, area, true);
        return;
    }
    d->setForeground(textColour_.color());
    drawText(d, area, true);
    if (hasFocus()) paintFocusBorder(d, tx_ - 1, ty_ - 1, tw_ + 2, th_ + 2);
}
