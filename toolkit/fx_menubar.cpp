/*
 * Keeps one title of the menu bar current and moves that role as the pointer, the arrow keys or
 * the bar's hot keys ask. Titles report through Post and Unpost, and select makes the switch; its
 * messages to a title can lead back into the bar before it returns, so current_ may change
 * meanwhile. While a title is active, the pointer grab is taken when the pointer is outside the
 * bar and its open menu and dropped when it is inside. Inside, the windows thus get their own
 * events, and outside, a press still arrives here and closes the menu.
 */
#include "toolkit/fx_menubar.h"

#include "toolkit/fx_app.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_shell.h"

namespace {

const FXMapEntry kMenubarMap[] = {
    FXMAPFUNC(MsgEnter, 0, FXMenubar, onEnter),
    FXMAPFUNC(MsgLeave, 0, FXMenubar, onLeave),
    FXMAPFUNC(MsgMotion, 0, FXMenubar, onMotion),
    FXMAPFUNC(MsgLeftButtonPress, 0, FXMenubar, onButtonPress),
    FXMAPFUNC(MsgMiddleButtonPress, 0, FXMenubar, onButtonPress),
    FXMAPFUNC(MsgRightButtonPress, 0, FXMenubar, onButtonPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, FXMenubar, onButtonRelease),
    FXMAPFUNC(MsgMiddleButtonRelease, 0, FXMenubar, onButtonRelease),
    FXMAPFUNC(MsgRightButtonRelease, 0, FXMenubar, onButtonRelease),
    FXMAPFUNC(MsgFocusNext, 0, FXMenubar, onFocusNext),
    FXMAPFUNC(MsgFocusPrev, 0, FXMenubar, onFocusPrev),
    FXMAPFUNC(MsgKeyPress, FXWindow::HotKey, FXMenubar, onHotKeyPress),
    FXMAPFUNC(MsgKeyRelease, FXWindow::HotKey, FXMenubar, onHotKeyRelease),
    FXMAPFUNC(MsgCommand, FXPopup::Post, FXMenubar, onCmdPost),
    FXMAPFUNC(MsgCommand, FXPopup::Unpost, FXMenubar, onCmdUnpost),
};

constexpr int32_t kAltL = 0xFFE9, kAltR = 0xFFEA, kF10 = 0xFFC7;
// The keys that open the bar, registered and removed in this order.
constexpr uint32_t kBarKeys[] = {0x8FFE9, 0x8FFEA, 0xFFE9, 0xFFEA, 0xFFC7};

void* Word(intptr_t v) {
    return reinterpret_cast<void*>(v);
}

FXEventRecord* EventOf(void* data) {
    return static_cast<FXEventRecord*>(data);
}

}  // namespace

FXIMPLEMENT(FXMenubar, FXToolbar, kMenubarMap, sizeof(kMenubarMap) / sizeof(kMenubarMap[0]))

FXMenubar::FXMenubar() {
    flags_ |= WINFLAG_ENABLED;
}

FXMenubar::FXMenubar(FXWindow* parent, uint32_t options, int32_t x, int32_t y, int32_t width,
                     int32_t height, int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                     int32_t paddingBottom, int32_t spacingX, int32_t spacingY)
    : FXToolbar(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
                paddingBottom, spacingX, spacingY) {
    flags_ |= WINFLAG_ENABLED;
}

FXMenubar::FXMenubar(FXWindow* parent, FXWindow* floatShell, uint32_t options, int32_t x, int32_t y,
                     int32_t width, int32_t height, int32_t paddingLeft, int32_t paddingRight,
                     int32_t paddingTop, int32_t paddingBottom, int32_t spacingX, int32_t spacingY)
    : FXToolbar(parent, floatShell, options, x, y, width, height, paddingLeft, paddingRight,
                paddingTop, paddingBottom, spacingX, spacingY) {
    flags_ |= WINFLAG_ENABLED;
}

FXMenubar::~FXMenubar() {
    // The titles go with the composite part; none of them is current then.
    current_ = nullptr;
}

void FXMenubar::create() {
    FXToolbar::create();
    for (uint32_t code : kBarKeys) addHotKey(code);
}

// The hot keys are removed before the base class destroys the window, the reverse of create.
void FXMenubar::destroy() {
    for (uint32_t code : kBarKeys) remHotKey(code);
    FXToolbar::destroy();
}

// The point is in the coordinates of the bar's parent; the current title expects the bar's. With
// the bar at (0, 20), the point (10, 60) reaches the title as (10, 40). Through the title its open
// menu counts as inside too.
bool FXMenubar::contains(int32_t x, int32_t y) const {
    if (FXWindow::contains(x, y)) return true;
    if (!current_) return false;
    return current_->contains(x - getX(), y - getY());
}

void FXMenubar::childRemoved(FXWindow* child) {
    FXToolbar::childRemoved(child);
    if (child != current_) return;
    // The title's own removal took its menu down; the bar lets go of the
    // pointer and tells the shell that no menu is open.
    current_ = nullptr;
    if (grabbed()) ungrab();
    tellShell(false);
}

bool FXMenubar::titleIsActive() const {
    return current_ && (current_->getFlags() & WINFLAG_ACTIVE);
}

// The flag follows the current title and not the popup: select also sets it when a title is only
// highlighted. A shell that is not an FXShell is not told.
void FXMenubar::tellShell(bool open) {
    if (auto* shell = dynamic_cast<FXShell*>(findShell())) shell->setStateFlag(open);
}

void FXMenubar::grabIfOutside() {
    if (grabbed()) return;
    int32_t x = 0, y = 0;
    uint32_t buttons = 0;
    // Without a cursor position the grab stays as it is. The position is relative to the bar, so
    // the bar's own offset is added for contains.
    if (!getCursorPosition(x, y, buttons)) return;
    if (!contains(x + getX(), y + getY())) grab();
}

int32_t FXMenubar::onEnter(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onEnter(sender, sel, data);
    const FXEventRecord* e = EventOf(data);
    if (titleIsActive() && e && e->code == 0 && contains(e->winX + getX(), e->winY + getY()) &&
        grabbed())
        ungrab();
    return 1;
}

int32_t FXMenubar::onLeave(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onLeave(sender, sel, data);
    const FXEventRecord* e = EventOf(data);
    // Leaving the bar's window may mean entering the open menu, so the grab is taken only after
    // the position has been tested again.
    if (titleIsActive() && e && e->code == 0) grabIfOutside();
    return 1;
}

int32_t FXMenubar::onMotion(FXObject*, FXSelector, void* data) {
    const FXEventRecord* e = EventOf(data);
    if (titleIsActive()) {
        const bool inside = e && contains(e->winX + getX(), e->winY + getY());
        if (inside && grabbed())
            ungrab();
        else if (!inside && !grabbed())
            grab();
        return 0;
    }
    // With no active title there is nothing to guard, so a grab still held is given back.
    if (grabbed()) ungrab();
    return 1;
}

int32_t FXMenubar::onButtonPress(FXObject*, FXSelector, void* data) {
    // Kept because the Unpost on the next line clears current_.
    FXWindow* remembered = current_;
    handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), Word(1));
    FXEventRecord* e = EventOf(data);
    FXApp* app = getApp();
    if (!e || !app) return 1;
    FXWindow* w = app->findWindowAt(e->rootX, e->rootY);
    // A press on the title whose menu has just been closed ends here; passed on, it would open the
    // menu again.
    if (!w || w == this || (remembered && w == remembered)) return 1;
    int32_t ox = 0, oy = 0;
    w->screenOrigin(ox, oy);
    // The event still holds positions relative to the bar. For a press at root (300, 200) on a
    // window with its origin at (250, 180) they become (50, 20).
    e->winX = e->rootX - ox;
    e->winY = e->rootY - oy;
    // Whichever button closed the menu, the window below gets a left press.
    w->handleMessage(this, FXSEL(MsgEnter, 0), e);
    return w->handleMessage(this, FXSEL(MsgLeftButtonPress, 0), e);
}

int32_t FXMenubar::onButtonRelease(FXObject*, FXSelector, void* data) {
    const FXEventRecord* e = EventOf(data);
    // The null flag closes an open menu but leaves its title active and current; a title without
    // an open menu is deactivated.
    if (e && e->moved) handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), Word(0));
    return 1;
}

// Tries the enabled children after the current one, then starts again from the first: in A, B, C
// with C current, A is next. select returns 0 for the current title itself and for a child that
// refuses, so the search passes over them.
int32_t FXMenubar::onFocusNext(FXObject*, FXSelector, void*) {
    if (!current_) return 0;
    FXWindow* from = current_;
    for (FXWindow* c = from->getNext(); c; c = c->getNext())
        if (c->isEnabled() && select(c, true)) return 1;
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        if (c->isEnabled() && select(c, true)) return 1;
    return 0;
}

int32_t FXMenubar::onFocusPrev(FXObject*, FXSelector, void*) {
    if (!current_) return 0;
    FXWindow* from = current_;
    for (FXWindow* c = from->getPrev(); c; c = c->getPrev())
        if (c->isEnabled() && select(c, true)) return 1;
    for (FXWindow* c = getLast(); c; c = c->getPrev())
        if (c->isEnabled() && select(c, true)) return 1;
    return 0;
}

// Nothing happens on the press, since only the release shows whether Alt was used alone.
int32_t FXMenubar::onHotKeyPress(FXObject*, FXSelector, void*) {
    return 0;
}

int32_t FXMenubar::onHotKeyRelease(FXObject*, FXSelector, void* data) {
    if (!isEnabled()) return 0;
    const FXEventRecord* e = EventOf(data);
    // Alt opens the bar only when it went down and up alone.
    if (e && (e->code == kAltL || e->code == kAltR) && !(e->state & 0x800u)) return 0;
    (void)kF10;
    // The same key switches the bar off again: an active title is closed and deactivated.
    if (titleIsActive()) {
        handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), Word(1));
        return 1;
    }
    flags_ &= ~WINFLAG_ACTIVE;
    current_ = nullptr;
    // The first enabled child that answers the Post query becomes active and takes the keyboard,
    // with its menu still closed.
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!c->isEnabled() || !c->handleMessage(this, FXSEL(MsgCommand, FXPopup::Post), Word(1)))
            continue;
        current_ = c;
        c->handleMessage(this, FXSEL(MsgActivate, 0), Word(1));
        grabIfOutside();
        break;
    }
    return 1;
}

// Makes title the current one and returns its answer to the query, or 0 if it was current already.
// With flag set, a title that refuses leaves the current one untouched, and an accepted one is
// activated or opened; without flag, the old one is unposted in either case and the new one is
// only recorded.
int32_t FXMenubar::select(FXWindow* title, bool flag) {
    int32_t r = 0;
    if (title != current_) {
        r = title->handleMessage(this, FXSEL(MsgCommand, FXPopup::Post), Word(1));
        int32_t k = 0, u = 0;
        if (current_ && (!flag || r)) {
            FXWindow* c = current_;
            // Read before the Unpost, which may release the keyboard; the new title then takes it
            // over only if the old one had it.
            k = c->grabbedKeyboard() ? 1 : 0;
            u = c->handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), Word(0));
        }
        if (!r) {
            if (flag) tellShell(true);
            return r;
        }
        if (flag && u) {
            // A menu was open: the pointer moving onto the title opens its
            // menu at once.
            if (title->handleMessage(this, FXSEL(MsgCommand, FXPopup::Post), Word(0)))
                current_ = title;
        } else {
            current_ = title;
            if (!flag) return r;
            title->handleMessage(this, FXSEL(MsgActivate, 0), Word(k));
            grabIfOutside();
        }
    }
    if (flag) tellShell(true);
    return r;
}

int32_t FXMenubar::onCmdPost(FXObject* sender, FXSelector, void* data) {
    auto* title = dynamic_cast<FXWindow*>(sender);
    // Only a direct child of the bar can become current.
    if (!title || title->getParent() != this) return 0;
    return select(title, data != nullptr);
}

int32_t FXMenubar::onCmdUnpost(FXObject*, FXSelector, void* data) {
    if (current_) {
        current_->handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), data);
        // Tested again, as the message may have led to the title's removal, where childRemoved
        // clears current_. A title still active after a null flag stays current, so the arrow keys
        // go on from it.
        if (current_ && !(current_->getFlags() & WINFLAG_ACTIVE)) current_ = nullptr;
    }
    tellShell(false);
    return 1;
}
