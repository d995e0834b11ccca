/*
 * Runs a thin button that hides or shows the window beside it and turns a quarter round when it
 * does, so that its long side changes direction. A click or a space key arms the tab on press and
 * acts on release through toggle, which changes the state and then tells the target. Commands from
 * other widgets go straight to setCollapsed and send the target nothing. The collapsed flag
 * mirrors the sibling's visibility: setCollapsed changes both together, and onUpdate corrects the
 * flag when the sibling was shown or hidden elsewhere.
 */
#include "toolkit/fx_toolbar_tab.h"

#include "toolkit/fx_app.h"
#include "toolkit/fx_composite.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_shared_picture.h"
#include "toolkit/fx_skin.h"
#include "toolkit/fx_stream.h"

namespace {

// The entries with id 0 handle the tab's own events. Those with Collapse or Expand let another
// widget operate the tab with a command and ask for its state with an update.
const FXMapEntry kToolbarTabMap[] = {
    FXMAPFUNC(MsgUpdate, 0, FXToolbarTab, onUpdate),
    FXMAPFUNC(MsgEnter, 0, FXToolbarTab, onEnter),
    FXMAPFUNC(MsgLeave, 0, FXToolbarTab, onLeave),
    FXMAPFUNC(MsgUngrabbed, 0, FXToolbarTab, onUngrabbed),
    FXMAPFUNC(MsgLeftButtonPress, 0, FXToolbarTab, onLeftPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, FXToolbarTab, onLeftRelease),
    FXMAPFUNC(MsgKeyPress, 0, FXToolbarTab, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, FXToolbarTab, onKeyRelease),
    FXMAPFUNC(MsgUpdate, FXToolbarTab::Collapse, FXToolbarTab, onUpdCollapse),
    FXMAPFUNC(MsgUpdate, FXToolbarTab::Expand, FXToolbarTab, onUpdExpand),
    FXMAPFUNC(MsgCommand, FXToolbarTab::Collapse, FXToolbarTab, onCmdCollapse),
    FXMAPFUNC(MsgCommand, FXToolbarTab::Expand, FXToolbarTab, onCmdExpand),
};

// Four states stacked: normal, hover, down, disabled.
FXSharedPicture gExpanded("toolbar_tab_expanded", 0x18 | IMAGE_KEEP);
FXSharedPicture gCollapsed("toolbar_tab_collapsed", 0x18 | IMAGE_KEEP);
FXSharedPicture gDot("toolbar_tab_dot", IMAGE_ALPHA | IMAGE_KEEP);

// The short side of the tab, and the length of its long side when there is no sibling to measure.
constexpr int32_t kThickness = 9, kNoSibling = 24;

// Null data counts as code 0, which is neither space key.
bool Pressing(const void* data) {
    const int32_t code = data ? static_cast<const FXEventRecord*>(data)->code : 0;
    return code == FXKeys::Space || code == FXKeys::KpSpace;
}

// Both constructors call this and the destructor removes one user from each picture. A new
// constructor must call it too, or the calls no longer pair up.
void AddUsers() {
    gExpanded.addUser();
    gCollapsed.addUser();
    gDot.addUser();
}

}  // namespace

FXIMPLEMENT(FXToolbarTab, FXFrame, kToolbarTabMap,
            sizeof(kToolbarTabMap) / sizeof(kToolbarTabMap[0]))

FXToolbarTab::FXToolbarTab() {
    hover_.setColor(0xFFE09C96u);
    AddUsers();
}

FXToolbarTab::FXToolbarTab(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options,
                           int32_t x, int32_t y, int32_t width, int32_t height)
    : FXFrame(parent, options, x, y, width, height, 2, 2, 2, 2) {
    flags_ |= 0x1000002u;
    setTarget(target);
    setSelector(id);
    hover_.setColor(0xFFE09C96u);
    AddUsers();
}

FXToolbarTab::~FXToolbarTab() {
    gExpanded.removeUser();
    gCollapsed.removeUser();
    gDot.removeUser();
}

// Null when the tab is its parent's only child, so callers must check. The choice is made afresh
// on each call, so reordering the children can change which window is controlled.
FXWindow* FXToolbarTab::controlled() const {
    return getNext() ? getNext() : getPrev();
}

void FXToolbarTab::enable() {
    if (flags_ & WINFLAG_ENABLED) return;
    FXFrame::enable();
    update();
}

void FXToolbarTab::disable() {
    if (!(flags_ & WINFLAG_ENABLED)) return;
    FXFrame::disable();
    update();
}

// The long side takes its length from the sibling, and collapsing exchanges width and height.
// Beside a sibling of 200 by 26, an upright tab asks for 9 by 26 expanded and 26 by 9 collapsed; a
// horizontal one asks for 200 by 9 expanded and 9 by 200 collapsed. getDefaultHeight must stay the
// mirror image of this.
int32_t FXToolbarTab::getDefaultWidth() {
    FXWindow* s = controlled();
    if (options_ & TOOLBARTAB_HORIZONTAL) {
        const int32_t along = s ? s->getDefaultWidth() : kNoSibling;
        return collapsed_ ? kThickness : along;
    }
    const int32_t along = s ? s->getDefaultHeight(0) : kNoSibling;
    return collapsed_ ? along : kThickness;
}

int32_t FXToolbarTab::getDefaultHeight(int32_t) {
    FXWindow* s = controlled();
    if (options_ & TOOLBARTAB_HORIZONTAL) {
        const int32_t along = s ? s->getDefaultWidth() : kNoSibling;
        return collapsed_ ? along : kThickness;
    }
    const int32_t along = s ? s->getDefaultHeight(0) : kNoSibling;
    return collapsed_ ? kThickness : along;
}

// The collapsed state isn't written; after a load, onUpdate takes it from the sibling's
// visibility.
void FXToolbarTab::save(FXStream& stream) const {
    FXFrame::save(stream);
    stream.saveUInt32(hover_.color());
}

void FXToolbarTab::load(FXStream& stream) {
    FXFrame::load(stream);
    uint32_t c = 0;
    stream.loadUInt32(c);
    if (stream.status() == FXStreamOK) hover_.setColor(c);
}

// Without a sibling the flag and the shape still change. The target isn't told here, which leaves
// toggle as the one place that notifies it.
void FXToolbarTab::setCollapsed(bool collapsed) {
    if (collapsed == collapsed_) return;
    if (FXWindow* s = controlled()) {
        if (collapsed)
            s->hide();
        else
            s->show();
    }
    collapsed_ = collapsed;
    recalc();
    update();
}

void FXToolbarTab::setOrientationBit(bool horizontal) {
    const uint32_t opts =
        horizontal ? options_ | TOOLBARTAB_HORIZONTAL : options_ & ~TOOLBARTAB_HORIZONTAL;
    if (opts == options_) return;
    options_ = opts;
    recalc();
    update();
}

void FXToolbarTab::setHoverColour(FXColor c) {
    if (hover_.color() == c) return;
    hover_.setColor(c);
    update();
}

// Matches the default sizes: true in the two cases where the tab asks for its long side as width.
bool FXToolbarTab::ridgeAcross() const {
    const bool horizontal = (options_ & TOOLBARTAB_HORIZONTAL) != 0;
    return (horizontal && !collapsed_) || (!horizontal && collapsed_);
}

void FXToolbarTab::paintRidge(FXPaintDevice* d) {
    const int32_t w = getWidth(), h = getHeight();
    if (ridgeAcross()) {
        const bool right = (options_ & HINT_RIGHT) != 0;
        // The dots keep clear of the arrow, which sits at the left end, or at the right end under
        // HINT_RIGHT. With a width of 40 and the arrow on the left, they start at x = 10, 14, 18
        // and 22, as 26 is past the limit of 25.
        for (int32_t x = right ? 3 : 10; x < w - 15; x += 4) {
            d->setForeground(lightColour_.color());
            d->drawPoint(x, 2);
            d->drawPoint(x + 1, 5);
            d->setForeground(darkColour_.color());
            d->drawPoint(x + 1, 3);
            d->drawPoint(x + 2, 6);
        }
        d->setForeground(edgeColour_.color());
        // The arrow is a small triangle pointing inwards: its base is 5 pixels from the right edge
        // and its tip 7, or at x = 4 and x = 6 on the left. The last point fills its middle.
        if (right) {
            d->drawLine(w - 5, 2, w - 5, 6);
            d->drawPoint(w - 6, 3);
            d->drawPoint(w - 7, 4);
            d->drawPoint(w - 6, 5);
            d->drawPoint(w - 6, 4);
        } else {
            d->drawLine(4, 2, 4, 6);
            d->drawPoint(5, 3);
            d->drawPoint(6, 4);
            d->drawPoint(5, 5);
            d->drawPoint(5, 4);
        }
    } else {
        const bool bottom = (options_ & HINT_BOTTOM) != 0;
        // The same pattern turned upright, with a step of 3 instead of 4; the arrow points down
        // from the top, or up from the bottom under HINT_BOTTOM.
        for (int32_t y = bottom ? 3 : 10; y < h - 15; y += 3) {
            d->setForeground(lightColour_.color());
            d->drawPoint(2, y + 1);
            d->drawPoint(5, y);
            d->setForeground(darkColour_.color());
            d->drawPoint(6, y + 1);
            d->drawPoint(3, y + 2);
        }
        d->setForeground(edgeColour_.color());
        if (bottom) {
            d->drawLine(2, h - 5, 6, h - 5);
            d->drawPoint(3, h - 6);
            d->drawPoint(4, h - 7);
            d->drawPoint(5, h - 6);
            d->drawPoint(4, h - 6);
        } else {
            d->drawLine(2, 4, 6, 4);
            d->drawPoint(3, 5);
            d->drawPoint(4, 6);
            d->drawPoint(5, 5);
            d->drawPoint(4, 5);
        }
    }
}

void FXToolbarTab::paint(FXPaintDevice* d, const FXRectangle& area) {
    const int32_t w = getWidth(), h = getHeight(), b = borderWidth_;
    const bool pressed = isEnabled() && down_;
    // Pressed wins over hover, and a disabled tab isn't drawn as pressed.
    const FXColor fill = pressed         ? lightColour_.color()
                         : underCursor() ? hover_.color()
                                         : getBackColor();
    d->setForeground(getBackColor());
    d->fillRectangle(area.x, area.y, area.w, area.h);
    d->setForeground(fill);
    // With either of these bits set the fill stays inside the border width, and the border is
    // drawn sunken while pressed and raised otherwise; 0x4000 selects the thick form. With
    // neither, the fill covers the whole tab.
    if (options_ & 0x3000u) {
        d->fillRectangle(b, b, w - 2 * b, h - 2 * b);
        if (pressed) {
            if (options_ & 0x4000u)
                paintThickSunkenBorder(d, 0, 0, w, h);
            else
                paintSunkenBorder(d, 0, 0, w, h);
        } else if (options_ & 0x4000u) {
            paintThickRaisedBorder(d, 0, 0, w, h);
        } else {
            paintRaisedBorder(d, 0, 0, w, h);
        }
    } else {
        d->fillRectangle(0, 0, w, h);
    }
    paintRidge(d);
}

void FXToolbarTab::paintSkinned(FXPaintDevice* d, const FXRectangle& area) {
    // The skin is used for upright tabs only; a horizontal tab, or one whose picture can't be had,
    // gets the plain drawing.
    if (options_ & TOOLBARTAB_HORIZONTAL) {
        paint(d, area);
        return;
    }
    FXImage* skin = collapsed_ ? gCollapsed.get(getApp()) : gExpanded.get(getApp());
    FXImage* dot = gDot.get(getApp());
    if (!skin) {
        paint(d, area);
        return;
    }
    // Picks one of the four stacked states, with down tested before disabled. For a picture 72
    // high each state is 18, so down is cut from y = 36.
    const int32_t state = down_ ? 2 : !isEnabled() ? 3 : underCursor() ? 1 : 0;
    const int32_t fh = skin->getHeight() / 4;
    const int32_t w = getWidth(), h = getHeight();
    d->setForeground(getBackColor());
    d->fillRectangle(area.x, area.y, area.w, area.h);
    d->setBackground(getBackColor());
    FXThemeXP::drawSkinRect(
        d, FXRectangle(0, 0, int16_t(w), int16_t(h)), skin,
        FXRectangle(0, int16_t(state * fh), int16_t(skin->getWidth()), int16_t(fh)),
        FXThemeXP::SkinAll);
    if (!dot) return;
    const int32_t dw = dot->getWidth(), dh = dot->getHeight();
    // The dots along the tab, centred across it.
    if (collapsed_) {
        // A margin of one dot is kept at both ends, with gaps of 2. For a dot 3 wide in a tab 26
        // wide, x runs 3, 8, 13, 18; the next, 23, would end at 26, past the limit of 23.
        for (int32_t x = dw; x + dw <= w - dw; x += dw + 2) d->drawImage(dot, x, (h - dh) / 2);
    } else {
        for (int32_t y = dh; y + dh <= h - dh; y += dh + 2) d->drawImage(dot, (w - dw) / 2, y);
    }
}

void FXToolbarTab::toggle() {
    // The state changes first, so the target finds the tab already switched and receives the new
    // state as data: 1 for collapsed, 0 for expanded.
    setCollapsed(!collapsed_);
    if (getTarget())
        getTarget()->handleMessage(this, FXSEL(MsgCommand, getSelector()),
                                   reinterpret_cast<void*>(intptr_t(collapsed_ ? 1 : 0)));
}

int32_t FXToolbarTab::onUpdate(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onUpdate(sender, sel, data);
    FXWindow* s = controlled();
    if (!s) return 1;
    // The sibling shown or hidden by other means: the tab follows.
    if (s->shown() && collapsed_) {
        collapsed_ = false;
        update();
        recalc();
    } else if (!s->shown() && !collapsed_) {
        collapsed_ = true;
        update();
        recalc();
    }
    return 1;
}

int32_t FXToolbarTab::onEnter(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onEnter(sender, sel, data);
    // Coming back with the press still held sinks the tab again, so a release here counts as a
    // click.
    if (isEnabled() && (flags_ & WINFLAG_PRESSED)) down_ = true;
    update();
    return 1;
}

int32_t FXToolbarTab::onLeave(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onLeave(sender, sel, data);
    // Leaving raises the tab but keeps the press, so a release outside does nothing.
    if (isEnabled() && (flags_ & WINFLAG_PRESSED)) down_ = false;
    update();
    return 1;
}

// Losing the grab cancels the press without toggling.
int32_t FXToolbarTab::onUngrabbed(FXObject* sender, FXSelector sel, void* data) {
    onForward(sender, sel, data);
    down_ = false;
    flags_ = (flags_ & ~WINFLAG_PRESSED) | WINFLAG_UPDATE;
    update();
    return 1;
}

int32_t FXToolbarTab::onLeftPress(FXObject* sender, FXSelector sel, void* data) {
    if (FXWindow::onButtonPress(sender, sel, data)) return 1;
    if (!isEnabled() || (flags_ & WINFLAG_PRESSED)) return 0;
    flags_ = (flags_ | WINFLAG_PRESSED) & ~WINFLAG_UPDATE;
    down_ = true;
    update();
    return 1;
}

int32_t FXToolbarTab::onLeftRelease(FXObject* sender, FXSelector sel, void* data) {
    if (FXWindow::onButtonRelease(sender, sel, data)) return 1;
    if (!isEnabled() || !(flags_ & WINFLAG_PRESSED)) return 0;
    // Kept before the reset, because it tells whether the pointer was still over the tab. toggle
    // comes last, so the target's handler sees the press already finished.
    const bool wasDown = down_;
    flags_ = (flags_ & ~WINFLAG_PRESSED) | WINFLAG_UPDATE;
    down_ = false;
    update();
    if (wasDown) toggle();
    return 1;
}

int32_t FXToolbarTab::onKeyPress(FXObject*, FXSelector, void* data) {
    flags_ &= ~WINFLAG_HOVER;
    // While a press is held, further key presses are refused, so a repeating space key doesn't arm
    // the tab again.
    if (!isEnabled() || (flags_ & WINFLAG_PRESSED)) return 0;
    // The target gets the key first, and a nonzero answer keeps it from the tab; onKeyRelease does
    // the same.
    if (getTarget() && getTarget()->handleMessage(this, FXSEL(MsgKeyPress, getSelector()), data))
        return 1;
    if (!Pressing(data)) return 0;
    down_ = true;
    flags_ = (flags_ | WINFLAG_PRESSED) & ~WINFLAG_UPDATE;
    update();
    return 1;
}

int32_t FXToolbarTab::onKeyRelease(FXObject*, FXSelector, void* data) {
    if (!isEnabled() || !(flags_ & WINFLAG_PRESSED)) return 0;
    if (getTarget() && getTarget()->handleMessage(this, FXSEL(MsgKeyRelease, getSelector()), data))
        return 1;
    if (!Pressing(data)) return 0;
    down_ = false;
    flags_ = (flags_ & ~WINFLAG_PRESSED) | WINFLAG_UPDATE;
    update();
    toggle();
    return 1;
}

// Answers the asking widget with a check mark when the tab is collapsed; onUpdExpand gives the
// opposite, so exactly one of the two is checked.
int32_t FXToolbarTab::onUpdCollapse(FXObject* sender, FXSelector, void*) {
    if (sender)
        sender->handleMessage(
            this, FXSEL(MsgCommand, collapsed_ ? FXWindow::Check : FXWindow::Uncheck), nullptr);
    return 1;
}

int32_t FXToolbarTab::onUpdExpand(FXObject* sender, FXSelector, void*) {
    if (sender)
        sender->handleMessage(
            this, FXSEL(MsgCommand, collapsed_ ? FXWindow::Uncheck : FXWindow::Check), nullptr);
    return 1;
}

// Sets a fixed state rather than switching, so repeating the command changes nothing.
int32_t FXToolbarTab::onCmdCollapse(FXObject*, FXSelector, void*) {
    setCollapsed(true);
    return 1;
}

int32_t FXToolbarTab::onCmdExpand(FXObject*, FXSelector, void*) {
    setCollapsed(false);
    return 1;
}
