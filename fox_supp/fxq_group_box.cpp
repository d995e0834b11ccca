/*
 * Draws a titled box whose body folds away under its header band. Mouse handlers and
 * loadSettings() work out a new set of state bits and pass it to setState(), which alone writes
 * state_ and decides whether to repaint, resize or animate. During an animation a timer grows or
 * shrinks the window step by step, and getDefaultHeight() reports the height of the moment so that
 * the parent's layout follows. finishAnimation() then returns to the size that the state asks for.
 */
#include "fox_supp/fxq_group_box.h"

#include "fox_supp/fxq_explorer.h"
#include "fox_supp/fxq_icon_animation.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_gradient.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_window_settings.h"

namespace {

using G = FXQGroupBox;

const FXMapEntry kGroupBoxMap[] = {
    FXMAPFUNC(MsgLeftButtonPress, 0, G, onLeftPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, G, onLeftRelease),
    FXMAPFUNC(MsgMotion, 0, G, onMotion),
    FXMAPFUNC(MsgLeave, 0, G, onLeave),
    FXMAPFUNC(MsgUpdate, 0, G, onUpdate),
    FXMAPFUNC(MsgDisplayChanged, 0, G, onDisplayChanged),
    FXMAPFUNC(MsgTimeout, G::AnimationTimer, G, onAnimationTimer),
};

constexpr uint32_t kLeftButtonHeld = 0x80;
constexpr FXColor kTitleColour = 0xFFC65D21u;
constexpr FXColor kTitleHoverColour = 0xFFFF8E42u;
constexpr FXColor kSkinBody = 0xFFF7DFD6u;

// Calls update() on the window and on each descendant, as refresh() needs the children's pixels
// redrawn too and not just the box's own.
void RepaintTree(FXWindow* w) {
    w->update();
    for (FXWindow* c = w->getFirst(); c; c = c->getNext()) RepaintTree(c);
}

// Scaled to the unit of kAnimationMs, so that the timer can compare elapsed time with the duration
// directly.
int64_t NowMs() {
    return FXApp::now() / 1000;
}

}  // namespace

FXIMPLEMENT(FXQGroupBox, FXPacker, kGroupBoxMap, sizeof(kGroupBoxMap) / sizeof(kGroupBoxMap[0]))

FXQGroupBox::FXQGroupBox(FXWindow* parent, const FXString& title, uint32_t options, int32_t x,
                         int32_t y, int32_t width, int32_t height, int32_t paddingLeft,
                         int32_t paddingRight, int32_t paddingTop, int32_t paddingBottom,
                         int32_t spacingX, int32_t spacingY)
    : FXPacker(parent, options, x, y, width, height, paddingLeft, paddingRight,
               paddingTop + kHeaderHeight, paddingBottom, spacingX, spacingY),
      title_(title) {
    flags_ |= WINFLAG_SHOWN | WINFLAG_ENABLED;
    if (FXApp* app = getApp()) {
        font_ = app->getFont(1);
        if (FXId* c = app->getDefaultCursor(0)) setDefaultCursor(c);
    }
}

FXQGroupBox::~FXQGroupBox() {
    // A timeout left pending would call back into a box that no longer exists.
    if (timer_)
        if (FXApp* app = getApp()) app->removeTimeout(timer_);
    timer_ = nullptr;
}

void FXQGroupBox::tellChildren(bool expanded) {
    for (FXWindow* c = getFirst(); c;) {
        // The next sibling is read before the message goes out, so the walk does not depend on
        // what the handler does to c.
        FXWindow* next = c->getNext();
        c->handleMessage(this, FXSEL(MsgCommand, FXQIconAnimation::HoldAnimation),
                         reinterpret_cast<void*>(intptr_t(expanded ? 1 : 0)));
        c = next;
    }
}

// Handles a change of the hover and pressed bits with a repaint, and a change of kCollapsed with a
// new height. An equal state returns at once, so motion events that alter nothing cost no repaint.
void FXQGroupBox::setState(uint32_t state) {
    if (state == state_) return;
    if (FXApp* app = getApp())
        if (FXId* c = app->getDefaultCursor((state & kHover) ? 1 : 0)) setDefaultCursor(c);
    // The XOR leaves the bits that differ: from 0x6 to 0x8 it gives 0xE, which contains
    // kCollapsed, while from 0x0 to 0x2 it gives 0x2, a mere hover change.
    const bool collapsedChanges = ((state ^ state_) & kCollapsed) != 0;
    state_ = state;
    if (!collapsedChanges) {
        if (isCreated()) update();
        return;
    }
    const bool expanded = isExpanded();
    if (isCreated() && !expanded) {
        startAnimation(false);
        // When the closing animation runs, finishAnimation() tells the children at its end, so
        // they stay live while still partly visible. If startAnimation() found nothing to animate,
        // that call never comes and they are told here.
        if (!animating_) tellChildren(false);
        return;
    }
    // Reached when opening, or in either direction before the window exists. Children hear of an
    // opening before the first step reveals them.
    tellChildren(expanded);
    if (isCreated() && expanded) startAnimation(true);
    // Before creation there is nothing to animate; the new height is simply picked up by the next
    // layout.
    if (!isCreated()) recalc();
}

// One step of the animation. animHeight_ must be set before the parent lays out, because
// getDefaultHeight() answers with it while animating_ is set; with the old value the parent would
// undo the resize.
void FXQGroupBox::resizeTo(int32_t height) {
    animHeight_ = height;
    resize(getWidth(), height);
    if (FXWindow* p = getParent()) {
        p->recalc();
        p->layout();
    }
    update();
}

// Begins a run in either direction, first dropping one still in progress so that two timers never
// drive the same box.
void FXQGroupBox::startAnimation(bool expanding) {
    if (timer_)
        if (FXApp* app = getApp()) app->removeTimeout(timer_);
    timer_ = nullptr;
    // Cleared before the early return below, so that getDefaultHeight() then answers from the
    // state and not from an old animHeight_.
    animating_ = false;
    // The full height of the body, from the layout the box takes when open.
    const int32_t full = FXPacker::getDefaultHeight(getWidth());
    // The constructor adds kHeaderHeight to the top padding, so the full height includes the band:
    // 221 leaves a range of 200.
    range_ = int64_t(full) - kHeaderHeight;
    if (range_ <= 0) {
        // Nothing to reveal: the state changes at once (dividing by the
        // empty range would never end).
        recalc();
        return;
    }
    expanding_ = expanding;
    animating_ = true;
    flags_ |= WINFLAG_MEASURE;
    startMs_ = NowMs();
    // No real step equals -1, so the first tick resizes even if it reveals 0 pixels.
    revealed_ = -1;
    // Keeps getDefaultHeight() at the present height while the parent handles the message below,
    // before any step has been made.
    animHeight_ = getHeight();
    // The parent gets MsgCollapsed at the start of a run and MsgExpanded at its end, whichever way
    // the box moves.
    if (FXWindow* p = getParent()) p->handleMessage(this, FXSEL(MsgCollapsed, 0), nullptr);
    // Opening starts from the bare header; closing shrinks from the height the box already has.
    if (expanding) resizeTo(kHeaderHeight);
    if (FXApp* app = getApp()) timer_ = app->addTimeout(kTickMs, this, AnimationTimer);
}

// Derives the height from the time elapsed and not from a count of ticks, so late ticks make
// larger steps but do not lengthen the run. Each tick arms the next one.
int32_t FXQGroupBox::onAnimationTimer(FXObject*, FXSelector, void*) {
    // This timeout has fired, so its handle must not be passed to removeTimeout() later.
    timer_ = nullptr;
    if (!animating_) return 1;
    const int64_t elapsed = NowMs() - startMs_;
    const int64_t revealed = elapsed * range_ / kAnimationMs;
    if (revealed >= range_) {
        finishAnimation();
        return 1;
    }
    if (revealed != revealed_) {
        revealed_ = revealed;
        // With a range of 200, 100 ms reveal 200 * 100 / 500 = 40 pixels: an opening box is then
        // 21 + 40 = 61 high, a closing one 21 + 160 = 181.
        const int64_t part = expanding_ ? revealed : range_ - revealed;
        resizeTo(kHeaderHeight + int32_t(part));
    }
    if (FXApp* app = getApp()) timer_ = app->addTimeout(kTickMs, this, AnimationTimer);
    return 1;
}

void FXQGroupBox::finishAnimation() {
    // Must come first: while it is set, getDefaultHeight() returns the last step's height and
    // layout() does nothing, so the calls below would have no effect.
    animating_ = false;
    flags_ &= ~WINFLAG_MEASURE;
    const bool expanded = expanding_;
    if (!expanded) tellChildren(false);
    resize(getWidth(), getDefaultHeight(getWidth()));
    if (FXWindow* p = getParent()) {
        p->handleMessage(this, FXSEL(MsgExpanded, 0), nullptr);
        p->recalc();
    }
    recalc();
    layout();
    update();
}

int32_t FXQGroupBox::getDefaultWidth() {
    // Computed once and shared by all boxes: 21 times the width of an M, but at least 200. An M of
    // 8 pixels gives 168 and so 200; one of 12 gives 252.
    static int32_t width = 0;
    if (width == 0) {
        FXFont* normal = getApp() ? getApp()->getFont(0) : nullptr;
        width = normal ? 21 * normal->getTextWidth(u"M", 1) : 0;
        if (width < 200) width = 200;
    }
    return width;
}

int32_t FXQGroupBox::getDefaultHeight(int32_t width) {
    if (animating_) return animHeight_;
    if (state_ & kCollapsed) return kHeaderHeight;
    return FXPacker::getDefaultHeight(width);
}

void FXQGroupBox::layout() {
    // The children keep their places during a run, and the changing window height covers or
    // uncovers them.
    if (animating_) return;
    FXPacker::layout();
}

void FXQGroupBox::paint(FXPaintDevice* device, const FXRectangle&) {
    const int32_t W = getWidth(), H = getHeight();
    const FXColor border = darkColour_.color();
    // Header band.
    device->setForeground(headerColour_);
    device->fillRectangle(0, 0, W, kHeaderHeight);
    device->setForeground(border);
    device->drawRectangle(0, 0, W - 1, kHeaderHeight - 1);
    // Body.
    if (H > kHeaderHeight) {
        device->setForeground(getBackColor());
        // The body starts on the header's last row, so the two frames share one line instead of
        // drawing a double border.
        device->fillRectangle(0, kHeaderHeight - 1, W, H - kHeaderHeight + 1);
        device->setForeground(border);
        device->drawRectangle(0, kHeaderHeight - 1, W - 1, H - kHeaderHeight);
    }
    const int32_t R = W - paddingRight_;
    const int32_t y0 = (kHeaderHeight - 16) / 2;
    // R is the right edge of a 16 pixel button. With a width of 200 and a padding of 4 it covers
    // columns 180 to 195, and rows 2 to 17.
    paintMark(device, R, y0);
    if (state_ & kHover) {
        const bool pressed = (state_ & kPressed) != 0;
        // Light above and left with dark below and right looks raised; swapping the two colours
        // makes the button look pushed in.
        device->setForeground(pressed ? darkColour_.color() : lightColour_.color());
        device->drawLine(R - 16, y0, R - 1, y0);
        device->drawLine(R - 16, y0, R - 16, y0 + 15);
        device->setForeground(pressed ? lightColour_.color() : darkColour_.color());
        device->drawLine(R - 16, y0 + 15, R - 1, y0 + 15);
        device->drawLine(R - 1, y0, R - 1, y0 + 15);
    }
    paintTitle(device);
}

// Two chevrons, up when open, down when collapsed.
void FXQGroupBox::paintMark(FXPaintDevice* device, int32_t R, int32_t y0) {
    device->setForeground(0xFF000000u);
    const bool up = isExpanded();
    for (int32_t k = 0; k < 2; ++k) {
        // The chevrons lie 4 rows apart and are 3 rows high: with y0 at 2 they span rows 6 to 9
        // and 10 to 13.
        const int32_t top = y0 + 4 + 4 * k;
        const int32_t tip = up ? top : top + 3, end = up ? top + 3 : top;
        device->drawLine(R - 12, end, R - 8, tip);
        device->drawLine(R - 8, tip, R - 4, end);
    }
}

void FXQGroupBox::paintTitle(FXPaintDevice* device) {
    if (!font_ || title_.length() == 0) return;
    device->setTextFont(font_);
    device->setForeground((state_ & kHover) ? kTitleHoverColour : kTitleColour);
    device->setClipRectangle(0, 0, getWidth() - 16, kHeaderHeight);
    // Centres the line in the band and moves down to the baseline: height 13 and ascent 10 give 4
    // + 10 = 14.
    const int32_t base = (kHeaderHeight - font_->getFontHeight()) / 2 + font_->getFontAscent();
    device->drawText(paddingLeft_ + 4, base, title_.text(), uint32_t(title_.length()));
    // paintSkinned() fills the body after the title, and a clip left at the header band would cut
    // that off.
    device->clearClipRegion();
}

void FXQGroupBox::paintSkinned(FXPaintDevice* device, const FXRectangle&) {
    const int32_t W = getWidth(), H = getHeight();
    // Header: white into the body's light blue, left to right.
    device->setForeground(0xFFFFFFFFu);
    device->setBackground(kSkinBody);
    fxFillGradient(device, FXRectangle(0, 0, int16_t(W), kHeaderHeight), 0);
    // The button: a framed square whose fill follows the pointer.
    const int32_t R = W - paddingRight_;
    const int32_t y0 = (kHeaderHeight - 16) / 2;
    // Pressed is tested before hover, since a press sets both bits.
    const FXColor fill = (state_ & kPressed) ? 0xFFE0C8B8u
                         : (state_ & kHover) ? 0xFFF8F0E8u
                                             : 0xFFFFFFFFu;
    device->setForeground(fill);
    device->fillRectangle(R - 16, y0, 16, 16);
    device->setForeground(0xFFC0A090u);
    device->drawRectangle(R - 16, y0, 15, 15);
    paintMark(device, R, y0);
    paintTitle(device);
    if (H > kHeaderHeight) {
        device->setForeground(kSkinBody);
        device->fillRectangle(0, kHeaderHeight, W, H - kHeaderHeight);
        device->setForeground(0xFFFFFFFFu);
        device->drawRectangle(0, kHeaderHeight, W - 1, H - kHeaderHeight - 1);
    }
}

void FXQGroupBox::refresh() {
    if (animating_) return;
    FXWindow* owner = getParent();
    // The explorer bar answers whether a group is animating in it.
    if (owner &&
        owner->handleMessage(this, FXSEL(MsgCommand, FXQExplorerBar::QueryFrozen), nullptr) == 1) {
        RepaintTree(this);
        return;
    }
    FXPacker::refresh();
}

bool FXQGroupBox::saveSettings() {
    FXWindowSettings settings(this);
    if (!settings.isValid()) return false;
    // Only the collapsed bit is stored, as hover and press belong to the moment.
    settings.writeIntEntry(u"GroupState", int32_t(state_ & kCollapsed));
    return true;
}

bool FXQGroupBox::loadSettings() {
    FXWindowSettings settings(this);
    flags_ |= WINFLAG_SETTINGS_READ;
    if (!settings.isValid()) return false;
    // The current state is the default, so a missing entry changes nothing.
    setState(uint32_t(settings.readIntEntry(u"GroupState", int32_t(state_))));
    return true;
}

int32_t FXQGroupBox::onLeftPress(FXObject*, FXSelector, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    // Presses below the header or during a run are consumed without effect.
    if (!e || !inHeader(e->winY) || animating_) return 1;
    // The grab brings the release here even if the pointer has left the box by then.
    grab();
    setState(state_ | kHover | kPressed);
    return 1;
}

int32_t FXQGroupBox::onLeftRelease(FXObject*, FXSelector, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (grabbed()) ungrab();
    if (!e) return 1;
    // Letting go outside the header cancels the click: the pressed bit goes and the box stays as
    // it was.
    if (!inHeader(e->winY) || e->winX < 0 || e->winX >= getWidth()) {
        setState(state_ & ~kPressed);
    } else if (state_ & kPressed) {
        // A click on an open box goes from 0x6 to 0 and then to 0x8, collapsed; the next goes from
        // 0xE to 0x8 and then to 0, open.
        setState((state_ & ~(kHover | kPressed)) ^ kCollapsed);
    }
    return 1;
}

int32_t FXQGroupBox::onMotion(FXObject*, FXSelector, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (!e) return 0;
    if (inHeader(e->winY) && e->winX >= 0 && e->winX < getWidth()) {
        uint32_t s = state_ | kHover;
        if (e->state & kLeftButtonHeld) s |= kPressed;
        setState(s);
    } else {
        // kPressed is kept, so dragging off the header and back still ends in a click;
        // onLeftRelease() clears it if the button comes up outside.
        setState(state_ & ~kHover);
    }
    return 1;
}

int32_t FXQGroupBox::onLeave(FXObject*, FXSelector, void*) {
    setState(state_ & ~(kHover | kPressed));
    return 1;
}

int32_t FXQGroupBox::onUpdate(FXObject* sender, FXSelector sel, void* data) {
    if (options_ & GROUPBOX_FOLLOW_CHILDREN) {
        bool any = false;
        // Stops at the first shown child. A box without children counts as having none shown and
        // is hidden.
        for (FXWindow* c = getFirst(); c && !any; c = c->getNext()) any = c->shown();
        if (any && !shown())
            show();
        else if (!any && shown())
            hide();
    }
    return FXWindow::onUpdate(sender, sel, data);
}

int32_t FXQGroupBox::onDisplayChanged(FXObject* sender, FXSelector sel, void* data) {
    // The skinned look draws the header and body afresh from the new
    // theme; nothing of the old mode is kept.
    update();
    return onForward(sender, sel, data);
}
