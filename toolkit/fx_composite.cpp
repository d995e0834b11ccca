/*
 * Passes creation, painting, keys and focus from a window on to its children. Children without a
 * window of their own are painted by their parent: paintEntry gathers everything in an image, and
 * paintChildren goes down through nested composites. A key is offered to the focus child, the
 * default window, the target and the accelerator table in turn, and a navigation key that nobody
 * took becomes a focus message, which walks the child list. The sizes are measured from where the
 * shown children stand, for classes that bring no layout of their own.
 */
#include "toolkit/fx_composite.h"

#include <algorithm>

#include "toolkit/fx_accel_table.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"

namespace {

// A plain composite moves the focus in list order: Down and Right mean next, Up and Left mean
// previous. A class that wants real directions maps these messages itself and can use
// focusGeometric. Home and End have no entry in this map.
const FXMapEntry kCompositeMap[] = {
    FXMAPFUNC(MsgKeyPress, 0, FXComposite, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, FXComposite, onKeyRelease),
    FXMAPFUNC(MsgFocusNext, 0, FXComposite, onFocusNext),
    FXMAPFUNC(MsgFocusDown, 0, FXComposite, onFocusNext),
    FXMAPFUNC(MsgFocusRight, 0, FXComposite, onFocusNext),
    FXMAPFUNC(MsgFocusPrev, 0, FXComposite, onFocusPrev),
    FXMAPFUNC(MsgFocusUp, 0, FXComposite, onFocusPrev),
    FXMAPFUNC(MsgFocusLeft, 0, FXComposite, onFocusPrev),
    FXMAPFUNC(MsgCommand, FXWindow::Repaint, FXComposite, onCmdRepaint),
    FXMAPFUNC(MsgCommand, FXWindow::HoldRefresh, FXComposite, onCmdHoldRefresh),
    FXMAPFUNC(MsgCommand, FXWindow::PassToFocus, FXComposite, onCmdPassToFocus),
};

// A message without an event record reads as code 0, and in StateOf as no modifiers, so handlers
// can be called with null data.
int32_t CodeOf(void* data) {
    return data ? static_cast<const FXEventRecord*>(data)->code : 0;
}
uint32_t StateOf(void* data) {
    return data ? static_cast<const FXEventRecord*>(data)->state : 0;
}

// The default window below a composite that passes Return on: one that is
// itself the default (a file name field) would hand the key back to itself
// without end.
FXWindow* DefaultBelow(FXComposite* composite) {
    FXWindow* def = FXWindow::findDefault(composite);
    if (def != composite) return def;
    // The search starts again at each child, so that the composite itself is not found. Null means
    // that no window below it is a default.
    for (FXWindow* c = composite->getFirst(); c; c = c->getNext())
        if (FXWindow* d = FXWindow::findDefault(c)) return d;
    return nullptr;
}

}  // namespace

FXIMPLEMENT(FXComposite, FXWindow, kCompositeMap, sizeof(kCompositeMap) / sizeof(kCompositeMap[0]))

FXComposite::FXComposite(FXWindow* parent, uint32_t options, int32_t x, int32_t y, int32_t width,
                         int32_t height)
    : FXWindow(parent, options, x, y, width, height) {}

// The loop asks for the first child anew each time and ends because a deleted child leaves the
// list; a kept next pointer could go stale if one deletion took others with it.
FXComposite::~FXComposite() {
    deleteOwnedShells();
    while (FXWindow* c = getFirst()) delete c;
}

void FXComposite::create() {
    FXWindow::create();
    const bool drawnInside = (flags_ & (WINFLAG_WINDOWLESS | WINFLAG_MADE_WINDOWLESS)) != 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        // Being drawn inside the parent passes down one level at a time. The mark must be set
        // before the child's create, which reads it for its own children. The flag set below is
        // what later sends paintEntry down the path that paints children.
        if (drawnInside) c->markWindowless();
        if (c->isWindowless()) flags_ |= WINFLAG_HAS_WINDOWLESS;
        c->create();
    }
}

// Has three paths: the base class's painting, nothing at all before the window exists, or self and
// children through an image. That image is at least 1 by 1, even when the window has no size.
void FXComposite::paintEntry(const FXRectangle& area, FXPaintDevice* device) {
    // A buffered composite keeps its children in its buffer too; one given a
    // device paints straight into it.
    if (!(flags_ & WINFLAG_HAS_WINDOWLESS) || (flags_ & WINFLAG_BUFFERED) || device) {
        FXWindow::paintEntry(area, device);
        return;
    }
    if (!isCreated()) return;
    // Self and children are put together off the screen first, so that the
    // screen never shows the background without the children on it.
    FXImage scratch(getApp(), nullptr, 0, getWidth() > 0 ? getWidth() : 1,
                    getHeight() > 0 ? getHeight() : 1);
    scratch.create();
    FXPaintDevice* off = FXPaintDevice::open(&scratch);
    // The image uses the window's own coordinates, so the area is painted and then copied at the
    // same place, and nothing outside it is touched.
    off->setClipRectangle(area);
    paintWhole(off, area);
    FXPaintDevice::close(off);
    FXPaintDevice* own = FXPaintDevice::openWindowArea(this, area);
    own->drawImage(area, &scratch, area.x, area.y);
    FXPaintDevice::close(own);
    scratch.destroy();
}

void FXComposite::paintWhole(FXPaintDevice* device, const FXRectangle& area) {
    paintChosen(device, area);
    if (flags_ & WINFLAG_HAS_WINDOWLESS) paintChildren(device, area);
}

// Walks the children from the first and gives each what is left of the area, so an earlier child
// lies over a later one and no pixel is painted by two siblings. In an area 100 wide, a child over
// 0 to 40 takes its part whole, and one over 30 to 70 gets just 40 to 70. The device's origin and
// clip are saved at the start and put back at the end, because the children share the device.
void FXComposite::paintChildren(FXPaintDevice* device, const FXRectangle& area) {
    int32_t ox = 0, oy = 0;
    device->getOrigin(ox, oy);
    GrRegion clip;
    device->getClipRegion(clip);
    GrRegion remaining(GrRect{area.x, area.y, area.x + area.w, area.y + area.h});
    remaining.intersect(clip);
    for (FXWindow* c = getFirst(); c && remaining.notEmpty(); c = c->getNext()) {
        if (!c->isWindowless() || !c->shown()) continue;
        GrRegion part(
            GrRect{c->getX(), c->getY(), c->getX() + c->getWidth(), c->getY() + c->getHeight()});
        part.intersect(remaining);
        if (!part.notEmpty()) continue;
        remaining.subtract(part);
        // The clip is given relative to the child's origin: for a child at x = 30, the part from
        // 40 to 70 becomes 10 to 40.
        part.offset(-c->getX(), -c->getY());
        device->setOrigin(ox + c->getX(), oy + c->getY());
        device->setClipRegion(part);
        const GrRect b = part.bounds();
        FXRectangle childArea{int16_t(b.x1), int16_t(b.y1), int16_t(b.x2 - b.x1),
                              int16_t(b.y2 - b.y1)};
        // A nested composite paints itself and then its children inside the same part, so these
        // cannot cover an earlier sibling of their parent.
        if (auto* comp = dynamic_cast<FXComposite*>(c)) {
            comp->paintChosen(device, childArea);
            comp->paintChildren(device, childArea);
        } else {
            c->paintChosen(device, childArea);
        }
    }
    device->setOrigin(ox, oy);
    device->setClipRegion(clip);
}

void FXComposite::detach() {
    FXWindow::detach();
}

void FXComposite::destroy() {
    FXWindow::destroy();
}

// Keeps the shown children at their present place and size and marks the layout as done; hidden
// ones are skipped.
void FXComposite::layout() {
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        if (c->shown()) c->position(c->getX(), c->getY(), c->getWidth(), c->getHeight());
    flags_ &= ~WINFLAG_DIRTY;
}

// The data of HoldRefresh works against its name: non-null lifts the hold, as here, and null sets
// it, as in hide. The early return keeps a repeated call from sending it again.
void FXComposite::show() {
    if (shown()) return;
    FXWindow::show();
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        c->handleMessage(this, FXSEL(MsgCommand, HoldRefresh), reinterpret_cast<void*>(1));
}

void FXComposite::hide() {
    if (!shown()) return;
    FXWindow::hide();
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        c->handleMessage(this, FXSEL(MsgCommand, HoldRefresh), nullptr);
}

// Answers whether the focus search may go down into this window, so it is false for a real
// composite that is hidden or whose refresh is held. tryFocus relies on this.
bool FXComposite::isComposite() const {
    return shown() && !(flags_ & WINFLAG_REFRESH_HELD);
}

// The right edge of the shown child that reaches farthest: children at 0, 50 wide, and at 60, 30
// wide, give 90. Without shown children it is 0. getDefaultHeight does the same downwards.
int32_t FXComposite::getDefaultWidth() {
    int32_t w = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        if (c->shown()) w = std::max(w, c->getX() + c->getWidth());
    return w;
}

int32_t FXComposite::getDefaultHeight(int32_t) {
    int32_t h = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        if (c->shown()) h = std::max(h, c->getY() + c->getHeight());
    return h;
}

int32_t FXComposite::getMinimumWidth() {
    int32_t w = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        if (c->shown()) w = std::max(w, c->getX() + c->getMinimumWidth());
    return w;
}

int32_t FXComposite::getHeightForWidth(int32_t) {
    int32_t h = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        if (c->shown()) h = std::max(h, c->getY() + c->getHeightForWidth(getWidth()));
    return h;
}

// A child with a fixed width counts as wide as it is now, another one by its default: fixed at 80
// with a default of 120 counts as 80.
int32_t FXComposite::largestChildWidth() {
    int32_t w = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        w = std::max(
            w, (c->getLayoutHints() & HINT_FIXED_WIDTH) ? c->getWidth() : c->getDefaultWidth());
    return w;
}

int32_t FXComposite::largestChildHeight(int32_t width) {
    int32_t h = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        if (c->shown())
            h = std::max(h, (c->getLayoutHints() & HINT_FIXED_HEIGHT) ? c->getHeight()
                                                                      : c->getDefaultHeight(width));
    return h;
}

// The point is relative to this window and is shifted for each level: (35, 12) in a child at (30,
// 10) becomes (5, 2). The first shown child that contains it wins, in the same order in which
// paintChildren lets children cover one another. The result is never null; where no child is hit,
// it is this window.
FXWindow* FXComposite::childAtPoint(int32_t x, int32_t y) {
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!c->shown() || !c->contains(x, y)) continue;
        if (auto* comp = dynamic_cast<FXComposite*>(c))
            return comp->childAtPoint(x - c->getX(), y - c->getY());
        return c;
    }
    return this;
}

// A child that can take the focus gets MsgFocusSelf, and this counts as success whatever it
// answers. Otherwise a composite child gets the original message and searches its own children;
// its 0 tells the caller to try the next one.
bool FXComposite::tryFocus(FXWindow* child, FXSelector sel, void* data) {
    if (!child->shown()) return false;
    if (child->isEnabled() && child->canFocus()) {
        child->handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
        return true;
    }
    return child->isComposite() && child->handleMessage(this, sel, data);
}

// Moves by x or y instead of list order. With the focus at y = 10 and others at 40 and 25, forward
// tries 25 first and then 40. The comparison is strict, so each round moves on and the loop ends,
// but a child level with the focus or with the one just tried is passed over. Among children at
// equal coordinates the first in the list is taken. The start value must lie beyond any real
// coordinate.
int32_t FXComposite::focusGeometric(FXSelector sel, void* data, bool horizontal, bool forward) {
    FXWindow* focus = getFocus();
    if (!focus) {
        // No focus child: walk the list as the list-order move does.
        if (forward) {
            for (FXWindow* c = getFirst(); c; c = c->getNext())
                if (tryFocus(c, sel, data)) return 1;
        } else {
            for (FXWindow* c = getLast(); c; c = c->getPrev())
                if (tryFocus(c, sel, data)) return 1;
        }
        return 0;
    }
    auto coord = [horizontal](FXWindow* w) { return horizontal ? w->getX() : w->getY(); };
    const int32_t none = forward ? 10000000 : -10000000;
    int32_t last = coord(focus);
    for (;;) {
        FXWindow* best = nullptr;
        int32_t bestCoord = none;
        for (FXWindow* c = getFirst(); c; c = c->getNext()) {
            if (!c->shown()) continue;
            const int32_t v = coord(c);
            if (forward ? (v > last && v < bestCoord) : (v < last && v > bestCoord)) {
                best = c;
                bestCoord = v;
            }
        }
        if (!best) return 0;
        if (tryFocus(best, sel, data)) return 1;
        last = bestCoord;
    }
}

// Starts after the focus child, or at the first child without one. It does not wrap: the 0 at the
// end lets a parent that came here through tryFocus go on to its next child.
int32_t FXComposite::onFocusNext(FXObject*, FXSelector sel, void* data) {
    for (FXWindow* c = getFocus() ? getFocus()->getNext() : getFirst(); c; c = c->getNext())
        if (tryFocus(c, sel, data)) return 1;
    return 0;
}

int32_t FXComposite::onFocusPrev(FXObject*, FXSelector sel, void* data) {
    for (FXWindow* c = getFocus() ? getFocus()->getPrev() : getLast(); c; c = c->getPrev())
        if (tryFocus(c, sel, data)) return 1;
    return 0;
}

// The first taker that answers non-zero ends the search. The default window is looked up before
// the focus child runs, since the key may still go to it afterwards.
int32_t FXComposite::onKeyPress(FXObject* sender, FXSelector sel, void* data) {
    const int32_t code = CodeOf(data);
    FXWindow* def = DefaultBelow(this);
    FXWindow* focus = getFocus();
    if (focus && focus->handleMessage(sender, sel, data)) {
        // Return still presses the default button, unless Return belongs to
        // the focus window (a button or an editor) or to the shell itself.
        if (code == FXKeys::Return && isShell() && def && def != focus &&
            !(flags_ & WINFLAG_BUTTON) && !(focus->getFlags() & WINFLAG_BUTTON))
            def->handleMessage(sender, sel, data);
        return 1;
    }
    if (code == FXKeys::Return && def && def->handleMessage(sender, sel, data)) return 1;
    // The target gets the key under this window's own id, and only while the window is enabled and
    // shown.
    if (isEnabled() && shown() && getTarget() &&
        getTarget()->handleMessage(this, FXSEL(MsgKeyPress, getSelector()), data))
        return 1;
    if (getAccelTable() && getAccelTable()->handleMessage(sender, sel, data)) return 1;
    uint32_t type = 0;
    switch (code) {
        case FXKeys::Home:
        case FXKeys::KpHome:
            type = MsgFocusHome;
            break;
        case FXKeys::Left:
        case FXKeys::KpLeft:
            type = MsgFocusLeft;
            break;
        case FXKeys::Up:
        case FXKeys::KpUp:
            type = MsgFocusUp;
            break;
        case FXKeys::Right:
        case FXKeys::KpRight:
            type = MsgFocusRight;
            break;
        case FXKeys::Down:
        case FXKeys::KpDown:
            type = MsgFocusDown;
            break;
        case FXKeys::PageUp:
        case FXKeys::LeftTab:
            type = MsgFocusPrev;
            break;
        case FXKeys::PageDown:
            type = MsgFocusNext;
            break;
        case FXKeys::End:
        case FXKeys::KpEnd:
            type = MsgFocusEnd;
            break;
        case FXKeys::Tab:
            // Tab with state bit 0x1 set goes backward, as LeftTab does.
            type = (StateOf(data) & 0x1u) ? MsgFocusPrev : MsgFocusNext;
            break;
        case FXKeys::Menu:
            return handleMessage(this, FXSEL(MsgCommand, PassToFocus), nullptr);
        default:
            return 0;
    }
    // Sent as a message rather than called directly, so that a class with its own map entry, such
    // as FXComboBox for MsgFocusDown, handles the move its own way.
    return handleMessage(this, FXSEL(type, 0), data);
}

// Offers the release in the same order as onKeyPress, but without the navigation step: the focus
// moves on the press, and a release nobody takes returns 0.
int32_t FXComposite::onKeyRelease(FXObject* sender, FXSelector sel, void* data) {
    const int32_t code = CodeOf(data);
    const bool enter = code == FXKeys::Return || code == FXKeys::KpEnter;
    FXWindow* def = DefaultBelow(this);
    FXWindow* focus = getFocus();
    if (focus && focus->handleMessage(sender, sel, data)) {
        if (enter && def && def != focus && !(flags_ & WINFLAG_BUTTON) &&
            !(focus->getFlags() & WINFLAG_BUTTON))
            def->handleMessage(sender, sel, data);
        return 1;
    }
    if (enter && def && def->handleMessage(sender, sel, data)) return 1;
    if (isEnabled() && shown() && getTarget() &&
        getTarget()->handleMessage(this, FXSEL(MsgKeyRelease, getSelector()), data))
        return 1;
    if (getAccelTable() && getAccelTable()->handleMessage(sender, sel, data)) return 1;
    return 0;
}

// Nested composites handle the same message, so the repaint spreads through the shown windows
// below this one; a hidden child cuts off its whole branch.
int32_t FXComposite::onCmdRepaint(FXObject*, FXSelector sel, void* data) {
    update();
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        if (c->shown()) c->handleMessage(this, sel, data);
    return 1;
}

// A hidden composite keeps its own flag as it is but still passes the message on, so its children
// are told in any case.
int32_t FXComposite::onCmdHoldRefresh(FXObject*, FXSelector sel, void* data) {
    if (shown()) {
        if (data)
            flags_ &= ~WINFLAG_REFRESH_HELD;
        else
            flags_ |= WINFLAG_REFRESH_HELD;
    }
    for (FXWindow* c = getFirst(); c; c = c->getNext()) c->handleMessage(this, sel, data);
    return 1;
}

// Each composite hands the command to its focus child, so it travels down the focus chain; without
// a focus child the answer is 0.
int32_t FXComposite::onCmdPassToFocus(FXObject* sender, FXSelector sel, void* data) {
    return getFocus() ? getFocus()->handleMessage(sender, sel, data) : 0;
}
