/*
 * Toggles a check state from mouse, space and hot key events and paints the result. A press starts
 * in beginPress(), with savedCheck_ holding the state to go back to; while WINFLAG_PRESSED is set,
 * leaving the button restores savedCheck_ and entering it shows the toggled state again. A release
 * clears WINFLAG_PRESSED, and commit() sends the command only if checkState_ then differs from
 * savedCheck_. Painting tries the skinned whole-button look first, then the skinned indicator,
 * then the plain box.
 */
#include "toolkit/fx_check_button.h"

#include "toolkit/fx_app.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_composite.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_skin.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_theme.h"

namespace {

// Key messages come under two ids, 0 for the button's own keys and HotKey for its hot key. They
// have separate handlers because only the first kind tests the key code and offers the event to
// the target.
const FXMapEntry kCheckButtonMap[] = {
    FXMAPFUNC(MsgEnter, 0, FXCheckButton, onEnter),
    FXMAPFUNC(MsgLeave, 0, FXCheckButton, onLeave),
    FXMAPFUNC(MsgUngrabbed, 0, FXCheckButton, onUngrabbed),
    FXMAPFUNC(MsgLeftButtonPress, 0, FXCheckButton, onLeftPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, FXCheckButton, onLeftRelease),
    FXMAPFUNC(MsgKeyPress, 0, FXCheckButton, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, FXCheckButton, onKeyRelease),
    FXMAPFUNC(MsgKeyPress, FXWindow::HotKey, FXCheckButton, onHotKeyPress),
    FXMAPFUNC(MsgKeyRelease, FXWindow::HotKey, FXCheckButton, onHotKeyRelease),
};

bool Toggles(int32_t code) {
    return code == FXKeys::Space || code == FXKeys::KpSpace;
}

FXTheme* ThemeOf(FXWindow* w) {
    return w->getApp() ? w->getApp()->getTheme() : nullptr;
}

}  // namespace

FXIMPLEMENT(FXCheckButton, FXIndicatorButton, kCheckButtonMap,
            sizeof(kCheckButtonMap) / sizeof(kCheckButtonMap[0]))

namespace {
// The skinned look answers false while no skinned theme lives, so it can
// stand in the slot from the start.
FXIndicatorPainter gIndicatorPainter = &FXThemeXP::drawIndicator;
}  // namespace

// A null painter is allowed: fxpaintskinnedindicator() then answers false and the plain box is
// drawn.
void fxsetindicatorpainter(FXIndicatorPainter painter) {
    gIndicatorPainter = painter;
}

bool fxpaintskinnedindicator(FXPaintDevice* device, FXWindow* button, int32_t x, int32_t y,
                             bool isCheck, int32_t checkState) {
    if (!gIndicatorPainter || FXTheme::paintChoice() != FXPaintChoice::Skinned) return false;
    return gIndicatorPainter(device, button, x, y, isCheck, checkState,
                             (button->getFlags() & WINFLAG_PRESSED) != 0);
}

int32_t fxindicatorsize(FXWindow* button, int32_t isCheck) {
    // Set first, so that a window without an application or a theme still gets 13.
    int32_t size = kPlainIndicatorSize;
    if (FXTheme* theme = ThemeOf(button)) theme->getIndicatorSize(size, isCheck);
    return size;
}

FXCheckButton::FXCheckButton(FXWindow* parent, const FXString& text, FXObject* target, uint32_t id,
                             uint32_t options, int32_t x, int32_t y, int32_t width, int32_t height,
                             int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                             int32_t paddingBottom)
    : FXIndicatorButton(parent, text, target, id, options, x, y, width, height, paddingLeft,
                        paddingRight, paddingTop, paddingBottom) {}

FXCheckButton::~FXCheckButton() = default;

int32_t FXCheckButton::altIconWidth() {
    return fxindicatorsize(this, 0);
}
int32_t FXCheckButton::iconWidth() {
    return fxindicatorsize(this, 1);
}
int32_t FXCheckButton::iconHeight() {
    return fxindicatorsize(this, 1);
}

// Comparing with savedCheck_ keeps an undone press silent: unchecked (0), pressed (1), left (0
// again) and released compares 0 with 0 and sends nothing. Released inside, it compares 1 with 0
// and the command goes out.
void FXCheckButton::commit() {
    if (checkState_ != savedCheck_) sendCommand();
}

int32_t FXCheckButton::onEnter(FXObject* sender, FXSelector sel, void* data) {
    FXLabel::onEnter(sender, sel, data);
    // Works from savedCheck_, not checkState_, so crossing the edge many times gives the same
    // result. A saved Unknown (2) becomes Unchecked (0), the same rule as in pressedState().
    if (isEnabled() && (flags_ & WINFLAG_PRESSED))
        setCheck(savedCheck_ == Unchecked ? Checked : Unchecked);
    repaintIndicator();
    return 1;
}

int32_t FXCheckButton::onLeave(FXObject* sender, FXSelector sel, void* data) {
    FXLabel::onLeave(sender, sel, data);
    // With the old state back, a release outside leaves commit() nothing to send. WINFLAG_PRESSED
    // stays set, so coming back in toggles again.
    if (isEnabled() && (flags_ & WINFLAG_PRESSED)) setCheck(savedCheck_);
    repaintIndicator();
    return 1;
}

// Losing the grab cancels the press: the saved state returns and no command is sent.
int32_t FXCheckButton::onUngrabbed(FXObject* sender, FXSelector sel, void* data) {
    FXLabel::onForward(sender, sel, data);
    setCheck(savedCheck_);
    flags_ &= ~WINFLAG_PRESSED;
    flags_ |= WINFLAG_UPDATE;
    repaintIndicator();
    return 1;
}

int32_t FXCheckButton::onLeftPress(FXObject*, FXSelector, void* data) {
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    flags_ &= ~WINFLAG_HOVER;
    if (!isEnabled() || (flags_ & WINFLAG_PRESSED)) return 0;
    // The grab comes before the offer, so a target that takes the press leaves it held without
    // WINFLAG_PRESSED. onEnter() and onLeave() then keep the state, and onLeftRelease() just ends
    // the grab and returns 0.
    grab();
    if (offer(MsgLeftButtonPress, data)) return 1;
    beginPress();
    repaintIndicator();
    return 1;
}

int32_t FXCheckButton::onLeftRelease(FXObject*, FXSelector, void* data) {
    // The grab of a press the target took goes too.
    if (grabbed()) ungrab();
    if (!isEnabled() || !(flags_ & WINFLAG_PRESSED)) return 0;
    // Not held any more, whoever takes the release: a button left held
    // would refuse every later press.
    flags_ &= ~WINFLAG_PRESSED;
    flags_ |= WINFLAG_UPDATE;
    // A target that takes the release stops commit(), so no command follows.
    if (offer(MsgLeftButtonRelease, data)) return 1;
    commit();
    repaintIndicator();
    return 1;
}

int32_t FXCheckButton::onKeyPress(FXObject*, FXSelector, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    flags_ &= ~WINFLAG_HOVER;
    // A second press during a held one is refused, so that savedCheck_ keeps the state from before
    // the first.
    if (!e || !isEnabled() || (flags_ & WINFLAG_PRESSED) || (e->state & 0xCu)) return 0;
    // The offer precedes the key test, so the target can also take keys that the button has no use
    // for.
    if (offer(MsgKeyPress, data)) return 1;
    if (!Toggles(e->code)) return 0;
    beginPress();
    repaintIndicator();
    return 1;
}

int32_t FXCheckButton::onKeyRelease(FXObject*, FXSelector, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (!e || !isEnabled() || !(flags_ & WINFLAG_PRESSED) || (e->state & 0xCu)) return 0;
    // Another key's release goes to the target and leaves the press under way: space down, another
    // key up, space up still toggles.
    if (!Toggles(e->code)) return offer(MsgKeyRelease, data) ? 1 : 0;
    flags_ &= ~WINFLAG_PRESSED;
    flags_ |= WINFLAG_UPDATE;
    if (offer(MsgKeyRelease, data)) return 1;
    repaintIndicator();
    commit();
    return 1;
}

// Unlike onKeyPress(), this neither tests the key nor offers the event, and it answers 1 even when
// disabled or already pressed.
int32_t FXCheckButton::onHotKeyPress(FXObject*, FXSelector, void* data) {
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    flags_ &= ~WINFLAG_HOVER;
    if (isEnabled() && !(flags_ & WINFLAG_PRESSED)) {
        beginPress();
        repaintIndicator();
    }
    return 1;
}

int32_t FXCheckButton::onHotKeyRelease(FXObject*, FXSelector, void*) {
    if (isEnabled() && (flags_ & WINFLAG_PRESSED)) {
        flags_ &= ~WINFLAG_PRESSED;
        flags_ |= WINFLAG_UPDATE;
        commit();
        repaintIndicator();
    }
    return 1;
}

void FXCheckButton::paint(FXPaintDevice* d, const FXRectangle& area) {
    // Layout must be settled before painting, because the indicator is drawn at ix_ and iy_.
    if (flags_ & WINFLAG_MEASURE) layoutContent(getWidth());
    // The skinned look draws the whole button from its pictures.
    if (FXTheme::paintChoice() == FXPaintChoice::Skinned) {
        FXTheme* theme = ThemeOf(this);
        // If the look declines, paintPlain() follows, and its indicator may still come from the
        // skinned slot.
        if (theme && theme->paintCheckRadio(d, this, 1, checkState_)) return;
    }
    paintPlain(d, area);
}

void FXCheckButton::paintIndicator(FXPaintDevice* d) {
    if (!fxpaintskinnedindicator(d, this, ix_, iy_, true, checkState_)) paintPlainIndicator(d);
}

// Two lines on the top and left, 9 pixels inside and two lines on the bottom and right make 2 + 9
// + 2 = 13. With ix_ at 10 the inside covers columns 12 to 20 and the light column stands at 22.
void FXCheckButton::paintPlainIndicator(FXPaintDevice* d) {
    const int32_t x = ix_, y = iy_;
    // A disabled button and the unknown state share the base-coloured inside. Unknown still gets
    // the mark below, but in the dark colour.
    const bool plainInside = isEnabled() && checkState_ != Unknown;
    const FXRectangle dark[] = {{int16_t(x), int16_t(y), 12, 1}, {int16_t(x), int16_t(y), 1, 12}};
    const FXRectangle edge[] = {{int16_t(x + 1), int16_t(y + 1), 10, 1},
                                {int16_t(x + 1), int16_t(y + 1), 1, 10}};
    const FXRectangle light[] = {{int16_t(x), int16_t(y + 12), 13, 1},
                                 {int16_t(x + 12), int16_t(y), 1, 13}};
    const FXRectangle base[] = {{int16_t(x + 1), int16_t(y + 11), 11, 1},
                                {int16_t(x + 11), int16_t(y + 1), 1, 11}};
    d->setForeground(darkColour_.color());
    d->fillRectangles(dark, 2);
    d->setForeground(edgeColour_.color());
    d->fillRectangles(edge, 2);
    d->setForeground(lightColour_.color());
    d->fillRectangles(light, 2);
    d->setForeground(baseColour_.color());
    d->fillRectangles(base, 2);
    d->setForeground(plainInside ? indicatorColour() : baseColour_.color());
    d->fillRectangle(x + 2, y + 2, 9, 9);
    if (checkState_ == Unchecked) return;
    auto seg = [](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        return FXSegment{int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2)};
    };
    // Two strokes drawn three times, each one pixel lower, give a thick mark within offsets 3 to
    // 9, clear of the box lines.
    const FXSegment mark[] = {
        seg(x + 3, y + 5, x + 5, y + 7), seg(x + 3, y + 6, x + 5, y + 8),
        seg(x + 3, y + 7, x + 5, y + 9), seg(x + 5, y + 7, x + 9, y + 3),
        seg(x + 5, y + 8, x + 9, y + 4), seg(x + 5, y + 9, x + 9, y + 5),
    };
    d->setForeground(plainInside ? textColour_.color() : darkColour_.color());
    d->drawLineSegments(mark, 6);
}

void FXCheckButton::paintPlain(FXPaintDevice* d, const FXRectangle& area) {
    d->setForeground(getBackColor());
    d->fillRectangle(area.x, area.y, area.w, area.h);
    paintIndicator(d);
    paintPlainText(d, area, true);
}
