// A window's side of drag and drop, and the application's one selection
// and one clipboard: the records live in the application core, the
// messages go to the owners and targets as the protocol says.
#include <algorithm>

#include "graphics/window.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_app_core.h"
#include "toolkit/fx_utils.h"
#include "toolkit/fx_window.h"

namespace {

// Null when the window has no application. The methods below then answer false or 0, or do
// nothing, so each tests the result before use.
FXAppCore* CoreOf(const FXWindow* w) {
    FXApp* app = w->getApp();
    return app ? app->core() : nullptr;
}

// Guards the operations that need a created window. Plain queries such as isDragging and didAccept
// do without it.
void RequireCreated(const FXWindow* w, const char* operation) {
    if (!w->isCreated())
        fxfatalerror("%s::%s: window has not yet been created.\n", w->getClassName(), operation);
}

// Resets the state of one drag, both before a new one starts and after one ends. dragAction is
// left as it was, so getDragAction still gives the last action afterwards.
void ClearDrag(FXAppCore& c) {
    c.dragTypes.clear();
    c.dropTarget = nullptr;
    c.acceptedAction = 0;
    c.motionSent = c.motionHeld = c.rectangleMark = false;
    std::fill(std::begin(c.dragRect), std::end(c.dragRect), 0);
    c.dragWindow = nullptr;
}

}  // namespace

bool FXWindow::beginDrag(const uint32_t* types, uint32_t count) {
    RequireCreated(this, "beginDrag");
    FXAppCore* c = CoreOf(this);
    // A second call from the window that is already dragging is refused and leaves the running
    // drag and its type list untouched.
    if (!c || c->dragWindow == this) return false;
    if (!types || count == 0)
        fxfatalerror("%s::beginDrag: should have at least one type to drag.\n", getClassName());
    ClearDrag(*c);
    c->dragTypes.assign(types, types + count);
    c->rectangleMark = true;
    c->dragWindow = this;
    return true;
}

// One step of a drag: tells the former target it was left and the new one it was entered, then
// sends a motion if one is due. Only the window that began the drag gets past the check.
bool FXWindow::handleDrag(int32_t x, int32_t y, uint32_t action) {
    RequireCreated(this, "handleDrag");
    // 0 and 1 can't be drag actions because acceptDrop gives them a meaning of their own: refuse,
    // and take the drag's action.
    if (action < 2 || action > 5)
        fxfatalerror("%s::handleDrag: illegal drag action.\n", getClassName());
    FXAppCore* c = CoreOf(this);
    if (!c || c->dragWindow != this) return false;
    c->dragAction = action;
    // The top-level window under the point, as the graphics layer finds it.
    GrWindow* under = c->displayOpen ? GrWindow::findAt(x, y, false) : nullptr;
    FXWindow* target = under ? static_cast<FXWindow*>(under->owner) : nullptr;
    const bool changed = target != c->dropTarget;
    if (changed) {
        // Sent while dropTarget still names the old window, so isDropTarget() is true for it
        // during its leave handler.
        if (c->dropTarget) c->dropTarget->handleMessage(this, FXSEL(MsgDndLeave, 0), record());
        c->motionHeld = false;
        c->dropTarget = target;
        // Cleared before the enter message: the old target's acceptance must not count for the new
        // one, and an answer given in the enter handler must survive.
        c->acceptedAction = 0;
        c->motionSent = false;
        c->dragRect[0] = x;
        c->dragRect[1] = y;
        // A rectangle of one pixel holds just the current point, so any move brings another motion
        // unless the target sets a larger one.
        c->dragRect[2] = 1;
        c->dragRect[3] = 1;
        if (target) target->handleMessage(this, FXSEL(MsgDndEnter, 0), record());
    }
    // The right and bottom edges are outside: a rectangle at 10,20 of size 30 by 40 holds x 10 to
    // 39 and y 20 to 59.
    const bool inside = x >= c->dragRect[0] && y >= c->dragRect[1] &&
                        x < c->dragRect[0] + c->dragRect[2] && y < c->dragRect[1] + c->dragRect[3];
    // A target just entered gets a motion even though the point lies in its new rectangle. Later
    // ones go out only when the point is outside, and none while motionHeld is set.
    if (c->dropTarget && !c->motionHeld && (changed || !inside)) {
        int32_t ox = 0, oy = 0;
        c->dropTarget->screenOrigin(ox, oy);
        FXEventRecord e;
        e.type = MsgDndMotion;
        // With the target's origin at 100,50 and the point at 130,70, the target sees 30,20 and
        // the root position stays 130,70.
        e.winX = x - ox;
        e.winY = y - oy;
        e.rootX = x;
        e.rootY = y;
        c->motionSent = true;
        c->dropTarget->handleMessage(this, FXSEL(MsgDndMotion, 0), &e);
    }
    return true;
}

bool FXWindow::endDrag(bool drop) {
    RequireCreated(this, "endDrag");
    FXAppCore* c = CoreOf(this);
    if (!c || c->dragWindow != this) return false;
    if (c->dropTarget) {
        // A drop needs a target that was sent a motion, a caller asking for the drop and an
        // accepted action other than 0. Otherwise the target gets a leave, so that it can undo
        // what it did on entry.
        if (c->motionSent && drop && c->acceptedAction != 0)
            c->dropTarget->handleMessage(this, FXSEL(MsgDndDrop, 0), record());
        else
            c->dropTarget->handleMessage(this, FXSEL(MsgDndLeave, 0), record());
    }
    // Must follow the message: a drop handler fetches the data through getDNDData, which finds the
    // source in dragWindow.
    ClearDrag(*c);
    return false;
}

bool FXWindow::isDragging() const {
    const FXAppCore* c = CoreOf(this);
    return c && c->dragWindow == this;
}

bool FXWindow::isDropTarget() const {
    const FXAppCore* c = CoreOf(this);
    return c && c->dragWindow && c->dropTarget == this;
}

void FXWindow::acceptDrop(uint32_t action) {
    FXAppCore* c = CoreOf(this);
    if (!c) return;
    // With a drag action of 3, accepting 1 stores 3, accepting 4 stores 4 and accepting 0 refuses
    // the drop.
    c->acceptedAction = action == 0 ? 0 : action == 1 ? c->dragAction : action;
}

uint32_t FXWindow::didAccept() const {
    const FXAppCore* c = CoreOf(this);
    return c ? c->acceptedAction : 0;
}

uint32_t FXWindow::getDragAction() const {
    const FXAppCore* c = CoreOf(this);
    return c ? c->dragAction : 0;
}

// Sets the area in which handleDrag sends no further motion. A width or height of 0 holds no
// point, so every step then sends one.
void FXWindow::setDragRectangle(int32_t x, int32_t y, int32_t w, int32_t h) {
    RequireCreated(this, "setDragRectangle");
    FXAppCore* c = CoreOf(this);
    if (!c) return;
    // x and y are the parent's; the rectangle is kept on the screen.
    int32_t ox = 0, oy = 0;
    if (FXWindow* parent = getParent()) parent->screenOrigin(ox, oy);
    c->dragRect[0] = x + ox;
    c->dragRect[1] = y + oy;
    c->dragRect[2] = w;
    c->dragRect[3] = h;
}

void FXWindow::clearDragRectangle() {
    RequireCreated(this, "clearDragRectangle");
    FXAppCore* c = CoreOf(this);
    if (!c) return;
    std::fill(std::begin(c->dragRect), std::end(c->dragRect), 0);
    // The empty rectangle alone would let every motion through; this flag is what stops them. It
    // lasts until the target changes or the drag state is cleared.
    c->motionHeld = true;
}

// Fetches data by asking its owner: origin 0 is the selection, 1 the clipboard, 2 the drag. The
// request carries the wanted type in event.code, and the owner's handler answers by calling
// setDNDData before handleMessage returns.
bool FXWindow::getDNDData(uint32_t origin, uint32_t type, std::vector<uint8_t>& data) {
    RequireCreated(this, "getDNDData");
    data.clear();
    FXAppCore* c = CoreOf(this);
    if (!c || origin > 2) return false;
    FXWindow* owner = origin == 0   ? c->selectionOwner
                      : origin == 1 ? c->clipboardOwner
                                    : c->dragWindow;
    if (!owner) return false;
    const uint32_t message = origin == 0   ? MsgSelectionRequest
                             : origin == 1 ? MsgClipboardRequest
                                           : MsgDndRequest;
    c->event.type = message;
    c->event.code = int32_t(type);
    // Emptied first, so that bytes left from an earlier call can't pass for this owner's answer.
    c->exchange.clear();
    c->exchangeSet = false;
    owner->handleMessage(getApp(), FXSEL(message, 0), &c->event);
    // The flag, not the size, tells an answer from silence: an owner may answer with no bytes at
    // all.
    const bool answered = c->exchangeSet;
    data = std::move(c->exchange);
    c->exchange.clear();
    c->exchangeSet = false;
    return answered;
}

// Leaves the bytes in the one exchange buffer that all three origins share; origin is only checked
// for range. The next request to an owner discards whatever was not fetched.
bool FXWindow::setDNDData(uint32_t origin, std::vector<uint8_t> data) {
    RequireCreated(this, "setDNDData");
    FXAppCore* c = CoreOf(this);
    if (!c || origin > 2) return false;
    c->exchange = std::move(data);
    c->exchangeSet = true;
    return true;
}

// Stores each unit low byte first and ends with a zero unit: "Hi" becomes the six bytes 48 00 69
// 00 00 00.
bool FXWindow::setDNDText(uint32_t origin, const FXString& text) {
    const int32_t n = text.length();
    std::vector<uint8_t> bytes(size_t(n) * 2 + 2, 0);
    const char16_t* units = text.text();
    for (int32_t i = 0; i < n; ++i) {
        bytes[size_t(i) * 2] = uint8_t(units[i]);
        bytes[size_t(i) * 2 + 1] = uint8_t(units[i] >> 8);
    }
    return setDNDData(origin, std::move(bytes));
}

bool FXWindow::getDNDText(uint32_t origin, uint32_t type, FXString& text) {
    std::vector<uint8_t> bytes;
    const bool got = getDNDData(origin, type, bytes);
    // An odd last byte is dropped: five bytes give two units.
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = char16_t(bytes[2 * i] | uint16_t(bytes[2 * i + 1]) << 8);
    // The terminating zero unit is not part of the text.
    while (!units.empty() && units.back() == u'\0') units.pop_back();
    text = FXString::fromUtf16(units.data(), int32_t(units.size()));
    return got;
}

// Answers from the list stored when the drag began or the ownership was acquired; the owner gets
// no message.
bool FXWindow::inquireDNDTypes(uint32_t origin, std::vector<uint32_t>& types) const {
    types.clear();
    const FXAppCore* c = CoreOf(this);
    if (!c || origin > 2) return false;
    const FXWindow* owner = origin == 0   ? c->selectionOwner
                            : origin == 1 ? c->clipboardOwner
                                          : c->dragWindow;
    if (!owner) return false;
    types = origin == 0 ? c->selectionTypes : origin == 1 ? c->clipboardTypes : c->dragTypes;
    return true;
}

bool FXWindow::offeredDNDType(uint32_t origin, uint32_t type) const {
    RequireCreated(this, "offeredDNDType");
    std::vector<uint32_t> types;
    return inquireDNDTypes(origin, types) &&
           std::find(types.begin(), types.end(), type) != types.end();
}

namespace {

// The selection and the clipboard work alike: an owner, its type list and
// the lost and gained messages.
struct Ownership {
    // References into the core, so Acquire and Release change the real owner and list although
    // they take this struct by value.
    FXWindow*& owner;
    std::vector<uint32_t>& types;
    uint32_t lost, gained;
    const char* name;
};

Ownership SelectionOf(FXAppCore& c) {
    return {c.selectionOwner, c.selectionTypes, MsgSelectionLost, MsgSelectionGained,
            "acquireSelection"};
}

Ownership ClipboardOf(FXAppCore& c) {
    return {c.clipboardOwner, c.clipboardTypes, MsgClipboardLost, MsgClipboardGained,
            "acquireClipboard"};
}

// Hands ownership over in a fixed order: the old owner hears of the loss while it is still
// recorded, then the new one is recorded, then it hears of the gain. A window that already owns
// gets true with no message, and its stored type list stays.
bool Acquire(FXWindow* w, const uint32_t* types, uint32_t count, Ownership o, FXAppCore& c) {
    if (!types || count == 0)
        fxfatalerror("%s::%s: should have at least one type to select.\n", w->getClassName(),
                     o.name);
    if (o.owner && o.owner != w) {
        o.owner->handleMessage(w->getApp(), FXSEL(o.lost, 0), &c.event);
        o.owner = nullptr;
        o.types.clear();
    }
    if (!o.owner) {
        o.types.assign(types, types + count);
        // Recorded before the gained message, so that the handler already finds itself the owner.
        o.owner = w;
        w->handleMessage(w, FXSEL(o.gained, 0), &c.event);
    }
    return true;
}

bool Release(FXWindow* w, Ownership o, FXAppCore& c) {
    if (!w->isCreated() || o.owner != w) return false;
    // Sent before the record is cleared, as in Acquire, so hasSelection or hasClipboard still
    // holds in the handler.
    w->handleMessage(w, FXSEL(o.lost, 0), &c.event);
    o.types.clear();
    o.owner = nullptr;
    return true;
}

}  // namespace

bool FXWindow::acquireSelection(const uint32_t* types, uint32_t count) {
    FXAppCore* c = CoreOf(this);
    // A window not yet created gets false here, where beginDrag raises the fatal error. An empty
    // type list is still fatal, in Acquire.
    if (!isCreated() || !c) return false;
    return Acquire(this, types, count, SelectionOf(*c), *c);
}

bool FXWindow::releaseSelection() {
    FXAppCore* c = CoreOf(this);
    return c && Release(this, SelectionOf(*c), *c);
}

bool FXWindow::hasSelection() const {
    const FXAppCore* c = CoreOf(this);
    return c && c->selectionOwner == this;
}

bool FXWindow::acquireClipboard(const uint32_t* types, uint32_t count) {
    FXAppCore* c = CoreOf(this);
    if (!isCreated() || !c) return false;
    return Acquire(this, types, count, ClipboardOf(*c), *c);
}

bool FXWindow::releaseClipboard() {
    FXAppCore* c = CoreOf(this);
    return c && Release(this, ClipboardOf(*c), *c);
}

bool FXWindow::hasClipboard() const {
    const FXAppCore* c = CoreOf(this);
    return c && c->clipboardOwner == this;
}
