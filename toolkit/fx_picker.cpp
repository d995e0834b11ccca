/*
 * Runs a two-click pick on top of the plain button, using the button state as its memory:
 * StateDown means armed. The first press takes the grab, motions then report to the target, and
 * the second press drops the grab before the final point goes out. Both messages carry the address
 * of a local point, so a target that keeps it must copy the values.
 */
#include "toolkit/fx_picker.h"

#include "toolkit/fx_app.h"

namespace {

using P = FXPicker;

const FXMapEntry kPickerMap[] = {
    FXMAPFUNC(MsgEnter, 0, P, onEnter),
    FXMAPFUNC(MsgLeave, 0, P, onLeave),
    FXMAPFUNC(MsgLeftButtonPress, 0, P, onLeftPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, P, onLeftRelease),
    FXMAPFUNC(MsgMotion, 0, P, onMotion),
};

constexpr uint32_t kDragCursor = 16;

// The event's screen point in the picker's 16-bit form.
FXPoint16 ScreenPoint(const void* data) {
    // Without event data the point stays (0, 0). Coordinates are cut to signed 16 bits.
    FXPoint16 p;
    if (const auto* e = static_cast<const FXEventRecord*>(data)) {
        p.x = int16_t(e->rootX);
        p.y = int16_t(e->rootY);
    }
    return p;
}

}  // namespace

FXIMPLEMENT(FXPicker, FXButton, kPickerMap, sizeof(kPickerMap) / sizeof(kPickerMap[0]))

FXPicker::FXPicker(FXWindow* parent, const FXString& text, FXImage* icon, FXObject* target,
                   uint32_t id, uint32_t options, int32_t x, int32_t y, int32_t width,
                   int32_t height, int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                   int32_t paddingBottom)
    : FXButton(parent, text, icon, target, id, options, x, y, width, height, paddingLeft,
               paddingRight, paddingTop, paddingBottom) {
    if (FXApp* app = getApp())
        if (FXId* cursor = app->getDefaultCursor(kDragCursor)) setDragCursor(cursor);
}

int32_t FXPicker::onEnter(FXObject* sender, FXSelector sel, void* data) {
    FXButton::onEnter(sender, sel, data);
    if (isEnabled() && (options_ & BUTTON_FLAT)) update();
    return 1;
}

int32_t FXPicker::onLeave(FXObject* sender, FXSelector sel, void* data) {
    FXButton::onLeave(sender, sel, data);
    if (isEnabled() && (options_ & BUTTON_FLAT)) update();
    return 1;
}

int32_t FXPicker::onLeftPress(FXObject*, FXSelector, void* data) {
    // Focus is requested before the enabled check, so a disabled picker asks for it too, then
    // returns 0 without arming.
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    flags_ &= ~WINFLAG_HOVER;
    if (!isEnabled()) return 0;
    if (!isArmed()) {
        grab();
        setState(StateDown);
        flags_ &= ~WINFLAG_UPDATE;
        return 1;
    }
    // The grab and the down state end before the target is told, so its handler already sees an
    // unarmed picker.
    ungrab();
    flags_ |= WINFLAG_UPDATE;
    setState(StateUp);
    if (getTarget()) {
        FXPoint16 p = ScreenPoint(data);
        getTarget()->handleMessage(this, FXSEL(MsgCommand, getSelector()), &p);
    }
    return 1;
}

// The release of the arming click leaves the picker armed.
int32_t FXPicker::onLeftRelease(FXObject*, FXSelector, void*) {
    return 0;
}

int32_t FXPicker::onMotion(FXObject*, FXSelector, void* data) {
    flags_ &= ~WINFLAG_HOVER;
    // Motion over an unarmed picker returns 0 and sends nothing.
    if (!isArmed()) return 0;
    if (getTarget()) {
        FXPoint16 p = ScreenPoint(data);
        getTarget()->handleMessage(this, FXSEL(MsgChanged, getSelector()), &p);
    }
    return 1;
}
