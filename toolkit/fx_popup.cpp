/*
 * Sizes, opens, paints and closes popup windows, and handles the mouse, key and grab messages that
 * arrive while one is up. The grab owner given to popup() decides who holds the grabs and who
 * carries out a close; without one the popup does both itself. The pointer handlers drop the grab
 * while the pointer is inside and take it again once it leaves. The closing handlers send the
 * Unpost command, and onCmdUnpost either passes it to the grab owner or calls popdown(). The menu
 * pane builds on this with its own accelerator table and a wider idea of what counts as inside.
 */
#include "toolkit/fx_popup.h"

#include <algorithm>
#include <initializer_list>

#include "toolkit/fx_accel_table.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_paint_device.h"

namespace {

const FXMapEntry kPopupMap[] = {
    FXMAPFUNC(MsgEnter, 0, FXPopup, onEnter),
    FXMAPFUNC(MsgLeave, 0, FXPopup, onLeave),
    FXMAPFUNC(MsgMotion, 0, FXPopup, onMotion),
    FXMAPFUNC(MsgShown, 0, FXPopup, onMap),
    FXMAPFUNC(MsgFocusNext, 0, FXPopup, onFocusNext),
    FXMAPFUNC(MsgFocusPrev, 0, FXPopup, onFocusPrev),
    FXMAPFUNC(MsgLeftButtonPress, 0, FXPopup, onButtonPress),
    FXMAPFUNC(MsgMiddleButtonPress, 0, FXPopup, onButtonPress),
    FXMAPFUNC(MsgRightButtonPress, 0, FXPopup, onButtonPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, FXPopup, onButtonRelease),
    FXMAPFUNC(MsgMiddleButtonRelease, 0, FXPopup, onButtonRelease),
    FXMAPFUNC(MsgRightButtonRelease, 0, FXPopup, onButtonRelease),
    FXMAPFUNC(MsgKeyPress, 0, FXPopup, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, FXPopup, onKeyRelease),
    FXMAPFUNC(MsgUngrabbed, 0, FXPopup, onUngrabbed),
    FXMAPFUNC(MsgCommand, FXPopup::Unpost, FXPopup, onCmdUnpost),
    FXMAPFUNCS(MsgCommand, FXPopup::ChoiceFirst, FXPopup::ChoiceLast, FXPopup, onCmdChoice),
};

constexpr int32_t kCancel = 0xff69, kAltL = 0xffe9, kAltR = 0xffea, kEscape = 0xff1b;

FXEventRecord* EventOf(void* data) {
    return static_cast<FXEventRecord*>(data);
}

// Packs a small number into the data pointer of a message; a receiver must read it as a number and
// not follow it.
void* Word(uintptr_t v) {
    return reinterpret_cast<void*>(v);
}

// A window is updated before its children. The next sibling is read after a child has handled its
// message, so an update handler must not delete its own window.
void UpdateTree(FXObject* sender, FXWindow* w) {
    w->handleMessage(sender, FXSEL(MsgUpdate, 0), nullptr);
    for (FXWindow* c = w->getFirst(); c; c = c->getNext()) UpdateTree(sender, c);
}

// Keys offered to a popup's accelerator table count as Alt keys: a plain
// letter fires the item whose hot key is Alt and that letter. A press
// counts so only when it typed a visible character (a cursor, function or
// modifier key is offered as it is); a release always does.
int32_t OfferAsAlt(FXWindow* popup, FXObject* sender, FXSelector sel, FXEventRecord* e,
                   bool pressTest) {
    FXAccelTable* table = popup->getAccelTable();
    if (!table || !e) return 0;
    FXEventRecord copy = *e;
    const bool typed = !copy.text.empty() && copy.text[0] > 0x20;
    // The change is made on the copy, so the caller's record keeps its state for later handlers. A
    // plain "f" press with state 0 is offered with state 0x8, while a record that already has bit
    // 0x4 is offered unchanged.
    if (!(copy.state & 0x4u) && (!pressTest || typed)) {
        copy.code &= 0x7fffffff;
        copy.state |= 0x8u;
    }
    return table->handleMessage(sender, sel, &copy) ? 1 : 0;
}

}  // namespace

FXIMPLEMENT(FXPopup, FXShell, kPopupMap, sizeof(kPopupMap) / sizeof(kPopupMap[0]))

FXPopup::FXPopup(FXWindow* owner, uint32_t options, int32_t x, int32_t y, int32_t width,
                 int32_t height)
    : FXShell(owner, options, x, y, width, height) {
    if (FXApp* app = getApp()) {
        baseColour_.assign(app->getColor(0));
        lightColour_.assign(app->getColor(2));
        darkColour_.assign(app->getColor(3));
        edgeColour_.assign(app->getColor(3));
    }
    border_ = fxborderwidth(options);
    // A popup starts hidden and becomes visible through popup().
    flags_ |= WINFLAG_ENABLED | WINFLAG_POPUP;
    flags_ &= ~WINFLAG_SHOWN;
}

// A popup destroyed while it is open must not leave the pointer or the keyboard grabbed.
FXPopup::~FXPopup() {
    if (grabbed()) ungrab();
    if (grabbedKeyboard()) ungrabKeyboard();
}

FXBorderColours FXPopup::colours() const {
    return FXBorderColours{baseColour_.color(), lightColour_.color(), darkColour_.color(),
                           edgeColour_.color()};
}

FXWindow* FXPopup::getGrabOwner() {
    return grabOwner_ ? grabOwner_ : this;
}

FXWindow* FXPopup::activeItem() const {
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        if (c->getFlags() & WINFLAG_ACTIVE) return c;
    return nullptr;
}

void FXPopup::updatePass() {
    UpdateTree(getApp(), this);
}

// Hidden children take no space, and a fixed width wins over the hint for no width demand. With
// children of 30 and 50 and a border of 2, a column needs 54, a row 84, and a row of equal widths
// 2 * 50 + 4 = 104.
int32_t FXPopup::getDefaultWidth() {
    int32_t largest = 0, sum = 0, count = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        const uint32_t hints = c->getLayoutHints();
        const int32_t w = (hints & HINT_FIXED_WIDTH)       ? c->getWidth()
                          : (hints & HINT_NO_WIDTH_DEMAND) ? 0
                                                           : c->getDefaultWidth();
        largest = std::max(largest, w);
        sum += w;
        ++count;
    }
    if (options_ & PACKER_SAME_WIDTH) sum = count * largest;
    return ((options_ & POPUP_ROW) ? sum : largest) + 2 * border_;
}

// Children without a fixed height are measured at the width inside the borders, so the width has
// to be known first.
int32_t FXPopup::getDefaultHeight(int32_t width) {
    int32_t largest = 0, sum = 0, count = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        const int32_t h = (c->getLayoutHints() & HINT_FIXED_HEIGHT)
                              ? c->getHeight()
                              : c->getDefaultHeight(width - 2 * border_);
        largest = std::max(largest, h);
        sum += h;
        ++count;
    }
    if (options_ & PACKER_SAME_HEIGHT) sum = count * largest;
    return ((options_ & POPUP_ROW) ? largest : sum) + 2 * border_;
}

// Places the children along one axis in two passes: the first finds the space left for the
// stretching children, the second shares it out and sets positions. Across that axis each child
// gets the full inner size, whatever its hints say.
void FXPopup::layout() {
    const int32_t b = border_;
    const int32_t iw = getWidth() - 2 * b, ih = getHeight() - 2 * b;
    const bool row = (options_ & POPUP_ROW) != 0;
    const uint32_t fixed = row ? HINT_FIXED_WIDTH : HINT_FIXED_HEIGHT;
    const uint32_t fill = row ? HINT_FILL_X : HINT_FILL_Y;
    const bool same = (options_ & (row ? PACKER_SAME_WIDTH : PACKER_SAME_HEIGHT)) != 0;
    const int32_t uniform = same ? (row ? largestChildWidth() : largestChildHeight(iw)) : 0;
    // A fixed size wins over the uniform size, which wins over the child's own default.
    auto extent = [&](FXWindow* c) {
        if (c->getLayoutHints() & fixed) return row ? c->getWidth() : c->getHeight();
        if (same) return uniform;
        return row ? c->getDefaultWidth() : c->getDefaultHeight(iw);
    };
    // 64-bit sums: a stretch times a size must not overflow.
    int64_t stretch = 0, stretchers = 0, free = row ? iw : ih;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        const int32_t e = extent(c);
        // A child with both the fill and the fixed hint counts as fixed. Both passes must use this
        // same test, or the shares would not match the sums.
        if ((c->getLayoutHints() & fill) && !(c->getLayoutHints() & fixed)) {
            stretch += e;
            stretchers += 1;
        } else {
            free -= e;
        }
    }
    int64_t err = 0;
    int32_t pos = b;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        int64_t e = extent(c);
        if ((c->getLayoutHints() & fill) && !(c->getLayoutHints() & fixed)) {
            // Space is shared in proportion to the default sizes, and the division remainders are
            // carried along so that no pixel is lost. With 100 free and sizes 10 and 20, the
            // shares are 33 with remainder 10, then 66 with remainder 20; the remainders reach 30,
            // so the second child gets 67.
            if (stretch > 0) {
                const int64_t old = e;
                e = free * old / stretch;
                err += (free * old) % stretch;
                if (err >= stretch) {
                    err -= stretch;
                    e += 1;
                }
            } else {
                // When the stretching children all ask for nothing, they share equally. The
                // divisor is at least 1, since this child was counted in the first pass. With 10
                // free and three children the sizes are 3, 3 and 4.
                e = free / stretchers;
                err += free % stretchers;
                if (err >= stretchers) {
                    err -= stretchers;
                    e += 1;
                }
            }
        }
        if (row)
            c->position(pos, b, int32_t(e), ih);
        else
            c->position(b, pos, iw, int32_t(e));
        pos += int32_t(e);
    }
    flags_ &= ~WINFLAG_DIRTY;
}

void FXPopup::paint(FXPaintDevice* device, const FXRectangle&) {
    const int32_t b = border_;
    device->setForeground(getBackColor());
    // Only the inside is cleared; the border is painted separately below.
    device->fillRectangle(b, b, getWidth() - 2 * b, getHeight() - 2 * b);
    // The popup draws its own borders, the groove too (never the look's).
    if ((options_ & BORDER_MASK) == BORDER_THICK_RAISED) {
        // A popup's thick raised border has the base colour outside and the
        // light one inside, the other way round from a frame's.
        const int32_t w = getWidth(), h = getHeight();
        auto fill = [device](FXColor c, std::initializer_list<FXRectangle> rects) {
            device->setForeground(c);
            for (const FXRectangle& r : rects) device->fillRectangle(r.x, r.y, r.w, r.h);
        };
        auto R = [](int32_t x, int32_t y, int32_t rw, int32_t rh) {
            return FXRectangle(int16_t(x), int16_t(y), int16_t(rw), int16_t(rh));
        };
        fill(baseColour_.color(), {R(0, 0, w - 1, 1), R(0, 0, 1, h - 1)});
        fill(lightColour_.color(), {R(1, 1, w - 2, 1), R(1, 1, 1, h - 2)});
        fill(darkColour_.color(), {R(1, h - 2, w - 2, 1), R(w - 2, 1, 1, h - 1)});
        // The order of these four fills settles the shared pixels. Dark covers the ends of the
        // light lines, and its right line runs down to row h - 1, where the edge colour must cover
        // it.
        fill(edgeColour_.color(), {R(0, h - 1, w, 1), R(w - 1, 0, 1, h)});
        return;
    }
    FXBorder::paint(device, colours(), options_, false, nullptr, 0, 0, getWidth(), getHeight());
}

// The owner's shell goes up first, so that the popup ends above it.
void FXPopup::raise() {
    if (FXWindow* o = getOwner())
        if (FXWindow* s = o->findShell()) s->raise();
    FXShell::raise();
}

void FXPopup::popup(FXWindow* grabOwner, int32_t x, int32_t y, int32_t width, int32_t height) {
    grabOwner_ = grabOwner;
    // Updating before measuring lets any change the items make to themselves count in the size;
    // the pass after positioning runs on the final geometry.
    updatePass();
    // A size below 2 asks for the default one, and the fit option overrides any size passed in.
    // The height is worked out from the width just chosen, so these two lines cannot be swapped.
    if ((options_ & POPUP_FIT_CONTENT) || width < 2) width = getDefaultWidth();
    if ((options_ & POPUP_FIT_CONTENT) || height < 2) height = getDefaultHeight(width);
    clampToRoot(x, y, width, height);
    position(x, y, width, height);
    updatePass();
    show();
    raise();
    // The owner's top window keeps that a popup of it is up. Only here: a
    // raise also comes to a hidden popup (its owner raises the shells it
    // owns), which must not mark the owner.
    if (FXWindow* o = getOwner())
        if (auto* s = dynamic_cast<FXShell*>(o->findShell())) s->setStateFlag(true);
    // With a grab owner the popup takes no grab here, since the owner holds them on its behalf.
    if (!grabOwner_) {
        grab();
        grabKeyboard();
    }
}

void FXPopup::popdown() {
    // The grab owner has to be tested before it is cleared below: a popup opened on another
    // window's behalf has no grab of its own to release. The keyboard grab is left to onCmdUnpost.
    if (!grabOwner_ && grabbed()) ungrab();
    grabOwner_ = nullptr;
    hide();
    if (FXWindow* o = getOwner())
        if (FXWindow* s = o->findShell()) {
            // Clears the mark that popup() set on the owner's shell.
            if (auto* shell = dynamic_cast<FXShell*>(s)) shell->setStateFlag(false);
            s->raise();
        }
}

void FXPopup::setBaseColour(FXColor c) {
    baseColour_.setColor(c);
    update();
}
void FXPopup::setLightColour(FXColor c) {
    lightColour_.setColor(c);
    update();
}
void FXPopup::setDarkColour(FXColor c) {
    darkColour_.setColor(c);
    update();
}
void FXPopup::setEdgeColour(FXColor c) {
    edgeColour_.setColor(c);
    update();
}

// Bits outside the border mask are ignored. The layout is recalculated only when the border's
// thickness changes; a new style of equal thickness just needs a repaint.
void FXPopup::setBorderStyle(uint32_t style) {
    const uint32_t opts = (options_ & ~BORDER_MASK) | (style & BORDER_MASK);
    if (opts == options_) return;
    options_ = opts;
    const int32_t b = fxborderwidth(opts);
    if (b != border_) {
        border_ = b;
        recalc();
    }
    update();
}

void FXPopup::setOrientation(uint32_t value) {
    const uint32_t opts = (options_ & ~POPUP_ROW) | (value & POPUP_ROW);
    if (opts == options_) return;
    options_ = opts;
    recalc();
}

// This only changes the flag. It takes effect at the next popup(), which reads it when choosing
// the size.
void FXPopup::setFitContent(bool fit) {
    if (fit)
        options_ |= POPUP_FIT_CONTENT;
    else
        options_ &= ~POPUP_FIT_CONTENT;
}

// --- grab rules ---

int32_t FXPopup::onEnter(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onEnter(sender, sel, data);
    FXWindow* g = getGrabOwner();
    // Inside the popup no grab is needed, and without it the items receive their own pointer
    // messages.
    if (g->grabbed()) g->ungrab();
    return 1;
}

int32_t FXPopup::onLeave(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onLeave(sender, sel, data);
    FXEventRecord* e = EventOf(data);
    FXWindow* g = getGrabOwner();
    // A hidden popup must not take a grab, and one whose owner already has the grab needs nothing
    // more.
    if (!e || !shown() || g->grabbed()) return 1;
    if (g == this) {
        // A leave message alone does not prove that the pointer is outside, so the position is
        // tested before grabbing.
        if (!contains(e->rootX, e->rootY)) grab();
    } else {
        g->handleMessage(this, FXSEL(MsgLeave, 0), data);
    }
    return 1;
}

int32_t FXPopup::onMotion(FXObject*, FXSelector, void* data) {
    FXEventRecord* e = EventOf(data);
    if (!e) return 1;
    FXWindow* g = getGrabOwner();
    if (contains(e->rootX, e->rootY)) {
        if (g->grabbed()) g->ungrab();
        return 1;
    }
    // contains() works in the coordinates of a window's parent, so the root position is shifted
    // first. With the parent's origin at (200, 100), a pointer at (250, 130) is tested as (50,
    // 30). The grab is taken only when the pointer is outside both the popup and its grab owner.
    int32_t px = 0, py = 0;
    if (FXWindow* p = g->getParent()) p->screenOrigin(px, py);
    if (!g->contains(e->rootX - px, e->rootY - py) && !g->grabbed()) g->grab();
    return 1;
}

int32_t FXPopup::onMap(FXObject* sender, FXSelector sel, void* data) {
    onForward(sender, sel, data);
    int32_t x = 0, y = 0;
    uint32_t buttons = 0;
    // A popup can open right under a resting pointer, so the grab is dropped here without waiting
    // for an enter message. The cursor position is relative to this window, hence the test against
    // 0 and the size.
    if (getCursorPosition(x, y, buttons) && x >= 0 && y >= 0 && x < getWidth() && y < getHeight()) {
        FXWindow* g = getGrabOwner();
        if (g->grabbed()) g->ungrab();
    }
    return 1;
}

int32_t FXPopup::onUngrabbed(FXObject* sender, FXSelector sel, void* data) {
    onForward(sender, sel, data);
    // A popup that lost its grab could no longer notice a click outside, so it closes.
    handleMessage(this, FXSEL(MsgCommand, Unpost), Word(0));
    return 1;
}

// --- active item ---

int32_t FXPopup::onFocusNext(FXObject*, FXSelector, void* data) {
    // MsgActivate is sent with 1 to find a window that accepts it and with 0 to the one chosen.
    // The search ends before the old item is deactivated, so nothing changes when no window
    // accepts.
    FXWindow* c = activeItem();
    FXWindow* n = nullptr;
    if (c)
        for (FXWindow* w = c->getNext(); w && !n; w = w->getNext())
            if (w->handleMessage(this, FXSEL(MsgActivate, 0), Word(1))) n = w;
    // Wraps round to the first child. With A, B and C and C active, A is asked first; the walk may
    // also come back to the active item itself.
    for (FXWindow* w = getFirst(); w && !n; w = w->getNext())
        if (w->handleMessage(this, FXSEL(MsgActivate, 0), Word(1))) n = w;
    if (!n) return 0;
    if (c) c->handleMessage(this, FXSEL(MsgDeactivate, 0), data);
    n->handleMessage(this, FXSEL(MsgActivate, 0), Word(0));
    return 1;
}

// The mirror of onFocusNext: it walks backwards from the active item, then wraps round from the
// last child.
int32_t FXPopup::onFocusPrev(FXObject*, FXSelector, void* data) {
    FXWindow* c = activeItem();
    FXWindow* n = nullptr;
    if (c)
        for (FXWindow* w = c->getPrev(); w && !n; w = w->getPrev())
            if (w->handleMessage(this, FXSEL(MsgActivate, 0), Word(1))) n = w;
    for (FXWindow* w = getLast(); w && !n; w = w->getPrev())
        if (w->handleMessage(this, FXSEL(MsgActivate, 0), Word(1))) n = w;
    if (!n) return 0;
    if (c) c->handleMessage(this, FXSEL(MsgDeactivate, 0), data);
    n->handleMessage(this, FXSEL(MsgActivate, 0), Word(0));
    return 1;
}

// --- buttons ---

int32_t FXPopup::onButtonPress(FXObject*, FXSelector, void* data) {
    FXEventRecord* e = EventOf(data);
    // A press on the popup's own border only closes: once the popup is down
    // the window beneath it was never the press's aim.
    const bool onSelf = e && contains(e->rootX, e->rootY);
    handleMessage(this, FXSEL(MsgCommand, Unpost), Word(1));
    FXApp* app = getApp();
    if (!e || !app || onSelf) return 1;
    // The lookup comes after the close, so that it finds what lay beneath the popup.
    FXWindow* w = app->findWindowAt(e->rootX, e->rootY);
    if (!w || w == this) return 1;
    // The click that closed the menu still reaches the window it was aimed at.
    int32_t ox = 0, oy = 0;
    w->screenOrigin(ox, oy);
    // The record is rewritten in place to the target's coordinates before it is passed on. With
    // the target's origin at (40, 30), a root position of (100, 80) becomes (60, 50).
    e->winX = e->rootX - ox;
    e->winY = e->rootY - oy;
    // The target gets an enter message before the press, because the pointer may have reached it
    // while the popup was taking the events.
    w->handleMessage(this, FXSEL(MsgEnter, 0), e);
    const uint32_t type =
        (e->state & 0x80u) || e->code == 1 ? MsgLeftButtonPress : MsgRightButtonPress;
    return w->handleMessage(this, FXSEL(type, 0), e);
}

int32_t FXPopup::onButtonRelease(FXObject*, FXSelector, void* data) {
    FXEventRecord* e = EventOf(data);
    // Only a release after a movement closes. A plain click that opened the popup therefore leaves
    // it up, while press, drag and release outside the items closes it.
    if (e && e->moved) handleMessage(this, FXSEL(MsgCommand, Unpost), Word(0));
    return 1;
}

// --- keys ---

int32_t FXPopup::onKeyPress(FXObject* sender, FXSelector sel, void* data) {
    FXEventRecord* e = EventOf(data);
    const int32_t code = e ? e->code : 0;
    if (code == kCancel || code == kAltL || code == kAltR) {
        handleMessage(this, FXSEL(MsgCommand, Unpost), Word(1));
        // The same Alt press must not open the menu bar again.
        if (e) e->state &= ~0x800u;
        return 1;
    }
    // The active item is asked before the arrow keys and hot keys, so an item can keep a key for
    // its own use.
    if (FXWindow* item = activeItem())
        if (item->handleMessage(sender, sel, data)) return 1;
    if (code == FXKeys::Down || code == FXKeys::KpDown)
        return handleMessage(this, FXSEL(MsgFocusNext, 0), Word(1));
    if (code == FXKeys::Up || code == FXKeys::KpUp)
        return handleMessage(this, FXSEL(MsgFocusPrev, 0), Word(1));
    return OfferAsAlt(this, sender, sel, e, true);
}

int32_t FXPopup::onKeyRelease(FXObject* sender, FXSelector sel, void* data) {
    FXEventRecord* e = EventOf(data);
    const int32_t code = e ? e->code : 0;
    if (FXWindow* item = activeItem())
        if (item->handleMessage(sender, sel, data)) return 1;
    // Escape acts on release, and only after the active item has declined it; Cancel has already
    // closed the popup on its press.
    if (code == kEscape || code == kCancel) {
        handleMessage(this, FXSEL(MsgCommand, Unpost), Word(0));
        return 1;
    }
    // The presses of these keys moved the active item, so their releases are swallowed here and do
    // not reach the accelerator table.
    if (code == FXKeys::Up || code == FXKeys::Down || code == FXKeys::KpUp ||
        code == FXKeys::KpDown)
        return 1;
    return OfferAsAlt(this, sender, sel, e, false);
}

int32_t FXPopup::onCmdUnpost(FXObject*, FXSelector sel, void* data) {
    // With a grab owner nothing is hidden here: the command goes on with its data, and it is for
    // the owner to call popdown().
    if (grabOwner_) {
        grabOwner_->handleMessage(this, FXSEL(MsgCommand, Unpost), data);
    } else {
        popdown();
        // popdown() normally has released the pointer by now, and the test makes a second release
        // harmless. The keyboard grab is released only here.
        if (grabbed()) ungrab();
        if (grabbedKeyboard()) ungrabKeyboard();
    }
    // Cascading items close the sub-menus they opened.
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        c->handleMessage(this, FXSEL(FXSELTYPE(sel), Unpost), Word(0));
    return 1;
}

// Accepts the 1000 choice ids from 63 to 1062 and reports them handled, without closing the popup
// or changing any state.
int32_t FXPopup::onCmdChoice(FXObject*, FXSelector, void*) {
    return 1;
}

// --- menu pane ---

FXIMPLEMENT(FXMenuPane, FXPopup, nullptr, 0)

FXMenuPane::FXMenuPane(FXWindow* owner, uint32_t options)
    : FXPopup(owner, options | BORDER_LINE, 0, 0, 0, 0) {
    if (FXApp* app = getApp()) setBackColor(app->getColor(5));
    // The pane owns this table, and its destructor deletes it.
    setAccelTable(new FXAccelTable);
}

FXMenuPane::~FXMenuPane() {
    // Owned shells and the items go first: their hot keys leave the table
    // while it lives.
    deleteOwnedShells();
    while (FXWindow* c = getFirst()) delete c;
    // The pointer is cleared after the delete because the base destructors still run and must not
    // find a dead table.
    delete getAccelTable();
    setAccelTable(nullptr);
}

// Counting the active item's area as inside keeps the pane from grabbing while the pointer is over
// something that item opened. The item is asked in the pane's own coordinates: with the pane at
// (100, 50), the point (130, 60) becomes (30, 10).
bool FXMenuPane::contains(int32_t x, int32_t y) const {
    if (FXWindow::contains(x, y)) return true;
    FXWindow* item = activeItem();
    return item && item->contains(x - getX(), y - getY());
}

// This extra update pass runs before the base class stores the new grab owner; the base then runs
// its own two passes.
void FXMenuPane::popup(FXWindow* grabOwner, int32_t x, int32_t y, int32_t width, int32_t height) {
    updatePass();
    FXPopup::popup(grabOwner, x, y, width, height);
}
