#include "toolkit/fx_arrow_button.h"

#include <algorithm>
#include <cstdio>

#include "toolkit/fx_composite.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_skin.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_theme.h"

namespace {

using A = FXArrowButton;

const FXMapEntry kArrowButtonMap[] = {
    FXMAPFUNC(MsgUpdate, 0, A, onUpdate),
    FXMAPFUNC(MsgEnter, 0, A, onEnter),
    FXMAPFUNC(MsgLeave, 0, A, onLeave),
    FXMAPFUNC(MsgTimeout, A::RepeatTimer, A, onRepeat),
    FXMAPFUNC(MsgLeftButtonPress, 0, A, onLeftPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, A, onLeftRelease),
    FXMAPFUNC(MsgUngrabbed, 0, A, onUngrabbed),
    FXMAPFUNC(MsgKeyPress, 0, A, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, A, onKeyRelease),
    FXMAPFUNC(MsgKeyPress, FXWindow::HotKey, A, onHotKeyPress),
    FXMAPFUNC(MsgKeyRelease, FXWindow::HotKey, A, onHotKeyRelease),
};

// The class-wide skin cache and the count of living arrow buttons.
int32_t gLiving = 0;
FXImage* gSkins[FXArrowButton::kSkinPictureCount] = {};

void ReleaseSkins() {
    for (FXImage*& p : gSkins) {
        if (p) p->destroy();
        delete p;
        p = nullptr;
    }
}

bool IsSpaceKey(const void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    return ev && (ev->code == 0x20 || ev->code == 0x7f80);
}

}  // namespace

FXIMPLEMENT(FXArrowButton, FXFrame, kArrowButtonMap,
            sizeof(kArrowButtonMap) / sizeof(kArrowButtonMap[0]))

FXArrowButton::FXArrowButton(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options,
                             int32_t x, int32_t y, int32_t width, int32_t height,
                             int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                             int32_t paddingBottom)
    : FXFrame(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
              paddingBottom) {
    flags_ |= WINFLAG_ENABLED | WINFLAG_BUFFERED;
    setTarget(target);
    setSelector(id);
    if (FXApp* app = getApp()) arrowColor_.assign(app->getColor(6));
    ++gLiving;
}

FXArrowButton::FXArrowButton() {
    ++gLiving;
}

FXArrowButton::~FXArrowButton() {
    stopRepeat();
    if (--gLiving == 0) ReleaseSkins();
}

int32_t FXArrowButton::livingCount() {
    return gLiving;
}

const FXImage* FXArrowButton::skinPicture(int32_t entry) {
    if (entry < 0 || entry >= kSkinPictureCount) return nullptr;
    return gSkins[entry];
}

FXImage* FXArrowButton::cachedPicture(FXApp* app, int32_t entry) {
    if (entry < 0 || entry >= kSkinPictureCount || !app) return nullptr;
    if (!gSkins[entry]) {
        char name[16];
        std::snprintf(name, sizeof name, "arrow%02d", int(entry));
        const FXSkinPictureData* data = FXThemeXP::builtInPicture(name);
        if (!data) return nullptr;
        // Backgrounds are stretched pixel by pixel, so they keep their
        // pixels; glyphs are only drawn.
        const bool glyph = entry == 10 || (entry < 8 && (entry & 1));
        const uint32_t options = glyph ? IMAGE_ALPHA : (entry >= 8 ? 0xc : 0x1c) | IMAGE_KEEP;
        gSkins[entry] = new FXPNGImage(app, data->data, data->size, options);
        gSkins[entry]->create();
    }
    return gSkins[entry]->hasPixels() || gSkins[entry]->backEnd() ? gSkins[entry] : nullptr;
}

void FXArrowButton::save(FXStream& stream) const {
    FXFrame::save(stream);
    stream.saveUInt32(arrowColor_.color());
    stream.saveBytes(&arrowSize_, 4);
}

void FXArrowButton::load(FXStream& stream) {
    FXFrame::load(stream);
    uint32_t colour = 0;
    stream.loadUInt32(colour);
    arrowColor_.setColor(colour);
    stream.loadBytes(&arrowSize_, 4);
    // A stored size that could not be drawn falls back to the default.
    if (arrowSize_ < 0 || arrowSize_ > 0x7fff) arrowSize_ = 7;
}

void FXArrowButton::stopRepeat() {
    if (repeatTimer_ && getApp()) getApp()->removeTimeout(repeatTimer_);
    repeatTimer_ = nullptr;
}

bool FXArrowButton::offer(uint32_t type, void* data) {
    return getTarget() && getTarget()->handleMessage(this, FXSEL(type, getSelector()), data);
}

int32_t FXArrowButton::getDefaultWidth() {
    if (FXTheme::paintChoice() == FXPaintChoice::Skinned) return 13;
    return paddingLeft_ + paddingRight_ + arrowSize_ + 2 * borderWidth_;
}

int32_t FXArrowButton::getDefaultHeight(int32_t) {
    return paddingTop_ + paddingBottom_ + arrowSize_ + 2 * borderWidth_;
}

void FXArrowButton::enable() {
    if (flags_ & WINFLAG_ENABLED) return;
    FXFrame::enable();
    update();
}

void FXArrowButton::disable() {
    if (!(flags_ & WINFLAG_ENABLED)) return;
    FXFrame::disable();
    update();
}

void FXArrowButton::setPressedLook(bool pressed) {
    if (pressed == pressedLook_) return;
    pressedLook_ = pressed;
    update();
}

void FXArrowButton::setArrowStyle(uint32_t style) {
    const uint32_t opts = (options_ & ~ARROWBTN_STYLE_MASK) | (style & ARROWBTN_STYLE_MASK);
    if (opts == options_) return;
    options_ = opts;
    update();
}

void FXArrowButton::setArrowSize(int32_t n) {
    if (n == arrowSize_) return;
    arrowSize_ = n;
    recalc();
}

void FXArrowButton::setArrowColor(FXColor c) {
    if (c == arrowColor_.color()) return;
    arrowColor_.assign(FXColorRef::makeColor(c));
    update();
}

void FXArrowButton::setJustify(uint32_t mode) {
    const uint32_t opts = (options_ & ~0x78000u) | (mode & 0x78000u);
    if (opts == options_) return;
    options_ = opts;
    update();
}

// ---- messages -------------------------------------------------------------

int32_t FXArrowButton::onUpdate(FXObject* sender, FXSelector sel, void* data) {
    if (FXFrame::onUpdate(sender, sel, data)) return 1;
    if ((options_ & ARROWBTN_AUTO_HIDE) && shown()) {
        hide();
        recalc();
    }
    if ((options_ & ARROWBTN_AUTO_DISABLE) && (flags_ & WINFLAG_ENABLED)) disable();
    return 1;
}

int32_t FXArrowButton::onEnter(FXObject* sender, FXSelector sel, void* data) {
    FXFrame::onEnter(sender, sel, data);
    if (isEnabled()) {
        if (flags_ & WINFLAG_PRESSED) pressedLook_ = true;
        update();
    }
    return 1;
}

int32_t FXArrowButton::onLeave(FXObject* sender, FXSelector sel, void* data) {
    FXFrame::onLeave(sender, sel, data);
    if (isEnabled()) {
        if (flags_ & WINFLAG_PRESSED) pressedLook_ = false;
        update();
    }
    return 1;
}

void FXArrowButton::startPress() {
    if ((options_ & ARROWBTN_REPEAT) && getApp())
        repeatTimer_ = getApp()->addTimeout(getApp()->getScrollDelay(), this, RepeatTimer);
    pressedLook_ = true;
    repeated_ = false;
    flags_ &= ~WINFLAG_UPDATE;
    flags_ |= WINFLAG_PRESSED;
    update();
}

int32_t FXArrowButton::onLeftPress(FXObject*, FXSelector, void* data) {
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    flags_ &= ~WINFLAG_HOVER;
    if (!isEnabled() || (flags_ & WINFLAG_PRESSED)) return 0;
    grab();
    if (offer(MsgLeftButtonPress, data)) return 1;
    startPress();
    return 1;
}

int32_t FXArrowButton::endPress(uint32_t offerType, void* data, bool mouse) {
    const bool click = pressedLook_ && !repeated_;
    if (mouse && isCreated() && grabbed()) ungrab();
    stopRepeat();
    if (!(flags_ & WINFLAG_PRESSED)) return 0;
    if (offerType && offer(offerType, data)) return 1;
    pressedLook_ = false;
    repeated_ = false;
    flags_ &= ~WINFLAG_PRESSED;
    flags_ |= WINFLAG_UPDATE;
    update();
    if (isEnabled() && click) offer(MsgCommand, reinterpret_cast<void*>(intptr_t(1)));
    return 1;
}

int32_t FXArrowButton::onLeftRelease(FXObject*, FXSelector, void* data) {
    return endPress(MsgLeftButtonRelease, data, true);
}

int32_t FXArrowButton::onUngrabbed(FXObject* sender, FXSelector sel, void* data) {
    FXFrame::onForward(sender, sel, data);
    stopRepeat();
    pressedLook_ = false;
    repeated_ = false;
    flags_ &= ~WINFLAG_PRESSED;
    flags_ |= WINFLAG_UPDATE;
    update();
    return 1;
}

int32_t FXArrowButton::onKeyPress(FXObject*, FXSelector, void* data) {
    flags_ &= ~WINFLAG_HOVER;
    if (!isEnabled() || (flags_ & WINFLAG_PRESSED)) return 0;
    if (offer(MsgKeyPress, data)) return 1;
    if (!IsSpaceKey(data)) return 0;
    startPress();
    return 1;
}

int32_t FXArrowButton::onKeyRelease(FXObject*, FXSelector, void* data) {
    if (!IsSpaceKey(data)) return 0;
    return endPress(MsgKeyRelease, data, false);
}

int32_t FXArrowButton::onHotKeyPress(FXObject*, FXSelector, void* data) {
    flags_ &= ~WINFLAG_HOVER;
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    if (isEnabled() && !(flags_ & WINFLAG_PRESSED)) startPress();
    return 1;
}

int32_t FXArrowButton::onHotKeyRelease(FXObject*, FXSelector, void* data) {
    return endPress(0, data, false);
}

int32_t FXArrowButton::onRepeat(FXObject*, FXSelector, void*) {
    repeatTimer_ = nullptr;
    if (!isEnabled()) return 1;
    if (getApp())
        repeatTimer_ = getApp()->addTimeout(getApp()->getScrollSpeed(), this, RepeatTimer);
    if (pressedLook_) offer(MsgCommand, reinterpret_cast<void*>(intptr_t(1)));
    repeated_ = true;
    return 1;
}

// ---- painting -------------------------------------------------------------

void FXArrowButton::paint(FXPaintDevice* d, const FXRectangle&) {
    const int32_t b = borderWidth_, W = getWidth(), H = getHeight();
    const bool enabled = isEnabled();
    auto fill = [&](FXColor c, int32_t x, int32_t y, int32_t w, int32_t h) {
        d->setForeground(c);
        d->fillRectangle(x, y, w, h);
    };
    auto pressedLook = [&] {
        fill(lightColour_.color(), b, b, W - 2 * b, H - 2 * b);
        if (options_ & 0x4000)
            paintThickSunkenBorder(d, 0, 0, W, H);
        else
            paintSunkenBorder(d, 0, 0, W, H);
    };
    auto raisedLook = [&] {
        fill(getBackColor(), b, b, W - 2 * b, H - 2 * b);
        if (options_ & 0x4000)
            paintThickRaisedBorder(d, 0, 0, W, H);
        else
            paintRaisedBorder(d, 0, 0, W, H);
    };
    if (!(options_ & 0x3000)) {
        fill(enabled && pressedLook_ ? lightColour_.color() : getBackColor(), 0, 0, W, H);
    } else if (options_ & ARROWBTN_FLAT) {
        if (enabled && underCursor() && !pressedLook_)
            raisedLook();
        else if (enabled && pressedLook_)
            pressedLook();
        else
            fill(getBackColor(), 0, 0, W, H);
    } else if (pressedLook_) {
        pressedLook();
    } else {
        raisedLook();
    }
    const uint32_t dir = options_ & (ARROWBTN_UP | ARROWBTN_DOWN | ARROWBTN_LEFT | ARROWBTN_RIGHT);
    if (!dir) return;
    const int32_t ww = W - paddingLeft_ - paddingRight_ - 2 * b;
    const int32_t hh = H - paddingTop_ - paddingBottom_ - 2 * b;
    int32_t aw = 0, ah = 0;
    const bool vertical = (dir & (ARROWBTN_UP | ARROWBTN_DOWN)) != 0;
    if (vertical) {
        aw = std::min(ww | 1, 2 * hh - 1);
        ah = aw / 2;
    } else {
        ah = std::min(hh | 1, 2 * ww - 1);
        aw = ah / 2;
    }
    int32_t x = (W - aw) / 2, y = (H - ah) / 2;
    if (options_ & 0x8000)
        x = b + paddingLeft_;
    else if (options_ & 0x10000)
        x = W - aw - paddingRight_ - b;
    if (options_ & 0x20000)
        y = b + paddingTop_;
    else if (options_ & 0x40000)
        y = H - ah - paddingBottom_ - b;
    if (pressedLook_) {
        ++x;
        ++y;
    }
    auto P = [](int32_t px, int32_t py) { return FXPoint{int16_t(px), int16_t(py)}; };
    FXPoint pts[3];
    if (dir & ARROWBTN_UP) {
        pts[0] = P(x + aw / 2, y - 1);
        pts[1] = P(x, y + ah);
        pts[2] = P(x + aw, y + ah);
    } else if (dir & ARROWBTN_DOWN) {
        pts[0] = P(x + 1, y);
        pts[1] = P(x + aw - 1, y);
        pts[2] = P(x + aw / 2, y + ah);
    } else if (dir & ARROWBTN_LEFT) {
        pts[0] = P(x + aw, y);
        pts[1] = P(x + aw, y + ah - 1);
        pts[2] = P(x, y + ah / 2);
    } else {
        pts[0] = P(x, y);
        pts[1] = P(x, y + ah - 1);
        pts[2] = P(x + aw, y + ah / 2);
    }
    d->setForeground(enabled ? arrowColor_.color() : darkColour_.color());
    d->fillPolygon(pts, 3);
}

void FXArrowButton::paintSkinned(FXPaintDevice* d, const FXRectangle& area) {
    FXApp* app = getApp();
    if (!(options_ & 0x3000) || !app) {
        paint(d, area);
        return;
    }
    const int32_t state = pressedLook_ ? 2 : !isEnabled() ? 3 : underCursor() ? 1 : 0;
    const bool flat = (options_ & ARROWBTN_FLAT) != 0;
    const uint32_t dir = (options_ & ARROWBTN_UP)     ? ARROWBTN_UP
                         : (options_ & ARROWBTN_DOWN) ? ARROWBTN_DOWN
                         : (options_ & ARROWBTN_LEFT) ? ARROWBTN_LEFT
                                                      : options_ & ARROWBTN_RIGHT;
    int32_t back = 6, glyph = 7, row = state;
    switch (dir) {
        case ARROWBTN_DOWN:
            back = 0, glyph = 1;
            break;
        case ARROWBTN_UP:
            back = 2, glyph = 3;
            break;
        case ARROWBTN_LEFT:
            back = 4, glyph = 5;
            break;
        default:
            break;
    }
    if (flat) {
        // The flat glyph picture holds up in rows 0-3, down in 4-7, left in
        // 8-11 and right in 12-15.
        back = dir == ARROWBTN_LEFT ? 8 : dir == ARROWBTN_RIGHT ? 9 : 0;
        glyph = 10;
        row += dir == ARROWBTN_DOWN ? 4 : dir == ARROWBTN_LEFT ? 8 : dir == ARROWBTN_RIGHT ? 12 : 0;
    }
    FXImage* bg = cachedPicture(app, back);
    FXImage* gl = cachedPicture(app, glyph);
    if (!bg || !bg->hasPixels()) {
        paint(d, area);
        return;
    }
    const int32_t W = getWidth(), H = getHeight();
    const FXColor savedBack = d->getBackground();
    d->setBackground(getBackColor());
    if (flat) {
        d->setForeground(getBackColor());
        d->fillRectangle(0, 0, W, H);
    }
    const int32_t bh = bg->getHeight() / 4;
    FXThemeXP::drawSkinRect(
        d, FXRectangle(0, 0, int16_t(W), int16_t(H)), bg,
        FXRectangle(0, int16_t(state * bh), int16_t(bg->getWidth()), int16_t(bh)),
        FXThemeXP::SkinAll);
    // Without a direction there is no triangle, as in the plain look.
    if (dir && gl && gl->backEnd()) {
        const int32_t rows = glyph == 10 ? 16 : 4;
        const int32_t gw = gl->getWidth(), gh = gl->getHeight() / rows;
        const int32_t x = (W - gw) / 2, y = (H - gh) / 2;
        d->drawImage(FXRectangle(int16_t(x), int16_t(y), int16_t(gw), int16_t(gh)), gl, 0,
                     row * gh);
    }
    d->setBackground(savedBack);
}
