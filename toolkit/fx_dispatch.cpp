// Input dispatch: one graphics event becomes messages to windows. Exposes
// paint the record's window; keys go to the keyboard-grab or focus window;
// buttons and motion to the mouse-grab window or the window under the
// pointer, with leave and enter messages when the pointer crosses windows
// and click counts for quick presses in one place. While a modal loop runs,
// input for a window outside it is refused with the bell.
#include <algorithm>

#include "graphics/event_queue.h"
#include "graphics/window.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_app_core.h"
#include "toolkit/fx_cursor.h"
#include "toolkit/fx_desktop.h"
#include "toolkit/fx_window.h"

namespace {

// The text of a key event: units below zero are the bytes of an 8-bit text
// in the default code page, others UTF-16 units.
FXString KeyText(const GrEvent& e) {
    FXString text;
    const int32_t n = std::min<int32_t>(std::max<int32_t>(e.textLength, 0), 2);
    if (n > 0 && e.text[0] < 0) {
        char bytes[3] = {0, 0, 0};
        for (int32_t i = 0; i < n; ++i) bytes[i] = char(e.text[i] & 0xFF);
        return FXString::fromNarrow(bytes, nullptr);
    }
    for (int32_t i = 0; i < n; ++i)
        if (e.text[i] > 0) text.appendUnit(char16_t(e.text[i]));
    return text;
}

FXWindow* W(FXWindow* w) {
    return w;
}

// Windows from the old one up to (not including) the common ancestor get a
// leave, then from below that ancestor down to the new one an enter.
void Cross(FXAppCore& c, FXWindow* from, FXWindow* to) {
    FXWindow* common = FXWindow::commonAncestor(from, to);
    c.event.code = 0;
    for (FXWindow* w = from; w && w != common; w = w->getParent())
        w->handleMessage(c.app, FXSEL(MsgLeave, 0), &c.event);
    FXWindow* path[64];
    int32_t n = 0;
    for (FXWindow* w = to; w && w != common && n < 64; w = w->getParent()) path[n++] = w;
    while (n > 0) path[--n]->handleMessage(c.app, FXSEL(MsgEnter, 0), &c.event);
    c.cursorWindow = to;
    // The pointer takes the shape of the window it is over, unless the wait
    // cursor shows.
    if (to && to->getDefaultCursor() && (c.waitCount & 0x7FFFFFFFu) == 0 && FXDesktop().showCursor)
        FXDesktop().showCursor(to->getDefaultCursor());
}

// A window may take input while no modal loop runs or while it lies inside
// the innermost modal loop's window.
bool MayTakeInput(FXApp* app, FXAppCore& c, FXWindow* w) {
    FXAppCore::Modal* m = c.innermost();
    if (!m || m->kind == 0 || !m->window) return true;
    if (m->window->containsChild(w)) return true;
    // A menu pane or box owned by the modal window is part of it.
    return m->kind == 1 && app && app->isInputAllowed(w);
}

void Position(FXAppCore& c, FXWindow* w, const GrEvent& e) {
    int32_t ox = 0, oy = 0;
    if (w) w->screenOrigin(ox, oy);
    c.event.rootX = e.x;
    c.event.rootY = e.y;
    c.event.winX = e.x - ox;
    c.event.winY = e.y - oy;
}

struct ClickMemory {
    FXWindow* window = nullptr;
    uint32_t type = 0;
    uint32_t time = 0;
    int32_t x = 0, y = 0;
    int32_t count = 0;
};
ClickMemory gClick;
// Mouse buttons held: 0x80 left, 0x100 middle, 0x200 right.
uint32_t gButtons = 0;

// The event-state bit of an Alt key that went down and up with no other
// key between (the tap that opens the menu bar, never an Alt-letter hot
// key). The press carries it too: a handler that consumes the press (a
// popup closing) clears it there, and the release then goes without it.
constexpr uint32_t kLoneAlt = 0x800;
constexpr int32_t kAltL = 0xFFE9, kAltR = 0xFFEA;
// The Alt key pressed last while no other key was, or 0.
int32_t gLoneAltKey = 0;

// Keys go to the outermost window of the focus chain that passes them on
// to its focus child (the composites below the root), so that every
// composite on the way can take what its focus child leaves: Tab, arrows,
// Return for the default button, accelerators.
FXWindow* KeyReceiver(FXAppCore& c) {
    FXWindow* w = c.focusWindow;
    if (!w) return nullptr;
    for (FXWindow* p = w->getParent();
         p && p->getParent() && p->isComposite() && p->getFocus() == w; p = p->getParent())
        w = p;
    return w;
}

void Dispatch(FXApp* app, GrEvent* e) {
    FXAppCore& c = *app->core();
    switch (e->type) {
        case GrEventType::Expose: {
            auto* w = e->window ? static_cast<FXWindow*>(e->window->owner) : nullptr;
            if (!w) return;
            if ((w->getFlags() & WINFLAG_DIRTY) && w->getWidth() > 1 && w->getHeight() > 0)
                w->layout();
            FXRectangle area;
            area.x = int16_t(e->rect.x1);
            area.y = int16_t(e->rect.y1);
            area.w = int16_t(e->rect.x2 - e->rect.x1);
            area.h = int16_t(e->rect.y2 - e->rect.y1);
            // Handlers painting now can tell an exposure from a user's input.
            c.event.synthetic = true;
            c.event.rect = area;
            w->paintEntry(area, nullptr);
            return;
        }
        case GrEventType::LayoutChanged:
            // A keyboard layout or lock change: the root window hears of it
            // (with the layout's data) and the bell tells the user.
            if (c.rootWindow)
                c.rootWindow->handleMessage(app, FXSEL(MsgKeyboardChanged, 0),
                                            const_cast<void*>(e->data));
            app->beep();
            return;
        case GrEventType::Destroy:
            if (e->window && e->window->owner) {
                auto* w = static_cast<FXWindow*>(e->window->owner);
                if (c.mouseGrab == w) c.mouseGrab = nullptr;
                if (c.keyboardGrab == w) c.keyboardGrab = nullptr;
            }
            return;
        case GrEventType::KeyPress:
        case GrEventType::KeyRelease: {
            FXWindow* w = c.keyboardGrab ? c.keyboardGrab : KeyReceiver(c);
            if (!w) {
                // No window has the keys (the one that had them is gone):
                // a modal window takes them, its hot keys with them, rather
                // than the root, which may not take input under it.
                FXAppCore::Modal* m = c.innermost();
                if (m && m->kind != 0 && m->window) w = m->window;
            }
            if (!w) w = c.rootWindow;
            if (!w) return;
            c.event.type = e->type == GrEventType::KeyPress ? MsgKeyPress : MsgKeyRelease;
            c.event.code = e->keysym;
            c.event.state = e->state;
            c.event.time = e->time;
            c.event.text = KeyText(*e);
            const bool isAlt = e->keysym == kAltL || e->keysym == kAltR;
            if (e->type == GrEventType::KeyPress) {
                gLoneAltKey = isAlt ? e->keysym : 0;
                if (isAlt) c.event.state |= kLoneAlt;
            } else if (isAlt && gLoneAltKey == e->keysym) {
                c.event.state |= kLoneAlt;
                gLoneAltKey = 0;
            }
            if (!MayTakeInput(app, c, w)) {
                if (e->type == GrEventType::KeyPress) app->beep();
                return;
            }
            if (w->handleMessage(app, FXSEL(c.event.type, 0), &c.event)) c.refreshNeeded = true;
            if (isAlt && e->type == GrEventType::KeyPress && !(c.event.state & kLoneAlt))
                gLoneAltKey = 0;
            return;
        }
        default:
            break;
    }
    uint32_t type = 0;
    switch (e->type) {
        case GrEventType::Motion:
            type = MsgMotion;
            break;
        case GrEventType::LeftPress:
            type = MsgLeftButtonPress;
            break;
        case GrEventType::LeftRelease:
            type = MsgLeftButtonRelease;
            break;
        case GrEventType::MiddlePress:
            type = MsgMiddleButtonPress;
            break;
        case GrEventType::MiddleRelease:
            type = MsgMiddleButtonRelease;
            break;
        case GrEventType::RightPress:
            type = MsgRightButtonPress;
            break;
        case GrEventType::RightRelease:
            type = MsgRightButtonRelease;
            break;
        default:
            return;
    }
    switch (type) {
        case MsgLeftButtonPress:
            gButtons |= 0x80u;
            break;
        case MsgLeftButtonRelease:
            gButtons &= ~0x80u;
            break;
        case MsgMiddleButtonPress:
            gButtons |= 0x100u;
            break;
        case MsgMiddleButtonRelease:
            gButtons &= ~0x100u;
            break;
        case MsgRightButtonPress:
            gButtons |= 0x200u;
            break;
        case MsgRightButtonRelease:
            gButtons &= ~0x200u;
            break;
        default:
            break;
    }
    FXWindow* under = app->findWindowAt(e->x, e->y);
    if (c.mouseGrab && type == MsgMotion) {
        // The grab window alone hears the pointer leave and come back.
        FXWindow* g = c.mouseGrab;
        Position(c, g, *e);
        auto inside = [g](int32_t x, int32_t y) {
            return x >= 0 && x < g->getWidth() && y >= 0 && y < g->getHeight();
        };
        const bool now = inside(c.event.winX, c.event.winY);
        if (now != inside(c.event.lastX, c.event.lastY)) {
            c.event.type = now ? MsgEnter : MsgLeave;
            c.event.code = 0;
            c.event.state = e->state | gButtons;
            g->handleMessage(app, FXSEL(c.event.type, 0), &c.event);
            c.refreshNeeded = true;
        }
    }
    if (!c.mouseGrab && under != c.cursorWindow) {
        Position(c, under, *e);
        c.event.state = e->state | gButtons;
        Cross(c, W(c.cursorWindow), under);
    }
    FXWindow* w = c.mouseGrab ? c.mouseGrab : under;
    if (!w) return;
    Position(c, w, *e);
    c.event.type = type;
    c.event.state = e->state | gButtons;
    c.event.time = e->time;
    c.event.code = type == MsgMotion ? 0 : int32_t(type - MsgLeftButtonPress) / 2 + 1;
    if (type != MsgMotion && !MayTakeInput(app, c, w)) {
        if (type == MsgLeftButtonPress || type == MsgMiddleButtonPress ||
            type == MsgRightButtonPress)
            app->beep();
        return;
    }
    const bool press =
        type == MsgLeftButtonPress || type == MsgMiddleButtonPress || type == MsgRightButtonPress;
    if (press) {
        // A quick press of the same button near the last one counts on.
        const int32_t dx = e->x - gClick.x, dy = e->y - gClick.y;
        const bool near = dx * dx + dy * dy <= int32_t(c.dragDelta * c.dragDelta);
        if (gClick.window == w && gClick.type == type && near &&
            e->time - gClick.time < c.clickSpeed)
            gClick.count += 1;
        else
            gClick.count = 1;
        gClick = ClickMemory{w, type, e->time, e->x, e->y, gClick.count};
        c.event.click = gClick.count;
        c.event.moved = false;
    } else if (type == MsgMotion && (gButtons & 0x380u)) {
        const int32_t dx = e->x - gClick.x, dy = e->y - gClick.y;
        if (dx * dx + dy * dy > int32_t(c.dragDelta * c.dragDelta)) c.event.moved = true;
    }
    if (w->handleMessage(app, FXSEL(type, 0), &c.event) && type != MsgMotion)
        c.refreshNeeded = true;
    c.event.lastX = c.event.winX;
    c.event.lastY = c.event.winY;
}

FXWindowOps WindowOps() {
    FXWindowOps ops;
    ops.object = [](FXWindow* w) -> FXObject* { return w; };
    ops.parent = [](FXWindow* w) { return w->getParent(); };
    ops.firstChild = [](FXWindow* w) { return w->updateFirst(); };
    ops.nextSibling = [](FXWindow* w) {
        return w->getParent() ? w->getParent()->updateNext(w) : w->getNext();
    };
    ops.isShown = [](FXWindow* w) { return w->shown(); };
    ops.takesUpdate = [](FXWindow* w) {
        return (w->isCreated() || w->isWindowless()) && !(w->getFlags() & WINFLAG_OWN_UPDATE);
    };
    ops.owner = [](FXWindow* w) { return w->getOwner(); };
    ops.shell = [](FXWindow* w) { return w->findShell(); };
    ops.isInside = [](FXWindow* w, FXWindow* ancestor) { return ancestor->containsChild(w); };
    ops.raise = [](FXWindow* w) { w->raise(); };
    ops.setFocus = [](FXWindow* w) { w->setFocus(); };
    ops.create = [](FXWindow* w) { w->create(); };
    ops.destroy = [](FXWindow* w) { w->destroy(); };
    ops.detach = [](FXWindow* w) { w->detach(); };
    ops.resize = [](FXWindow* w, int32_t width, int32_t height) { w->resize(width, height); };
    ops.childAt = [](FXWindow* w, int32_t x, int32_t y) -> FXWindow* {
        // Windowless children are drawn into their parent's record.
        for (FXWindow* c = w->getFirst(); c; c = c->getNext())
            if (c->isWindowless() && c->shown() && c->contains(x, y)) return c;
        return nullptr;
    };
    ops.screenOrigin = [](FXWindow* w, int32_t& x, int32_t& y) { w->screenOrigin(x, y); };
    ops.cursor = [](FXWindow* w) { return w->shownCursor(); };
    ops.isModalExempt = [](FXWindow* w) { return w->takesInputWhileModal(); };
    return ops;
}

// Which stock shape stands for each default cursor until their pictures
// are embedded: the arrow, the I-beam for text fields, the double arrows
// for splitters and resizing.
const uint8_t kDefaultShapes[23] = {1, 1, 3, 6, 6, 7,  5,  8,  6,  7, 11, 10,
                                    5, 1, 1, 1, 5, 10, 11, 11, 10, 8, 1};

void MakeCursors(FXApp* app, FXId*& wait, FXId* cursors[23]) {
    wait = new FXCursor(app, 4);
    for (int32_t i = 0; i < 23; ++i) cursors[i] = new FXCursor(app, kDefaultShapes[i]);
}

void ShowCursor(FXId* cursor) {
    auto* c = dynamic_cast<FXCursor*>(cursor);
    if (!c) return;
    c->create();
    c->makeCurrent();
}

FXDesktopParts gSaved;

}  // namespace

void FXWindow::installDesktop() {
    FXDesktopParts& parts = FXDesktop();
    gSaved = parts;
    parts.windows = WindowOps();
    parts.makeCursors = &MakeCursors;
    parts.showCursor = &ShowCursor;
    parts.makeRootWindow = [](FXApp* app, FXVisual* visual) -> FXWindow* {
        return new FXWindow(app, visual);
    };
    parts.deleteRootWindow = [](FXWindow* root) { delete root; };
    parts.dispatch = &Dispatch;
    gClick = ClickMemory{};
    gButtons = 0;
}

void FXWindow::uninstallDesktop() {
    FXDesktopParts& parts = FXDesktop();
    parts.windows = gSaved.windows;
    parts.makeRootWindow = gSaved.makeRootWindow;
    parts.deleteRootWindow = gSaved.deleteRootWindow;
    parts.dispatch = gSaved.dispatch;
    parts.makeCursors = gSaved.makeCursors;
    parts.showCursor = gSaved.showCursor;
    gClick = ClickMemory{};
}
