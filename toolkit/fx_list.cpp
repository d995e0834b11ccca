/*
 * Implements a scrolling list that owns its items and keeps one current item, a mode-dependent
 * selection, type-ahead lookup and hover tips. Mouse and key handlers turn a position or key into
 * an index and hand it to setCurrentItem, selectItem and extendSelection, which change item state,
 * request repaints and can notify the target. The current, anchor and extent items are plain
 * positions in items_, so insertion and removal must shift all three. Size changes pass through
 * recalc, which marks the measurements stale until layout, paint or an extent query measures
 * again. A mouse gesture lives in flag bits and wasSelected_ from press to release.
 */
#include "toolkit/fx_list.h"

#include <algorithm>
#include <climits>

#include "toolkit/fx_font.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_scrollbar.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_utils.h"

namespace {

// Clicked, double-clicked, triple-clicked, command and changed messages are mapped here because
// the list sends them to itself through tellSelf. The selected, deselected, inserted, deleted and
// replaced messages need no entry, since tell sends them straight to the target. A timeout is told
// apart by its id, so a new timer needs its own entry with the id given to addTimeout.
const FXMapEntry kListMap[] = {
    FXMAPFUNC(MsgEnter, 0, FXList, onEnter),
    FXMAPFUNC(MsgLeave, 0, FXList, onLeave),
    FXMAPFUNC(MsgMotion, 0, FXList, onMotion),
    FXMAPFUNC(MsgTimeout, FXScrollArea::AutoScroll, FXList, onAutoScroll),
    FXMAPFUNC(MsgTimeout, FXList::TipTimer, FXList, onTipTimer),
    FXMAPFUNC(MsgTimeout, FXList::LookupTimer, FXList, onLookupTimer),
    FXMAPFUNC(MsgUngrabbed, 0, FXList, onUngrabbed),
    FXMAPFUNC(MsgLeftButtonPress, 0, FXList, onLeftPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, FXList, onLeftRelease),
    FXMAPFUNC(MsgRightButtonPress, 0, FXList, onRightPress),
    FXMAPFUNC(MsgRightButtonRelease, 0, FXList, onRightRelease),
    FXMAPFUNC(MsgKeyPress, 0, FXList, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, FXList, onKeyRelease),
    FXMAPFUNC(MsgFocusIn, 0, FXList, onFocusIn),
    FXMAPFUNC(MsgFocusOut, 0, FXList, onFocusOut),
    FXMAPFUNC(MsgClicked, 0, FXList, onPassToTarget),
    FXMAPFUNC(MsgDoubleClicked, 0, FXList, onPassToTarget),
    FXMAPFUNC(MsgTripleClicked, 0, FXList, onPassToTarget),
    FXMAPFUNC(MsgCommand, 0, FXList, onPassToTarget),
    FXMAPFUNC(MsgChanged, 0, FXList, onPassToTarget),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryTip, FXList, onQueryTip),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryStatusHelp, FXList, onQueryHelp),
    FXMAPFUNC(MsgCommand, FXWindow::SetValue, FXList, onCmdSetValue),
    FXMAPFUNC(MsgCommand, FXWindow::SetIntValue, FXList, onCmdSetIntValue),
    FXMAPFUNC(MsgCommand, FXWindow::GetIntValue, FXList, onCmdGetIntValue),
};

// Packs the index into the pointer value itself, so a receiver must convert the pointer back
// through intptr_t, as onCmdSetValue does, and must not dereference it. An index of -1 survives
// the round trip.
void* IndexData(int32_t index) {
    return reinterpret_cast<void*>(intptr_t(index));
}

const FXEventRecord* EventOf(void* data) {
    return static_cast<const FXEventRecord*>(data);
}

constexpr uint32_t kShift = 0x1, kControl = 0x4;

}  // namespace

FXIMPLEMENT(FXList, FXScrollArea, kListMap, sizeof(kListMap) / sizeof(kListMap[0]))

FXList::FXList(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options, int32_t x,
               int32_t y, int32_t width, int32_t height)
    : FXScrollArea(parent, options, x, y, width, height) {
    // The measure flag makes the first layout, paint or extent query compute item sizes before it
    // uses them.
    flags_ |= WINFLAG_ENABLED | WINFLAG_ACTIVE | WINFLAG_MEASURE;
    setTarget(target);
    setSelector(id);
    // Without an application object the font keeps its initial value, which is why create, detach
    // and getDefaultHeight test font_ before using it.
    if (FXApp* app = getApp()) {
        font_ = app->getFont(0);
        textColour_.assign(app->getColor(6));
        selBackColour_.assign(app->getColor(7));
        selTextColour_.assign(app->getColor(8));
    }
}

// Both timers name this object as their receiver, so they must be cancelled before it goes away.
// The list deletes its items but leaves the font alone.
FXList::~FXList() {
    if (FXApp* app = getApp()) {
        if (tipTimer_) app->removeTimeout(tipTimer_);
        if (lookupTimer_) app->removeTimeout(lookupTimer_);
    }
    tipTimer_ = lookupTimer_ = nullptr;
    for (FXListItem* item : items_) delete item;
    items_.clear();
}

// Both bounds are inclusive. Callers that need an existing item pass 0 and getNumItems() - 1, so
// on an empty list the range is 0 to -1 and every index fails. insertItem allows one position past
// the end, and the setters for the current and anchor items allow -1 for none.
void FXList::check(int32_t index, int32_t low, int32_t high, const char* operation) const {
    if (index < low || index > high)
        fxfatalerror("%s::%s: index out of range.\n", getClassName(), operation);
}

// Reports straight to the target under the list's selector, bypassing the list's own message map;
// without a target nothing happens.
void FXList::tell(uint32_t type, int32_t index) {
    if (getTarget()) getTarget()->handleMessage(this, FXSEL(type, getSelector()), IndexData(index));
}

// Sends the message through the list's own handlers first, so a derived class can catch it in its
// map; otherwise onPassToTarget readdresses it to the target.
void FXList::tellSelf(uint32_t type, int32_t index) {
    handleMessage(this, FXSEL(type, 0), IndexData(index));
}

void FXList::create() {
    FXScrollArea::create();
    for (FXListItem* item : items_) item->create();
    if (font_) font_->create();
}

void FXList::detach() {
    FXScrollArea::detach();
    for (FXListItem* item : items_) item->detach();
    if (font_) font_->detach();
}

// --- items ---

FXListItem* FXList::createItem(const FXString& text, FXIcon* icon, void* data) {
    return new FXListItem(text, icon, data);
}

FXListItem* FXList::retrieveItem(int32_t index) const {
    check(index, 0, getNumItems() - 1, "retrieveItem");
    return items_[size_t(index)];
}

// Takes ownership of the new item and deletes the old one. The notification goes out first, while
// the old item can still be read. The old state is copied over so that selection, focus and the
// other state bits stay with the position, and passing the item already stored there is allowed
// because the delete is then skipped.
int32_t FXList::replaceItem(int32_t index, FXListItem* item, bool notify) {
    check(index, 0, getNumItems() - 1, "replaceItem");
    if (!item) fxfatalerror("%s::replaceItem: item is NULL.\n", getClassName());
    if (notify) tell(MsgReplaced, index);
    FXListItem* old = items_[size_t(index)];
    item->setState(old->getState());
    items_[size_t(index)] = item;
    if (old != item) delete old;
    if (isCreated()) item->create();
    recalc();
    return index;
}

int32_t FXList::replaceItem(int32_t index, const FXString& text, FXIcon* icon, void* data,
                            bool notify) {
    check(index, 0, getNumItems() - 1, "replaceItem");
    return replaceItem(index, createItem(text, icon, data), notify);
}

// Takes ownership of the item. Positions at or after the insertion point move up by one so they
// keep naming the same items: with item 3 current, inserting at 3 makes the current index 4, while
// inserting at 4 leaves it at 3.
int32_t FXList::insertItem(int32_t index, FXListItem* item, bool notify) {
    check(index, 0, getNumItems(), "insertItem");
    if (!item) fxfatalerror("%s::insertItem: item is NULL.\n", getClassName());
    const int32_t oldCurrent = currentItem_;
    items_.insert(items_.begin() + index, item);
    if (anchorItem_ >= index) ++anchorItem_;
    if (extentItem_ >= index) ++extentItem_;
    if (currentItem_ >= index) ++currentItem_;
    // The first item of an empty list becomes the current one.
    if (currentItem_ < 0 && getNumItems() == 1) currentItem_ = 0;
    // An item that joins a list already created must be created here, because the list's own
    // create has already run over the items.
    if (isCreated()) item->create();
    if (notify) {
        tell(MsgInserted, index);
        if (oldCurrent != currentItem_) tellSelf(MsgChanged, currentItem_);
    }
    // A previously current item at this position has just been shifted past it, so unless a
    // handler moved the current item, this holds just for the first item put into an empty list.
    // That item then gets the focus mark and, in browse mode, the selection.
    if (currentItem_ == index) {
        if (hasFocus()) item->setFocus(true);
        if (mode() == LISTSEL_BROWSE && item->isEnabled()) item->setSelected(true);
    }
    recalc();
    return index;
}

int32_t FXList::insertItem(int32_t index, const FXString& text, FXIcon* icon, void* data,
                           bool notify) {
    check(index, 0, getNumItems(), "insertItem");
    return insertItem(index, createItem(text, icon, data), notify);
}

int32_t FXList::appendItem(FXListItem* item, bool notify) {
    return insertItem(getNumItems(), item, notify);
}

int32_t FXList::appendItem(const FXString& text, FXIcon* icon, void* data, bool notify) {
    return insertItem(getNumItems(), createItem(text, icon, data), notify);
}

// The target is told before the delete, so a handler can still read the item. No deselect message
// is sent for a selected item that is removed.
void FXList::removeItem(int32_t index, bool notify) {
    check(index, 0, getNumItems() - 1, "removeItem");
    const int32_t oldCurrent = currentItem_;
    if (notify) tell(MsgDeleted, index);
    delete items_[size_t(index)];
    items_.erase(items_.begin() + index);
    const int32_t n = getNumItems();
    // An index behind the removed item moves down with its item. One equal to the removed index
    // stays and so names the successor, unless the last item went: removing item 4 of 5 leaves n
    // at 4, so 4 becomes 3. Removing the sole item turns 0 into -1, and an index of -1 stays as it
    // is.
    auto shift = [&](int32_t& v) {
        if (v > index || v >= n) --v;
    };
    shift(anchorItem_);
    shift(extentItem_);
    shift(currentItem_);
    if (notify && oldCurrent != currentItem_) tellSelf(MsgChanged, currentItem_);
    // The index may be unchanged while the item behind it is a different one, so the successor
    // needs its own focus mark and browse selection. The test uses the old current index because
    // currentItem_ has already been shifted.
    if (index == oldCurrent && currentItem_ >= 0) {
        FXListItem* item = items_[size_t(currentItem_)];
        if (hasFocus()) item->setFocus(true);
        if (mode() == LISTSEL_BROWSE && item->isEnabled()) item->setSelected(true);
    }
    recalc();
}

// Notifies and deletes item by item, so a handler sees the full item count with null entries for
// those already deleted. Swapping with an empty vector also gives up the storage, and no changed
// message is sent for the lost current item.
void FXList::clearItems(bool notify) {
    for (size_t i = 0; i < items_.size(); ++i) {
        if (notify) tell(MsgDeleted, int32_t(i));
        delete items_[i];
        items_[i] = nullptr;
    }
    std::vector<FXListItem*>().swap(items_);
    currentItem_ = anchorItem_ = extentItem_ = -1;
    recalc();
}

// Moves ownership without copying: this list's items are deleted first, then the vectors are
// swapped, which leaves the other list empty. Its three positions travel along because they refer
// to the moved items, and its own are reset to -1. Taking from itself must return early, or
// clearItems would destroy the items to be kept.
void FXList::takeItemsFrom(FXList& other) {
    if (&other == this) return;
    clearItems();
    items_.swap(other.items_);
    anchorItem_ = other.anchorItem_;
    currentItem_ = other.currentItem_;
    extentItem_ = other.extentItem_;
    other.anchorItem_ = other.currentItem_ = other.extentItem_ = -1;
    other.recalc();
    recalc();
}

// Returns the first match at or after start, or at or before it when searching backward, and -1
// when there is none. A start outside the list becomes the first item, or the last when backward,
// so a current item of -1 can be passed directly. Wrapping covers just the part not yet searched:
// with 10 items and start 6, forward tries 6 to 9 and then 0 to 5.
int32_t FXList::findItem(const FXString& text, int32_t start, uint32_t flags) const {
    const int32_t n = getNumItems();
    if (n == 0) return -1;
    const int32_t len = text.length();
    auto matches = [&](int32_t i) {
        const FXString& label = items_[size_t(i)]->getText();
        if (flags & SEARCH_PREFIX) {
            // A label shorter than the search text cannot have it as a prefix. An empty search
            // text matches the first label tried.
            if (label.length() < len) return false;
            return (flags & SEARCH_CASE) ? FXString::compareN(label, text, len) == 0
                                         : FXString::compareNoCase(label.left(len), text) == 0;
        }
        return (flags & SEARCH_CASE) ? FXString::compare(label, text) == 0
                                     : FXString::compareNoCase(label, text) == 0;
    };
    if (flags & SEARCH_BACKWARD) {
        if (start < 0 || start >= n) start = n - 1;
        for (int32_t i = start; i >= 0; --i)
            if (matches(i)) return i;
        if (flags & SEARCH_WRAP)
            for (int32_t i = n - 1; i > start; --i)
                if (matches(i)) return i;
    } else {
        if (start < 0 || start >= n) start = 0;
        for (int32_t i = start; i < n; ++i)
            if (matches(i)) return i;
        if (flags & SEARCH_WRAP)
            for (int32_t i = 0; i < start; ++i)
                if (matches(i)) return i;
    }
    return -1;
}

// Shell sort in place, with no effect when no sort function is set. Items that compare equal may
// change their relative order. Selection travels with the items because it is item state, while
// the current, anchor and extent positions stay where they are.
void FXList::sortItems() {
    if (!sortFunction_) return;
    const int32_t n = getNumItems();
    const bool focused = hasFocus() && currentItem_ >= 0;
    // The focus mark belongs to the current position, so it is taken off the item there now and
    // given afterwards to whichever item has landed there.
    if (focused) items_[size_t(currentItem_)]->setFocus(false);
    bool moved = false;
    // Gaps follow 1, 4, 13, 40 and so on. For 100 items n / 9 is 11, so the gap grows to 13 and
    // the passes use 13, 4 and 1; the integer division by 3 retraces the same series and ends at
    // 0.
    int32_t gap = 1;
    while (n / 9 >= gap) gap = gap * 3 + 1;
    for (; gap > 0; gap /= 3) {
        for (int32_t i = gap; i < n; ++i) {
            FXListItem* v = items_[size_t(i)];
            int32_t j = i;
            while (j >= gap && sortFunction_(items_[size_t(j - gap)], v) > 0) {
                items_[size_t(j)] = items_[size_t(j - gap)];
                j -= gap;
                moved = true;
            }
            items_[size_t(j)] = v;
        }
    }
    if (focused) items_[size_t(currentItem_)]->setFocus(true);
    if (moved) update();
}

void FXList::setItemText(int32_t index, const FXString& text) {
    check(index, 0, getNumItems() - 1, "setItemText");
    items_[size_t(index)]->setText(text);
    recalc();
}

FXString FXList::getItemText(int32_t index) const {
    check(index, 0, getNumItems() - 1, "getItemText");
    return items_[size_t(index)]->getText();
}

void FXList::setItemIcon(int32_t index, FXIcon* icon) {
    check(index, 0, getNumItems() - 1, "setItemIcon");
    items_[size_t(index)]->setIcon(icon);
    recalc();
}

FXIcon* FXList::getItemIcon(int32_t index) const {
    check(index, 0, getNumItems() - 1, "getItemIcon");
    return items_[size_t(index)]->getIcon();
}

void FXList::setItemData(int32_t index, void* data) {
    check(index, 0, getNumItems() - 1, "setItemData");
    items_[size_t(index)]->setData(data);
}

void* FXList::getItemData(int32_t index) const {
    check(index, 0, getNumItems() - 1, "getItemData");
    return items_[size_t(index)]->getData();
}

bool FXList::isItemSelected(int32_t index) const {
    check(index, 0, getNumItems() - 1, "isItemSelected");
    return items_[size_t(index)]->isSelected();
}

bool FXList::isItemEnabled(int32_t index) const {
    check(index, 0, getNumItems() - 1, "isItemEnabled");
    return items_[size_t(index)]->isEnabled();
}

// scrollY_ is zero or negative as content scrolls up, so adding it gives the row's top within the
// view. A partly shown row counts as visible: with rows of 20 and an offset of -50, item 2 spans
// -10 to 10 and passes. The 64-bit product keeps long lists from overflowing.
bool FXList::isItemVisible(int32_t index) const {
    check(index, 0, getNumItems() - 1, "isItemVisible");
    const int64_t top = int64_t(scrollY_) + int64_t(index) * itemHeight_;
    return top + itemHeight_ > 0 && top < viewHeight_;
}

// Returns true when the state changed and false when the item was already enabled; disableItem
// mirrors this. The selection is left alone.
bool FXList::enableItem(int32_t index) {
    check(index, 0, getNumItems() - 1, "enableItem");
    FXListItem* item = items_[size_t(index)];
    if (item->isEnabled()) return false;
    item->setEnabled(true);
    updateItem(index);
    return true;
}

bool FXList::disableItem(int32_t index) {
    check(index, 0, getNumItems() - 1, "disableItem");
    FXListItem* item = items_[size_t(index)];
    if (!item->isEnabled()) return false;
    item->setEnabled(false);
    updateItem(index);
    return true;
}

// Scrolls by the least amount that shows the row, aligning it to the nearer edge. With rows of 20
// in a view of 100 at offset 0, item 7 starts at 140, so the offset becomes 100 - 140 - 20 = -60
// and the row ends at the bottom edge. A row already fully inside changes nothing, and -1 is
// accepted and ignored.
void FXList::makeItemVisible(int32_t index) {
    if (!isCreated() || index < 0 || index >= getNumItems()) return;
    // The offsets below need the sizes of a laid-out list.
    if (flags_ & (WINFLAG_DIRTY | WINFLAG_MEASURE)) layout();
    const int64_t row = int64_t(index) * itemHeight_;
    const int64_t top = scrollY_ + row;
    int64_t y = scrollY_;
    if (top < 0)
        y = -row;
    else if (top + itemHeight_ > viewHeight_)
        y = int64_t(viewHeight_) - row - itemHeight_;
    else
        return;
    setPosition(scrollX_, int32_t(std::clamp<int64_t>(y, INT32_MIN, 0)));
}

// The x position plays no part, since a row spans the full width. The negative test is needed
// because integer division rounds toward zero: -5 / 20 would otherwise report item 0 for a point
// above the list.
int32_t FXList::getItemAt(int32_t, int32_t y) const {
    const int32_t dy = y - scrollY_;
    if (dy < 0 || itemHeight_ < 1) return -1;
    const int32_t index = dy / itemHeight_;
    return index < getNumItems() ? index : -1;
}

// Converts view coordinates into the item's own and returns the item's hit code, or 0 for an index
// outside the list. onLeftPress uses a nonzero code as a condition for a drag.
int32_t FXList::hitItem(int32_t index, int32_t x, int32_t y) const {
    if (index < 0 || index >= getNumItems()) return 0;
    return items_[size_t(index)]->hitItem(this, x - scrollX_, y - scrollY_ - index * itemHeight_);
}

// Quietly ignores indices outside the list, unlike the checked accessors, so callers may pass a
// current item of -1. The whole view width is repainted, not just the item's own width.
void FXList::updateItem(int32_t index) {
    if (index < 0 || index >= getNumItems() || !isCreated()) return;
    updateRect(0, scrollY_ + index * itemHeight_, viewWidth_, itemHeight_);
}

// --- selection ---

bool FXList::selectItem(int32_t index, bool notify) {
    // A disabled item is not refused here; the handlers test isEnabled themselves before
    // selecting. Returns false when the item was already selected, in which case other selected
    // items are kept too.
    check(index, 0, getNumItems() - 1, "selectItem");
    FXListItem* item = items_[size_t(index)];
    if (item->isSelected()) return false;
    if (mode() == LISTSEL_SINGLE || mode() == LISTSEL_BROWSE) killSelection(notify);
    item->setSelected(true);
    updateItem(index);
    if (notify) tell(MsgSelected, index);
    return true;
}

bool FXList::deselectItem(int32_t index, bool notify) {
    check(index, 0, getNumItems() - 1, "deselectItem");
    FXListItem* item = items_[size_t(index)];
    if (!item->isSelected()) return false;
    // Browse mode keeps its selected item, so the request is reported as handled although nothing
    // changes and no message is sent.
    if (mode() == LISTSEL_BROWSE) return true;
    item->setSelected(false);
    updateItem(index);
    if (notify) tell(MsgDeselected, index);
    return true;
}

// Single and browse modes clear the other selections before selecting, while the remaining modes
// leave them. A selected item is deselected, except in browse mode, which keeps it.
bool FXList::toggleItem(int32_t index, bool notify) {
    check(index, 0, getNumItems() - 1, "toggleItem");
    FXListItem* item = items_[size_t(index)];
    switch (mode()) {
        case LISTSEL_BROWSE:
            if (item->isSelected()) return true;
            [[fallthrough]];
        case LISTSEL_SINGLE:
            if (!item->isSelected()) {
                killSelection(notify);
                item->setSelected(true);
                updateItem(index);
                if (notify) tell(MsgSelected, index);
                return true;
            }
            break;
        default:
            if (!item->isSelected()) {
                item->setSelected(true);
                updateItem(index);
                if (notify) tell(MsgSelected, index);
                return true;
            }
            break;
    }
    item->setSelected(false);
    updateItem(index);
    if (notify) tell(MsgDeselected, index);
    return true;
}

bool FXList::killSelection(bool notify) {
    bool any = false;
    for (int32_t i = 0; i < getNumItems(); ++i) {
        FXListItem* item = items_[size_t(i)];
        if (!item->isSelected()) continue;
        item->setSelected(false);
        updateItem(i);
        if (notify) tell(MsgDeselected, i);
        any = true;
    }
    return any;
}

// Moves the free end of the range from the old extent to index while the anchor stays fixed,
// touching just the items that enter or leave the range. The anchor itself is not selected here,
// so callers select it first. Returns whether an item changed, and does nothing without an anchor
// or extent.
bool FXList::extendSelection(int32_t index, bool notify) {
    if (index < 0 || anchorItem_ < 0 || extentItem_ < 0) return false;
    if (index >= getNumItems()) return false;
    bool changed = false;
    int32_t lo = anchorItem_, mid = index, hi = extentItem_;
    // Order the three as lo <= mid <= hi, remembering who each one is.
    enum Who { Anchor, New, Old };
    Who wl = Anchor, wm = New, wh = Old;
    auto swap = [](int32_t& a, Who& wa, int32_t& b, Who& wb) {
        if (a > b) {
            std::swap(a, b);
            std::swap(wa, wb);
        }
    };
    // Three compare-and-swap steps sort the positions together with their roles. With anchor 5,
    // old extent 8 and new index 3 the order becomes 3 New, 5 Anchor, 8 Old: items 3 and 4 are
    // selected and 6 to 8 cleared. With anchor 2, old extent 5 and new index 7, just 6 and 7 are
    // selected.
    swap(lo, wl, mid, wm);
    swap(mid, wm, hi, wh);
    swap(lo, wl, mid, wm);
    auto apply = [&](int32_t from, int32_t to, bool select) {
        for (int32_t i = from; i <= to; ++i) {
            FXListItem* item = items_[size_t(i)];
            // Disabled items inside the range are skipped when selecting, but one that is already
            // selected can still be cleared.
            if (select && !item->isSelected() && item->isEnabled()) {
                item->setSelected(true);
                updateItem(i);
                if (notify) tell(MsgSelected, i);
                changed = true;
            } else if (!select && item->isSelected()) {
                item->setSelected(false);
                updateItem(i);
                if (notify) tell(MsgDeselected, i);
                changed = true;
            }
        }
    };
    // The part outside the anchor: selected toward the new end, cleared
    // toward the old one.
    if (wl == New)
        apply(lo, mid - 1, true);
    else if (wl == Old)
        apply(lo, mid - 1, false);
    if (wh == New)
        apply(mid + 1, hi, true);
    else if (wh == Old)
        apply(mid + 1, hi, false);
    extentItem_ = index;
    return changed;
}

// The extent is reset along with the anchor, so the next extendSelection starts from a range of
// one item rather than from an earlier range.
void FXList::setAnchorItem(int32_t index) {
    check(index, -1, getNumItems() - 1, "setAnchorItem");
    anchorItem_ = extentItem_ = index;
}

// Moves the focus mark, repaints the old and new rows and then announces the change. Passing the
// index that is already current sends no changed message but still runs the last two steps, so
// browse mode reselects an enabled item and the row scrolls into view. An index of -1 clears the
// current item.
void FXList::setCurrentItem(int32_t index, bool notify) {
    check(index, -1, getNumItems() - 1, "setCurrentItem");
    if (index != currentItem_) {
        if (currentItem_ >= 0) {
            if (hasFocus()) items_[size_t(currentItem_)]->setFocus(false);
            updateItem(currentItem_);
        }
        currentItem_ = index;
        if (currentItem_ >= 0) {
            if (hasFocus()) items_[size_t(currentItem_)]->setFocus(true);
            updateItem(currentItem_);
        }
        if (notify) tellSelf(MsgChanged, currentItem_);
    }
    if (mode() == LISTSEL_BROWSE && currentItem_ >= 0 && items_[size_t(currentItem_)]->isEnabled())
        selectItem(currentItem_, notify);
    makeItemVisible(currentItem_);
}

// --- looks and sizes ---

void FXList::setFont(FXFont* font) {
    if (!font) fxfatalerror("%s::setFont: NULL font specified.\n", getClassName());
    if (font == font_) return;
    font_ = font;
    recalc();
    update();
}

void FXList::setTextColour(FXColor c) {
    textColour_.setColor(c);
    update();
}
void FXList::setSelBackColour(FXColor c) {
    selBackColour_.setColor(c);
    update();
}
void FXList::setSelTextColour(FXColor c) {
    selTextColour_.setColor(c);
    update();
}

void FXList::setListStyle(uint32_t style) {
    options_ = (options_ & ~LIST_STYLE_MASK) | (style & LIST_STYLE_MASK);
}

void FXList::setNumVisible(int32_t count) {
    count = std::max(count, 0);
    if (count == visibleItems_) return;
    visibleItems_ = count;
    recalc();
}

// All rows share the height of the tallest item and the width of the widest. Starting from 1 keeps
// the height nonzero even for an empty list, and getItemAt and paint divide by it.
void FXList::measure() {
    itemWidth_ = itemHeight_ = 1;
    for (const FXListItem* item : items_) {
        itemWidth_ = std::max(itemWidth_, item->getWidth(this));
        itemHeight_ = std::max(itemHeight_, item->getHeight(this));
    }
    flags_ &= ~WINFLAG_MEASURE;
}

int32_t FXList::queryExtentWidth() {
    if (flags_ & WINFLAG_MEASURE) measure();
    return itemWidth_;
}

int32_t FXList::queryExtentHeight() {
    if (flags_ & WINFLAG_MEASURE) measure();
    // The product is formed in 64 bits and capped, so a very long list reports the largest int32_t
    // instead of overflowing.
    return int32_t(std::min<int64_t>(int64_t(itemHeight_) * getNumItems(), INT32_MAX));
}

int32_t FXList::getDefaultWidth() {
    return FXScrollArea::getDefaultWidth();
}

// With a visible count set, the height is limited to that many text rows, each four units taller
// than the font, but it does not rise above the inherited default. Five rows of a font 13 high
// give at most 5 * 17 = 85.
int32_t FXList::getDefaultHeight(int32_t width) {
    const int32_t h = FXScrollArea::getDefaultHeight(width);
    if (!visibleItems_ || !font_) return h;
    return std::min(h, visibleItems_ * (font_->getFontHeight() + 4));
}

// The item under the pointer is forgotten because positions may have changed; otherwise onQueryTip
// could answer with another item's text until the next motion.
void FXList::recalc() {
    FXScrollArea::recalc();
    flags_ |= WINFLAG_MEASURE;
    cursorItem_ = -1;
}

void FXList::layout() {
    if (flags_ & WINFLAG_MEASURE) measure();
    FXScrollArea::layout();
    verticalBar_->setLine(itemHeight_);
    horizontalBar_->setLine(1);
    // Must be cleared before makeItemVisible, which calls layout again while the list is marked
    // dirty and would recurse.
    flags_ &= ~WINFLAG_DIRTY;
    if (currentItem_ > 0 && currentItem_ < getNumItems() && !isItemVisible(currentItem_))
        makeItemVisible(currentItem_);
}

void FXList::setFocus() {
    FXScrollArea::setFocus();
    setDefault(1);
}

void FXList::killFocus() {
    FXScrollArea::killFocus();
    setDefault(2);
}

// Draws just the rows that meet the area. With rows of 20, an offset of -50 and an area from 0 to
// 100, first is 50 / 20 = 2 and last is 149 / 20 = 7. Using bottom - 1 leaves out a row that
// begins exactly at the lower edge.
void FXList::paint(FXPaintDevice* d, const FXRectangle& area) {
    if (flags_ & WINFLAG_MEASURE) measure();
    const int32_t n = getNumItems();
    const int32_t top = area.y, bottom = area.y + area.h;
    int32_t drawnTo = top;
    if (n > 0 && itemHeight_ > 0) {
        const int32_t first = std::max(0, (top - scrollY_) / itemHeight_);
        const int32_t last = std::min(n - 1, (bottom - 1 - scrollY_) / itemHeight_);
        for (int32_t i = first; i <= last; ++i) {
            const int32_t y = scrollY_ + i * itemHeight_;
            items_[size_t(i)]->draw(this, d, scrollX_, y, extentWidth_, itemHeight_);
            drawnTo = y + itemHeight_;
        }
    }
    // Background is filled just below the last drawn row, so rows are not painted twice. If no row
    // met the area, drawnTo is still its top and the whole area is filled.
    if (drawnTo < bottom) {
        d->setForeground(getBackColor());
        d->fillRectangle(area.x, drawnTo, area.w, bottom - drawnTo);
    }
}

// --- timers, tips and focus ---

void FXList::startTipTimer() {
    if (FXApp* app = getApp()) {
        if (tipTimer_) app->removeTimeout(tipTimer_);
        tipTimer_ = app->addTimeout(app->getMenuPause(), this, TipTimer);
    }
}

void FXList::stopTipTimer() {
    if (tipTimer_ && getApp()) getApp()->removeTimeout(tipTimer_);
    tipTimer_ = nullptr;
}

int32_t FXList::onEnter(FXObject* sender, FXSelector sel, void* data) {
    FXScrollArea::onEnter(sender, sel, data);
    if (!tipTimer_) startTipTimer();
    cursorItem_ = -1;
    return 1;
}

int32_t FXList::onLeave(FXObject* sender, FXSelector sel, void* data) {
    FXScrollArea::onLeave(sender, sel, data);
    stopTipTimer();
    flags_ &= ~WINFLAG_HOVER;
    cursorItem_ = -1;
    return 1;
}

// The timer has fired, so its handle is dropped first; stopTipTimer and the destructor would
// otherwise cancel a timer that is gone. The hover flag is what lets onQueryTip answer.
int32_t FXList::onTipTimer(FXObject*, FXSelector, void*) {
    tipTimer_ = nullptr;
    flags_ |= WINFLAG_HOVER;
    return 1;
}

// The pause between keystrokes has run out, so the next typed character begins a new lookup.
int32_t FXList::onLookupTimer(FXObject*, FXSelector, void*) {
    lookupTimer_ = nullptr;
    lookup_ = FXString();
    return 1;
}

// Answers when the pointer has rested on an item, except in hover-select mode. The text is a local
// whose address is passed, so the sender must use it within the call.
int32_t FXList::onQueryTip(FXObject* sender, FXSelector, void*) {
    if (!(flags_ & WINFLAG_HOVER) || (options_ & LIST_HOVER_SELECT) || cursorItem_ < 0 ||
        cursorItem_ >= getNumItems() || !sender)
        return 0;
    FXString text = items_[size_t(cursorItem_)]->getText();
    sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::SetStringValue), &text);
    return 1;
}

int32_t FXList::onQueryHelp(FXObject* sender, FXSelector, void*) {
    if (helpText_.empty() || !shown() || !sender) return 0;
    sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::SetStringValue), &helpText_);
    return 1;
}

int32_t FXList::onFocusIn(FXObject* sender, FXSelector sel, void* data) {
    FXScrollArea::onFocusIn(sender, sel, data);
    if (currentItem_ >= 0) {
        items_[size_t(currentItem_)]->setFocus(true);
        updateItem(currentItem_);
    }
    return 1;
}

int32_t FXList::onFocusOut(FXObject* sender, FXSelector sel, void* data) {
    FXScrollArea::onFocusOut(sender, sel, data);
    if (currentItem_ >= 0) {
        items_[size_t(currentItem_)]->setFocus(false);
        updateItem(currentItem_);
    }
    // Dropping the anchor means that a Shift-extension after the focus returns starts a new range
    // unless something sets an anchor first.
    anchorItem_ = -1;
    return 1;
}

// Keeps the message type and data but replaces the id with the list's selector, and returns the
// target's answer to the sender.
int32_t FXList::onPassToTarget(FXObject*, FXSelector sel, void* data) {
    if (!getTarget()) return 0;
    return getTarget()->handleMessage(this, FXSEL(FXSELTYPE(sel), getSelector()), data);
}

// Here the data pointer is the index itself, whereas onCmdSetIntValue receives the address of an
// integer. Both change the current item without notifying, and both end in the fatal error of
// check for an index outside -1 to the last item.
int32_t FXList::onCmdSetValue(FXObject*, FXSelector, void* data) {
    const int32_t index = int32_t(reinterpret_cast<intptr_t>(data));
    setCurrentItem(index, false);
    return 1;
}

int32_t FXList::onCmdSetIntValue(FXObject*, FXSelector, void* data) {
    if (data) setCurrentItem(*static_cast<const int32_t*>(data), false);
    return 1;
}

int32_t FXList::onCmdGetIntValue(FXObject*, FXSelector, void* data) {
    if (data) *static_cast<int32_t*>(data) = currentItem_;
    return 1;
}

// --- mouse ---

int32_t FXList::onUngrabbed(FXObject* sender, FXSelector sel, void* data) {
    FXScrollArea::onForward(sender, sel, data);
    flags_ &= ~(kPressed | 0x8000u | kTryDrag | kDragging | kPanning);
    flags_ |= WINFLAG_UPDATE;
    stopAutoScroll();
    return 1;
}

// The target sees the raw press first, and a nonzero answer stops the list's own handling.
// Otherwise the press moves the current item and applies the part of the selection that must
// happen at once; deselection waits for the release.
int32_t FXList::onLeftPress(FXObject*, FXSelector, void* data) {
    const FXEventRecord* e = EventOf(data);
    flags_ &= ~WINFLAG_HOVER;
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    if (!isEnabled() || !shown() || !e) return 0;
    grab();
    flags_ &= ~WINFLAG_UPDATE;
    if (getTarget() &&
        getTarget()->handleMessage(this, FXSEL(MsgLeftButtonPress, getSelector()), data))
        return 1;
    if (options_ & LIST_HOVER_SELECT) {
        // The pointer may reach an item without a motion of its own on the
        // list (a jump of an absolute pointer, or the motion that a menu
        // button took while it held the grab): the release commits the
        // current item, which must be the one that was pressed.
        const int32_t at = getItemAt(e->winX, e->winY);
        if (at >= 0 && at != currentItem_ && e->winX >= 0 && e->winX < getWidth())
            setCurrentItem(at, true);
        return 1;
    }
    const int32_t index = getItemAt(e->winX, e->winY);
    if (index < 0) return 1;
    const int32_t code = hitItem(index, e->winX, e->winY);
    setCurrentItem(index, true);
    FXListItem* item = items_[size_t(index)];
    // Remembered so that onLeftRelease can tell a click on an already selected item from one that
    // has just selected it. It is read after setCurrentItem, which may itself select the item in
    // browse mode.
    wasSelected_ = item->isSelected() ? 1 : 0;
    switch (mode()) {
        case LISTSEL_SINGLE:
        case LISTSEL_MULTIPLE:
            if (item->isEnabled() && !wasSelected_) selectItem(index, true);
            break;
        case LISTSEL_EXTENDED:
            // Shift extends from the existing anchor, or sets one here if there is none. Control
            // adds the item and moves the anchor to it. A plain press on an unselected item
            // replaces the selection, but on a selected item it leaves the whole selection in
            // place so that the group can be dragged.
            if (e->state & kShift) {
                if (anchorItem_ >= 0) {
                    if (items_[size_t(anchorItem_)]->isEnabled()) selectItem(anchorItem_, true);
                    extendSelection(index, true);
                } else {
                    if (item->isEnabled()) selectItem(index, true);
                    setAnchorItem(index);
                }
            } else if (e->state & kControl) {
                if (item->isEnabled() && !wasSelected_) selectItem(index, true);
                setAnchorItem(index);
            } else {
                if (item->isEnabled() && !wasSelected_) {
                    killSelection(true);
                    selectItem(index, true);
                }
                setAnchorItem(index);
            }
            break;
        default:
            break;
    }
    // A drag is merely possible at this point; onMotion tries to start it once the event reports
    // real movement.
    if (code && item->isSelected() && item->isDraggable()) flags_ |= kTryDrag;
    flags_ |= kPressed;
    return 1;
}

int32_t FXList::onLeftRelease(FXObject*, FXSelector, void* data) {
    const FXEventRecord* e = EventOf(data);
    // The flags are copied before they are cleared, because the tests below need to know whether
    // the list was pressed or dragging.
    const uint32_t flags = flags_;
    if (!isEnabled()) return 0;
    ungrab();
    stopAutoScroll();
    flags_ &= ~(kPressed | kTryDrag | kDragging);
    flags_ |= WINFLAG_UPDATE;
    if (getTarget() &&
        getTarget()->handleMessage(this, FXSEL(MsgLeftButtonRelease, getSelector()), data))
        return 1;
    // Hover-select mode returns from the press before the pressed flag is set, so its release has
    // to be let through separately.
    if (!(flags & kPressed) && !(options_ & LIST_HOVER_SELECT)) return 1;
    if (flags & kDragging) {
        handleMessage(this, FXSEL(MsgEndDrag, 0), data);
        return 1;
    }
    const uint32_t state = e ? e->state : 0;
    // Finishes what the press postponed. In single and multiple modes a click on a selected item
    // deselects it, as Control does in extended mode; a plain extended click on a selected item
    // reduces the selection to that item. A finished drag has returned before this and keeps its
    // selection.
    if (currentItem_ >= 0 && items_[size_t(currentItem_)]->isEnabled()) {
        switch (mode()) {
            case LISTSEL_SINGLE:
            case LISTSEL_MULTIPLE:
                if (wasSelected_) deselectItem(currentItem_, true);
                break;
            case LISTSEL_EXTENDED:
                if (state & kControl) {
                    if (wasSelected_) deselectItem(currentItem_, true);
                } else if (!(state & kShift)) {
                    if (wasSelected_) {
                        killSelection(true);
                        selectItem(currentItem_, true);
                    }
                }
                break;
            default:
                break;
        }
    }
    makeItemVisible(currentItem_);
    // A Shift-click extends from the anchor it found: moving the anchor
    // there would make the next Shift-click extend from the wrong end.
    if (!(mode() == LISTSEL_EXTENDED && (state & kShift))) setAnchorItem(currentItem_);
    const int32_t click = e ? e->click : 1;
    if (click == 1)
        tellSelf(MsgClicked, currentItem_);
    else if (click == 2)
        tellSelf(MsgDoubleClicked, currentItem_);
    else if (click == 3)
        tellSelf(MsgTripleClicked, currentItem_);
    if (currentItem_ >= 0 && items_[size_t(currentItem_)]->isEnabled())
        tellSelf(MsgCommand, currentItem_);
    return 1;
}

int32_t FXList::onRightPress(FXObject*, FXSelector, void* data) {
    const FXEventRecord* e = EventOf(data);
    flags_ &= ~WINFLAG_HOVER;
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    if (!isEnabled() || !shown() || !e) return 0;
    grab();
    flags_ &= ~WINFLAG_UPDATE;
    if (getTarget() &&
        getTarget()->handleMessage(this, FXSEL(MsgRightButtonPress, getSelector()), data))
        return 1;
    const int32_t index = getItemAt(e->winX, e->winY);
    if (index < 0)
        killSelection(false);
    else if (!items_[size_t(index)]->isSelected())
        setCurrentItem(index, true);
    // A context menu, when someone takes the request.
    if (handleMessage(this, FXSEL(MsgCommand, FXWindow::PassToFocus), IndexData(index))) return 0;
    flags_ |= kPanning;
    // Stores the pointer's position relative to the content, so that motion can derive the offset
    // directly. With an offset of -40 and a press at 30, grabY_ is 70; moving to 50 sets the
    // offset to -20, and the content follows the pointer by 20.
    grabX_ = e->winX - scrollX_;
    grabY_ = e->winY - scrollY_;
    return 1;
}

int32_t FXList::onRightRelease(FXObject*, FXSelector, void* data) {
    if (!isEnabled()) return 0;
    ungrab();
    flags_ &= ~kPanning;
    flags_ |= WINFLAG_UPDATE;
    if (getTarget())
        getTarget()->handleMessage(this, FXSEL(MsgRightButtonRelease, getSelector()), data);
    return 1;
}

// The order of the tests sets the priority: panning, a running drag, a possible drag, then
// selection by pressing or hovering. Plain motion reaches the end, restarts the tip timer and
// records the item under the pointer.
int32_t FXList::onMotion(FXObject*, FXSelector, void* data) {
    const FXEventRecord* e = EventOf(data);
    if (!e) return 0;
    const int32_t oldCursor = cursorItem_;
    const bool hadTip = (flags_ & WINFLAG_HOVER) != 0;
    flags_ &= ~WINFLAG_HOVER;
    stopTipTimer();
    if (flags_ & kPanning) {
        setPosition(e->winX - grabX_, e->winY - grabY_);
        return 1;
    }
    if (flags_ & kDragging) {
        if (startAutoScroll(e->winX, e->winY, true)) return 1;
        handleMessage(this, FXSEL(MsgDragged, 0), data);
        return 1;
    }
    if ((flags_ & kTryDrag) && e->moved) {
        // Cleared before asking, so a refused drag is not requested again and later motion with
        // the button down goes on to select.
        flags_ &= ~kTryDrag;
        if (handleMessage(this, FXSEL(MsgBeginDrag, 0), data)) flags_ |= kDragging;
        return 1;
    }
    if ((flags_ & kPressed) || (options_ & LIST_HOVER_SELECT)) {
        if (startAutoScroll(e->winX, e->winY, false)) return 1;
        const int32_t index = getItemAt(e->winX, e->winY);
        if (index >= 0 && index != currentItem_) {
            setCurrentItem(index, true);
            if (mode() == LISTSEL_EXTENDED) {
                // The pointer has moved to another item, so the release must not treat the gesture
                // as a click on a selected item and undo the range just built.
                wasSelected_ = 0;
                extendSelection(index, true);
            }
        }
        return 1;
    }
    startTipTimer();
    cursorItem_ = getItemAt(e->winX, e->winY);
    return (cursorItem_ != oldCursor || hadTip) ? 1 : 0;
}

int32_t FXList::onAutoScroll(FXObject* sender, FXSelector sel, void* data) {
    FXScrollArea::onAutoScroll(sender, sel, data);
    if (flags_ & kDragging) {
        handleMessage(this, FXSEL(MsgDragged, 0), data);
        return 1;
    }
    if (!(flags_ & kPressed) && !(options_ & LIST_HOVER_SELECT)) return 0;
    int32_t x = 0, y = 0;
    uint32_t buttons = 0;
    if (!getCursorPosition(x, y, buttons)) return 1;
    // The pointer may be outside the view while scrolling runs, so it is pulled to the nearest
    // edge and the row there becomes current. The inner max keeps the upper bound from falling
    // below zero in an empty view, which std::clamp requires.
    x = std::clamp(x, 0, std::max(viewWidth_ - 1, 0));
    y = std::clamp(y, 0, std::max(viewHeight_ - 1, 0));
    const int32_t index = getItemAt(x, y);
    if (index >= 0 && index != currentItem_) {
        setCurrentItem(index, true);
        if (mode() == LISTSEL_EXTENDED) {
            wasSelected_ = 0;
            extendSelection(index, true);
        }
    }
    return 1;
}

// --- keys ---

int32_t FXList::onKeyPress(FXObject*, FXSelector, void* data) {
    const FXEventRecord* e = EventOf(data);
    flags_ &= ~WINFLAG_HOVER;
    if (!isEnabled() || !shown() || !e) return 0;
    if (getTarget() && getTarget()->handleMessage(this, FXSEL(MsgKeyPress, getSelector()), data))
        return 1;
    const bool extended = mode() == LISTSEL_EXTENDED;
    auto selectCurrentRange = [&](int32_t index) {
        // Home, Up, Down and End in extended mode.
        if (!items_[size_t(index)]->isEnabled() || !extended) return;
        if (e->state & kShift) {
            if (anchorItem_ >= 0) {
                selectItem(anchorItem_, true);
            } else {
                selectItem(index, true);
                setAnchorItem(index);
            }
            extendSelection(index, true);
        } else if (!(e->state & kControl)) {
            killSelection(true);
            selectItem(index, true);
            setAnchorItem(index);
        }
    };
    // Stands for no movement key; -1 would not do, since Up on item 0 and End on an empty list
    // both produce it. The range test further down discards such targets, so movement stops at the
    // ends without wrapping.
    int32_t target = -2;
    switch (e->code) {
        case FXKeys::Space:
        case FXKeys::KpSpace:
            lookup_ = FXString();
            if (currentItem_ < 0 || !items_[size_t(currentItem_)]->isEnabled()) {
                tellSelf(MsgClicked, currentItem_);
            } else {
                switch (mode()) {
                    case LISTSEL_SINGLE:
                    case LISTSEL_MULTIPLE:
                        toggleItem(currentItem_, true);
                        break;
                    case LISTSEL_EXTENDED:
                        if (e->state & kShift) {
                            selectItem(anchorItem_ >= 0 ? anchorItem_ : currentItem_, true);
                            if (anchorItem_ < 0) setAnchorItem(currentItem_);
                            extendSelection(currentItem_, true);
                        } else if (e->state & kControl) {
                            toggleItem(currentItem_, true);
                        } else {
                            killSelection(true);
                            selectItem(currentItem_, true);
                        }
                        break;
                    default:
                        break;
                }
                // Reached after each selecting mode's action, so later Shift movements extend from
                // the item the space key acted on.
                setAnchorItem(currentItem_);
                tellSelf(MsgClicked, currentItem_);
            }
            break;
        case FXKeys::Return:
        case FXKeys::KpEnter:
            lookup_ = FXString();
            tellSelf(MsgClicked, currentItem_);
            break;
        case FXKeys::Home:
        case FXKeys::KpHome:
            target = 0;
            break;
        case FXKeys::Up:
        case FXKeys::KpUp:
            target = currentItem_ - 1;
            break;
        case FXKeys::Down:
        case FXKeys::KpDown:
            target = currentItem_ + 1;
            break;
        case FXKeys::End:
        case FXKeys::KpEnd:
            target = getNumItems() - 1;
            break;
        case FXKeys::PageUp:
        case FXKeys::KpPageUp:
            lookup_ = FXString();
            // Paging moves the view and leaves the current item and selection alone. The offset
            // grows toward zero when moving up, so page up adds the page size and page down
            // subtracts it. Returning here also skips the command message.
            setPosition(scrollX_, scrollY_ + verticalBar_->getPage());
            return 1;
        case FXKeys::PageDown:
        case FXKeys::KpPageDown:
            lookup_ = FXString();
            setPosition(scrollX_, scrollY_ - verticalBar_->getPage());
            return 1;
        case FXKeys::Menu:
            return handleMessage(this, FXSEL(MsgCommand, FXWindow::PassToFocus),
                                 IndexData(currentItem_));
        case 0xffe1:
        case 0xffe2:
        case 0xffe3:
        case 0xffe4:
        case 0xffe9:
        case 0xffea:
            if (flags_ & kDragging) handleMessage(this, FXSEL(MsgDragged, 0), data);
            return 1;
        default: {
            if ((e->state & 0xCu) || (e->code & 0x8000)) return 0;
            if (e->text.empty()) return 0;
            // Typed text accumulates until the lookup timer expires, and each accepted key
            // restarts that timer. The search begins at the current item, so typing a second
            // letter stays there while its label still matches the longer prefix.
            lookup_ += e->text;
            if (FXApp* app = getApp()) {
                if (lookupTimer_) app->removeTimeout(lookupTimer_);
                lookupTimer_ = app->addTimeout(app->getTypingSpeed(), this, LookupTimer);
            }
            const int32_t found = findItem(lookup_, currentItem_, SEARCH_WRAP | SEARCH_PREFIX);
            if (found >= 0) {
                setCurrentItem(found, true);
                makeItemVisible(found);
                if (extended && items_[size_t(found)]->isEnabled()) {
                    killSelection(true);
                    selectItem(found, true);
                }
                setAnchorItem(found);
            }
            if (currentItem_ >= 0 && items_[size_t(currentItem_)]->isEnabled())
                tellSelf(MsgCommand, currentItem_);
            return 0;
        }
    }
    if (target != -2) {
        lookup_ = FXString();
        if (target >= 0 && target < getNumItems()) {
            setCurrentItem(target, true);
            makeItemVisible(target);
            selectCurrentRange(target);
        }
    }
    if (currentItem_ >= 0 && items_[size_t(currentItem_)]->isEnabled())
        tellSelf(MsgCommand, currentItem_);
    return 1;
}

int32_t FXList::onKeyRelease(FXObject*, FXSelector, void* data) {
    const FXEventRecord* e = EventOf(data);
    if (!isEnabled() || !shown() || !e) return 0;
    if (getTarget() && getTarget()->handleMessage(this, FXSEL(MsgKeyRelease, getSelector()), data))
        return 1;
    switch (e->code) {
        case 0xffe1:
        case 0xffe2:
        case 0xffe3:
        case 0xffe4:
        case 0xffe9:
        case 0xffea:
            if (flags_ & kDragging) handleMessage(this, FXSEL(MsgDragged, 0), data);
            return 1;
        default:
            return 0;
    }
}

// --- streams ---

void FXList::save(FXStream& stream) const {
    FXScrollArea::save(stream);
    stream.saveInt32(getNumItems());
    for (const FXListItem* item : items_) stream.saveObject(item);
    stream.saveInt32(anchorItem_).saveInt32(currentItem_).saveInt32(extentItem_);
    stream.saveUInt32(textColour_.color())
        .saveUInt32(selBackColour_.color())
        .saveUInt32(selTextColour_.color());
    stream.saveInt32(itemWidth_).saveInt32(itemHeight_).saveInt32(visibleItems_);
    stream.saveObject(font_);
    FXString::save(stream, helpText_);
}

void FXList::load(FXStream& stream) {
    FXScrollArea::load(stream);
    int32_t count = 0;
    stream.loadInt32(count);
    if (count < 0) stream.setError(FXStreamFormat);
    // The present items are replaced, so they are deleted before the new ones are read. Reading
    // stops at the first stream error, which may leave fewer items than count.
    for (FXListItem* item : items_) delete item;
    items_.clear();
    for (int32_t i = 0; i < count && stream.status() == FXStreamOK; ++i) {
        FXObject* object = nullptr;
        stream.loadObject(object);
        auto* item = dynamic_cast<FXListItem*>(object);
        // Each entry is a distinct item: a list owning one twice would
        // delete it twice.
        if (!item || std::find(items_.begin(), items_.end(), item) != items_.end()) {
            stream.setError(FXStreamFormat);
            break;
        }
        items_.push_back(item);
    }
    stream.loadInt32(anchorItem_).loadInt32(currentItem_).loadInt32(extentItem_);
    uint32_t text = 0, back = 0, fore = 0;
    stream.loadUInt32(text).loadUInt32(back).loadUInt32(fore);
    textColour_.setColor(text);
    selBackColour_.setColor(back);
    selTextColour_.setColor(fore);
    stream.loadInt32(itemWidth_).loadInt32(itemHeight_).loadInt32(visibleItems_);
    FXObject* font = nullptr;
    stream.loadObject(font);
    // If the stream yields no font object, the font already set stays in use.
    if (auto* f = dynamic_cast<FXFont*>(font)) font_ = f;
    FXString::load(stream, helpText_);
    // Indices from the stream are held to the items loaded.
    const int32_t n = getNumItems();
    auto hold = [n](int32_t& v) {
        if (v < -1 || v >= n) v = -1;
    };
    hold(anchorItem_);
    hold(currentItem_);
    hold(extentItem_);
    // A size of zero or less from the stream would break the divisions in getItemAt before the
    // next measurement; the measure flag set below has the sizes computed afresh from the items.
    itemWidth_ = std::max(itemWidth_, 1);
    itemHeight_ = std::max(itemHeight_, 1);
    visibleItems_ = std::max(visibleItems_, 0);
    flags_ |= WINFLAG_MEASURE;
}
