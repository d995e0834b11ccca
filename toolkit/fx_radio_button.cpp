/*
 * Runs a radio button from press to release and draws its round indicator. Mouse, key and hot key
 * handlers share one cycle: a press goes through beginPress, and the matching release clears
 * WINFLAG_PRESSED and calls commit, which reports a change only if checkState_ differs from
 * savedCheck_. Leaving the button or losing the grab puts savedCheck_ back, so an abandoned press
 * reports nothing. Most mouse and key handlers offer the event to the target first, which can take
 * it over. Painting prefers the skinned look and falls back to rectangles drawn here.
 */
#include "toolkit/fx_radio_button.h"

#include "toolkit/fx_app.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_composite.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_theme.h"

namespace {

const FXMapEntry kRadioButtonMap[] = {
    FXMAPFUNC(MsgEnter, 0, FXRadioButton, onEnter),
    FXMAPFUNC(MsgLeave, 0, FXRadioButton, onLeave),
    FXMAPFUNC(MsgUngrabbed, 0, FXRadioButton, onUngrabbed),
    FXMAPFUNC(MsgLeftButtonPress, 0, FXRadioButton, onLeftPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, FXRadioButton, onLeftRelease),
    FXMAPFUNC(MsgKeyPress, 0, FXRadioButton, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, FXRadioButton, onKeyRelease),
    FXMAPFUNC(MsgKeyPress, FXWindow::HotKey, FXRadioButton, onHotKeyPress),
    FXMAPFUNC(MsgKeyRelease, FXWindow::HotKey, FXRadioButton, onHotKeyRelease),
    FXMAPFUNC(MsgUncheckRadio, 0, FXRadioButton, onUncheckRadio),
};

bool Chooses(int32_t code) {
    return code == FXKeys::Space || code == FXKeys::KpSpace || code == FXKeys::Return;
}

// Turns a cell of the indicator's own grid into widget coordinates: with x 10 and y 20, the cell
// at 4, 2 sized 4 by 1 becomes a rectangle at 14, 22 of the same size.
FXRectangle R(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    return FXRectangle{int16_t(x + dx), int16_t(y + dy), int16_t(w), int16_t(h)};
}

}  // namespace

FXIMPLEMENT(FXRadioButton, FXIndicatorButton, kRadioButtonMap,
            sizeof(kRadioButtonMap) / sizeof(kRadioButtonMap[0]))

FXRadioButton::FXRadioButton(FXWindow* parent, const FXString& text, FXObject* target, uint32_t id,
                             uint32_t options, int32_t x, int32_t y, int32_t width, int32_t height,
                             int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                             int32_t paddingBottom)
    : FXIndicatorButton(parent, text, target, id, options, x, y, width, height, paddingLeft,
                        paddingRight, paddingTop, paddingBottom) {}

FXRadioButton::~FXRadioButton() = default;

// Widths and height come from the same call, so the room kept for the indicator is square.
int32_t FXRadioButton::altIconWidth() {
    return fxindicatorsize(this, 0);
}
int32_t FXRadioButton::iconWidth() {
    return fxindicatorsize(this, 0);
}
int32_t FXRadioButton::iconHeight() {
    return fxindicatorsize(this, 0);
}

void FXRadioButton::commit() {
    // Equal states mean nothing was switched, for example when the pointer was dragged out before
    // the release and onLeave had put the old state back. Neither parent nor target hears of it.
    if (checkState_ == savedCheck_) return;
    // The parent first, so that the others are off before the target hears.
    if (getParent()) getParent()->handleMessage(this, FXSEL(MsgRadioChecked, 0), nullptr);
    sendCommand();
}

void FXRadioButton::repaintOnHover() {
    FXTheme* look = theme();
    if (look && look->repaintOnHover(0)) update();
}

int32_t FXRadioButton::onEnter(FXObject* sender, FXSelector sel, void* data) {
    FXLabel::onEnter(sender, sel, data);
    // Coming back with the press still held shows the button as on again; onLeave is the
    // counterpart. Neither sends a message, since the choice is settled at the release.
    if (isEnabled() && (flags_ & WINFLAG_PRESSED)) setCheck(1);
    repaintIndicator();
    return 1;
}

int32_t FXRadioButton::onLeave(FXObject* sender, FXSelector sel, void* data) {
    FXLabel::onLeave(sender, sel, data);
    if (isEnabled() && (flags_ & WINFLAG_PRESSED)) setCheck(savedCheck_);
    repaintIndicator();
    return 1;
}

// Losing the grab cancels the press. With the pressed flag cleared, a later release stops at its
// own test and does not reach commit.
int32_t FXRadioButton::onUngrabbed(FXObject* sender, FXSelector sel, void* data) {
    FXLabel::onForward(sender, sel, data);
    setCheck(savedCheck_);
    flags_ &= ~WINFLAG_PRESSED;
    flags_ |= WINFLAG_UPDATE;
    return 1;
}

int32_t FXRadioButton::onLeftPress(FXObject*, FXSelector, void* data) {
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    flags_ &= ~WINFLAG_HOVER;
    // A press already under way, say from the keyboard, is not started a second time.
    if (!isEnabled() || (flags_ & WINFLAG_PRESSED)) return 0;
    grab();
    // A target that takes the press keeps the button from switching, but the grab stays until the
    // release gives it up.
    if (offer(MsgLeftButtonPress, data)) return 1;
    beginPress();
    repaintOnHover();
    return 1;
}

int32_t FXRadioButton::onLeftRelease(FXObject*, FXSelector, void* data) {
    // The grab is given up before the tests, so a button disabled during the press does not go on
    // holding the mouse.
    if (grabbed()) ungrab();
    if (!isEnabled() || !(flags_ & WINFLAG_PRESSED)) return 0;
    // The flag goes before the target is asked. If the target takes the release, commit is skipped
    // but the button is not left pressed.
    flags_ &= ~WINFLAG_PRESSED;
    flags_ |= WINFLAG_UPDATE;
    if (offer(MsgLeftButtonRelease, data)) return 1;
    commit();
    repaintOnHover();
    return 1;
}

int32_t FXRadioButton::onKeyPress(FXObject*, FXSelector, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    flags_ &= ~WINFLAG_HOVER;
    if (!e || !isEnabled() || (flags_ & WINFLAG_PRESSED) || (e->state & 0xCu)) return 0;
    // The target is offered every key that passes the test above, not just the ones that choose;
    // other keys then return 0 as unhandled.
    if (offer(MsgKeyPress, data)) return 1;
    if (!Chooses(e->code)) return 0;
    beginPress();
    repaintOnHover();
    return 1;
}

int32_t FXRadioButton::onKeyRelease(FXObject*, FXSelector, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (!e || !isEnabled() || !(flags_ & WINFLAG_PRESSED) || (e->state & 0xCu)) return 0;
    // The release of some other key during a press is merely offered to the target. The press goes
    // on until a choosing key is released.
    if (!Chooses(e->code)) return offer(MsgKeyRelease, data) ? 1 : 0;
    flags_ &= ~WINFLAG_PRESSED;
    flags_ |= WINFLAG_UPDATE;
    if (offer(MsgKeyRelease, data)) return 1;
    commit();
    repaintOnHover();
    return 1;
}

// Unlike the plain key handlers, the hot key pair does not offer the event to the target and
// returns 1 even when the button is disabled.
int32_t FXRadioButton::onHotKeyPress(FXObject*, FXSelector, void* data) {
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    flags_ &= ~WINFLAG_HOVER;
    if (isEnabled() && !(flags_ & WINFLAG_PRESSED)) beginPress();
    return 1;
}

int32_t FXRadioButton::onHotKeyRelease(FXObject*, FXSelector, void*) {
    flags_ &= ~WINFLAG_HOVER;
    if (isEnabled() && (flags_ & WINFLAG_PRESSED)) {
        flags_ &= ~WINFLAG_PRESSED;
        flags_ |= WINFLAG_UPDATE;
        commit();
        repaintIndicator();
    }
    return 1;
}

// Only a button that is on reacts, so its target is told once. The state is off before the target
// hears, and the null data marks the command as switching off. The parent is not informed, which
// keeps the message from going round in a circle.
int32_t FXRadioButton::onUncheckRadio(FXObject*, FXSelector, void*) {
    if (checkState_ == 0) return 0;
    setCheck(0);
    if (!getTarget()) return 0;
    return getTarget()->handleMessage(this, FXSEL(MsgCommand, getSelector()), nullptr) ? 1 : 0;
}

void FXRadioButton::paint(FXPaintDevice* d, const FXRectangle& area) {
    if (flags_ & WINFLAG_MEASURE) layoutContent(getWidth());
    if (FXTheme::paintChoice() == FXPaintChoice::Skinned) {
        FXTheme* look = theme();
        // A true result means the look has drawn the whole button; otherwise the plain painting
        // takes over.
        if (look && look->paintCheckRadio(d, this, 0, checkState_)) return;
    }
    paintPlain(d, area);
}

void FXRadioButton::paintIndicator(FXPaintDevice* d) {
    if (!fxpaintskinnedindicator(d, this, ix_, iy_, false, checkState_)) paintPlainIndicator(d);
}

// Builds the circle from small rectangles on a grid with offsets 0 to 11. The dark and edge
// colours form the outer and inner ring at the top and left, light and base those at the bottom
// and right, which makes it look sunken. The counts passed to fillRectangles must follow the
// tables when these are changed.
void FXRadioButton::paintPlainIndicator(FXPaintDevice* d) {
    const int32_t x = ix_, y = iy_;
    const bool enabled = isEnabled();
    const FXRectangle inside[] = {R(x, y, 4, 2, 4, 1), R(x, y, 3, 3, 6, 1), R(x, y, 2, 4, 8, 4),
                                  R(x, y, 3, 8, 6, 1), R(x, y, 4, 9, 4, 1)};
    const FXRectangle dark[] = {R(x, y, 4, 0, 4, 1), R(x, y, 2, 1, 2, 1), R(x, y, 8, 1, 2, 1),
                                R(x, y, 1, 2, 1, 2), R(x, y, 0, 4, 1, 4), R(x, y, 1, 8, 1, 2)};
    const FXRectangle edge[] = {R(x, y, 4, 1, 4, 1), R(x, y, 2, 2, 2, 1), R(x, y, 8, 2, 2, 1),
                                R(x, y, 2, 3, 1, 1), R(x, y, 1, 4, 1, 4), R(x, y, 2, 8, 1, 2)};
    const FXRectangle light[] = {R(x, y, 10, 2, 1, 2), R(x, y, 11, 4, 1, 4), R(x, y, 10, 8, 1, 2),
                                 R(x, y, 8, 10, 2, 1), R(x, y, 2, 10, 2, 1), R(x, y, 4, 11, 4, 1)};
    const FXRectangle base[] = {R(x, y, 9, 3, 1, 1), R(x, y, 10, 4, 1, 4), R(x, y, 9, 8, 1, 1),
                                R(x, y, 8, 9, 2, 1), R(x, y, 3, 9, 1, 1),  R(x, y, 4, 10, 4, 1)};
    // A disabled button shows the base colour as its field, and its dot is drawn in the dark
    // colour.
    d->setForeground(enabled ? indicatorColour() : baseColour_.color());
    d->fillRectangles(inside, 5);
    d->setForeground(darkColour_.color());
    d->fillRectangles(dark, 6);
    d->setForeground(edgeColour_.color());
    d->fillRectangles(edge, 6);
    d->setForeground(lightColour_.color());
    d->fillRectangles(light, 6);
    d->setForeground(baseColour_.color());
    d->fillRectangles(base, 6);
    if (checkState_ == 0) return;
    // The unknown state shows the dot too.
    const FXRectangle dot[] = {R(x, y, 5, 4, 2, 1), R(x, y, 4, 5, 4, 2), R(x, y, 5, 7, 2, 1)};
    d->setForeground(enabled ? textColour_.color() : darkColour_.color());
    d->fillRectangles(dot, 3);
}

void FXRadioButton::paintPlain(FXPaintDevice* d, const FXRectangle& area) {
    // A windowless button leaves its background unfilled, so what lies behind it stays visible.
    if (!isWindowless()) {
        d->setForeground(getBackColor());
        d->fillRectangle(area.x, area.y, area.w, area.h);
    }
    paintIndicator(d);
    paintPlainText(d, area, false);
}
