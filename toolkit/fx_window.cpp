/*
 * Keeps windows in a tree of doubly linked child lists and ties each to a record of the graphics
 * layer; a windowless one has no record and paints through an ancestor's. Changes of geometry or
 * visibility set a dirty mark up to the root, and layout() clears it, run by resizing, by
 * positioning or by the update walk. Messages arrive through the map and are mostly handed to the
 * target under the window's own selector. Grabs, the focus window and the cursor window are shared
 * through the application's core. A parent must be created before its children, and children are
 * destroyed before their parent's record.
 */
#include "toolkit/fx_window.h"

#include "graphics/context.h"
#include "graphics/event_queue.h"
#include "graphics/region.h"
#include "graphics/window.h"
#include "toolkit/fx_accel_table.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_app_core.h"
#include "toolkit/fx_desktop.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_shell.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_theme.h"
#include "toolkit/fx_utils.h"
#include "toolkit/fx_visual.h"
#include "toolkit/fx_window_settings.h"

namespace {

// Hands out the graphics contexts of the window's record.
class FXWindowCore : public FXDrawableCore {
public:
    using FXDrawableCore::FXDrawableCore;
    // The record is looked up on each call because create(), detach() and destroy() change it
    // during the window's life. Without a record there is no context, and the caller gets null.
    GrContext* acquireContext() override {
        GrWindow* r = static_cast<FXWindow*>(owner())->record();
        return r ? r->getContext() : nullptr;
    }
    // A context can outlive the record it came from. With no record left to take it back, it is
    // deleted here instead.
    void releaseContext(GrContext* context) override {
        GrWindow* r = static_cast<FXWindow*>(owner())->record();
        if (r)
            r->releaseContext(context);
        else
            delete context;
    }
};

// Created: with a record of its own or, windowless, drawn into its
// parent's; a windowless composite has no record, yet its children may be
// created (they are drawn into the same record).
bool Made(const FXWindow* w) {
    return w->isCreated() || (w->isWindowless() && (w->getFlags() & WINFLAG_CREATED) != 0);
}

FXAppCore* CoreOf(const FXWindow* w) {
    FXApp* app = w->getApp();
    return app ? app->core() : nullptr;
}

// Makes the cursor the pointer's shape, unless the wait cursor shows (its
// end shows the cursor of the window then in charge).
void ShowUnlessWaiting(const FXAppCore* c, FXId* cursor) {
    // The mask drops the top bit of the wait count, so 0x80000000 counts as not waiting and
    // 0x80000001 as waiting. The desktop's showCursor is a hook that may be unset, hence the test
    // before the call.
    if (c && cursor && (c->waitCount & 0x7FFFFFFFu) == 0 && FXDesktop().showCursor)
        FXDesktop().showCursor(cursor);
}

// Several message types share one handler. The selector still carries the type, which onForward()
// keeps, so a target can tell a left press from a right one although both run onButtonPress().
const FXMapEntry kWindowMap[] = {
    FXMAPFUNC(MsgUpdate, 0, FXWindow, onUpdate),
    FXMAPFUNC(MsgConfigure, 0, FXWindow, onForward),
    FXMAPFUNC(MsgMouseWheel, 0, FXWindow, onForwardEnabled),
    FXMAPFUNC(MsgShown, 0, FXWindow, onForward),
    FXMAPFUNC(MsgHidden, 0, FXWindow, onForward),
    FXMAPFUNC(MsgDragged, 0, FXWindow, onForward),
    FXMAPFUNC(MsgEnter, 0, FXWindow, onEnter),
    FXMAPFUNC(MsgLeave, 0, FXWindow, onLeave),
    FXMAPFUNC(MsgFocusIn, 0, FXWindow, onFocusIn),
    FXMAPFUNC(MsgFocusOut, 0, FXWindow, onFocusOut),
    FXMAPFUNC(MsgLeftButtonPress, 0, FXWindow, onButtonPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, FXWindow, onButtonRelease),
    FXMAPFUNC(MsgMiddleButtonPress, 0, FXWindow, onButtonPress),
    FXMAPFUNC(MsgMiddleButtonRelease, 0, FXWindow, onButtonRelease),
    FXMAPFUNC(MsgRightButtonPress, 0, FXWindow, onButtonPress),
    FXMAPFUNC(MsgRightButtonRelease, 0, FXWindow, onButtonRelease),
    FXMAPFUNC(MsgFocusSelf, 0, FXWindow, onFocusSelf),
    FXMAPFUNC(MsgUngrabbed, 0, FXWindow, onForwardHandled),
    FXMAPFUNC(MsgKeyPress, 0, FXWindow, onForwardEnabled),
    FXMAPFUNC(MsgKeyRelease, 0, FXWindow, onForwardEnabled),
    FXMAPFUNC(MsgCommand, FXWindow::Show, FXWindow, onCommandShow),
    FXMAPFUNC(MsgCommand, FXWindow::Hide, FXWindow, onCommandHide),
    FXMAPFUNC(MsgCommand, FXWindow::ToggleShown, FXWindow, onCommandToggleShown),
    FXMAPFUNC(MsgCommand, FXWindow::Enable, FXWindow, onCommandEnable),
    FXMAPFUNC(MsgCommand, FXWindow::Disable, FXWindow, onCommandDisable),
    FXMAPFUNC(MsgCommand, FXWindow::Repaint, FXWindow, onCommandRepaint),
    FXMAPFUNC(MsgCommand, FXWindow::Delete, FXWindow, onCommandDelete),
    FXMAPFUNC(MsgChanged, FXWindow::ChangedMask, FXWindow, onChangedMask),
    FXMAPFUNC(MsgScreenEvents, 0, FXWindow, onScreenEvents),
    FXMAPFUNC(MsgSelectionLost, 0, FXWindow, onForwardHandled),
    FXMAPFUNC(MsgSelectionGained, 0, FXWindow, onForwardHandled),
    FXMAPFUNC(MsgSelectionRequest, 0, FXWindow, onForward),
    FXMAPFUNC(MsgClipboardLost, 0, FXWindow, onForwardHandled),
    FXMAPFUNC(MsgClipboardGained, 0, FXWindow, onForwardHandled),
    FXMAPFUNC(MsgClipboardRequest, 0, FXWindow, onForward),
    FXMAPFUNC(MsgDndDrop, 0, FXWindow, onForward),
    FXMAPFUNC(MsgDndMotion, 0, FXWindow, onForward),
    FXMAPFUNC(MsgDndEnter, 0, FXWindow, onForward),
    FXMAPFUNC(MsgDndLeave, 0, FXWindow, onForward),
    FXMAPFUNC(MsgDndRequest, 0, FXWindow, onForward),
    FXMAPFUNC(MsgBeginDrag, 0, FXWindow, onForward),
    FXMAPFUNC(MsgEndDrag, 0, FXWindow, onForward),
    FXMAPFUNC(MsgUpdate, FXWindow::ToggleShown, FXWindow, onUpdToggleShown),
    FXMAPFUNC(MsgUpdate, FXWindow::Delete, FXWindow, onUpdDelete),
    FXMAPFUNC(MsgCommand, FXWindow::Raise, FXWindow, onCommandRaise),
    FXMAPFUNC(MsgCommand, FXWindow::Lower, FXWindow, onCommandLower),
    FXMAPFUNC(MsgCommand, FXWindow::PassToFocus, FXWindow, onAnswerZero),
    FXMAPFUNC(MsgCommand, FXWindow::QueryOwnerShell, FXWindow, onAnswerZero),
    FXMAPFUNC(MsgCommand, FXWindow::QueryHelp, FXWindow, onCommandQueryHelp),
    FXMAPFUNC(MsgCommand, FXWindow::ShowHelp, FXWindow, onCommandShowHelp),
    FXMAPFUNC(MsgCommand, FXWindow::HoldRefresh, FXWindow, onCommandHoldRefresh),
    FXMAPFUNC(MsgDisplayChanged, 0, FXWindow, onDisplayChanged),
    FXMAPFUNC(MsgKeyboardChanged, 0, FXWindow, onKeyboardChanged),
};

}  // namespace

FXIMPLEMENT(FXWindow, FXDrawable, kWindowMap, sizeof(kWindowMap) / sizeof(kWindowMap[0]))

FXWindow::FXWindow() {
    new FXWindowCore(this);
}

FXWindow::FXWindow(FXWindow* parent, uint32_t options, int32_t x, int32_t y, int32_t width,
                   int32_t height)
    : FXDrawable(parent ? parent->getApp() : nullptr, width, height),
      options_(options),
      parent_(parent),
      owner_(parent),
      x_(x),
      y_(y) {
    // The initializers above already test the parent for null, because they run before this check
    // can stop the program.
    if (!parent) fxfatalerror("%s::FXWindow: NULL parent specified.\n", getClassName());
    // The core has to exist before the next line, which reaches it through core().
    new FXWindowCore(this);
    if (FXVisual* v = parent->getVisual()) core()->setVisualField(v);
    defaultCursor_ = getApp() ? getApp()->getDefaultCursor(0) : nullptr;
    linkLast();
}

// Builds the root: it has no parent and is linked into no list. The size of 1 by 1 only holds
// until create() takes the screen's size.
FXWindow::FXWindow(FXApp* app, FXVisual* visual) : FXDrawable(app, 1, 1) {
    new FXWindowCore(this);
    core()->setVisualField(visual);
    key_ = 1;
    defaultCursor_ = app ? app->getDefaultCursor(0) : nullptr;
    back_.setColor(0);
    flags_ = 0x867;
    options_ = 0x33c;
}

// Shells hang below the root in the tree but name another window as owner, so deleting the owner's
// own subtree would not reach them. This looks through the root's children for shells owned by
// this window and deletes them.
void FXWindow::deleteOwnedShells() {
    FXWindow* root = this;
    while (root->parent_) root = root->parent_;
    // The root, or a window in no tree, has no list above it to search.
    if (root == this) return;
    for (FXWindow* c = root->first_; c;) {
        // The successor is read before the deletion, since c cannot be read afterwards. After a
        // deletion the walk starts again from the front, because the saved successor may have been
        // a shell owned by the one just deleted.
        FXWindow* next = c->next_;
        if (c->owner_ == this && c->parent_ != this && c->isShell()) {
            delete c;
            next = root->first_;  // the deletion may have taken others with it
        }
        c = next;
    }
}

// Virtual calls made from here reach this class's versions, since the derived parts are already
// destroyed. The order matters: owned shells go first, then the record, then the accelerators, and
// the tree links last, because the accelerator walk still needs the parents.
FXWindow::~FXWindow() {
    deleteOwnedShells();
    // A created window's record would otherwise name freed memory that the
    // next event of the graphics layer reaches.
    if (record()) destroy();
    // Hot keys and accelerators naming the window would send to freed memory.
    for (FXWindow* w = this; w; w = w->parent_)
        if (w->accelTable_) w->accelTable_->removeTarget(this);
    // The parent is kept in a local for the notices that follow the unlinking. Its recalc() comes
    // last, so that its next layout is made without this window.
    FXWindow* oldParent = parent_;
    unlinkFromParent();
    // Only the pointer is left to compare: the child's own parts are gone.
    if (oldParent) oldParent->childRemoved(this);
    if (FXApp* app = getApp()) app->windowRemoved(this);
    if (oldParent) oldParent->recalc();
}

// Appends the window to its parent's list; parent_ must be set and the window must be in no list.
// The key is one more than the last sibling's: after keys 1, 2 and 3 it is 4, and in an empty list
// it is 1. Later moves within the list leave the key alone.
void FXWindow::linkLast() {
    prev_ = parent_->last_;
    next_ = nullptr;
    key_ = parent_->last_ ? parent_->last_->key_ + 1 : 1;
    if (parent_->last_)
        parent_->last_->next_ = this;
    else
        parent_->first_ = this;
    parent_->last_ = this;
}

// Puts a window without a parent, such as one read from a stream, under a parent. It refuses,
// changing nothing, when either is null or when the child has a parent, is created or is a shell.
bool FXWindow::adoptLoaded(FXWindow* parent, FXWindow* child) {
    if (!parent || !child || child->parent_ || child->isCreated() || child->isShell()) return false;
    // A parent that lies inside the child, or is the child, would close the tree into a ring, and
    // the walks up the parents would not end.
    for (FXWindow* w = parent; w; w = w->parent_)
        if (w == child) return false;
    child->parent_ = child->owner_ = parent;
    // The window and the parts it made while it belonged to no tree (a
    // loaded child's own buttons) take the parent's application, visual and
    // cursor where they have none.
    FXVisual* visual = parent->getVisual();
    // A list of pending windows replaces recursion: each window taken from the end adds its own
    // children, until the whole subtree has been visited.
    std::vector<FXWindow*> pending{child};
    while (!pending.empty()) {
        FXWindow* w = pending.back();
        pending.pop_back();
        // The child itself takes the parent's application in any case; its descendants take it
        // only when they have none. The visual on the next line follows the same rule, provided
        // the parent has one.
        if (w == child || !w->getApp()) w->setApp(parent->getApp());
        if (visual && (w == child || !w->getVisual())) w->core()->setVisualField(visual);
        if (!w->defaultCursor_ && w->getApp()) w->defaultCursor_ = w->getApp()->getDefaultCursor(0);
        for (FXWindow* c = w->first_; c; c = c->next_) pending.push_back(c);
    }
    child->linkLast();
    child->recalc();
    // Creation waits until the child is linked, because create() stacks it by its neighbours in
    // the list and asks the parent for its origin.
    if (parent->isCreated()) child->create();
    return true;
}

// The order of the fields is the stream's format: load() reads the same six values in the same
// order, after the base class's part.
void FXWindow::save(FXStream& stream) const {
    FXDrawable::save(stream);
    stream.saveUInt32(selector_).saveInt32(x_).saveInt32(y_);
    // The colour word, never a colour cell.
    stream.saveUInt32(back_.color()).saveUInt32(options_).saveInt32(key_);
}

void FXWindow::load(FXStream& stream) {
    FXDrawable::load(stream);
    // The values go into locals first, so a stream that fails midway leaves this class's fields as
    // they were.
    uint32_t selector = 0, colour = 0, options = 0;
    int32_t x = 0, y = 0, key = 0;
    stream.loadUInt32(selector).loadInt32(x).loadInt32(y);
    stream.loadUInt32(colour).loadUInt32(options).loadInt32(key);
    if (stream.status() != FXStreamOK) return;
    selector_ = selector;
    x_ = x;
    y_ = y;
    back_.setColor(colour);
    options_ = options;
    key_ = key;
}

// Passes the screen events down to the children first, then refreshes this window. The data is a
// list chained by next; null data only skips the reshaping loop.
int32_t FXWindow::onScreenEvents(FXObject* sender, FXSelector sel, void* data) {
    for (FXWindow* c = first_; c;) {
        // The next child is read first, as a handler may delete the child it is called on.
        FXWindow* next = c->next_;
        c->handleMessage(sender, sel, data);
        c = next;
    }
    for (auto* e = static_cast<const FXScreenEvent*>(data); e; e = e->next)
        if (e->kind == 3 && isCreated()) setBackEndShape();
    refresh();
    recalc();
    return 1;
}

// The shape is in the window's own coordinates, starting at 0, 0. This one is the full rectangle,
// which cuts nothing away.
void FXWindow::getShape(FXRegion& shape) {
    shape = FXRegion(0, 0, width_, height_);
}

// Takes the window out of the list and joins its neighbours, or the list's ends where it has none.
// parent_ stays set, because linkBefore() and linkAfter() link it again under the same parent. The
// parent's focus is cleared without a message, so a caller that wants the focus-out sent calls
// killFocus() first.
void FXWindow::unlinkFromParent() {
    if (!parent_) return;
    if (parent_->focus_ == this) parent_->focus_ = nullptr;
    (prev_ ? prev_->next_ : parent_->first_) = next_;
    (next_ ? next_->prev_ : parent_->last_) = prev_;
    prev_ = next_ = nullptr;
}

// --- tree ---

FXWindow* FXWindow::getTopAncestor() {
    FXWindow* w = this;
    while (w->parent_) w = w->parent_;
    return w;
}

// Climbs by owner, not by parent, since a shell's parent is the root whatever window it serves. A
// window that is a shell itself is its own answer.
FXWindow* FXWindow::findShell() {
    for (FXWindow* w = this; w; w = w->owner_)
        if (w->isShell()) return w;
    return nullptr;
}

int32_t FXWindow::numChildren() const {
    int32_t n = 0;
    for (FXWindow* c = first_; c; c = c->next_) ++n;
    return n;
}

int32_t FXWindow::indexOfChild(const FXWindow* child) const {
    // The parent test comes first so that the walk below is sure to meet the child; null or a
    // window from elsewhere gives -1.
    if (!child || child->parent_ != this) return -1;
    int32_t i = 0;
    for (FXWindow* c = first_; c && c != child; c = c->next_) ++i;
    return i;
}

// An index past the end runs off the list and gives null: with three children, 2 is the last one
// and 3 gives null.
FXWindow* FXWindow::childAtIndex(int32_t index) const {
    if (index < 0) return nullptr;
    FXWindow* c = first_;
    while (c && index-- > 0) c = c->next_;
    return c;
}

// A window contains itself, and null is contained in nothing. isChildOf() builds on this and
// leaves the window itself out.
bool FXWindow::containsChild(const FXWindow* w) const {
    for (; w; w = w->parent_)
        if (w == this) return true;
    return false;
}

bool FXWindow::isChildOf(const FXWindow* w) const {
    return w && w != this && w->containsChild(this);
}

// Climbs from a until a window contains b, so the answer may be a or b itself. With one of them
// null it is the other's topmost ancestor; windows in separate trees give null.
FXWindow* FXWindow::commonAncestor(FXWindow* a, FXWindow* b) {
    if (!a) return b ? b->getTopAncestor() : nullptr;
    if (!b) return a->getTopAncestor();
    for (FXWindow* p = a; p; p = p->parent_)
        if (p->containsChild(b)) return p;
    return nullptr;
}

// Takes a point in this window's coordinates. Where shown children overlap, the one earlier in the
// list wins, which agrees with a parent that stacks its children first on top.
FXWindow* FXWindow::childAt(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return nullptr;
    for (FXWindow* c = first_; c; c = c->next_)
        if (c->shown() && c->contains(x, y)) return c;
    return nullptr;
}

// Moves the window within its parent's list. A null sibling, or one under another parent, means
// the end of the list; in linkAfter() the same case means the front. Only the list changes here:
// the stacking of the records stays as it was.
void FXWindow::linkBefore(FXWindow* sibling) {
    if (!parent_ || sibling == this) return;
    unlinkFromParent();
    if (!sibling || sibling->parent_ != parent_) {
        prev_ = parent_->last_;
        (prev_ ? prev_->next_ : parent_->first_) = this;
        parent_->last_ = this;
    } else {
        next_ = sibling;
        prev_ = sibling->prev_;
        (prev_ ? prev_->next_ : parent_->first_) = this;
        sibling->prev_ = this;
    }
    recalc();
}

// The mirror of linkBefore(): with siblings A, B and C, linking C after A gives A, C, B, and
// linking C after null gives C, A, B.
void FXWindow::linkAfter(FXWindow* sibling) {
    if (!parent_ || sibling == this) return;
    unlinkFromParent();
    if (!sibling || sibling->parent_ != parent_) {
        next_ = parent_->first_;
        (next_ ? next_->prev_ : parent_->last_) = this;
        parent_->first_ = this;
    } else {
        prev_ = sibling;
        next_ = sibling->next_;
        (next_ ? next_->prev_ : parent_->last_) = this;
        sibling->next_ = this;
    }
    recalc();
}

void FXWindow::reparent(FXWindow* newParent) {
    if (!newParent) fxfatalerror("%s::reparent: NULL parent specified.\n", getClassName());
    if (!parent_) fxfatalerror("%s::reparent: cannot reparent root window.\n", getClassName());
    // A parent without a parent is the root. So a window directly below the root can't be moved,
    // and no window can be moved to directly below the root.
    if (!parent_->parent_ || !newParent->parent_)
        fxfatalerror("%s::reparent: cannot reparent toplevel window.\n", getClassName());
    if (newParent == parent_) return;
    if (containsChild(newParent))
        fxfatalerror("%s::reparent: new parent is child of window.\n", getClassName());
    // Both sides must be in the same state: a window with a back end needs a parent that has one,
    // and this method doesn't create the window to catch up with its parent.
    if (isCreated() && !newParent->isCreated())
        fxfatalerror("%s::reparent: new parent not created yet.\n", getClassName());
    if (!isCreated() && newParent->isCreated())
        fxfatalerror("%s::reparent: window not created yet.\n", getClassName());
    // The focus is given up while the old parent is still linked, so that the focus-out is sent
    // and the old chain is cleared.
    killFocus();
    parent_->recalc();
    FXWindow* oldParent = parent_;
    unlinkFromParent();
    oldParent->childRemoved(this);
    parent_ = owner_ = newParent;
    prev_ = parent_->last_;
    (prev_ ? prev_->next_ : parent_->first_) = this;
    parent_->last_ = this;
    // Records are placed in screen coordinates, so a new parent means a new place even though x_
    // and y_ stay. With the new parent at 100, 50 and the window at 10, 5 the record moves to 110,
    // 55.
    if (record() && newParent->record()) {
        record()->reparent(newParent->record());
        int32_t px = 0, py = 0;
        newParent->screenOrigin(px, py);
        record()->moveTo(px + x_, py + y_);
    }
    recalc();
}

// --- geometry ---

void FXWindow::setX(int32_t x) {
    x_ = x;
    recalc();
}
void FXWindow::setY(int32_t y) {
    y_ = y;
    recalc();
}
void FXWindow::setWidth(int32_t w) {
    resize(w, height_);
}
void FXWindow::setHeight(int32_t h) {
    resize(width_, h);
}

void FXWindow::setLayoutHints(uint32_t hints) {
    // Only the bits in 0xfbf are replaced, and the others keep their state. Options 0x1040 with
    // hints 0xff give 0x10ff: 0x1000 and 0x40 lie outside the mask and come from the old options.
    const uint32_t opts = (options_ & ~0xfbfu) | (hints & 0xfbfu);
    if (opts != options_) {
        options_ = opts;
        recalc();
    }
}

// A record knows its place on the screen, so it is asked first. Without one the offsets are added
// up through the ancestors, leaving out the root's own, as the root is the origin.
void FXWindow::screenOrigin(int32_t& x, int32_t& y) const {
    if (GrWindow* r = record()) {
        x = r->rect.x1;
        y = r->rect.y1;
        return;
    }
    x = y = 0;
    for (const FXWindow* w = this; w && w->parent_; w = w->parent_) {
        x += w->x_;
        y += w->y_;
    }
}

// Climbs only to the nearest window with a record. For a windowless one at 5, 5 in a parent whose
// record starts at 100, 200, the point 1, 2 becomes 6, 7 and then 106, 207.
void FXWindow::localToScreen(int32_t& x, int32_t& y) const {
    if (GrWindow* r = record()) {
        x += r->rect.x1;
        y += r->rect.y1;
        return;
    }
    x += x_;
    y += y_;
    if (parent_) parent_->localToScreen(x, y);
}

// Undoes localToScreen() and also stops climbing at the first record it meets.
void FXWindow::screenToLocal(int32_t& x, int32_t& y) const {
    if (GrWindow* r = record()) {
        x -= r->rect.x1;
        y -= r->rect.y1;
        return;
    }
    if (parent_) parent_->screenToLocal(x, y);
    x -= x_;
    y -= y_;
}

// Turns a point of this window into one of the ancestor, whose own offset is not added; null
// stands for the parent. A window at 10, 10 inside one at 20, 5 takes 1, 1 to 31, 16 in the
// grandparent. If the ancestor isn't above the window, the sum runs through the topmost window.
void FXWindow::translateTo(int32_t& x, int32_t& y, const FXWindow* ancestor) const {
    if (!ancestor) ancestor = parent_;
    for (const FXWindow* w = this; w && w != ancestor; w = w->parent_) {
        x += w->x_;
        y += w->y_;
    }
}

void FXWindow::translateFrom(int32_t& x, int32_t& y, const FXWindow* ancestor) const {
    if (!ancestor) ancestor = parent_;
    for (const FXWindow* w = this; w && w != ancestor; w = w->parent_) {
        x -= w->x_;
        y -= w->y_;
    }
}

bool FXWindow::isMapped() const {
    GrWindow* r = record();
    // A window without a record, or a windowless one, has no mapping state of its own and counts
    // as mapped.
    if (!r || isWindowless()) return true;
    return (r->flags & GrWindow::kShown) != 0;
}

void FXWindow::setBackEndShape() {
    GrWindow* r = record();
    // The root uses the screen's own record, which is not to be cut to a shape.
    if (!r || r == GrWindow::root()) return;
    // An empty shape would also lose the record's position.
    if (width_ <= 0 || height_ <= 0) return;
    FXRegion shape;
    getShape(shape);
    // A shape that cuts the whole window away would hide it for good.
    if (shape.empty()) shape = FXRegion(0, 0, width_, height_);
    r->setShape(shape.list());
}

// Negative sizes become 0. A dirty window goes through all the steps even at an unchanged size, as
// its contents still wait for a layout.
void FXWindow::resize(int32_t width, int32_t height) {
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    if (!(flags_ & WINFLAG_DIRTY) && width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    setBackEndShape();
    refresh();
    // A window too small to hold anything keeps its dirty mark. onUpdate() tests the same limits,
    // so the layout happens once there is room.
    if (width_ > 1 && height_ > 0) layout();
}

// Takes the place in the parent's coordinates and moves the record by adding the parent's screen
// origin. A pure move needs no layout, so one runs only for a window already dirty.
void FXWindow::move(int32_t x, int32_t y) {
    if (!(flags_ & WINFLAG_DIRTY) && x == x_ && y == y_) return;
    if (record() && parent_) {
        int32_t px = 0, py = 0;
        parent_->screenOrigin(px, py);
        record()->moveTo(px + x, py + y);
    }
    x_ = x;
    y_ = y;
    if (width_ > 1 && height_ > 0 && (flags_ & WINFLAG_DIRTY)) layout();
}

// Sets place and size in one step, which is how a layout can place a child without two rounds of
// refreshing.
void FXWindow::position(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    const bool sized = width != width_ || height != height_;
    if (sized || x != x_ || y != y_) {
        // A windowless window leaves its old pixels in the parent's record. That area is reported
        // before the fields change, and the new one after.
        if (!record() && isWindowless() && parent_) parent_->updateRect(x_, y_, width_, height_);
        x_ = x;
        y_ = y;
        width_ = width;
        height_ = height;
        if (sized) {
            setBackEndShape();
            dropBackBuffer();
        }
        if (isWindowless() && parent_) parent_->updateRect(x_, y_, width_, height_);
    }
    // The record is moved even when x_ and y_ are unchanged, because the parent itself may have
    // moved. With the parent going from 100 to 120 and x_ at 10, the record has to go from 110 to
    // 130.
    if (record() && parent_) {
        int32_t px = 0, py = 0;
        parent_->screenOrigin(px, py);
        record()->moveTo(px + x_, py + y_);
    }
    if (sized) refresh();
    // The fields, the shape and the record's place are settled by now, so children laid out here
    // see the final screen origin.
    if (width_ > 0 && height_ > 0 && (isCreated() || isWindowless()) &&
        ((flags_ & WINFLAG_DIRTY) || sized))
        layout();
}

// Whatever layout runs for a window has to clear this mark; otherwise onUpdate() would lay it out
// again on each update walk.
void FXWindow::layout() {
    flags_ &= ~WINFLAG_DIRTY;
}

// Marks the window and its ancestors, since a changed child can change the space its parents need.
// The climb doesn't stop at a parent already marked.
void FXWindow::recalc() {
    if (parent_) parent_->recalc();
    flags_ |= WINFLAG_DIRTY;
}

// The point is in the parent's coordinates, and the right and bottom edges lie outside: with x_ at
// 10 and a width of 5, 10 to 14 are inside and 15 is not.
bool FXWindow::contains(int32_t x, int32_t y) const {
    return x >= x_ && x < x_ + width_ && y >= y_ && y < y_ + height_;
}

// --- back end ---

void FXWindow::create() {
    // A windowless window has no back end to tell that it was created.
    if (isCreated() || (flags_ & WINFLAG_CREATED)) return;
    if (!parent_) {
        // The root holds the screen's own record and takes the screen's size.
        FXDrawable::create();
        GrWindow* r = GrWindow::root();
        r->owner = this;
        setBackEnd(r);
        flags_ |= WINFLAG_CREATED;
        width_ = r->rect.x2 - r->rect.x1;
        height_ = r->rect.y2 - r->rect.y1;
        return;
    }
    // A windowless parent without a record passes Made() by its flag alone.
    if (!Made(parent_))
        fxfatalerror("%s::create: trying to create window before creating parent window.\n",
                     getClassName());
    if (owner_ && !Made(owner_))
        fxfatalerror("%s::create: trying to create window before creating owner window.\n",
                     getClassName());
    // Before the record is made, so that a restored geometry is its first.
    if (!(flags_ & WINFLAG_SETTINGS_READ)) loadSettings();
    // The flag is what marks a windowless window as created, so it is set before the path below
    // returns early for one.
    flags_ |= WINFLAG_CREATED;
    FXDrawable::create();
    if (isWindowless()) {
        tellTarget(MsgCreated);
        return;
    }
    int32_t px = 0, py = 0;
    parent_->screenOrigin(px, py);
    // The record takes screen coordinates and names this window as its owner; detach() and
    // destroy() clear that name again.
    GrWindow* r = GrWindow::create(parent_->record(), px + x_, py + y_, width_, height_, this);
    if (!r) fxfatalerror("%s::create: unable to create window.\n", getClassName());
    setBackEnd(r);
    // New records go on top; where the parent stacks its children as the
    // list, the list's stacking is kept (first on top). Elsewhere stacking
    // them by the list again undid the raises since: a box made for a
    // wizard put the main window's frame over the wizard's, and the
    // wizard vanished behind the box until the box was gone.
    if (parent_->stacksChildrenByList()) {
        // The new record goes to the bottom, then the earlier siblings are raised from the nearest
        // to the first. For a list A, B, C with C new, B is raised and then A, which leaves A over
        // B over C.
        r->lower();
        for (FXWindow* s = prev_; s; s = s->prev_)
            if (s->record()) s->record()->raise();
    }
    // Showing comes after stacking, so the window doesn't appear on top of its siblings first.
    if (shown()) r->show();
    tellTarget(MsgCreated);
}

// The target hears of the window's back end coming and going. A target
// deleted before the window is never sent anything.
void FXWindow::tellTarget(uint32_t type) {
    if (target_ && FXObject::isLiveTarget(target_))
        target_->handleMessage(this, FXSEL(type, selector_), nullptr);
}

// Returns false, writing nothing, when the window has no valid settings. A size equal to the
// default isn't written; the default height is asked for the present width.
bool FXWindow::saveSettings() {
    FXWindowSettings settings(this);
    if (!settings.isValid()) return false;
    settings.writeIntEntry(u"X", x_);
    settings.writeIntEntry(u"Y", y_);
    if (width_ != getDefaultWidth()) settings.writeIntEntry(u"Width", width_);
    if (height_ != getDefaultHeight(width_)) settings.writeIntEntry(u"Height", height_);
    settings.writeIntEntry(u"Shown", shown() ? 1 : 0);
    return true;
}

bool FXWindow::loadSettings() {
    FXWindowSettings settings(this);
    if (!settings.isValid()) return false;
    // The present value serves as the fallback, so a missing entry leaves its field unchanged.
    x_ = settings.readIntEntry(u"X", x_);
    y_ = settings.readIntEntry(u"Y", y_);
    width_ = settings.readIntEntry(u"Width", width_);
    height_ = settings.readIntEntry(u"Height", height_);
    if (settings.readIntEntry(u"Shown", shown() ? 1 : 0))
        flags_ |= WINFLAG_SHOWN;
    else
        flags_ &= ~WINFLAG_SHOWN;
    // Set only after a real read: create() then doesn't read again and overwrite later changes,
    // while a window whose settings weren't valid gets another try.
    flags_ |= WINFLAG_SETTINGS_READ;
    return true;
}

// Lets go of the records without destroying them. Each owner pointer is cleared first, so that a
// record left behind doesn't name a window that has forgotten it.
void FXWindow::detach() {
    for (FXWindow* c = first_; c; c = c->next_) c->detach();
    if (GrWindow* r = record()) r->owner = nullptr;
    setBackEnd(nullptr);
    flags_ &= ~WINFLAG_CREATED;
    FXDrawable::detach();
}

void FXWindow::destroy() {
    // The target is told while the record and the children's back ends still exist. The flag is
    // tested rather than the record, so windowless windows report too, and a second destroy()
    // sends nothing.
    if (flags_ & WINFLAG_CREATED) tellTarget(MsgDestroyed);
    dropBackBuffer();
    // A child's record cannot outlive its parent's.
    for (FXWindow* c = first_; c; c = c->next_) c->destroy();
    if (GrWindow* r = record()) {
        r->owner = nullptr;
        // The root's record belongs to the screen and is only released here, not destroyed.
        if (r != GrWindow::root()) r->destroy();
    }
    setBackEnd(nullptr);
    flags_ &= ~(WINFLAG_CREATED | WINFLAG_FOCUSED);
    // The core must not keep a grab for a window without a back end. The grab is dropped here
    // without sending MsgUngrabbed.
    if (FXAppCore* c = CoreOf(this)) {
        if (c->mouseGrab == this) c->mouseGrab = nullptr;
        if (c->keyboardGrab == this) c->keyboardGrab = nullptr;
    }
}

// --- visibility ---

void FXWindow::show() {
    if (shown()) return;
    flags_ |= WINFLAG_SHOWN;
    if (GrWindow* r = record()) r->show();
    recalc();
    // There is no record whose showing would cause a repaint, so the area is reported to the
    // parent by hand. hide() does the same to bring back what lies behind.
    if (isWindowless()) update();
}

void FXWindow::hide() {
    if (!shown()) return;
    // The focus goes while the window still counts as shown, so the focus-out handlers run before
    // the flag and the record change.
    killFocus();
    flags_ &= ~WINFLAG_SHOWN;
    if (GrWindow* r = record()) r->hide();
    if (FXAppCore* c = CoreOf(this))
        if (c->keyboardGrab == this) c->keyboardGrab = nullptr;
    recalc();
    if (isWindowless()) update();
}

void FXWindow::enable() {
    flags_ |= WINFLAG_ENABLED;
}

void FXWindow::disable() {
    killFocus();
    // The old state is kept because a repeated disable() must not touch the keyboard grab again;
    // killFocus() above runs either way.
    const bool was = (flags_ & WINFLAG_ENABLED) != 0;
    flags_ &= ~WINFLAG_ENABLED;
    if (was && isCreated())
        if (FXAppCore* c = CoreOf(this))
            if (c->keyboardGrab == this) c->keyboardGrab = nullptr;
}

void FXWindow::raise() {
    if (GrWindow* r = record()) r->raise();
}

void FXWindow::lower() {
    if (GrWindow* r = record()) r->lower();
}

// --- painting ---

void FXWindow::update() {
    updateRect(0, 0, width_, height_);
}

// updateRect() only records the damage. Painting is forced at once only if a record is found for
// the window, its own or that of an ancestor reached through windowless ones.
void FXWindow::repaint(int32_t x, int32_t y, int32_t width, int32_t height) {
    updateRect(x, y, width, height);
    // Windows without a record of their own paint through an ancestor's.
    const FXWindow* w = this;
    while (w && !w->record() && w->isWindowless()) w = w->parent_;
    if (w && w->record()) GrWindow::repaintNow();
}

// Clips before reporting: in a window of 100 by 50 the rectangle at -10, 40 of 30 by 20 becomes 0,
// 40 to 20, 50. A windowless one at 5, 5 then reports 5, 45 with size 20 by 10 to its parent,
// which clips it again.
void FXWindow::updateRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return;
    // Cut to the window; damage outside it belongs to other windows.
    int32_t x1 = x < 0 ? 0 : x, y1 = y < 0 ? 0 : y;
    int32_t x2 = x + width > width_ ? width_ : x + width;
    int32_t y2 = y + height > height_ ? height_ : y + height;
    if (x1 >= x2 || y1 >= y2) return;
    // The buffer no longer holds current pixels there.
    if (flags_ & WINFLAG_BUFFERED) bufferValid_.subtract(FXRegion(x1, y1, x2 - x1, y2 - y1));
    if (GrWindow* r = record()) {
        // The record takes the edges of the rectangle, while updateRect() takes a width and a
        // height.
        r->invalidateRect(GrRect{x1, y1, x2, y2});
    } else if (isWindowless() && parent_) {
        parent_->updateRect(x_ + x1, y_ + y1, x2 - x1, y2 - y1);
    }
}

void FXWindow::dropBackBuffer() {
    if (!backBuffer_) return;
    backBuffer_->destroy();
    backBuffer_.reset();
    // The valid region is emptied together with the buffer, since it must not claim pixels that a
    // new buffer doesn't have yet.
    bufferValid_ = FXRegion();
}

void FXWindow::refreshSubtree() {
    for (FXWindow* c = first_; c; c = c->next_) c->refreshSubtree();
    refresh();
}

FXWindow* FXWindow::findActiveChild() const {
    for (FXWindow* c = first_; c; c = c->next_)
        if (c->isActive()) return c;
    return nullptr;
}

// Stronger than update(): it throws away the whole back buffer, so a buffer of an old size isn't
// used again, and then reports the entire window as damaged.
void FXWindow::refresh() {
    if (flags_ & WINFLAG_BUFFERED) dropBackBuffer();
    update();
}

void FXWindow::paintChosen(FXPaintDevice* device, const FXRectangle& area) {
    // The choice is asked at each painting, so a change of it takes effect the next time the
    // window is painted.
    if (FXTheme::paintChoice() == FXPaintChoice::Skinned)
        paintSkinned(device, area);
    else
        paint(device, area);
}

// Paints an area either on the caller's device or, given none, on one opened here. Only the device
// opened here is closed at the end; the caller's stays open.
void FXWindow::paintEntry(const FXRectangle& area, FXPaintDevice* device) {
    FXPaintDevice* own = nullptr;
    if (!device) {
        if (!isCreated()) return;
        own = FXPaintDevice::openWindowArea(this, area);
        device = own;
    }
    if (!(flags_ & WINFLAG_BUFFERED)) {
        device->setClipRectangle(area);
        paintWhole(device, area);
    } else {
        if (!backBuffer_) {
            // The image takes the window's present size, but at least 1 by 1, so a window of zero
            // size still gets a buffer that can be created.
            backBuffer_ = std::make_unique<FXImage>(getApp(), nullptr, 0, width_ > 0 ? width_ : 1,
                                                    height_ > 0 ? height_ : 1);
            backBuffer_->create();
            bufferValid_ = FXRegion();
        }
        // Only what the buffer lacks is painted; the rest comes from it.
        const FXRegion missing = FXRegion(area) - bufferValid_;
        // If the left half of a 100 by 50 window is valid and all of it is asked for, only 50, 0
        // with size 50 by 50 is painted. The clip matters because bounds() may cover more than the
        // missing region. The area is then valid, and the whole of it is copied from the buffer.
        if (!missing.empty()) {
            FXPaintDevice* b = FXPaintDevice::open(backBuffer_.get());
            b->setClipRegion(missing.list());
            paintWhole(b, missing.bounds());
            FXPaintDevice::close(b);
            bufferValid_.unite(missing);
        }
        device->drawImage(area, backBuffer_.get(), area.x, area.y);
    }
    if (own) FXPaintDevice::close(own);
}

void FXWindow::paint(FXPaintDevice* device, const FXRectangle& area) {
    // A windowless window has no background of its own; what its parent painted shows through.
    if (isWindowless()) return;
    device->setForeground(back_.color());
    device->fillRectangle(area.x, area.y, area.w, area.h);
}

void FXWindow::setBackColor(const FXColorRef& colour) {
    // Compares the colour cells, not the colour words, so a reference to another cell is taken
    // over even if both hold the same colour now.
    if (colour.cell() == back_.cell()) return;
    back_.assign(colour);
    update();
}

// --- focus ---

void FXWindow::setFocus() {
    if (parent_) {
        FXWindow* old = parent_->focus_;
        if (old != this) {
            if (old) old->killFocus();
            parent_->focus_ = this;
        }
        parent_->setFocus();
    }
    if (!(flags_ & WINFLAG_FOCUSED)) {
        // The flag is set before the message, so a handler that asks already finds the window
        // focused, and a nested setFocus() doesn't send it again.
        flags_ |= WINFLAG_FOCUSED;
        handleMessage(this, FXSEL(MsgFocusIn, 0), nullptr);
    }
    // The core names the innermost focused window. Each ancestor may put itself there during the
    // climb, and this window then replaces it, unless one of its own children holds the focus.
    if (FXAppCore* c = CoreOf(this))
        if (!focus_ || !(focus_->flags_ & WINFLAG_FOCUSED)) c->focusWindow = this;
}

// Works from the innermost window outward, so a child hears of the loss before its parent. If the
// core named this window, the parent takes its place when it has the focus; otherwise no window is
// named.
void FXWindow::killFocus() {
    if (focus_) focus_->killFocus();
    if (flags_ & WINFLAG_FOCUSED) {
        flags_ &= ~WINFLAG_FOCUSED;
        handleMessage(this, FXSEL(MsgFocusOut, 0), nullptr);
    }
    if (parent_ && parent_->focus_ == this) parent_->focus_ = nullptr;
    if (FXAppCore* c = CoreOf(this))
        if (c->focusWindow == this)
            c->focusWindow = (parent_ && parent_->hasFocus()) ? parent_ : nullptr;
}

// --- target and the update walk ---

void FXWindow::setTarget(FXObject* target) {
    FXObject::markLiveTarget(target);
    target_ = target;
}

void FXWindow::updateTree() {
    handleMessage(this, FXSEL(MsgUpdate, 0), nullptr);
    // The next child is found through c after its subtree has been updated, so an update handler
    // must not delete its own window.
    for (FXWindow* c = updateFirst(); c; c = updateNext(c)) c->updateTree();
}

// A pending layout runs first, so the target sees settled geometry. The answer is 1 when the
// window asks no target because its update flag is off, and 0 when the flag is on but there is no
// target.
int32_t FXWindow::onUpdate(FXObject*, FXSelector, void*) {
    if (width_ > 1 && height_ > 0 && (flags_ & WINFLAG_DIRTY)) layout();
    if (!(flags_ & WINFLAG_UPDATE)) return 1;
    if (!target_) return 0;
    // Known from the set of live targets; the deleted object is never read.
    if (!FXObject::isLiveTarget(target_))
        fxfatalerror("%s::onUpdate: %p references a deleted target object at %p.\n", getClassName(),
                     static_cast<void*>(this), static_cast<void*>(target_));
    return target_->handleMessage(this, FXSEL(MsgUpdate, selector_), getUserData());
}

int32_t FXWindow::onForward(FXObject*, FXSelector sel, void* data) {
    if (!target_) return 0;
    // The message keeps its type, but its id becomes the window's selector and its sender this
    // window, which is how the target knows where it came from.
    return target_->handleMessage(this, FXSEL(FXSELTYPE(sel), selector_), data);
}

int32_t FXWindow::onForwardEnabled(FXObject* sender, FXSelector sel, void* data) {
    return isEnabled() ? onForward(sender, sel, data) : 0;
}

int32_t FXWindow::onButtonPress(FXObject* sender, FXSelector sel, void* data) {
    flags_ &= ~0x80u;  // a press ends hovering
    // The focus is asked for by message, so a class can answer it differently. A disabled window
    // refuses it in onFocusSelf() and then ignores the press below.
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    if (!isEnabled()) return 0;
    // The grab lets the window see the motion and the release even when the pointer leaves it.
    if (!grabbed()) grab();
    return onForward(sender, sel, data);
}

int32_t FXWindow::onButtonRelease(FXObject* sender, FXSelector sel, void* data) {
    if (!isEnabled()) return 0;
    // The grab ends before the target hears of the release, so a target that starts a grab of its
    // own in answer keeps it.
    if (grabbed()) ungrab();
    return onForward(sender, sel, data);
}

int32_t FXWindow::onFocusSelf(FXObject*, FXSelector, void*) {
    if (!canFocus() || !isEnabled()) return 0;
    setFocus();
    return 1;
}

void FXWindow::setDefaultCursor(FXId* cursor) {
    if (cursor == defaultCursor_) return;
    if (!cursor) fxfatalerror("%s::setDefaultCursor: NULL cursor argument.\n", getClassName());
    if (isCreated()) {
        // The cursor may be shown at once, so it needs its back end now. Before the window is
        // created the cursor is only stored.
        cursor->create();
        FXAppCore* c = CoreOf(this);
        // While the window holds the grab without a drag cursor of its own
        // the new default cursor is the one it drags with.
        const bool shows = grabbed() ? !dragCursor_ : c && c->cursorWindow == this;
        if (c && shows && (c->waitCount & 0x7FFFFFFFu) == 0 && FXDesktop().showCursor)
            FXDesktop().showCursor(cursor);
    }
    defaultCursor_ = cursor;
}

void FXWindow::setDragCursor(FXId* cursor) {
    if (cursor == dragCursor_) return;
    if (!cursor) fxfatalerror("%s::setDragCursor: NULL cursor argument.\n", getClassName());
    // Stored before it is shown, so that anything asking for the drag cursor from here on gets the
    // new one.
    dragCursor_ = cursor;
    if (isCreated()) {
        cursor->create();
        if (grabbed()) ShowUnlessWaiting(CoreOf(this), cursor);
    }
}

FXId* FXWindow::shownCursor() const {
    return grabbed() ? getDragCursor() : defaultCursor_;
}

void FXWindow::grab() {
    // A windowless window drawn into its parent's record takes the pointer
    // as well: a drag begun on it must see its own motion and release.
    if (!Made(this)) return;
    if (!shown()) fxprintwarning("%s::grab: Window is not visible.\n", getClassName());
    FXAppCore* c = CoreOf(this);
    if (!c) return;
    // The earlier holder is told while it is still recorded as the holder. The grab is written
    // after that, so an ungrab() in its handler doesn't undo this one.
    if (c->mouseGrab && c->mouseGrab != this)
        c->mouseGrab->handleMessage(this, FXSEL(MsgUngrabbed, 0), &c->event);
    c->mouseGrab = this;
    if (FXId* cursor = getDragCursor()) {
        cursor->create();
        ShowUnlessWaiting(c, cursor);
    }
}

void FXWindow::ungrab() {
    if (!Made(this)) return;
    FXAppCore* c = CoreOf(this);
    if (!c) return;
    // Read before the grab is cleared, because it decides whether the pointer's shape has to
    // change back.
    const bool held = c->mouseGrab == this;
    c->mouseGrab = nullptr;
    // The pointer takes the shape of the window it was last over again.
    if (held) {
        FXWindow* under = c->cursorWindow ? c->cursorWindow : this;
        ShowUnlessWaiting(c, under->getDefaultCursor());
    }
}

bool FXWindow::grabbed() const {
    const FXAppCore* c = CoreOf(this);
    return c && c->mouseGrab == this;
}

// Takes the keyboard over from any other holder without telling it, unlike grab() for the pointer.
void FXWindow::grabKeyboard() {
    if (!shown()) fxprintwarning("%s::grabKeyboard: Window is not visible.\n", getClassName());
    if (FXAppCore* c = CoreOf(this)) c->keyboardGrab = this;
}

void FXWindow::ungrabKeyboard() {
    if (FXAppCore* c = CoreOf(this)) c->keyboardGrab = nullptr;
}

bool FXWindow::grabbedKeyboard() const {
    const FXAppCore* c = CoreOf(this);
    return c && c->keyboardGrab == this;
}

// Arms hovering and the help text, except for an event of code 1, which leaves the flags alone.
// The answer is 1 whether or not the window is enabled or the target handled the message.
int32_t FXWindow::onEnter(FXObject* sender, FXSelector sel, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (!e || e->code != 1) {
        // A button or Shift/Control held: no tooltip for a drag.
        if (!e || !(e->state & 0x385u)) flags_ |= WINFLAG_HOVER;
        flags_ |= WINFLAG_HELP;
    }
    if (isEnabled()) onForward(sender, sel, data);
    return 1;
}

int32_t FXWindow::onLeave(FXObject* sender, FXSelector sel, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    // The counterpart of onEnter(): here an event of code 2 leaves the flags as they are, and null
    // data clears them.
    if (!e || e->code != 2) flags_ &= ~(WINFLAG_HOVER | WINFLAG_HELP);
    if (isEnabled()) onForward(sender, sel, data);
    return 1;
}

// --- defaults, hot keys, pointer ---

namespace {
// The shell, or while no shell holds the window, its top-level window (the
// child of the root it lies in): the scope of one default and one initial.
FXWindow* DefaultScope(FXWindow* w) {
    // The root carries the shell bit too; it is no dialog's scope.
    FXWindow* shell = w->findShell();
    if (shell && shell->getParent()) return shell;
    FXWindow* top = w;
    while (top->getParent() && top->getParent()->getParent()) top = top->getParent();
    return top;
}
}  // namespace

// Mode 1 takes the default mark from its holder in the scope, mode 2 only repaints the holder and
// this window, and any other mode gives up this window's mark. Both windows are repainted because
// a default may be drawn differently.
void FXWindow::setDefault(int32_t mode) {
    FXWindow* current = findDefault(DefaultScope(this));
    if (mode == 1) {
        if (current && current != this) {
            current->flags_ &= ~WINFLAG_DEFAULT;
            current->update();
        }
        flags_ |= WINFLAG_DEFAULT;
    } else if (mode == 2) {
        if (current) current->update();
    } else {
        if (current) current->update();
        flags_ &= ~WINFLAG_DEFAULT;
    }
    update();
}

// Searches depth first in list order, the window itself before its children, and returns the first
// marked one or null.
FXWindow* FXWindow::findDefault(FXWindow* window) {
    if (!window) return nullptr;
    if (window->flags_ & WINFLAG_DEFAULT) return window;
    for (FXWindow* c = window->first_; c; c = c->next_)
        if (FXWindow* d = findDefault(c)) return d;
    return nullptr;
}

void FXWindow::setInitial(bool flag) {
    if (flag && !(flags_ & WINFLAG_INITIAL)) {
        FXWindow* top = DefaultScope(this);
        // findInitial() may return an unmarked window as a fallback, so the loop tests the mark
        // again. It repeats until no marked window is found in the scope, then this window takes
        // the mark.
        for (FXWindow* w = findInitial(top); w && (w->flags_ & WINFLAG_INITIAL);
             w = findInitial(top))
            w->flags_ &= ~WINFLAG_INITIAL;
        flags_ |= WINFLAG_INITIAL;
    } else if (!flag) {
        flags_ &= ~WINFLAG_INITIAL;
    }
}

// A marked window wins and is returned at once. Otherwise the walk goes from last to first and
// each candidate replaces the one before: with A, B and C focusable and unmarked, the answer is A.
// A window without candidates below it stands for itself, if it can take the focus.
FXWindow* FXWindow::findInitial(FXWindow* window) {
    if (!window) return nullptr;
    if (window->flags_ & WINFLAG_INITIAL) return window;
    FXWindow* candidate = nullptr;
    for (FXWindow* c = window->last_; c; c = c->prev_) {
        FXWindow* r = findInitial(c);
        if (r && (r->flags_ & WINFLAG_INITIAL)) return r;
        if (r) candidate = r;
    }
    if (!candidate) candidate = window;
    return candidate->canFocus() ? candidate : nullptr;
}

// Enters the code in the nearest accelerator table, starting at the window itself; with no table
// above, nothing happens. Press and release come back as messages with the id HotKey.
void FXWindow::addHotKey(uint32_t code) {
    for (FXWindow* w = this; w; w = w->parent_)
        if (w->accelTable_) {
            w->accelTable_->addAccel(code, this, FXSEL(MsgKeyPress, HotKey),
                                     FXSEL(MsgKeyRelease, HotKey));
            return;
        }
}

// Searches the tables the same way as addHotKey(), so it must run while the window is still where
// the key was added.
void FXWindow::remHotKey(uint32_t code) {
    for (FXWindow* w = this; w; w = w->parent_)
        if (w->accelTable_) {
            w->accelTable_->removeAccel(code);
            return;
        }
}

bool FXWindow::underCursor() const {
    const FXAppCore* c = CoreOf(this);
    return c && c->cursorWindow == this;
}

// Works from the last event kept in the core, without asking the screen. The buttons are bits 7 to
// 9 of its state: 0x280 shifted right by 7 is 0x5, left and right held. On false the arguments are
// untouched.
bool FXWindow::getCursorPosition(int32_t& x, int32_t& y, uint32_t& buttons) const {
    if (!isCreated() && !isWindowless()) return false;
    const FXAppCore* c = CoreOf(this);
    if (!c) return false;
    int32_t ox = 0, oy = 0;
    screenOrigin(ox, oy);
    x = c->event.rootX - ox;
    y = c->event.rootY - oy;
    // Bit 0x1 left, 0x2 middle, 0x4 right, from the kept button state.
    buttons = (c->event.state >> 7) & 0x7u;
    return true;
}

// The target's answer is dropped: the focus message counts as handled even without a target.
int32_t FXWindow::onFocusIn(FXObject* sender, FXSelector sel, void* data) {
    onForward(sender, sel, data);
    return 1;
}

int32_t FXWindow::onFocusOut(FXObject* sender, FXSelector sel, void* data) {
    onForward(sender, sel, data);
    return 1;
}

int32_t FXWindow::onCommandShow(FXObject*, FXSelector, void*) {
    if (!shown()) show();
    // Marks the layout again even if the window was already shown.
    recalc();
    return 1;
}

int32_t FXWindow::onCommandHide(FXObject*, FXSelector, void*) {
    if (shown()) hide();
    recalc();
    return 1;
}

int32_t FXWindow::onCommandToggleShown(FXObject*, FXSelector, void*) {
    if (shown())
        hide();
    else
        show();
    recalc();
    return 1;
}

int32_t FXWindow::onCommandEnable(FXObject*, FXSelector, void*) {
    // Answers 0 when there is nothing to change, unlike the show and hide commands, which answer 1
    // in any case.
    if (isEnabled()) return 0;
    enable();
    return 1;
}

int32_t FXWindow::onCommandDisable(FXObject*, FXSelector, void*) {
    if (!isEnabled()) return 0;
    disable();
    return 1;
}

int32_t FXWindow::onCommandRepaint(FXObject*, FXSelector, void*) {
    update();
    return 1;
}

int32_t FXWindow::onCommandDelete(FXObject*, FXSelector, void*) {
    // The object is gone after this line, so nothing here reads a member again, and the sender
    // must not use the window after the message.
    delete this;
    return 1;
}

int32_t FXWindow::onChangedMask(FXObject*, FXSelector, void* data) {
    // The mask travels in the data pointer itself, and its bits gather: 0x2 and then 0x5 leave
    // 0x7. The answer 0 leaves the message unhandled for the sender.
    pending_ |= uint32_t(reinterpret_cast<uintptr_t>(data));
    return 0;
}

int32_t FXWindow::onForwardHandled(FXObject* sender, FXSelector sel, void* data) {
    onForward(sender, sel, data);
    return 1;
}

// Answers a widget that asks how it should look: it is enabled, then told whether the window is
// shown, as 1 or 0 carried in the pointer. No sender means no one to answer.
int32_t FXWindow::onUpdToggleShown(FXObject* sender, FXSelector, void*) {
    if (!sender) return 1;
    sender->handleMessage(this, FXSEL(MsgCommand, Enable), nullptr);
    sender->handleMessage(this, FXSEL(MsgCommand, SetValue),
                          reinterpret_cast<void*>(uintptr_t(shown() ? 1 : 0)));
    return 1;
}

int32_t FXWindow::onUpdDelete(FXObject* sender, FXSelector, void*) {
    if (!sender) return 1;
    sender->handleMessage(this, FXSEL(MsgCommand, Enable), nullptr);
    sender->handleMessage(this, FXSEL(MsgCommand, Show), nullptr);
    return 1;
}

int32_t FXWindow::onCommandRaise(FXObject*, FXSelector, void*) {
    raise();
    return 1;
}

int32_t FXWindow::onCommandLower(FXObject*, FXSelector, void*) {
    lower();
    return 1;
}

int32_t FXWindow::onAnswerZero(FXObject*, FXSelector, void*) {
    return 0;
}

// Data other than null releases the hold and null sets it. While the window is hidden the flag
// stays as it is, though the answer is still 1.
int32_t FXWindow::onCommandHoldRefresh(FXObject*, FXSelector, void* data) {
    if (shown()) {
        if (data)
            flags_ &= ~WINFLAG_REFRESH_HELD;
        else
            flags_ |= WINFLAG_REFRESH_HELD;
    }
    return 1;
}

int32_t FXWindow::onCommandQueryHelp(FXObject*, FXSelector, void*) {
    return int32_t(getHelpObject(this));
}

int32_t FXWindow::onCommandShowHelp(FXObject* sender, FXSelector sel, void* data) {
    // Asked through a message rather than a direct call, so a class that maps QueryHelp
    // differently is heard. An answer of 0 means no help here, and the request climbs to the
    // parent with its original sender.
    const int32_t answer = handleMessage(this, FXSEL(MsgCommand, QueryHelp), nullptr);
    if (answer == 0) return parent_ && parent_->handleMessage(sender, sel, data) ? 1 : 0;
    FXHelpRequest request;
    request.kind = 3;
    // The step through uint32_t keeps a negative answer from being sign-extended: -1 becomes
    // 0xFFFFFFFF, not a 64-bit value with all bits set.
    request.answer = uintptr_t(uint32_t(answer));
    request.shell = findShell();
    screenOrigin(request.x, request.y);
    if (FXApp* app = getApp()) app->showHelp(&request);
    return 1;
}

// The children handle the change before this window refreshes itself and marks its layout, so the
// parent's next layout follows theirs.
int32_t FXWindow::onDisplayChanged(FXObject* sender, FXSelector sel, void* data) {
    for (FXWindow* c = first_; c;) {
        FXWindow* next = c->next_;
        c->handleMessage(sender, sel, data);
        c = next;
    }
    refresh();
    recalc();
    return 1;
}

// Only hands the message down the tree; a new keyboard changes neither pixels nor geometry here,
// so nothing is refreshed.
int32_t FXWindow::onKeyboardChanged(FXObject* sender, FXSelector sel, void* data) {
    for (FXWindow* c = first_; c;) {
        FXWindow* next = c->next_;
        c->handleMessage(sender, sel, data);
        c = next;
    }
    return 1;
}
