/*
 * Holds a scrolling area's document windows as a doubly linked list whose links sit in the
 * children, with at most one child active. A change of active child runs through setActiveChild,
 * which tells the old and the new child and carries the maximised state across. recalc marks the
 * extents as stale, the extent queries measure them again, and layout and shiftContents turn them
 * into scroll offsets and child positions. Menu commands either arrange, walk or close the list
 * here, or go on to the active child. The list and the extents are also stored in and rebuilt from
 * a stream.
 */
#include "toolkit/fx_mdi_client.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "toolkit/fx_app.h"
#include "toolkit/fx_mdi_child.h"
#include "toolkit/fx_scrollbar.h"
#include "toolkit/fx_stream.h"

namespace {

using C = FXMDIClient;

// The commands from Maximize to Close have updates here but no command entries, so they fall to
// onDefault and reach the active child. The two kinds of update range differ when no child is
// active: onUpdActive disables the sender, onUpdBar hides it.
const FXMapEntry kMDIClientMap[] = {
    FXMAPFUNC(MsgChanged, 0, FXMDIClient, onChanged),
    FXMAPFUNC(MsgConfigure, 0, FXMDIClient, onConfigure),
    FXMAPFUNC(MsgUpdate, C::TileHorizontal, FXMDIClient, onUpdIfAny),
    FXMAPFUNC(MsgUpdate, C::TileVertical, FXMDIClient, onUpdIfAny),
    FXMAPFUNC(MsgUpdate, C::Cascade, FXMDIClient, onUpdIfAny),
    FXMAPFUNC(MsgCommand, C::TileHorizontal, FXMDIClient, onCmdTile),
    FXMAPFUNC(MsgCommand, C::TileVertical, FXMDIClient, onCmdTile),
    FXMAPFUNC(MsgCommand, C::Cascade, FXMDIClient, onCmdCascade),
    FXMAPFUNCS(MsgUpdate, C::Maximize, C::Close, FXMDIClient, onUpdActive),
    FXMAPFUNCS(MsgUpdate, C::BarWindow, C::BarClose, FXMDIClient, onUpdBar),
    FXMAPFUNC(MsgUpdate, C::Next, FXMDIClient, onUpdNext),
    FXMAPFUNC(MsgUpdate, C::Previous, FXMDIClient, onUpdPrevious),
    FXMAPFUNC(MsgCommand, C::Next, FXMDIClient, onCmdNext),
    FXMAPFUNC(MsgCommand, C::Previous, FXMDIClient, onCmdPrevious),
    FXMAPFUNC(MsgUpdate, C::CloseDocument, FXMDIClient, onUpdCloseDocument),
    FXMAPFUNC(MsgCommand, C::CloseDocument, FXMDIClient, onCmdCloseDocument),
    FXMAPFUNC(MsgUpdate, C::CloseAll, FXMDIClient, onUpdIfAny),
    FXMAPFUNC(MsgCommand, C::CloseAll, FXMDIClient, onCmdCloseAll),
    FXMAPFUNC(MsgUpdate, C::WindowList, FXMDIClient, onUpdWindowList),
    FXMAPFUNCS(MsgUpdate, C::Window1, C::Window10, FXMDIClient, onUpdWindow),
    FXMAPFUNCS(MsgCommand, C::Window1, C::Window10, FXMDIClient, onCmdWindow),
};

}  // namespace

FXIMPLEMENT(FXMDIClient, FXScrollArea, kMDIClientMap,
            sizeof(kMDIClientMap) / sizeof(kMDIClientMap[0]))

FXMDIClient::FXMDIClient() = default;

FXMDIClient::FXMDIClient(FXWindow* parent, uint32_t options, int32_t x, int32_t y, int32_t width,
                         int32_t height)
    : FXScrollArea(parent, options, x, y, width, height) {
    if (FXApp* app = getApp()) setBackColor(app->getColor(3));
}

FXMDIClient::~FXMDIClient() {
    // The children go with the window tree after this; they must not reach
    // back into a client that is no more.
    for (FXMDIChild* c = firstChild_; c; c = c->nextChild_) c->prevChild_ = nullptr;
    // The next link is read before it is cleared, or the walk would end at the first child.
    for (FXMDIChild* c = firstChild_; c;) {
        FXMDIChild* next = c->nextChild_;
        c->nextChild_ = nullptr;
        c = next;
    }
    firstChild_ = lastChild_ = activeChild_ = nullptr;
}

namespace {

// The first word of the stored form that lists every child. Older settings
// hold an object tag there (the first child): null, a reference (top bit)
// or a class-name length, never this.
constexpr uint32_t kChildListForm = 0x4C49444Du;
static_assert(kChildListForm > FXStream::kMaxClassNameLength && !(kChildListForm & 0x80000000u));

}  // namespace

// Calls FXWindow's part directly, as load does, so the two must change together. The count goes
// before the children because load needs it to know where the list ends and the active child
// begins.
void FXMDIClient::save(FXStream& stream) const {
    FXWindow::save(stream);
    uint32_t count = 0;
    for (const FXMDIChild* c = firstChild_; c; c = c->nextChild_) ++count;
    stream.saveUInt32(kChildListForm).saveUInt32(count);
    for (const FXMDIChild* c = firstChild_; c; c = c->nextChild_) stream.saveObject(c);
    stream.saveObject(activeChild_);
    stream.saveInt32(cascadeX_).saveInt32(cascadeY_);
    stream.saveInt32(extentLeft_).saveInt32(extentRight_).saveInt32(extentTop_);
    stream.saveBytes(&extentBottom_, 4);
}

// Reads the whole record before it links anything, so the children are taken in only once the
// stream's final status is known. A failed stream leaves the cascade steps and extents as they
// were, and its children are handed back to the stream.
void FXMDIClient::load(FXStream& stream) {
    FXWindow::load(stream);
    // The children in their order, then the active one.
    std::vector<FXObject*> named;
    FXObject* activeNamed = nullptr;
    uint32_t word = 0;
    stream.loadUInt32(word);
    if (stream.status() == FXStreamOK && word == kChildListForm) {
        uint32_t count = 0;
        stream.loadUInt32(count);
        // Each entry takes a word at least: a count past the data ends with
        // the stream's status, and only entries read are kept.
        for (uint32_t i = 0; i < count && stream.status() == FXStreamOK; ++i) {
            FXObject* o = nullptr;
            stream.loadObject(o);
            if (stream.status() == FXStreamOK) named.push_back(o);
        }
        stream.loadObject(activeNamed);
    } else {
        // The older form: first, last and active child only (those between
        // were never stored); they come back as first, active, last.
        FXObject* first = nullptr;
        FXObject* last = nullptr;
        // The word already read is the first child's own tag in this form, so it is passed along
        // instead of being read again.
        stream.loadObjectAfterTag(word, first);
        stream.loadObject(last);
        stream.loadObject(activeNamed);
        // The same child may stand here more than once, and null entries are possible. With a
        // single child all three names are equal, and the loop below links it once.
        named = {first, activeNamed, last};
    }
    int32_t v[6] = {};
    for (int i = 0; i < 5; ++i) stream.loadInt32(v[i]);
    // The sixth value is read as four raw bytes because save writes it that way.
    stream.loadBytes(&v[5], 4);
    auto* active = dynamic_cast<FXMDIChild*>(activeNamed);
    if (stream.status() == FXStreamOK) {
        cascadeX_ = v[0];
        cascadeY_ = v[1];
        extentLeft_ = v[2];
        extentRight_ = v[3];
        extentTop_ = v[4];
        extentBottom_ = v[5];
    }
    // Only children fresh from the stream are taken in (a name met twice,
    // or one already in a tree, is not taken again); the rest go with the
    // stream.
    std::vector<FXMDIChild*> taken;
    for (FXObject* o : named) {
        auto* c = dynamic_cast<FXMDIChild*>(o);
        // A null entry also ends here, as the cast of null gives null, and is skipped without a
        // discard.
        if (!c) {
            // Some other window a damaged stream names here is not kept.
            if (auto* w = dynamic_cast<FXWindow*>(o); w && !w->getParent()) stream.discardLoaded(w);
            continue;
        }
        // This test must come before adoptLoaded: a repeated name that was refused there would go
        // to discardLoaded although the child is already linked in the list.
        if (std::find(taken.begin(), taken.end(), c) != taken.end()) continue;
        if (stream.status() != FXStreamOK || !adoptLoaded(this, c)) {
            stream.discardLoaded(c);
            continue;
        }
        taken.push_back(c);
        // Appends at the tail, which keeps the stored order. The conditional below picks the link
        // to write: the old tail's next link, or firstChild_ while the list is still empty.
        c->nextChild_ = nullptr;
        c->prevChild_ = lastChild_;
        (lastChild_ ? lastChild_->nextChild_ : firstChild_) = c;
        lastChild_ = c;
    }
    // An active child the list does not hold is not taken in.
    if (active && std::find(taken.begin(), taken.end(), active) != taken.end())
        setActiveChild(active, false);
    else if (active && !active->getParent())
        stream.discardLoaded(active);
    // Marks the extents as stale, so the loaded ones give way to measured ones at the next query.
    recalc();
}

// Whatever the map does not handle goes to the active child; its result is reduced to 1 or 0, and
// without an active child the message counts as unhandled.
int32_t FXMDIClient::onDefault(FXObject* sender, FXSelector sel, void* data) {
    if (!activeChild_) return 0;
    return activeChild_->handleMessage(sender, sel, data) ? 1 : 0;
}

// Replies to an update by sending the sender a command with this client as its source; a null
// sender is ignored.
void FXMDIClient::answer(FXObject* sender, uint32_t id, void* data) {
    if (sender) sender->handleMessage(this, FXSEL(MsgCommand, id), data);
}

// Makes a child active, or none for null, and returns false without any message if nothing
// changes. The old child's state is read before it is told, and it is restored before the new one
// is maximised, so the frameless maximised state passes from one to the other. It tests
// MDI_MAXIMIZED alone, since isMaximized() by default also accepts the form with a caption.
bool FXMDIClient::setActiveChild(FXMDIChild* child, bool notify) {
    if (child == activeChild_) return false;
    FXMDIChild* old = activeChild_;
    bool wasMaximized = false;
    if (old) {
        wasMaximized = (old->getOptions() & MDI_MAXIMIZED) != 0;
        old->handleMessage(this, FXSEL(MsgDeselected, 0), child);
        if (wasMaximized) old->restore(notify);
    }
    if (child) {
        child->handleMessage(this, FXSEL(MsgSelected, 0), old);
        if (wasMaximized) child->maximize(notify);
    }
    // Set only after both children have been told, so a handler that asks the client during those
    // messages still finds the old child active.
    activeChild_ = child;
    recalc();
    return true;
}

bool FXMDIClient::sendToAllChildren(FXObject* sender, FXSelector sel, void* data) {
    bool any = false;
    for (FXMDIChild* c = firstChild_; c;) {
        // Fetched before the message, because a handler may delete the child, as the Delete
        // command sent by onCmdCloseAll can.
        FXMDIChild* next = c->nextChild_;
        if (c->handleMessage(sender, sel, data)) any = true;
        c = next;
    }
    return any;
}

bool FXMDIClient::sendToDocumentChildren(FXObject* document, FXObject* sender, FXSelector sel,
                                         void* data) {
    // Without this test a null document would match every child that has no target.
    if (!document) return false;
    bool any = false;
    for (FXMDIChild* c = firstChild_; c;) {
        FXMDIChild* next = c->nextChild_;
        if (c->getTarget() == document && c->handleMessage(sender, sel, data)) any = true;
        c = next;
    }
    return any;
}

// Starts after the given child and does not wrap round, so it gives null at the end of the list,
// and onUpdNext then disables its sender. Hidden children and those the application currently
// allows no input are passed over.
FXMDIChild* FXMDIClient::walkForward(FXMDIChild* start) const {
    if (!start) return nullptr;
    FXApp* app = getApp();
    for (FXMDIChild* c = start->nextChild_; c; c = c->nextChild_)
        if (c->shown() && (!app || app->isInputAllowed(c))) return c;
    return nullptr;
}

FXMDIChild* FXMDIClient::walkBackward(FXMDIChild* start) const {
    if (!start) return nullptr;
    FXApp* app = getApp();
    for (FXMDIChild* c = start->prevChild_; c; c = c->prevChild_)
        if (c->shown() && (!app || app->isInputAllowed(c))) return c;
    return nullptr;
}

// Counts from 1 and includes hidden children; a number past the end gives null, and one below 1
// gives the first child.
FXMDIChild* FXMDIClient::childAt(int32_t k) const {
    FXMDIChild* c = firstChild_;
    for (int32_t i = 1; c && i < k; ++i) c = c->nextChild_;
    return c;
}

// Makes a menu text with a digit as its hot key: child 3 titled "A&B" becomes "&3 A&&B", where the
// doubled sign stands for a plain one. The tenth entry reads "1&0", so its key is 0. Tabs in the
// title become spaces.
FXString FXMDIClient::windowListText(int32_t k, const FXString& title) {
    // Built piece by piece: the title is plain text, never a format.
    FXString text;
    if (k == 10) {
        text.append(u"1&0 ");
    } else {
        text.appendUnit(u'&');
        text.appendUnit(char16_t(u'0' + std::clamp(k, 1, 9)));
        text.appendUnit(u' ');
    }
    const char16_t* units = title.text();
    for (int32_t i = 0, n = title.length(); i < n; ++i) {
        const char16_t u = units[i];
        if (u == u'&') {
            text.append(u"&&");
        } else if (u == u'\t') {
            text.appendUnit(u' ');
        } else {
            text.appendUnit(u);
        }
    }
    return text;
}

// The base class knows nothing of the extents kept here; without this flag measure() would return
// at once and leave old values in place.
void FXMDIClient::recalc() {
    FXScrollArea::recalc();
    flags_ |= WINFLAG_MEASURE;
}

void FXMDIClient::layout() {
    for (FXMDIChild* c = firstChild_; c; c = c->nextChild_) {
        if (!c->shown()) continue;
        if (c->getOptions() & MDI_MAXIMIZED)
            c->position(0, 0, getWidth(), getHeight());
        else if (c->isMinimized())
            c->position(c->getX(), c->getY(), c->getDefaultWidth(), c->getDefaultHeight(0));
        else
            c->position(c->getX(), c->getY(), c->getWidth(), c->getHeight());
    }
    if (activeChild_ && activeChild_->shown()) activeChild_->raise();
    FXScrollArea::layout();
    // Lines the bar up with children left of the origin. With the leftmost child at -40 the bar
    // goes to 40 and scrollX_ to -40, so a later shiftContents to 0 moves the children by +40 and
    // brings that one to 0. The position is read back so that scrollX_ matches what the bar really
    // holds.
    if (extentLeft_ < 0 && horizontalBar_) {
        horizontalBar_->setPosition(-extentLeft_);
        scrollX_ = -horizontalBar_->getPosition();
    }
    if (extentTop_ < 0 && verticalBar_) {
        verticalBar_->setPosition(-extentTop_);
        scrollY_ = -verticalBar_->getPosition();
    }
    if (horizontalBar_) horizontalBar_->setLine(20);
    if (verticalBar_) verticalBar_->setLine(20);
    flags_ &= ~WINFLAG_DIRTY;
}

void FXMDIClient::measure() {
    if (!(flags_ & WINFLAG_MEASURE)) return;
    // Starts from reversed limits so that the first shown child replaces them. With no shown child
    // they stay, and the queries still give the client's own size: max(-1000000, w) - min(1000000,
    // 0) = w.
    extentLeft_ = extentTop_ = 1000000;
    extentRight_ = extentBottom_ = -1000000;
    for (FXMDIChild* c = firstChild_; c; c = c->nextChild_) {
        if (!c->shown()) continue;
        int32_t x = c->getX(), y = c->getY(), w = c->getWidth(), h = c->getHeight();
        if (c->getOptions() & MDI_MAXIMIZED) {
            x = y = 0;
            w = getWidth();
            h = getHeight();
        } else if (c->isMinimized()) {
            // A minimised child counts with its default size, the size layout gives it, not the
            // one it has at this moment.
            w = c->getDefaultWidth();
            h = c->getDefaultHeight(0);
        }
        extentLeft_ = std::min(extentLeft_, x);
        extentTop_ = std::min(extentTop_, y);
        extentRight_ = std::max(extentRight_, x + w);
        extentBottom_ = std::max(extentBottom_, y + h);
    }
    flags_ &= ~WINFLAG_MEASURE;
}

// Gives the width to scroll over, never less than the room available. In a client of 400 by 300
// with children reaching down to 350, a vertical bar 16 wide leaves 384; with the leftmost child
// at -40 and none past 384 on the right, the result is 424.
int32_t FXMDIClient::queryExtentWidth() {
    if (activeChild_ && (activeChild_->getOptions() & MDI_MAXIMIZED)) {
        // A frameless maximised child covers the client, so the extents become exactly the
        // client's area and the pending measurement is dropped; nothing is left to scroll.
        flags_ &= ~WINFLAG_MEASURE;
        extentLeft_ = extentTop_ = 0;
        extentRight_ = getWidth();
        extentBottom_ = getHeight();
        return getWidth();
    }
    measure();
    const int32_t h = getHeight();
    int32_t w = getWidth();
    if (std::max(extentBottom_, h) - std::min(extentTop_, 0) > h && verticalBar_)
        w -= verticalBar_->getDefaultWidth();
    return std::max(extentRight_, w) - std::min(extentLeft_, 0);
}

// The same rule with the axes exchanged: here a horizontal bar takes its height away when the
// children are wider than the client.
int32_t FXMDIClient::queryExtentHeight() {
    if (activeChild_ && (activeChild_->getOptions() & MDI_MAXIMIZED)) {
        flags_ &= ~WINFLAG_MEASURE;
        extentLeft_ = extentTop_ = 0;
        extentRight_ = getWidth();
        extentBottom_ = getHeight();
        return getHeight();
    }
    measure();
    const int32_t w = getWidth();
    int32_t h = getHeight();
    if (std::max(extentRight_, w) - std::min(extentLeft_, 0) > w && horizontalBar_)
        h -= horizontalBar_->getDefaultHeight(0);
    return std::max(extentBottom_, h) - std::min(extentTop_, 0);
}

// Moves the children by the difference from the last offset, not to absolute places, so scrollX_
// and scrollY_ must be updated after the loop and must match where the children stand. Hidden
// children move too and keep their place among the others.
void FXMDIClient::shiftContents(int32_t x, int32_t y) {
    const int32_t dx = x - scrollX_, dy = y - scrollY_;
    for (FXMDIChild* c = firstChild_; c; c = c->nextChild_) c->move(c->getX() + dx, c->getY() + dy);
    scrollX_ = x;
    scrollY_ = y;
}

// The data must be a child of this client or null, as the cast is unchecked. The target is told
// even if that child was active already.
int32_t FXMDIClient::onChanged(FXObject*, FXSelector, void* data) {
    auto* child = static_cast<FXMDIChild*>(data);
    setActiveChild(child, true);
    if (getTarget()) getTarget()->handleMessage(this, FXSEL(MsgChanged, getSelector()), data);
    return 1;
}

int32_t FXMDIClient::onConfigure(FXObject*, FXSelector, void* data) {
    // Where a direction cannot scroll, a child beyond the far edge would be out of reach, so it is
    // pulled back until half of it shows. In a client 600 wide, a child 200 wide at 650 moves to
    // 600 - 100 = 500.
    if (options_ & (SCROLL_H_NEVER | SCROLL_V_NEVER)) {
        for (FXMDIChild* c = firstChild_; c; c = c->nextChild_) {
            if (c->isMaximizedWithCaption()) {
                c->position(0, 0, getWidth(), getHeight());
                continue;
            }
            int32_t x = c->getX(), y = c->getY();
            if ((options_ & SCROLL_V_NEVER) && y > getHeight())
                y = getHeight() - c->getHeight() / 2;
            if ((options_ & SCROLL_H_NEVER) && x > getWidth()) x = getWidth() - c->getWidth() / 2;
            if (x != c->getX() || y != c->getY()) c->move(x, y);
        }
    }
    if (!getTarget()) return 0;
    return getTarget()->handleMessage(this, FXSEL(MsgConfigure, getSelector()), data);
}

int32_t FXMDIClient::onUpdIfAny(FXObject* sender, FXSelector, void*) {
    answer(sender, firstChild_ ? FXWindow::Enable : FXWindow::Disable);
    return 1;
}

int32_t FXMDIClient::onUpdActive(FXObject* sender, FXSelector sel, void* data) {
    if (activeChild_) return activeChild_->handleMessage(sender, sel, data);
    answer(sender, FXWindow::Disable);
    return 1;
}

int32_t FXMDIClient::onUpdBar(FXObject* sender, FXSelector sel, void* data) {
    if (activeChild_) return activeChild_->handleMessage(sender, sel, data);
    answer(sender, FXWindow::Hide);
    return 1;
}

// Arranges the shown children that are not minimised in a grid. Up to three make a single column
// or row; beyond that one side is the whole part of the square root and the other is rounded up.
// Seven tiled horizontally give 2 columns and (7 + 1) / 2 = 4 rows, and the child with index 5
// lands in column 1, row 2.
int32_t FXMDIClient::onCmdTile(FXObject*, FXSelector sel, void*) {
    int32_t n = 0;
    for (FXMDIChild* c = firstChild_; c; c = c->nextChild_)
        if (c->shown() && !c->isMinimized()) ++n;
    int32_t columns = 1, rows = 1;
    const bool horizontal = FXSELID(sel) == TileHorizontal;
    if (horizontal) {
        if (n <= 3) {
            rows = n;
        } else {
            columns = int32_t(std::sqrt(double(n)));
            rows = (n + columns - 1) / columns;
        }
    } else {
        if (n <= 3) {
            columns = n;
        } else {
            rows = int32_t(std::sqrt(double(n)));
            columns = (n + rows - 1) / rows;
        }
    }
    // With no child to tile one of the counts is 0, and the test avoids a division by it.
    const int32_t cellW = columns >= 1 ? getWidth() / columns : 0;
    const int32_t cellH = rows >= 1 ? getHeight() / rows : 0;
    int32_t i = 0;
    for (FXMDIChild* c = firstChild_; c; c = c->nextChild_) {
        if (!c->shown() || c->isMinimized()) continue;
        // Must come before position: restoring applies the remembered normal geometry, which would
        // otherwise undo the cell just given.
        c->restore(true);
        c->position((i % columns) * cellW, (i / columns) * cellH, cellW, cellH);
        ++i;
    }
    if (activeChild_ && activeChild_->shown()) activeChild_->raise();
    recalc();
    return 1;
}

// Steps the children down and to the right at two thirds of the client's size. The active child is
// left out of the loop and placed last, so it takes the next step and ends on top.
int32_t FXMDIClient::onCmdCascade(FXObject*, FXSelector, void*) {
    const int32_t w = getWidth() * 2 / 3, h = getHeight() * 2 / 3;
    int32_t x = 5, y = 5;
    for (FXMDIChild* c = firstChild_; c; c = c->nextChild_) {
        if (c == activeChild_ || !c->shown() || c->isMinimized()) continue;
        c->handleMessage(this, FXSEL(MsgRestore, 0), nullptr);
        c->position(x, y, w, h);
        c->raise();
        x += cascadeX_;
        y += cascadeY_;
        // Passing the right edge starts again at the corner, while passing only the bottom resets
        // just the height. In a client 600 wide the children are 400 wide, so with a step of 20
        // the place at 205 is the first to wrap.
        if (x + c->getWidth() > getWidth()) {
            x = 5;
            y = 5;
        }
        if (y + c->getHeight() > getHeight()) y = 5;
    }
    if (activeChild_ && activeChild_->shown() && !activeChild_->isMinimized()) {
        activeChild_->restore(true);
        activeChild_->position(x, y, w, h);
        activeChild_->raise();
    }
    recalc();
    return 1;
}

int32_t FXMDIClient::onUpdNext(FXObject* sender, FXSelector, void*) {
    answer(sender, walkForward(activeChild_) ? FXWindow::Enable : FXWindow::Disable);
    return 1;
}

int32_t FXMDIClient::onUpdPrevious(FXObject* sender, FXSelector, void*) {
    answer(sender, walkBackward(activeChild_) ? FXWindow::Enable : FXWindow::Disable);
    return 1;
}

int32_t FXMDIClient::onCmdNext(FXObject*, FXSelector, void*) {
    // Goes through onChanged instead of calling setActiveChild, so the client's target hears of
    // the change as well.
    if (FXMDIChild* c = walkForward(activeChild_)) handleMessage(this, FXSEL(MsgChanged, 0), c);
    return 1;
}

int32_t FXMDIClient::onCmdPrevious(FXObject*, FXSelector, void*) {
    if (FXMDIChild* c = walkBackward(activeChild_)) handleMessage(this, FXSEL(MsgChanged, 0), c);
    return 1;
}

int32_t FXMDIClient::onUpdCloseDocument(FXObject* sender, FXSelector, void*) {
    answer(sender, activeChild_ ? FXWindow::Enable : FXWindow::Disable);
    return 1;
}

// Asks the active child first and returns 0 if it refuses or there is none. After consent, every
// child with the same target gets the Delete command; a child without a target is deleted alone.
int32_t FXMDIClient::onCmdCloseDocument(FXObject* sender, FXSelector, void* data) {
    if (!activeChild_ || !activeChild_->handleMessage(this, FXSEL(MsgCloseQuery, 0), nullptr))
        return 0;
    FXObject* document = activeChild_->getTarget();
    const FXSelector del = FXSEL(MsgCommand, FXWindow::Delete);
    if (!document) {
        activeChild_->handleMessage(sender, del, data);
        return 1;
    }
    sendToDocumentChildren(document, sender, del, data);
    return 1;
}

// Works in two passes, so that one refusal stops the command before any child has been sent
// Delete. Children that share a target are asked once, through the first of them: with targets A,
// B, A the third is not asked. A child without a target is always asked.
int32_t FXMDIClient::onCmdCloseAll(FXObject* sender, FXSelector, void* data) {
    for (FXMDIChild* c = firstChild_; c; c = c->nextChild_) {
        FXObject* document = c->getTarget();
        bool askedAlready = false;
        if (document)
            for (FXMDIChild* p = c->prevChild_; p && !askedAlready; p = p->prevChild_)
                askedAlready = p->getTarget() == document;
        if (askedAlready) continue;
        if (!c->handleMessage(this, FXSEL(MsgCloseQuery, 0), nullptr)) return 0;
    }
    sendToAllChildren(sender, FXSEL(MsgCommand, FXWindow::Delete), data);
    return 1;
}

int32_t FXMDIClient::onUpdWindowList(FXObject* sender, FXSelector, void*) {
    answer(sender, firstChild_ ? FXWindow::Show : FXWindow::Hide);
    return 1;
}

int32_t FXMDIClient::onUpdWindow(FXObject* sender, FXSelector sel, void*) {
    // Relies on Window1 following WindowList directly, so that the difference is the child's
    // number from 1.
    const int32_t k = int32_t(FXSELID(sel)) - int32_t(WindowList);
    FXMDIChild* c = childAt(k);
    if (!c) {
        answer(sender, FXWindow::Hide);
        return 1;
    }
    FXString text = windowListText(k, c->getTitle());
    // The text is a local passed by address, so the receiver has to take what it needs during the
    // call.
    answer(sender, FXWindow::SetStringValue, &text);
    answer(sender, FXWindow::Show);
    answer(sender, c == activeChild_ ? FXWindow::Check : FXWindow::Uncheck);
    return 1;
}

int32_t FXMDIClient::onCmdWindow(FXObject*, FXSelector sel, void*) {
    // A number past the last child gives null and would leave no child active; onUpdWindow hides
    // the entries for such numbers.
    setActiveChild(childAt(int32_t(FXSELID(sel)) - int32_t(WindowList)), true);
    return 1;
}
