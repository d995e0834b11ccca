/*
 * Draws a ridge of one or two shaded bars and turns mouse events on it into a drag reported to a
 * target. A press only grabs the mouse and notes the spot. The first motion marked as moved then
 * asks the target to begin, and only a nonzero answer lets later motions and the end of the drag
 * reach it. The press and drag states are bits in flags_ beside the hover highlight, which
 * entering and leaving don't change while either bit is set.
 */
#include "toolkit/fx_toolbar_grip.h"

#include "toolkit/fx_app.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_stream.h"

namespace {

const FXMapEntry kGripMap[] = {
    FXMAPFUNC(MsgEnter, 0, FXToolbarGrip, onEnter),
    FXMAPFUNC(MsgLeave, 0, FXToolbarGrip, onLeave),
    FXMAPFUNC(MsgLeftButtonPress, 0, FXToolbarGrip, onLeftPress),
    FXMAPFUNC(MsgMotion, 0, FXToolbarGrip, onMotion),
    FXMAPFUNC(MsgLeftButtonRelease, 0, FXToolbarGrip, onLeftRelease),
};

}  // namespace

FXIMPLEMENT(FXToolbarGrip, FXWindow, kGripMap, sizeof(kGripMap) / sizeof(kGripMap[0]))

FXToolbarGrip::FXToolbarGrip(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options,
                             int32_t x, int32_t y, int32_t width, int32_t height)
    : FXWindow(parent, options, x, y, width, height) {
    flags_ |= WINFLAG_SHOWN;
    // A disabled grip refuses presses and releases, so a separator starts no drag while it stays
    // disabled.
    if (options & TOOLBARGRIP_SEPARATOR)
        flags_ &= ~WINFLAG_ENABLED;
    else
        flags_ |= WINFLAG_ENABLED;
    setTarget(target);
    setSelector(id);
    hover_.setColor(0xFFFF0000u);
    if (FXApp* app = getApp()) {
        setBackColor(app->getBaseColor());
        light_ = app->getColor(2);
        dark_ = app->getColor(3);
        // paint puts light_ on the top and left edges, so swapping the two colours makes the ridge
        // look sunken.
        if (options & TOOLBARGRIP_SEPARATOR) std::swap(light_, dark_);
    }
}

void FXToolbarGrip::save(FXStream& stream) const {
    FXWindow::save(stream);
    stream.saveUInt32(hover_.color()).saveUInt32(light_.color()).saveUInt32(dark_.color());
}

void FXToolbarGrip::load(FXStream& stream) {
    FXWindow::load(stream);
    // Read into a local array, in the order save writes them, so a failed read leaves the three
    // colours as they were.
    uint32_t c[3] = {};
    stream.loadUInt32s(c, 3);
    if (stream.status() != FXStreamOK) return;
    hover_.setColor(c[0]);
    light_.setColor(c[1]);
    dark_.setColor(c[2]);
}

void FXToolbarGrip::setDoubleBar(bool on) {
    const uint32_t opts = on ? options_ | TOOLBARGRIP_DOUBLE : options_ & ~TOOLBARGRIP_DOUBLE;
    if (opts == options_) return;
    options_ = opts;
    // The default size changes between 3 and 7, so a new layout is needed as well as a repaint.
    recalc();
    update();
}

void FXToolbarGrip::setHoverColour(FXColor c) {
    if (hover_.color() == c) return;
    hover_.setColor(c);
    update();
}

void FXToolbarGrip::setLightColour(FXColor c) {
    if (light_.color() == c) return;
    light_.setColor(c);
    update();
}

void FXToolbarGrip::setDarkColour(FXColor c) {
    if (dark_.color() == c) return;
    dark_.setColor(c);
    update();
}

void FXToolbarGrip::paint(FXPaintDevice* d, const FXRectangle& area) {
    d->setForeground(getBackColor());
    d->fillRectangle(area.x, area.y, area.w, area.h);
    const int32_t w = getWidth(), h = getHeight();
    const bool horizontal = h < w;
    // One ridge at offset o across the grip; x and y exchanged when upright.
    auto rect = [&](int32_t x, int32_t y, int32_t rw, int32_t rh) {
        if (horizontal)
            d->fillRectangle(x, y, rw, rh);
        else
            d->fillRectangle(y, x, rh, rw);
    };
    const int32_t len = horizontal ? w : h;
    const bool hovered = (flags_ & WINFLAG_ACTIVE) != 0;
    // A ridge is 3 thick with a gap of 1 before the next. A double grip draws at offsets 0 and 4,
    // covering 0 to 2 and 4 to 6, which is exactly its default size of 7.
    for (int32_t o = 0; o <= (isDoubleBar() ? 4 : 0); o += 4) {
        d->setForeground(light_.color());
        rect(0, o, 1, 2);
        rect(0, o, len - 1, 1);
        d->setForeground(dark_.color());
        rect(len - 1, o, 1, 3);
        rect(0, o + 2, len - 1, 1);
        if (hovered) {
            d->setForeground(hover_.color());
            rect(1, o + 1, len - 2, 1);
        }
    }
}

int32_t FXToolbarGrip::onEnter(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onEnter(sender, sel, data);
    if (isEnabled() && !(flags_ & (kPressed | kDragging))) {
        flags_ |= WINFLAG_ACTIVE;
        update();
    }
    return 1;
}

int32_t FXToolbarGrip::onLeave(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onLeave(sender, sel, data);
    if (isEnabled() && !(flags_ & (kPressed | kDragging))) {
        flags_ &= ~WINFLAG_ACTIVE;
        update();
    }
    return 1;
}

int32_t FXToolbarGrip::onLeftPress(FXObject*, FXSelector, void* data) {
    if (!isEnabled()) return 0;
    if (!grabbed()) grab();
    const auto* e = static_cast<const FXEventRecord*>(data);
    pressX_ = e ? e->winX : 0;
    pressY_ = e ? e->winY : 0;
    // The update bit stays off for the whole press and drag; onLeftRelease sets it again.
    flags_ = (flags_ | kPressed) & ~WINFLAG_UPDATE;
    return 1;
}

int32_t FXToolbarGrip::onMotion(FXObject*, FXSelector, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (flags_ & kDragging) {
        if (getTarget()) getTarget()->handleMessage(this, FXSEL(MsgDragged, getSelector()), data);
        return 1;
    }
    // This motion sends begin only; dragged messages start with the next one. kPressed is dropped
    // even when the target declines, so it isn't asked again until another press.
    if ((flags_ & kPressed) && e && e->moved) {
        if (getTarget() &&
            getTarget()->handleMessage(this, FXSEL(MsgBeginDrag, getSelector()), data))
            flags_ |= kDragging;
        flags_ &= ~kPressed;
        return 1;
    }
    return 0;
}

int32_t FXToolbarGrip::onLeftRelease(FXObject*, FXSelector, void* data) {
    if (!isEnabled()) return 0;
    // Sent before the flags are cleared, so isDragging() still holds inside the target's handler.
    // A press that never became a drag sends nothing.
    if ((flags_ & kDragging) && getTarget())
        getTarget()->handleMessage(this, FXSEL(MsgEndDrag, getSelector()), data);
    if (grabbed()) ungrab();
    flags_ = (flags_ & ~(kPressed | kDragging | WINFLAG_ACTIVE)) | WINFLAG_UPDATE;
    update();
    return 1;
}
