/*
 * Keeps a tree of linked FXTreeItem nodes, shows it as indented rows in a scroll area, and turns
 * mouse, key and timer events into changes of the current item, selection and expansion. Press,
 * release and key handlers offer the event to the target, then use the same operations a program
 * calls; with notify these message the list itself, whose map passes them to the target. Changes
 * of links, labels or expansion go through recalc, which leaves x_ and y_ stale until doLayout
 * runs. The list owns its items, so its current, anchor, extent and cursor pointers must leave an
 * item before it is deleted.
 */
#include "toolkit/fx_tree_list.h"

#include <algorithm>
#include <climits>
#include <unordered_set>
#include <vector>

#include "toolkit/fx_font.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_scrollbar.h"
#include "toolkit/fx_skin.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_utils.h"

namespace {

using T = FXTreeList;

// The entries from MsgSelected to MsgCommand receive what the list sends itself through tellSelf.
// MsgExpanded has a handler of its own because the expanded bit is set there; collapseTree changes
// the bit before it sends MsgCollapsed, so forwarding is enough for that one.
const FXMapEntry kTreeListMap[] = {
    FXMAPFUNC(MsgMotion, 0, T, onMotion),
    FXMAPFUNC(MsgTimeout, FXScrollArea::AutoScroll, T, onAutoScroll),
    FXMAPFUNC(MsgTimeout, T::TipTimer, T, onTipTimer),
    FXMAPFUNC(MsgTimeout, T::LookupTimer, T, onLookupTimer),
    FXMAPFUNC(MsgLeftButtonPress, 0, T, onLeftPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, T, onLeftRelease),
    FXMAPFUNC(MsgRightButtonPress, 0, T, onRightPress),
    FXMAPFUNC(MsgRightButtonRelease, 0, T, onRightRelease),
    FXMAPFUNC(MsgUngrabbed, 0, T, onUngrabbed),
    FXMAPFUNC(MsgKeyPress, 0, T, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, T, onKeyRelease),
    FXMAPFUNC(MsgEnter, 0, T, onEnter),
    FXMAPFUNC(MsgLeave, 0, T, onLeave),
    FXMAPFUNC(MsgFocusIn, 0, T, onFocusIn),
    FXMAPFUNC(MsgFocusOut, 0, T, onFocusOut),
    FXMAPFUNC(MsgSelected, 0, T, onPassToTarget),
    FXMAPFUNC(MsgDeselected, 0, T, onPassToTarget),
    FXMAPFUNC(MsgOpened, 0, T, onPassToTarget),
    FXMAPFUNC(MsgClosed, 0, T, onPassToTarget),
    FXMAPFUNC(MsgExpanded, 0, T, onExpanded),
    FXMAPFUNC(MsgCollapsed, 0, T, onPassToTarget),
    FXMAPFUNC(MsgClicked, 0, T, onPassToTarget),
    FXMAPFUNC(MsgDoubleClicked, 0, T, onDoubleClicked),
    FXMAPFUNC(MsgTripleClicked, 0, T, onTripleClicked),
    FXMAPFUNC(MsgCommand, 0, T, onPassToTarget),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryTip, T, onQueryTip),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryStatusHelp, T, onQueryHelp),
    FXMAPFUNC(MsgChanged, 0, T, onChanged),
};

constexpr uint32_t kShift = 0x1, kControl = 0x4, kAlt = 0x8;
constexpr int32_t kKpPlus = 0x7fab, kKpMinus = 0x7fad, kKpMultiply = 0x7faa;
// The check strip's cells are square: 12 of them stacked.
constexpr int32_t kCheckCells = 12;
// Side of a box cell. It is odd so that 4 pixels lie on either side of the centre line; the
// offsets of 4 and 5 in paint and the range of 4 in hitItem depend on it.
constexpr int32_t kBoxCell = 9;

// The result may be null, so handlers test it before they read a field.
const FXEventRecord* EventOf(void* data) {
    return static_cast<const FXEventRecord*>(data);
}

// The cast checks nothing: the item messages handled here must carry an FXTreeItem pointer or null
// as their data.
FXTreeItem* ItemOf(void* data) {
    return static_cast<FXTreeItem*>(data);
}

bool IsModifier(int32_t code) {
    return (code >= 0xffe1 && code <= 0xffe4) || code == 0xffe9 || code == 0xffea;
}

// Gives null without an app or when no picture has that name. Users of the strips allow for this:
// without the box strip no boxes are painted, without the check strip hasCheckBoxes is false.
FXImage* MakeStrip(FXApp* app, const char* name, uint32_t options) {
    const FXSkinPictureData* data = FXThemeXP::builtInPicture(name);
    if (!app || !data) return nullptr;
    return new FXPNGImage(app, data->data, data->size, options);
}

}  // namespace

FXIMPLEMENT(FXTreeList, FXScrollArea, kTreeListMap, sizeof(kTreeListMap) / sizeof(kTreeListMap[0]))

FXTreeList::FXTreeList() {
    for (FXColorRef* c : {&textColor_, &selbackColor_, &selforeColor_, &selbackUnfocused_,
                          &selforeUnfocused_, &lineColor_})
        c->setColor(0xFF000000u);
    // No item has a position yet, so the first layout, paint or extent query has to measure.
    flags_ |= WINFLAG_MEASURE;
}

FXTreeList::FXTreeList(FXWindow* parent, int32_t visibleItems, FXObject* target, uint32_t id,
                       uint32_t options, int32_t x, int32_t y, int32_t width, int32_t height)
    : FXScrollArea(parent, options, x, y, width, height), visibleItems_(std::max(visibleItems, 0)) {
    flags_ |= WINFLAG_ENABLED | WINFLAG_MEASURE;
    setTarget(target);
    setSelector(id);
    if (FXApp* app = getApp()) {
        // The font is borrowed: the destructor gives up items and strips but leaves font_ alone.
        font_ = app->getFont0();
        textColor_.assign(app->getColor(6));
        selbackColor_.assign(app->getColor(7));
        selforeColor_.assign(app->getColor(8));
        selbackUnfocused_.assign(app->getColor(0));
        selforeUnfocused_.assign(app->getColor(6));
        lineColor_.assign(app->getColor(3));
    }
}

FXTreeList::~FXTreeList() {
    // Both timeouts name this object as their receiver, so they are withdrawn before it goes away.
    stopTipTimer();
    if (lookupTimer_ && getApp()) getApp()->removeTimeout(lookupTimer_);
    lookupTimer_ = nullptr;
    // Every item, children before their parents, without messages.
    FXTreeItem* item = firstItem_;
    // Walks down to a leaf, deletes it and goes on with its sibling or, after the last one, its
    // parent. Moving parent->first_ past the deleted child makes the parent a leaf in its turn.
    // Roots A (children B, C) and D go in the order B, C, A, D. There is no recursion, so a deep
    // tree costs no stack.
    while (item) {
        if (item->first_) {
            item = item->first_;
            continue;
        }
        FXTreeItem* next = item->next_;
        FXTreeItem* parent = item->parent_;
        if (parent) parent->first_ = next;
        deleteItem(item);
        item = next ? next : parent;
    }
    firstItem_ = lastItem_ = currentItem_ = anchorItem_ = extentItem_ = cursorItem_ = nullptr;
    releaseStrips();
}

// --- virtual operations ---

FXTreeItem* FXTreeList::createItem(const FXString& text, FXIcon* openIcon, FXIcon* closedIcon,
                                   void* data) {
    return new FXTreeItem(text, openIcon, closedIcon, data);
}

// The destructor and removeItem both dispose of items through here, as the counterpart of
// createItem.
void FXTreeList::deleteItem(FXTreeItem* item) {
    delete item;
}

// Asked by expandTree before any state changes or message goes out; false refuses the expansion.
bool FXTreeList::expansionHook(FXTreeItem*, bool) {
    return true;
}

// The style bit alone is not enough: until makeStrips or setCheckImage has supplied a strip there
// is nothing to draw or measure.
bool FXTreeList::hasCheckBoxes() const {
    return (options_ & TREELIST_CHECKBOXES) && checkImage_;
}

// The strip's height shared among its stacked cells: a strip 156 pixels high has cells of 156 / 12
// = 13.
int32_t FXTreeList::checkCellHeight() const {
    return checkImage_ ? checkImage_->getHeight() / kCheckCells : 0;
}

int32_t FXTreeList::checkStripWidth() const {
    return checkImage_ ? checkImage_->getWidth() : 0;
}

// --- strips ---

void FXTreeList::makeStrips() {
    // Fills in what is missing, so a check strip given through setCheckImage before create() is
    // kept, and a second call builds nothing that already exists.
    FXApp* app = getApp();
    if (!boxImage_) {
        boxImage_ = MakeStrip(app, "tree_boxes", IMAGE_ALPHA | IMAGE_KEEP);
        if (boxImage_) boxImage_->create();
    }
    if (!checkImage_) {
        // The small strip for list fonts up to 16 pixels high.
        const bool small = !font_ || font_->getFontHeight() <= 16;
        checkImage_ = small ? MakeStrip(app, "tree_check13", IMAGE_KEEP)
                            : MakeStrip(app, "tree_check16", IMAGE_ALPHA | IMAGE_KEEP);
        if (checkImage_) checkImage_->create();
    }
}

void FXTreeList::releaseStrips() {
    FXApp* app = getApp();
    // Loops over the addresses of the members so that each one is also set to null; a later
    // makeStrips can then build the strips again.
    for (FXImage** strip : {&boxImage_, &checkImage_}) {
        if (!*strip) continue;
        if (app)
            app->releaseResource(*strip);
        else
            delete *strip;
        *strip = nullptr;
    }
}

void FXTreeList::setCheckImage(FXImage* image) {
    // Without this return, setting the strip already in use would release it and then store the
    // dead pointer. The list owns what it is given: it is released here on replacement or by the
    // destructor, so the caller must not delete it.
    if (image == checkImage_) return;
    if (checkImage_) {
        if (FXApp* app = getApp())
            app->releaseResource(checkImage_);
        else
            delete checkImage_;
    }
    checkImage_ = image;
    if (checkImage_) checkImage_->create();
    recalc();
}

void FXTreeList::create() {
    makeStrips();
    FXScrollArea::create();
    // Walks with getItemBelow, which ignores expansion, so items under collapsed parents get their
    // resources too and can be shown later without a further step.
    for (FXTreeItem* item = firstItem_; item; item = getItemBelow(item)) item->create();
    if (font_) font_->create();
}

void FXTreeList::detach() {
    FXScrollArea::detach();
    for (FXTreeItem* item = firstItem_; item; item = getItemBelow(item)) item->detach();
    if (font_) font_->detach();
    if (boxImage_) boxImage_->detach();
    if (checkImage_) checkImage_->detach();
}

// --- links ---

void FXTreeList::link(FXTreeItem* parent, FXTreeItem* prev, FXTreeItem* next, FXTreeItem* item) {
    // The item must not be in a list when it arrives: old neighbours are not repaired here. prev
    // and next must be adjacent children of parent, null marking an end. The item's own first_ and
    // last_ stay as they are, so a whole subtree can be linked in one go. Callers see to recalc.
    item->parent_ = parent;
    item->prev_ = prev;
    item->next_ = next;
    // References to the slots that hold the ends of the sibling chain, so root items and children
    // share the code below.
    FXTreeItem*& head = parent ? parent->first_ : firstItem_;
    FXTreeItem*& tail = parent ? parent->last_ : lastItem_;
    if (prev)
        prev->next_ = item;
    else
        head = item;
    if (next)
        next->prev_ = item;
    else
        tail = item;
}

void FXTreeList::unlink(FXTreeItem* item) {
    // The slots are picked while parent_ is still set; the last line clears it. The children stay
    // attached to the item, which lets reparentItem move a subtree whole.
    FXTreeItem*& head = item->parent_ ? item->parent_->first_ : firstItem_;
    FXTreeItem*& tail = item->parent_ ? item->parent_->last_ : lastItem_;
    if (item->prev_)
        item->prev_->next_ = item->next_;
    else
        head = item->next_;
    if (item->next_)
        item->next_->prev_ = item->prev_;
    else
        tail = item->prev_;
    item->prev_ = item->next_ = item->parent_ = nullptr;
}

// Next item in pre-order, whether shown or not. For roots A (children B, C) and D it gives A, B,
// C, D and then null: C has no sibling, so the climb reaches A and takes its next.
FXTreeItem* FXTreeList::getItemBelow(const FXTreeItem* item) {
    if (!item) return nullptr;
    if (item->first_) return item->first_;
    for (; item; item = item->parent_)
        if (item->next_) return item->next_;
    return nullptr;
}

// The reverse of getItemBelow: the deepest last descendant of the previous sibling or, for a first
// child, the parent. With roots A (children B, C) and D, the item above D is C.
FXTreeItem* FXTreeList::getItemAbove(const FXTreeItem* item) {
    if (!item) return nullptr;
    if (!item->prev_) return item->parent_;
    FXTreeItem* p = item->prev_;
    while (p->last_) p = p->last_;
    return p;
}

// Like getItemBelow but steps over the children of collapsed items. doLayout, paint and getItemAt
// must agree on this rule, or clicks would land on other rows than those drawn; while tracking()
// holds, collapsed items show their children too.
FXTreeItem* FXTreeList::nextShown(const FXTreeItem* item) const {
    if (!item) return nullptr;
    if (item->first_ && (tracking() || item->isExpanded())) return item->first_;
    for (; item; item = item->parent_)
        if (item->next_) return item->next_;
    return nullptr;
}

int32_t FXTreeList::getNumItems() const {
    int32_t n = 0;
    for (const FXTreeItem* item = firstItem_; item; item = item->next_) ++n;
    return n;
}

int32_t FXTreeList::getNumChildren(const FXTreeItem* item) const {
    int32_t n = 0;
    // Null stands for the invisible root, so the root items are counted. Grandchildren are not.
    for (const FXTreeItem* c = item ? item->first_ : firstItem_; c; c = c->next_) ++n;
    return n;
}

// --- adding and removing ---

FXTreeItem* FXTreeList::added(FXTreeItem* item, FXTreeItem* oldCurrent, bool notify) {
    // Shared end of the add methods, called once the item is linked. Resources come first, so the
    // target's MsgInserted handler gets an item that is ready for use; then MsgChanged, if the
    // item became current; focus and browse selection follow without messages.
    if (isCreated()) item->create();
    if (notify && getTarget())
        getTarget()->handleMessage(this, FXSEL(MsgInserted, getSelector()), item);
    if (notify && currentItem_ != oldCurrent) tellSelf(MsgChanged, currentItem_);
    if (item == currentItem_ && item != oldCurrent) {
        noteExpandable();
        if (hasFocus()) item->setFocus(true);
        if (mode() == TREELIST_BROWSESELECT && item->isEnabled()) item->setSelected(true);
    }
    recalc();
    return item;
}

FXTreeItem* FXTreeList::addItemFirst(FXTreeItem* parent, FXTreeItem* item, bool notify) {
    if (!item) fxfatalerror("%s::addItemFirst: item is NULL.\n", getClassName());
    FXTreeItem* old = currentItem_;
    // From here the list owns the item, and removeItem or the destructor deletes it.
    link(parent, nullptr, parent ? parent->first_ : firstItem_, item);
    item->x_ = item->y_ = 0;
    if (parent) parent->state_ |= TREEITEM_HASITEMS;
    // The new item is at the head, so being the tail as well means it is the sole root. It then
    // becomes current, unless there is a current item. A child never equals lastItem_, so adding
    // children does not move the current item.
    if (!currentItem_ && item == lastItem_) currentItem_ = item;
    return added(item, old, notify);
}

FXTreeItem* FXTreeList::addItemFirst(FXTreeItem* parent, const FXString& text, FXIcon* openIcon,
                                     FXIcon* closedIcon, void* data, bool notify) {
    return addItemFirst(parent, createItem(text, openIcon, closedIcon, data), notify);
}

FXTreeItem* FXTreeList::addItemLast(FXTreeItem* parent, FXTreeItem* item, bool notify) {
    if (!item) fxfatalerror("%s::addItemLast: item is NULL.\n", getClassName());
    FXTreeItem* old = currentItem_;
    link(parent, parent ? parent->last_ : lastItem_, nullptr, item);
    item->x_ = item->y_ = 0;
    // expandAll looks at this bit to decide which children to go into.
    if (parent) parent->state_ |= TREEITEM_HASITEMS;
    if (!currentItem_ && item == firstItem_) currentItem_ = item;
    return added(item, old, notify);
}

FXTreeItem* FXTreeList::addItemLast(FXTreeItem* parent, const FXString& text, FXIcon* openIcon,
                                    FXIcon* closedIcon, void* data, bool notify) {
    return addItemLast(parent, createItem(text, openIcon, closedIcon, data), notify);
}

FXTreeItem* FXTreeList::addItemAfter(FXTreeItem* other, FXTreeItem* item, bool notify) {
    if (!item) fxfatalerror("%s::addItemAfter: item is NULL.\n", getClassName());
    if (!other) fxfatalerror("%s::addItemAfter: other item is NULL.\n", getClassName());
    FXTreeItem* old = currentItem_;
    // The item joins other's parent. That parent already has a child, so its TREEITEM_HASITEMS bit
    // is left as it is, and since the list is not empty currentItem_ is not touched either.
    link(other->parent_, other, other->next_, item);
    item->x_ = item->y_ = 0;
    return added(item, old, notify);
}

FXTreeItem* FXTreeList::addItemAfter(FXTreeItem* other, const FXString& text, FXIcon* openIcon,
                                     FXIcon* closedIcon, void* data, bool notify) {
    // Tested ahead of createItem, so no item is made for a missing neighbour.
    if (!other) fxfatalerror("%s::addItemAfter: other item is NULL.\n", getClassName());
    return addItemAfter(other, createItem(text, openIcon, closedIcon, data), notify);
}

FXTreeItem* FXTreeList::addItemBefore(FXTreeItem* other, FXTreeItem* item, bool notify) {
    if (!item) fxfatalerror("%s::addItemBefore: item is NULL.\n", getClassName());
    if (!other) fxfatalerror("%s::addItemBefore: other item is NULL.\n", getClassName());
    FXTreeItem* old = currentItem_;
    link(other->parent_, other->prev_, other, item);
    item->x_ = item->y_ = 0;
    return added(item, old, notify);
}

FXTreeItem* FXTreeList::addItemBefore(FXTreeItem* other, const FXString& text, FXIcon* openIcon,
                                      FXIcon* closedIcon, void* data, bool notify) {
    if (!other) fxfatalerror("%s::addItemBefore: other item is NULL.\n", getClassName());
    return addItemBefore(other, createItem(text, openIcon, closedIcon, data), notify);
}

void FXTreeList::reparentItem(FXTreeItem* item, FXTreeItem* parent) {
    if (!item) fxfatalerror("%s::reparentItem: item is NULL.\n", getClassName());
    // Under itself or one of its own children the subtree would close on
    // itself.
    if (item->parent_ == parent || item->contains(parent)) return;
    // The item becomes the last child of its new parent, or the last root for null. It is not
    // deleted, so the current, anchor and extent pointers stay valid, and no message is sent.
    unlink(item);
    link(parent, parent ? parent->last_ : lastItem_, nullptr, item);
    recalc();
}

void FXTreeList::removeItem(FXTreeItem* item, bool notify) {
    if (!item) fxfatalerror("%s::removeItem: item is NULL.\n", getClassName());
    // Kept to see afterwards whether the current item changed. Once the item is deleted this
    // pointer is compared but not followed.
    FXTreeItem* old = currentItem_;
    // The tip reads the item under the pointer: it must never name a
    // removed one.
    if (cursorItem_ && item->contains(cursorItem_)) {
        cursorItem_ = nullptr;
        flags_ &= ~WINFLAG_HOVER;
        stopTipTimer();
    }
    // Children go first, each with its own MsgDeleted, so the target hears of a parent after its
    // descendants, while the parent can still be read.
    if (item->first_) removeItems(item->first_, item->last_, notify);
    if (notify && getTarget())
        getTarget()->handleMessage(this, FXSEL(MsgDeleted, getSelector()), item);
    // The next sibling, else the previous one, takes over as anchor, extent and current item. It
    // has to be found before unlink clears the links. Removing the last of three siblings hands
    // over to the second; a sole child leaves null.
    FXTreeItem* stand = item->next_ ? item->next_ : item->prev_;
    if (anchorItem_ == item) anchorItem_ = stand;
    if (extentItem_ == item) extentItem_ = stand;
    if (currentItem_ == item) currentItem_ = stand;
    unlink(item);
    deleteItem(item);
    if (notify && currentItem_ != old) tellSelf(MsgChanged, currentItem_);
    // Wherever a new current item is installed its expandability has to be noted anew, since it
    // may differ from that of the removed one.
    if (old == item) noteExpandable();
    if (old == item && currentItem_) {
        if (hasFocus()) currentItem_->setFocus(true);
        if (mode() == TREELIST_BROWSESELECT && currentItem_->isEnabled())
            currentItem_->setSelected(true);
    }
    recalc();
}

void FXTreeList::removeItems(FXTreeItem* from, FXTreeItem* to, bool notify) {
    while (from) {
        // The successor and the end test are taken before removeItem deletes the item. The range
        // runs along one sibling chain; if to does not follow from there, removal goes on to the
        // end of the chain.
        FXTreeItem* next = from->next_;
        const bool last = from == to;
        removeItem(from, notify);
        if (last) break;
        from = next;
    }
}

void FXTreeList::clearItems(bool notify) {
    removeItems(firstItem_, lastItem_, notify);
    cursorItem_ = nullptr;
    flags_ &= ~WINFLAG_HOVER;
    stopTipTimer();
}

// --- item attributes ---

#define TREE_NEED(item, op) \
    if (!(item)) fxfatalerror("%s::" op ": item is NULL.\n", getClassName())

void FXTreeList::setItemText(FXTreeItem* item, const FXString& text) {
    // TREE_NEED joins its second argument to the format text at compile time, so that argument
    // must be a string literal.
    TREE_NEED(item, "setItemText");
    item->setText(text);
    // A new label can change the row's width and height, so a repaint of the old row would not be
    // enough; the tree is measured again.
    recalc();
}
FXString FXTreeList::getItemText(const FXTreeItem* item) const {
    TREE_NEED(item, "getItemText");
    return item->getText();
}
void FXTreeList::setItemOpenIcon(FXTreeItem* item, FXIcon* icon) {
    TREE_NEED(item, "setItemOpenIcon");
    item->setOpenIcon(icon);
    recalc();
}
FXIcon* FXTreeList::getItemOpenIcon(const FXTreeItem* item) const {
    TREE_NEED(item, "getItemOpenIcon");
    return item->getOpenIcon();
}
void FXTreeList::setItemClosedIcon(FXTreeItem* item, FXIcon* icon) {
    TREE_NEED(item, "setItemClosedIcon");
    item->setClosedIcon(icon);
    recalc();
}
FXIcon* FXTreeList::getItemClosedIcon(const FXTreeItem* item) const {
    TREE_NEED(item, "getItemClosedIcon");
    return item->getClosedIcon();
}
void FXTreeList::setItemData(FXTreeItem* item, void* data) {
    TREE_NEED(item, "setItemData");
    item->setData(data);
}
void* FXTreeList::getItemData(const FXTreeItem* item) const {
    TREE_NEED(item, "getItemData");
    return item->getData();
}
bool FXTreeList::isItemCurrent(const FXTreeItem* item) const {
    TREE_NEED(item, "isItemCurrent");
    return item == currentItem_;
}
bool FXTreeList::isItemLeaf(const FXTreeItem* item) const {
    TREE_NEED(item, "isItemLeaf");
    return !item->first_;
}
bool FXTreeList::isItemVisible(const FXTreeItem* item) const {
    TREE_NEED(item, "isItemVisible");
    const int64_t top = int64_t(item->y_) + scrollY_;
    return top > 0 && top < viewHeight_;
}
bool FXTreeList::isItemEnabled(const FXTreeItem* item) const {
    TREE_NEED(item, "isItemEnabled");
    return item->isEnabled();
}
bool FXTreeList::isItemSelected(const FXTreeItem* item) const {
    TREE_NEED(item, "isItemSelected");
    return item->isSelected();
}
bool FXTreeList::isItemOpen(const FXTreeItem* item) const {
    TREE_NEED(item, "isItemOpen");
    return item->isOpened();
}
bool FXTreeList::isItemExpanded(const FXTreeItem* item) const {
    TREE_NEED(item, "isItemExpanded");
    // While tracking() holds, items count as expanded whatever their bit says, in line with
    // nextShown.
    return tracking() || item->isExpanded();
}

bool FXTreeList::enableItem(FXTreeItem* item) {
    TREE_NEED(item, "enableItem");
    // The result tells whether anything changed. An item already in the wanted state is neither
    // repainted nor reported.
    if (item->isEnabled()) return false;
    item->setEnabled(true);
    updateItem(item);
    return true;
}

bool FXTreeList::disableItem(FXTreeItem* item) {
    TREE_NEED(item, "disableItem");
    if (!item->isEnabled()) return false;
    item->setEnabled(false);
    updateItem(item);
    return true;
}

// --- selection ---

bool FXTreeList::selectItem(FXTreeItem* item, bool notify) {
    TREE_NEED(item, "selectItem");
    if (item->isSelected()) return false;
    switch (mode()) {
        case TREELIST_SELECT_NONE:
            return true;
        case TREELIST_SINGLESELECT:
        case TREELIST_BROWSESELECT:
            // Single and browse mode allow one selected item, so the others are cleared first.
            // With notify the target gets MsgDeselected for the old item before MsgSelected for
            // the new one.
            killSelection(notify);
            break;
        default:
            break;
    }
    item->setSelected(true);
    updateItem(item);
    if (notify) tellSelf(MsgSelected, item);
    return true;
}

bool FXTreeList::deselectItem(FXTreeItem* item, bool notify) {
    TREE_NEED(item, "deselectItem");
    if (!item->isSelected()) return false;
    if (mode() == TREELIST_SELECT_NONE || mode() == TREELIST_BROWSESELECT) return true;
    item->setSelected(false);
    updateItem(item);
    if (notify) tellSelf(MsgDeselected, item);
    return true;
}

bool FXTreeList::toggleItem(FXTreeItem* item, bool notify) {
    TREE_NEED(item, "toggleItem");
    switch (mode()) {
        case TREELIST_SELECT_NONE:
            return false;
        case TREELIST_BROWSESELECT:
            // Browse mode keeps its selected item, so toggling it does nothing. An unselected one
            // takes the path of single mode, which clears the others before it selects.
            if (item->isSelected()) return true;
            [[fallthrough]];
        case TREELIST_SINGLESELECT:
            if (item->isSelected()) break;
            killSelection(notify);
            item->setSelected(true);
            updateItem(item);
            if (notify) tellSelf(MsgSelected, item);
            return true;
        default:
            if (item->isSelected()) break;
            item->setSelected(true);
            updateItem(item);
            if (notify) tellSelf(MsgSelected, item);
            return true;
    }
    item->setSelected(false);
    updateItem(item);
    if (notify) tellSelf(MsgDeselected, item);
    return true;
}

bool FXTreeList::killSelection(bool notify) {
    bool any = false;
    // Goes through the whole tree, since a selected item can sit under a collapsed parent. The
    // result tells whether there was a selection to clear.
    for (FXTreeItem* item = firstItem_; item; item = getItemBelow(item)) {
        if (!item->isSelected()) continue;
        item->setSelected(false);
        updateItem(item);
        if (notify) tellSelf(MsgDeselected, item);
        any = true;
    }
    return any;
}

bool FXTreeList::extendSelection(FXTreeItem* item, bool notify) {
    // Moves the end of a range that starts at the anchor from extentItem_ to item. The anchor row
    // itself is not touched, so callers that want it selected do that first, as onLeftPress and
    // moveTo do.
    if (!item || !anchorItem_ || !extentItem_) return false;
    // The three in full pre-order, expansion ignored.
    std::vector<FXTreeItem*> order;
    // Positions in order of anchor, old extent and new item; -1 means not met on the walk, and
    // then nothing is changed.
    int64_t ia = -1, ie = -1, ii = -1;
    for (FXTreeItem* p = firstItem_; p; p = getItemBelow(p)) {
        const int64_t k = int64_t(order.size());
        if (p == anchorItem_) ia = k;
        if (p == extentItem_) ie = k;
        if (p == item) ii = k;
        order.push_back(p);
    }
    if (ia < 0 || ie < 0 || ii < 0) return false;
    bool changed = false;
    // Both ends are included and an empty range (from above to) does nothing. Disabled items are
    // passed over when selecting but do get cleared, so the result is true only if a bit really
    // changed.
    const auto apply = [&](int64_t from, int64_t to, bool select) {
        for (int64_t k = from; k <= to; ++k) {
            FXTreeItem* p = order[size_t(k)];
            if (select && !p->isSelected() && p->isEnabled()) {
                p->setSelected(true);
                updateItem(p);
                if (notify) tellSelf(MsgSelected, p);
                changed = true;
            } else if (!select && p->isSelected()) {
                p->setSelected(false);
                updateItem(p);
                if (notify) tellSelf(MsgDeselected, p);
                changed = true;
            }
        }
    };
    // Sorted as lo <= mid <= hi; the part beyond the middle one is selected
    // toward the new item and cleared toward the old extent.
    enum Who { Anchor, New, Old };
    struct Mark {
        int64_t at;
        Who who;
    } m[3] = {{ia, Anchor}, {ii, New}, {ie, Old}};
    // Ties must keep the order anchor, new, old. With anchor 2 and new and old both at 5, old ends
    // up last and its range 6 to 5 is empty, so a repeated call changes nothing.
    std::stable_sort(std::begin(m), std::end(m),
                     [](const Mark& a, const Mark& b) { return a.at < b.at; });
    // Anchor 2, old 5, new 8: rows 6 to 8 are selected. Anchor 2, new 5, old 8: rows 6 to 8 are
    // cleared. Old 1, anchor 4, new 7: the range flips over the anchor, so 1 to 3 are cleared here
    // and 5 to 7 selected below.
    if (m[0].who == New)
        apply(m[0].at, m[1].at - 1, true);
    else if (m[0].who == Old)
        apply(m[0].at, m[1].at - 1, false);
    if (m[2].who == New)
        apply(m[1].at + 1, m[2].at, true);
    else if (m[2].who == Old)
        apply(m[1].at + 1, m[2].at, false);
    // The next call has to know which rows this one left selected, so the new end is stored even
    // if no bit changed.
    extentItem_ = item;
    return changed;
}

bool FXTreeList::openItem(FXTreeItem* item, bool notify) {
    TREE_NEED(item, "openItem");
    if (item->isOpened()) return false;
    // Opened is a state apart from expanded: setCurrentItem opens the item that becomes current
    // and closes the one before it, whether or not they have children.
    item->setOpened(true);
    updateItem(item);
    if (notify) tellSelf(MsgOpened, item);
    return true;
}

bool FXTreeList::closeItem(FXTreeItem* item, bool notify) {
    TREE_NEED(item, "closeItem");
    if (!item->isOpened()) return false;
    item->setOpened(false);
    updateItem(item);
    if (notify) tellSelf(MsgClosed, item);
    return true;
}

void FXTreeList::setCurrentItem(FXTreeItem* item, bool notify) {
    if (item != currentItem_) {
        if (FXTreeItem* old = currentItem_) {
            // The selection stays: the target was told of it and nothing
            // tells it otherwise.
            if (hasFocus()) old->setFocus(false);
            updateItem(old);
            closeItem(old, notify);
        }
        // currentItem_ changes between closing the old item and opening the new one, so a target
        // handling MsgClosed still finds the old item current, and one handling MsgOpened or
        // MsgChanged the new one. Null is allowed and leaves the list without a current item.
        currentItem_ = item;
        if (item) {
            if (hasFocus()) item->setFocus(true);
            updateItem(item);
        }
        noteExpandable();
        if (item) openItem(item, notify);
        if (notify) tellSelf(MsgChanged, item);
    }
    // Stands outside the test above: in browse mode setting the same item again still selects it
    // if it had lost its selection.
    if (mode() == TREELIST_BROWSESELECT && currentItem_ && currentItem_->isEnabled())
        selectItem(currentItem_, notify);
}

void FXTreeList::noteExpandable() {
    const bool expandable =
        currentItem_ && (currentItem_->isExpanded() || currentItem_->hasItemsHook());
    // kExpandable remembers the last answer, so setDefault is called when the answer flips and not
    // on every move of the current item.
    if (expandable == ((flags_ & kExpandable) != 0)) return;
    flags_ ^= kExpandable;
    setDefault(2);
}

// --- expansion ---

bool FXTreeList::expandTree(FXTreeItem* item, bool notify) {
    if (!item) fxfatalerror("%s::expandTree: tree is NULL.\n", getClassName());
    // An item that counts as expanded or one the hook refuses gives false with no message. Since
    // isItemExpanded is true while tracking, expansion is refused then too.
    if (isItemExpanded(item) || !expansionHook(item, notify)) return false;
    if (notify) {
        // The bit is not set here: the message comes back to onExpanded, which sets it, has the
        // rows measured again and then tells the target.
        tellSelf(MsgExpanded, item);
    } else {
        // Silently: the state set here, as the message's handler would.
        item->setExpanded(true);
        if (item->first_)
            recalc();
        else
            updateItem(item);
    }
    return true;
}

bool FXTreeList::collapseTree(FXTreeItem* item, bool notify) {
    if (!item) fxfatalerror("%s::collapseTree: tree is NULL.\n", getClassName());
    if (!isItemExpanded(item)) return false;
    // Unlike expansion, the bit changes before the message, so a target handling MsgCollapsed sees
    // the new state.
    item->setExpanded(false);
    if (!tracking()) {
        if (item->first_)
            recalc();
        else
            updateItem(item);
    }
    if (notify) tellSelf(MsgCollapsed, item);
    return true;
}

void FXTreeList::expandAll(FXTreeItem* item) {
    // Null means the whole tree: each root is expanded in turn with its descendants.
    if (!item) {
        for (FXTreeItem* r = firstItem_; r; r = r->next_) expandAll(r);
        return;
    }
    expandTree(item, true);
    // The children are read after expandTree, so those a target adds while it handles MsgExpanded
    // are expanded as well. Children without the bit are leaves and are left alone. The recursion
    // goes as deep as the tree.
    for (FXTreeItem* c = item->first_; c; c = c->next_)
        if (c->state_ & TREEITEM_HASITEMS) expandAll(c);
}

int32_t FXTreeList::onExpanded(FXObject* sender, FXSelector sel, void* data) {
    if (FXTreeItem* item = ItemOf(data)) {
        // The bit is set before the target is told, so a target that fills in children on this
        // message adds them to an item already expanded.
        item->setExpanded(true);
        if (item->first_ && !tracking())
            recalc();
        else
            updateItem(item);
    }
    return onPassToTarget(sender, sel, data);
}

// --- finding and sorting ---

FXTreeItem* FXTreeList::findItem(const FXString& text, FXTreeItem* start, uint32_t flags) const {
    // The search stays among the siblings of start, or among the roots without one; children are
    // not looked at.
    FXTreeItem* first = start ? (start->parent_ ? start->parent_->first_ : firstItem_) : firstItem_;
    FXTreeItem* last = start ? (start->parent_ ? start->parent_->last_ : lastItem_) : lastItem_;
    if (!first) return nullptr;
    const int32_t len = text.length();
    const auto matches = [&](const FXTreeItem* item) {
        const FXString& label = item->label_;
        if (flags & TREESEARCH_PREFIX) {
            if (label.length() < len) return false;
            return (flags & TREESEARCH_NOCASE) ? FXString::compareNoCase(label.left(len), text) == 0
                                               : FXString::compareN(label, text, len) == 0;
        }
        return (flags & TREESEARCH_NOCASE) ? FXString::compareNoCase(label, text) == 0
                                           : FXString::compare(label, text) == 0;
    };
    const bool back = (flags & TREESEARCH_BACKWARD) != 0;
    // start itself is the first candidate. Type-ahead in onKeyPress needs this, so that a longer
    // prefix can stay on the item it already found.
    FXTreeItem* from = start ? start : (back ? last : first);
    for (FXTreeItem* p = from; p; p = back ? p->prev_ : p->next_)
        if (matches(p)) return p;
    // The second pass covers what the first left out and stops before from. With siblings A, B, C,
    // D and start C, the order is C, D, A, B; going backward it is C, B, A, D.
    if (flags & TREESEARCH_WRAP)
        for (FXTreeItem* p = back ? last : first; p && p != from; p = back ? p->prev_ : p->next_)
            if (matches(p)) return p;
    return nullptr;
}

int32_t FXTreeList::ascending(const FXTreeItem* a, const FXTreeItem* b, void*) {
    return FXString::compareNoCase(a->getText(), b->getText());
}

int32_t FXTreeList::descending(const FXTreeItem* a, const FXTreeItem* b, void*) {
    // Swaps the arguments rather than the order of the result, so equal labels still compare as
    // equal and keep their order in sortList.
    return FXString::compareNoCase(b->getText(), a->getText());
}

FXTreeItem* FXTreeList::sortList(FXTreeItem* head, int32_t n) {
    // Merge sort on next_ alone; prev_ is wrong until sortSiblings rebuilds it. n must not exceed
    // the length of the chain. A piece of one item is cut off from what followed it, which is what
    // ends the loops of the merge.
    if (n <= 1) {
        if (head) head->next_ = nullptr;
        return head;
    }
    // The left half gets the odd item: 5 splits into 3 and 2. mid has to be found before the left
    // half is sorted, since sorting rewrites the links that lead to it.
    const int32_t a = (n + 1) / 2;
    FXTreeItem* mid = head;
    for (int32_t i = 0; i < a; ++i) mid = mid->next_;
    FXTreeItem* left = sortList(head, a);
    FXTreeItem* right = sortList(mid, n - a);
    FXTreeItem* out = nullptr;
    FXTreeItem** tail = &out;
    while (left && right) {
        // Equal items keep their order: the right one goes first only when
        // it sorts strictly before.
        FXTreeItem*& take = sortFunc_(left, right, sortData_) > 0 ? right : left;
        *tail = take;
        // tail is the address of the next_ slot to fill, so the first item needs no special case.
        // When one half runs out, the rest of the other is attached whole; it already ends in
        // null.
        tail = &take->next_;
        take = take->next_;
    }
    *tail = left ? left : right;
    return out;
}

void FXTreeList::sortSiblings(FXTreeItem*& first, FXTreeItem*& last) {
    int32_t n = 0;
    for (FXTreeItem* p = first; p; p = p->next_) ++n;
    // One pass afterwards restores prev_ and finds the new tail. For an empty chain both ends come
    // out null.
    first = sortList(first, n);
    FXTreeItem* prev = nullptr;
    for (FXTreeItem* p = first; p; p = p->next_) {
        p->prev_ = prev;
        prev = p;
    }
    last = prev;
}

void FXTreeList::sortRootItems() {
    // Without a compare function the order stays as it is.
    if (!sortFunc_) return;
    sortSiblings(firstItem_, lastItem_);
    recalc();
}

void FXTreeList::sortItems(FXTreeItem* item) {
    if (!sortFunc_) return;
    if (!item) fxfatalerror("%s::sortItems: item is NULL.\n", getClassName());
    sortSiblings(item->first_, item->last_);
    if (item->isExpanded()) recalc();
}

// --- geometry ---

void FXTreeList::doLayout() {
    // Gives each shown item its position in content coordinates, scrolling not included, and finds
    // the size of the whole. getWidth and getHeight are asked of the items, so a change in either
    // needs recalc before positions can be relied on.
    treeWidth_ = treeHeight_ = 0;
    // Root boxes need a column of their own left of the root rows.
    int32_t x = (options_ & TREELIST_ROOT_BOXES) ? indent_ + 4 : 0;
    int64_t y = 0;
    const auto rowHeight = [this](const FXTreeItem* item) {
        const int32_t h = item->getHeight(this);
        // An empty first row still takes one pixel. paint and getItemAt apply the same rule and
        // must change with it.
        return (h == 0 && item == firstItem_) ? 1 : h;
    };
    // Children sit further right by the same step that leaving them takes
    // back.
    const auto step = [this](int32_t parentHeight) {
        // With indent_ 16 and rows 18 high a step is 16 + 18 / 2 = 25. Roots with boxes start at
        // 16 + 4 = 20, their children at 45 and grandchildren at 70.
        return indent_ + std::max(parentHeight, indent_) / 2;
    };
    FXTreeItem* item = firstItem_;
    while (item) {
        item->x_ = x;
        // y is summed in 64 bits and capped when stored, so a very long list does not wrap to
        // negative positions.
        item->y_ = int32_t(std::min<int64_t>(y, INT32_MAX));
        const int32_t h = rowHeight(item);
        treeWidth_ = std::max(treeWidth_, x + item->getWidth(this));
        y += h;
        if (item->first_ && (tracking() || item->isExpanded())) {
            x += step(h);
            item = item->first_;
            continue;
        }
        // After a last child the walk climbs until an ancestor has a next sibling, taking off at
        // each level the step added on the way down. The parent's height gives the same step
        // again, so from 70 two levels up is back at 20.
        while (!item->next_ && item->parent_) {
            item = item->parent_;
            x -= step(rowHeight(item));
        }
        item = item->next_;
    }
    treeHeight_ = int32_t(std::min<int64_t>(y, INT32_MAX));
    flags_ &= ~WINFLAG_MEASURE;
}

void FXTreeList::recalc() {
    FXScrollArea::recalc();
    // A plain recalc would arrange the window again but keep the old positions; this flag makes
    // the next user of them call doLayout.
    flags_ |= WINFLAG_MEASURE;
}

void FXTreeList::layout() {
    if (flags_ & WINFLAG_MEASURE) doLayout();
    FXScrollArea::layout();
    if (firstItem_) {
        // The scroll bars move by the first row's height and a tenth of its width, each at least 1
        // so that a line step moves something.
        verticalBar_->setLine(std::max(firstItem_->getHeight(this), 1));
        horizontalBar_->setLine(std::max(firstItem_->getWidth(this) / 10, 1));
    }
    update();
    flags_ &= ~WINFLAG_DIRTY;
}

int32_t FXTreeList::queryExtentWidth() {
    // Can be asked before layout has run, so it measures on demand. doLayout clears the flag, so
    // asking for width and then height measures once.
    if (flags_ & WINFLAG_MEASURE) doLayout();
    return treeWidth_;
}

int32_t FXTreeList::queryExtentHeight() {
    if (flags_ & WINFLAG_MEASURE) doLayout();
    return treeHeight_;
}

int32_t FXTreeList::getDefaultWidth() {
    return FXScrollArea::getDefaultWidth();
}

int32_t FXTreeList::getDefaultHeight(int32_t width) {
    // Room for the wanted rows, with 4 pixels added to the font height for each: 10 rows of a 14
    // pixel font make 180. Without a row count or font the scroll area decides.
    if (visibleItems_ > 0 && font_)
        return int32_t(
            std::min<int64_t>(int64_t(visibleItems_) * (font_->getFontHeight() + 4), INT32_MAX));
    return FXScrollArea::getDefaultHeight(width);
}

int32_t FXTreeList::getHeightForWidth(int32_t) {
    return (font_ ? font_->getFontHeight() : 0) + horizontalBar_->getDefaultHeight(0) + 4;
}

FXTreeItem* FXTreeList::getItemAt(int32_t, int32_t y) const {
    // scrollY_ is where the content's top lies in the window, zero or negative once scrolled down.
    // Heights are added up instead of reading y_, so the result does not depend on a finished
    // layout. x is ignored: a row reaches across the whole width.
    int64_t top = scrollY_;
    for (FXTreeItem* item = firstItem_; item; item = nextShown(item)) {
        int32_t h = item->getHeight(this);
        if (h == 0 && item == firstItem_) h = 1;
        if (y >= top && y < top + h) return item;
        top += h;
        if (top > y) break;
    }
    return nullptr;
}

int32_t FXTreeList::hitItem(const FXTreeItem* item, int32_t x, int32_t y) const {
    if (!item) return 0;
    const int32_t h = item->getHeight(this);
    const int64_t top = int64_t(item->y_) + scrollY_;
    // The codes of FXTreeItem::hitTest with 3 added for the box. A point outside the item's row
    // gives 0.
    if (y < top || y >= top + h) return 0;
    const bool branches = item->parent_ || (options_ & TREELIST_ROOT_BOXES);
    if ((options_ & TREELIST_SHOWS_BOXES) && branches && item->hasItems()) {
        const int32_t bx = x - scrollX_;
        const int64_t cy = top + h / 2;
        // The same square that paint fills, 4 pixels each way from the centre. An item at x_ 20
        // with indent_ 16 has its centre at 20 - 16 + 2 = 6 and takes 2 to 10.
        if (bx >= item->x_ - indent_ - 2 && bx <= item->x_ - indent_ + 6 && y >= cy - 4 &&
            y <= cy + 4)
            return 3;
    }
    return item->hitTest(this, x - scrollX_ - item->x_, int32_t(y - top));
}

void FXTreeList::updateItem(const FXTreeItem* item, bool) {
    // Before create() there is no window to repaint, so state changes are simply kept in the item.
    if (!item || !isCreated()) return;
    // The whole row: the box and the lines left of the item change with it.
    updateRect(0, item->y_ + scrollY_, std::max(viewWidth_, extentWidth_), item->getHeight(this));
}

void FXTreeList::makeItemVisible(FXTreeItem* item) {
    if (!item) return;
    // Positions are needed below. If the list has no usable size yet, scrolling would be worked
    // out from a meaningless view, so the call does nothing.
    if (flags_ & WINFLAG_MEASURE) {
        if (!isCreated() || getWidth() < 2 || getHeight() < 2) return;
        layout();
    }
    if (!tracking()) {
        bool changed = false;
        for (FXTreeItem* p = item->parent_; p; p = p->parent_)
            if (!p->isExpanded()) {
                // Parents are opened by their bit alone, without expansionHook or MsgExpanded:
                // this is a matter of showing the row, not a request by the user.
                p->setExpanded(true);
                changed = true;
            }
        if (changed) {
            recalc();
            if (!isCreated()) return;
            // Opening parents moves the rows below them, so the item's x_ and y_ are settled
            // before they are used to scroll.
            layout();
        }
    }
    const int32_t w = item->getWidth(this), h = item->getHeight(this);
    int32_t x = scrollX_, y = scrollY_;
    // The right edge is dealt with first and the left edge second, so for an item wider than the
    // view its start wins.
    if (x + item->x_ + w >= viewWidth_) x = viewWidth_ - item->x_ - w;
    if (x + item->x_ < 1) x = -item->x_;
    // A row at y_ 180, 18 high, in a view of 100 at scroll 0 ends at 198, so y becomes 100 - 198 =
    // -98 and the row fills the last 18 pixels. From there a row at y_ 36 lies at -62 and is
    // brought to the top with y = -36.
    if (y + item->y_ + h >= viewHeight_) y = viewHeight_ - item->y_ - h;
    if (y + item->y_ < 1) y = -item->y_;
    setPosition(x, y);
}

// --- looks ---

void FXTreeList::setFont(FXFont* font) {
    if (!font) fxfatalerror("%s::setFont: NULL font specified.\n", getClassName());
    if (font == font_) return;
    font_ = font;
    recalc();
    update();
}

namespace {
void SetColour(FXWindow* w, FXColorRef& field, FXColor c) {
    // An unchanged colour costs no repaint. Colours do not affect sizes, so update is enough and
    // nothing is measured.
    if (field.color() == c) return;
    field.setColor(c);
    w->update();
}
}  // namespace

void FXTreeList::setTextColor(FXColor c) {
    SetColour(this, textColor_, c);
}
void FXTreeList::setSelBackColor(FXColor c) {
    SetColour(this, selbackColor_, c);
}
void FXTreeList::setSelTextColor(FXColor c) {
    SetColour(this, selforeColor_, c);
}
void FXTreeList::setSelBackColorUnfocused(FXColor c) {
    SetColour(this, selbackUnfocused_, c);
}
void FXTreeList::setSelTextColorUnfocused(FXColor c) {
    SetColour(this, selforeUnfocused_, c);
}
void FXTreeList::setLineColor(FXColor c) {
    SetColour(this, lineColor_, c);
}

void FXTreeList::setIndent(int32_t indent) {
    // doLayout steps children to the right by the indent; a negative one would put them left of
    // their parents.
    indent = std::max(indent, 0);
    if (indent == indent_) return;
    indent_ = indent;
    recalc();
}

void FXTreeList::setNumVisible(int32_t count) {
    count = std::max(count, 0);
    if (count == visibleItems_) return;
    visibleItems_ = count;
    recalc();
}

void FXTreeList::setListStyle(uint32_t style) {
    // The caller's bits outside TREELIST_STYLE_MASK are dropped, so this call cannot alter other
    // window options.
    const uint32_t opts = (options_ & ~TREELIST_STYLE_MASK) | (style & TREELIST_STYLE_MASK);
    if (opts == options_) return;
    options_ = opts;
    recalc();
}

// --- painting ---

void FXTreeList::paint(FXPaintDevice* d, const FXRectangle& area) {
    // Rows are placed by y_, which may be stale if an expose comes before the pending layout.
    if (flags_ & WINFLAG_MEASURE) doLayout();
    const FXColor back = getBackColor();
    const int32_t bottom = area.y + area.h;
    const bool lines = (options_ & TREELIST_SHOWS_LINES) != 0;
    const bool boxes = (options_ & TREELIST_SHOWS_BOXES) != 0;
    const bool rootBranches = (options_ & TREELIST_ROOT_BOXES) != 0;
    if (font_) d->setTextFont(font_);
    // Where the rows drawn so far end; what remains of the area below is filled after the loop.
    // With no items that is the whole area.
    int64_t drawnTo = area.y;
    for (FXTreeItem* item = firstItem_; item; item = nextShown(item)) {
        int32_t h = item->getHeight(this);
        if (h == 0 && item == firstItem_) h = 1;
        const int64_t y = int64_t(item->y_) + scrollY_;
        // Rows come in order of y, so the first one at or below the bottom ends the loop, while
        // rows above the area are merely stepped over.
        if (y >= bottom) break;
        drawnTo = y + h;
        if (y + h <= area.y) continue;
        const int32_t x = item->x_ + scrollX_;
        const int32_t iy = int32_t(y);
        d->setForeground(back);
        d->fillRectangle(area.x, iy, area.w, h);
        // Items draw with their own corner as origin. The shift is undone right after, since the
        // lines and box below use window coordinates.
        d->translateOrigin(x, iy);
        item->draw(this, d, item->getWidth(this), h);
        d->translateOrigin(-x, -iy);
        // Root items have no branch column unless TREELIST_ROOT_BOXES reserves one; hitItem uses
        // the same test for the box.
        if (!(lines || boxes) || !(item->parent_ || rootBranches)) continue;
        const int32_t cx = x - indent_ + 2, cy = iy + h / 2;
        const bool boxed = boxes && item->hasItems() && boxImage_;
        if (lines) {
            d->setForeground(lineColor_.color());
            d->setBackground(back);
            d->setFillStyle(3);
            // The dot pattern is shifted by the parity of the scroll offset, so the dots move with
            // the content and newly exposed parts join up with lines already on screen. At
            // scrollX_ -3 the shift is 1.
            d->setStipplePattern(8, scrollX_ & 1, scrollY_ & 1);
            // An ancestor with a further sibling has its vertical line running on past this row,
            // in the ancestor's own column. Each row draws its share, so any row can be repainted
            // by itself.
            for (FXTreeItem* a = item->parent_; a && (a->parent_ || rootBranches); a = a->parent_)
                if (a->next_) d->fillRectangle(a->x_ + scrollX_ - indent_ + 2, iy, 1, h);
            const bool above = item->prev_ || item->parent_;
            // The lines leave out the 9 pixels of the box. For a row at 100, 18 high, cy is 109:
            // the upper piece covers 100 to 104, the box 105 to 113 and the lower piece 114 to
            // 117. Without a box the pieces meet at cy, with a stub toward the item.
            if (boxed) {
                if (above) d->fillRectangle(cx, iy, 1, cy - 4 - iy);
                if (item->next_) d->fillRectangle(cx, cy + 5, 1, iy + h - cy - 5);
            } else {
                if (above) d->fillRectangle(cx, iy, 1, h / 2);
                if (item->next_) d->fillRectangle(cx, cy, 1, iy + h - cy);
                d->fillRectangle(cx, cy, x - cx, 1);
            }
            d->setFillStyle(0);
        }
        if (boxed) {
            // Cells stacked in the box strip: 0 collapsed, 1 expanded, 2 busy. Busy wins over the
            // others, so the cell is taken from 18 pixels down while children are being found.
            const int32_t cell = item->isBusy() ? 2 : (item->isExpanded() || tracking()) ? 1 : 0;
            d->setForeground(back);
            d->fillRectangle(cx - 4, cy - 4, kBoxCell, kBoxCell);
            d->drawImage(FXRectangle(int16_t(cx - 4), int16_t(cy - 4), kBoxCell, kBoxCell),
                         boxImage_, 0, cell * kBoxCell);
        }
    }
    if (drawnTo < bottom) {
        const int32_t from = int32_t(std::max<int64_t>(drawnTo, area.y));
        d->setForeground(back);
        d->fillRectangle(area.x, from, area.w, bottom - from);
    }
}

// --- timers, tips, focus ---

void FXTreeList::startTipTimer() {
    if (FXApp* app = getApp()) {
        // The running timeout is replaced, so the pause counts from the last call.
        if (tipTimer_) app->removeTimeout(tipTimer_);
        tipTimer_ = app->addTimeout(app->getMenuPause(), this, TipTimer);
    }
}

void FXTreeList::stopTipTimer() {
    if (tipTimer_ && getApp()) getApp()->removeTimeout(tipTimer_);
    tipTimer_ = nullptr;
}

int32_t FXTreeList::onTipTimer(FXObject*, FXSelector, void*) {
    // The timeout has fired, so its handle is dropped; stopTipTimer must not hand it back to the
    // app. The hover bit is what lets onQueryTip answer.
    tipTimer_ = nullptr;
    flags_ |= WINFLAG_HOVER;
    return 1;
}

int32_t FXTreeList::onLookupTimer(FXObject*, FXSelector, void*) {
    lookupTimer_ = nullptr;
    lookup_ = FXString();
    return 1;
}

int32_t FXTreeList::onQueryTip(FXObject* sender, FXSelector, void*) {
    if (!(flags_ & WINFLAG_HOVER) || tracking() || !cursorItem_ || !sender) return 0;
    // The receiver gets a pointer to this local copy, which lives until the call returns.
    FXString text = cursorItem_->getText();
    sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::SetStringValue), &text);
    return 1;
}

int32_t FXTreeList::onQueryHelp(FXObject* sender, FXSelector, void*) {
    if (help_.empty() || !shown() || !sender) return 0;
    sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::SetStringValue), &help_);
    return 1;
}

int32_t FXTreeList::onEnter(FXObject* sender, FXSelector sel, void* data) {
    FXScrollArea::onEnter(sender, sel, data);
    if (!tipTimer_) startTipTimer();
    // The row is not known until the first motion; until then onQueryTip has nothing to show.
    cursorItem_ = nullptr;
    return 1;
}

int32_t FXTreeList::onLeave(FXObject* sender, FXSelector sel, void* data) {
    FXScrollArea::onLeave(sender, sel, data);
    stopTipTimer();
    flags_ &= ~WINFLAG_HOVER;
    cursorItem_ = nullptr;
    return 1;
}

int32_t FXTreeList::onFocusIn(FXObject* sender, FXSelector sel, void* data) {
    FXScrollArea::onFocusIn(sender, sel, data);
    if (currentItem_) currentItem_->setFocus(true);
    // Selected rows change colour with the focus.
    update();
    return 1;
}

int32_t FXTreeList::onFocusOut(FXObject* sender, FXSelector sel, void* data) {
    FXScrollArea::onFocusOut(sender, sel, data);
    if (currentItem_) currentItem_->setFocus(false);
    update();
    // The next range starts afresh: a Shift-click after the focus returns finds no anchor and just
    // selects its own row.
    anchorItem_ = nullptr;
    if (isEnabled()) {
        // Read before the flags are cleared, so that a drag cut short by the loss of focus still
        // gets its MsgEndDrag.
        const bool dragging = (flags_ & kDragging) != 0;
        ungrab();
        stopAutoScroll();
        flags_ &= ~(kPressed | kTryDrag | kDragging);
        if (dragging) tellSelf(MsgEndDrag, data);
    }
    return 1;
}

int32_t FXTreeList::onPassToTarget(FXObject*, FXSelector sel, void* data) {
    if (!getTarget()) return 0;
    // The list becomes the sender and its own selector id replaces the incoming one, so a target
    // can tell lists apart by id. The result is the target's, or 0 without one, and callers use it
    // to see whether the event was dealt with.
    return getTarget()->handleMessage(this, FXSEL(FXSELTYPE(sel), getSelector()), data);
}

int32_t FXTreeList::onChanged(FXObject* sender, FXSelector sel, void* data) {
    onPassToTarget(sender, sel, data);
    return 1;
}

int32_t FXTreeList::onDoubleClicked(FXObject* sender, FXSelector sel, void* data) {
    // A target that returns nonzero has taken over the double click, and the built-in toggling is
    // left out.
    if (onPassToTarget(sender, sel, data)) return 1;
    if (FXTreeItem* item = ItemOf(data)) {
        if (isItemExpanded(item))
            collapseTree(item, true);
        else
            expandTree(item, true);
    }
    return 1;
}

int32_t FXTreeList::onTripleClicked(FXObject* sender, FXSelector sel, void* data) {
    if (onPassToTarget(sender, sel, data)) return 1;
    expandAll(ItemOf(data));
    return 1;
}

// --- mouse ---

void FXTreeList::trackTo(FXTreeItem* item) {
    // Follows the pointer during a press, auto-scroll or tracking. Gaps below the last row and
    // motion within one row change nothing.
    if (!item || item == currentItem_) return;
    setCurrentItem(item, true);
    if (mode() == TREELIST_EXTENDEDSELECT) {
        // Once the range has been dragged, the release must not treat the press as a click on a
        // selected item, which would reduce the selection to one row.
        pressedSelected_ = 0;
        extendSelection(item, true);
    }
}

int32_t FXTreeList::onLeftPress(FXObject*, FXSelector, void* data) {
    const FXEventRecord* e = EventOf(data);
    flags_ &= ~WINFLAG_HOVER;
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    if (!isEnabled() || !e) return 0;
    grab();
    if (getTarget() &&
        getTarget()->handleMessage(this, FXSEL(MsgLeftButtonPress, getSelector()), data))
        return 1;
    // While tracking, a press selects nothing; motion moves the current item and the release does
    // the clicking.
    if (tracking()) return 1;
    FXTreeItem* item = getItemAt(e->winX, e->winY);
    if (!item) return 1;
    const int32_t code = hitItem(item, e->winX, e->winY);
    // A press on the box returns before kPressed is set, so the release that follows stops early
    // and sends no click, and the current item stays where it was.
    if (code == 3) {
        if (isItemExpanded(item))
            collapseTree(item, true);
        else
            expandTree(item, true);
        return 1;
    }
    flags_ |= kPressed;
    setCurrentItem(item, true);
    // Remembers whether the press met a selected item; deselecting waits for the release, as the
    // press may turn out to start a drag.
    pressedSelected_ = item->isSelected() ? 1 : 0;
    bool anchorHere = true;
    switch (mode()) {
        case TREELIST_SINGLESELECT:
        case TREELIST_MULTIPLESELECT:
            if (item->isEnabled() && !item->isSelected()) selectItem(item, true);
            break;
        case TREELIST_EXTENDEDSELECT:
            // Shift makes a range from the anchor, Ctrl adds a row, and a plain press on an
            // unselected row replaces the selection. A plain press on a selected row leaves
            // everything selected, so that several rows can be dragged together; the release
            // narrows it down.
            if ((e->state & kShift) && anchorItem_) {
                if (anchorItem_->isEnabled()) selectItem(anchorItem_, true);
                extendSelection(item, true);
                anchorHere = false;
            } else if (e->state & kShift) {
                if (item->isEnabled()) selectItem(item, true);
            } else if (e->state & kControl) {
                if (!pressedSelected_ && item->isEnabled()) selectItem(item, true);
            } else if (item->isEnabled() && !pressedSelected_) {
                killSelection(true);
                selectItem(item, true);
            }
            break;
        default:
            break;
    }
    if (anchorHere) setAnchorItem(item);
    // This arms a drag but does not start it: onMotion starts it when the pointer has really
    // moved. The space beside the icon and label does not count.
    if ((code == 1 || code == 2) && item->isSelected() && item->isDraggable()) flags_ |= kTryDrag;
    return 1;
}

int32_t FXTreeList::onLeftRelease(FXObject*, FXSelector, void* data) {
    const FXEventRecord* e = EventOf(data);
    // The decisions below need to know what was going on, and the flags are cleared before the
    // target is asked.
    const uint32_t was = flags_;
    if (!isEnabled()) return 0;
    ungrab();
    stopAutoScroll();
    flags_ &= ~(kPressed | kTryDrag | kDragging | kPanning);
    if (getTarget() &&
        getTarget()->handleMessage(this, FXSEL(MsgLeftButtonRelease, getSelector()), data))
        return 1;
    // A release without an accepted press, such as one after a click on a box, ends here. While
    // tracking, no press is needed.
    if (!(was & kPressed) && !tracking()) return 1;
    if (was & kDragging) {
        tellSelf(MsgEndDrag, data);
        return 1;
    }
    const uint32_t state = e ? e->state : 0;
    if (currentItem_ && currentItem_->isEnabled()) {
        switch (mode()) {
            case TREELIST_SINGLESELECT:
            case TREELIST_MULTIPLESELECT:
                // The second half of a toggle: the press selected an unselected item, so what was
                // selected before the press is deselected now.
                if (pressedSelected_) deselectItem(currentItem_, true);
                break;
            case TREELIST_EXTENDEDSELECT:
                if (state & kControl) {
                    if (pressedSelected_) deselectItem(currentItem_, true);
                } else if (!(state & kShift) && pressedSelected_) {
                    killSelection(true);
                    selectItem(currentItem_, true);
                    makeItemVisible(currentItem_);
                }
                break;
            default:
                break;
        }
    }
    // A Shift-click extends from the anchor it found; moving the anchor
    // there would make the next one extend from the wrong end.
    if (!(mode() == TREELIST_EXTENDEDSELECT && (state & kShift))) setAnchorItem(currentItem_);
    const int32_t click = e ? e->click : 1;
    // The click count picks one message; MsgCommand follows for an enabled item whichever it was.
    if (click >= 3)
        tellSelf(MsgTripleClicked, currentItem_);
    else if (click == 2)
        tellSelf(MsgDoubleClicked, currentItem_);
    else
        tellSelf(MsgClicked, currentItem_);
    if (currentItem_ && currentItem_->isEnabled()) tellSelf(MsgCommand, currentItem_);
    return 1;
}

int32_t FXTreeList::onRightPress(FXObject*, FXSelector, void* data) {
    const FXEventRecord* e = EventOf(data);
    flags_ &= ~WINFLAG_HOVER;
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    if (!isEnabled() || !e) return 0;
    grab();
    flags_ &= ~WINFLAG_UPDATE;
    if (getTarget() &&
        getTarget()->handleMessage(this, FXSEL(MsgRightButtonPress, getSelector()), data))
        return 1;
    flags_ |= kPanning;
    // Stores the pointer relative to the content, so motion can set the position without adding up
    // steps. A press at 100 with scrollX_ -40 stores 140; at 110 the position becomes 110 - 140 =
    // -30.
    grabX_ = e->winX - scrollX_;
    grabY_ = e->winY - scrollY_;
    return 1;
}

int32_t FXTreeList::onRightRelease(FXObject*, FXSelector, void* data) {
    if (!isEnabled()) return 0;
    ungrab();
    flags_ &= ~kPanning;
    flags_ |= WINFLAG_UPDATE;
    if (getTarget())
        getTarget()->handleMessage(this, FXSEL(MsgRightButtonRelease, getSelector()), data);
    return 1;
}

int32_t FXTreeList::onUngrabbed(FXObject* sender, FXSelector sel, void* data) {
    FXScrollArea::onForward(sender, sel, data);
    // Losing the grab ends every gesture: no release will come to clear these flags, and later
    // motion would otherwise go on panning or selecting.
    flags_ &= ~(kPressed | kTryDrag | kDragging | kPanning);
    flags_ |= WINFLAG_UPDATE;
    stopAutoScroll();
    return 1;
}

int32_t FXTreeList::onMotion(FXObject*, FXSelector, void* data) {
    const FXEventRecord* e = EventOf(data);
    if (!e) return 0;
    FXTreeItem* oldCursor = cursorItem_;
    const bool hadTip = (flags_ & WINFLAG_HOVER) != 0;
    // Motion takes back the hover state and, outside a gesture, starts the pause again, so a tip
    // becomes due only when the pointer rests.
    flags_ &= ~WINFLAG_HOVER;
    stopTipTimer();
    if (flags_ & kPanning) {
        setPosition(e->winX - grabX_, e->winY - grabY_);
        return 1;
    }
    if (flags_ & kDragging) {
        // Near the edge auto-scroll takes over and onAutoScroll reports the drag; elsewhere it is
        // reported from here.
        if (!startAutoScroll(e->winX, e->winY, true)) tellSelf(MsgDragged, data);
        return 1;
    }
    // MsgBeginDrag decides: if nobody accepts it, kTryDrag is gone but kPressed is still set, and
    // further motion extends the press in the usual way.
    if ((flags_ & kTryDrag) && e->moved) {
        flags_ &= ~kTryDrag;
        if (handleMessage(this, FXSEL(MsgBeginDrag, 0), data)) flags_ |= kDragging;
        return 1;
    }
    if ((flags_ & kPressed) || tracking()) {
        if (startAutoScroll(e->winX, e->winY, false)) return 1;
        trackTo(getItemAt(e->winX, e->winY));
        return 1;
    }
    startTipTimer();
    cursorItem_ = getItemAt(e->winX, e->winY);
    // Nonzero when the row under the pointer changed or a tip had been due.
    return (cursorItem_ != oldCursor || hadTip) ? 1 : 0;
}

int32_t FXTreeList::onAutoScroll(FXObject* sender, FXSelector sel, void* data) {
    FXScrollArea::onAutoScroll(sender, sel, data);
    if (flags_ & kDragging) {
        tellSelf(MsgDragged, data);
        return 1;
    }
    if (!(flags_ & kPressed) && !tracking()) return 0;
    int32_t x = 0, y = 0;
    uint32_t buttons = 0;
    if (!getCursorPosition(x, y, buttons)) return 1;
    // The pointer may be outside the window. Pulled back to the edge, it names the first or last
    // row in view, so the current item keeps up with the scrolling.
    x = std::clamp(x, 0, std::max(viewWidth_ - 1, 0));
    y = std::clamp(y, 0, std::max(viewHeight_ - 1, 0));
    trackTo(getItemAt(x, y));
    return 1;
}

// --- keys ---

void FXTreeList::announce() {
    // Moves by keyboard report themselves as clicks do, so a target needs no separate handling for
    // keys.
    tellSelf(MsgClicked, currentItem_);
    if (currentItem_ && currentItem_->isEnabled()) tellSelf(MsgCommand, currentItem_);
}

void FXTreeList::moveTo(FXTreeItem* s, const FXEventRecord* e) {
    // Any deliberate move ends the typed prefix; the next letter starts a new one.
    lookup_ = FXString();
    if (s) {
        setCurrentItem(s, true);
        makeItemVisible(s);
        if (mode() == TREELIST_EXTENDEDSELECT && s->isEnabled()) {
            // In extended mode Shift stretches the range from the anchor, Ctrl moves the current
            // item without touching the selection, and a plain key selects the new row alone and
            // puts the anchor there. In single and multiple mode the arrows move without
            // selecting.
            if (e->state & kShift) {
                if (anchorItem_) {
                    selectItem(anchorItem_, true);
                    extendSelection(s, true);
                } else {
                    selectItem(s, true);
                    setAnchorItem(s);
                }
            } else if (!(e->state & kControl)) {
                killSelection(true);
                selectItem(s, true);
                setAnchorItem(s);
            }
        }
    }
    announce();
}

int32_t FXTreeList::onKeyPress(FXObject*, FXSelector, void* data) {
    const FXEventRecord* e = EventOf(data);
    flags_ &= ~WINFLAG_HOVER;
    if (!isEnabled() || !e) return 0;
    if (getTarget() && getTarget()->handleMessage(this, FXSEL(MsgKeyPress, getSelector()), data))
        return 1;
    // With no current item the keys start from the first one, so Down goes to the row after it.
    FXTreeItem* s = currentItem_ ? currentItem_ : firstItem_;
    const auto shownBranch = [this](const FXTreeItem* p) {
        return p->first_ && (tracking() || p->isExpanded());
    };
    switch (e->code) {
        case FXKeys::Home:
        case FXKeys::KpHome:
            moveTo(firstItem_, e);
            return 1;
        case FXKeys::End:
        case FXKeys::KpEnd:
            s = lastItem_;
            while (s && shownBranch(s)) s = s->last_;
            moveTo(s, e);
            return 1;
        case FXKeys::Up:
        case FXKeys::KpUp:
            if (s) {
                // The row above is the lowest shown descendant of the previous sibling, or the
                // parent for a first child. On the very first row s becomes null and moveTo leaves
                // the current item alone.
                if (s->prev_) {
                    s = s->prev_;
                    while (shownBranch(s)) s = s->last_;
                } else {
                    s = s->parent_;
                }
            }
            moveTo(s, e);
            return 1;
        case FXKeys::Down:
        case FXKeys::KpDown:
            if (s) s = nextShown(s);
            moveTo(s, e);
            return 1;
        case FXKeys::Left:
        case FXKeys::KpLeft:
            if (s) {
                // The first Left collapses an expanded item and stays on it; the next goes to the
                // parent, or for a root to the previous root.
                if (!tracking() && s->isExpanded() && s->hasItems())
                    collapseTree(s, true);
                else
                    s = s->parent_ ? s->parent_ : s->prev_;
            }
            moveTo(s, e);
            return 1;
        case FXKeys::Right:
        case FXKeys::KpRight:
            if (s) {
                // The mirror of Left: expand first, then enter the first child. An item without
                // children goes on to the next row.
                if (!tracking() && !s->isExpanded() && s->hasItems())
                    expandTree(s, true);
                else
                    s = s->first_ ? s->first_ : nextShown(s);
            }
            moveTo(s, e);
            return 1;
        case FXKeys::PageUp:
        case FXKeys::KpPageUp:
            lookup_ = FXString();
            // Paging scrolls and leaves the current item. The offset grows toward 0 going up: with
            // a page of 120, -300 becomes -180, and Page Down would make it -420.
            setPosition(scrollX_, scrollY_ + verticalBar_->getPage());
            return 1;
        case FXKeys::PageDown:
        case FXKeys::KpPageDown:
            lookup_ = FXString();
            setPosition(scrollX_, scrollY_ - verticalBar_->getPage());
            return 1;
        case FXKeys::Return:
        case FXKeys::KpEnter:
            lookup_ = FXString();
            tellSelf(MsgDoubleClicked, currentItem_);
            if (currentItem_ && currentItem_->isEnabled() &&
                (currentItem_->isExpanded() || currentItem_->hasItemsHook())) {
                tellSelf(MsgCommand, currentItem_);
                return 1;
            }
            // An item that cannot expand leaves Return unhandled, although MsgDoubleClicked has
            // been sent.
            return 0;
        case FXKeys::Space:
        case FXKeys::KpSpace:
            lookup_ = FXString();
            if (s && s->isEnabled()) {
                switch (mode()) {
                    case TREELIST_MULTIPLESELECT:
                    case TREELIST_SINGLESELECT:
                        toggleItem(s, true);
                        break;
                    case TREELIST_EXTENDEDSELECT:
                        if ((e->state & kShift) && anchorItem_) {
                            selectItem(anchorItem_, true);
                            extendSelection(s, true);
                        } else if (e->state & kShift) {
                            selectItem(s, true);
                        } else if (e->state & kControl) {
                            toggleItem(s, true);
                        } else {
                            killSelection(true);
                            selectItem(s, true);
                        }
                        break;
                    default:
                        break;
                }
                setAnchorItem(s);
            }
            announce();
            return 1;
        case kKpPlus:
            // Sent as a double click, so a target may step in as with the mouse. The test on the
            // state makes the toggle in onDoubleClicked go one way: plus expands, minus collapses.
            if (currentItem_ && !currentItem_->isExpanded())
                tellSelf(MsgDoubleClicked, currentItem_);
            return 1;
        case kKpMinus:
            if (currentItem_ && currentItem_->isExpanded())
                tellSelf(MsgDoubleClicked, currentItem_);
            return 1;
        case kKpMultiply:
            tellSelf(MsgTripleClicked, currentItem_);
            return 1;
        default:
            break;
    }
    // A modifier can change the meaning of a drag while the pointer rests, so the drag is reported
    // again; its data is then the key event. These codes have bit 0x8000 set and would be turned
    // away as unhandled below.
    if (IsModifier(e->code)) {
        if (flags_ & kDragging) tellSelf(MsgDragged, data);
        return 1;
    }
    if ((e->state & (kControl | kAlt)) || (e->code & 0x8000) || e->text.empty()) return 0;
    lookup_ += e->text;
    if (FXApp* app = getApp()) {
        // Each letter starts the pause anew; when it runs out, onLookupTimer empties the prefix.
        if (lookupTimer_) app->removeTimeout(lookupTimer_);
        lookupTimer_ = app->addTimeout(app->getTypingSpeed(), this, LookupTimer);
    }
    // The search begins at the current item, among its siblings, and minds upper and lower case.
    // With Sales current and Send and Setup after it, S stays on Sales, Se goes to Send and Set to
    // Setup.
    if (FXTreeItem* found = findItem(lookup_, currentItem_, TREESEARCH_PREFIX | TREESEARCH_WRAP)) {
        setCurrentItem(found, true);
        makeItemVisible(found);
        if (mode() == TREELIST_EXTENDEDSELECT && found->isEnabled()) {
            killSelection(true);
            selectItem(found, true);
        }
        setAnchorItem(found);
    }
    announce();
    return 1;
}

int32_t FXTreeList::onKeyRelease(FXObject*, FXSelector, void* data) {
    const FXEventRecord* e = EventOf(data);
    if (!isEnabled() || !e) return 0;
    if (getTarget() && getTarget()->handleMessage(this, FXSEL(MsgKeyRelease, getSelector()), data))
        return 1;
    // Claims the release of Return only for an expanded current item.
    if (e->code == FXKeys::Return || e->code == FXKeys::KpEnter)
        return (currentItem_ && currentItem_->isExpanded()) ? 1 : 0;
    if (IsModifier(e->code)) {
        if (flags_ & kDragging) tellSelf(MsgDragged, data);
        return 1;
    }
    return 0;
}

// --- streams ---

void FXTreeList::save(FXStream& stream) const {
    FXScrollArea::save(stream);
    // load reads in exactly this order, so the two must change together. The items are written as
    // object references, and their own links lead to the rest of the tree.
    for (const FXTreeItem* p : {firstItem_, lastItem_, anchorItem_, currentItem_, extentItem_})
        stream.saveObject(p);
    stream.saveObject(font_);
    for (const FXColorRef* c : {&textColor_, &selbackColor_, &selforeColor_, &selbackUnfocused_,
                                &selforeUnfocused_, &lineColor_})
        stream.saveUInt32(c->color());
    stream.saveInt32(treeWidth_).saveInt32(treeHeight_).saveInt32(visibleItems_).saveInt32(indent_);
    FXString::save(stream, help_);
}

bool FXTreeList::soundTree(FXTreeItem* first, FXTreeItem* last, FXTreeItem* parent,
                           uint64_t& budget) {
    // Iterative: a hostile stream decides the depth.
    struct Level {
        FXTreeItem* last;
        FXTreeItem* parent;
        FXTreeItem* at;
        FXTreeItem* prev;
    };
    // Each level holds the place reached in one sibling chain, together with the tail and parent
    // that chain has to show. A null entry at the bottom parent stands for the roots.
    std::vector<Level> stack{{last, parent, first, nullptr}};
    std::unordered_set<const FXTreeItem*> seen;
    std::unordered_set<const FXIcon*> owned;
    while (!stack.empty()) {
        Level& l = stack.back();
        if (!l.at) {
            // At the end of a chain the last item met must be the tail its parent recorded. For an
            // empty chain both are null.
            if (l.prev != l.last) return false;
            stack.pop_back();
            continue;
        }
        FXTreeItem* item = l.at;
        // An item met twice means a loop or a shared subtree, either of which would break the
        // walks that follow next_ and parent_. budget also bounds the number of items.
        if (budget-- == 0 || !seen.insert(item).second) return false;
        if (item->parent_ != l.parent || item->prev_ != l.prev) return false;
        // An icon with two owners would be deleted twice, so an owned icon may be claimed once in
        // the whole tree, counting the open and closed icon of one item as separate claims.
        if ((item->state_ & TREEITEM_OPENICON_OWNED) && !owned.insert(item->openIcon_).second)
            return false;
        if ((item->state_ & TREEITEM_CLOSEDICON_OWNED) && !owned.insert(item->closedIcon_).second)
            return false;
        l.prev = item;
        // The level is moved on before push_back, which may move the vector's storage and leave
        // the reference l dangling.
        l.at = item->next_;
        if (item->first_ || item->last_) {
            if (!item->first_ || !item->last_) return false;
            stack.push_back({item->last_, item, item->first_, nullptr});
        }
    }
    return true;
}

void FXTreeList::load(FXStream& stream) {
    FXScrollArea::load(stream);
    // The old items go before anything is read, without messages, so a load that fails leaves an
    // empty list and not a mix of two trees.
    clearItems(false);
    FXObject* refs[5] = {};
    for (FXObject*& r : refs) stream.loadObject(r);
    FXObject* font = nullptr;
    stream.loadObject(font);
    uint32_t colours[6] = {};
    stream.loadUInt32s(colours, 6);
    int32_t numbers[4] = {};
    // The first two are the saved tree size. They are read to stay in step with save and otherwise
    // ignored, because recalc has the tree measured again.
    for (int32_t& n : numbers) stream.loadInt32(n);
    FXString help;
    FXString::load(stream, help);
    FXTreeItem* items[5] = {};
    bool sound = stream.status() == FXStreamOK;
    for (int i = 0; i < 5; ++i) {
        // The stream may hold an object of another class where an item is expected; the cast then
        // gives null for a non-null reference, which counts as damage.
        items[i] = dynamic_cast<FXTreeItem*>(refs[i]);
        if (refs[i] && !items[i]) sound = false;
    }
    // Numbers that size the list: a row count whose height leaves 32 bits
    // and an indent no wider than a screen.
    const int32_t visible = numbers[2], indent = numbers[3];
    if (visible < 0 || visible > 0xFFFF || indent < 0 || indent > 4096) sound = false;
    // The links must form one tree (no loops, shared or stray items), with
    // anchor, current and extent inside it and no icon owned twice.
    uint64_t budget = stream.position() + 1;
    // The item limit follows the bytes read: after 500 bytes 501 items pass and the next is
    // refused. The first root has no sibling before it, and head and tail are both set or both
    // null.
    if (sound && items[0] && items[0]->prev_) sound = false;
    if (sound && (!items[0]) != (!items[1])) sound = false;
    if (sound && !soundTree(items[0], items[1], nullptr, budget)) sound = false;
    for (int i = 2; sound && i < 5; ++i) {
        if (!items[i]) continue;
        const FXTreeItem* top = items[i];
        while (top->parent_) top = top->parent_;
        bool found = false;
        for (const FXTreeItem* r = items[0]; r && !found; r = r->next_) found = r == top;
        if (!found) sound = false;
    }
    if (!sound) {
        stream.setError(FXStreamFormat);
        // Hand every item the stream made back to it (once each), owning no
        // icons, so that nothing is deleted twice or kept half-linked.
        std::unordered_set<FXTreeItem*> all;
        // Follows the links in all five directions, since in a damaged tree an item may be
        // reachable through one of them alone. The set stops loops, and nulls are dropped as they
        // come up.
        std::vector<FXTreeItem*> todo(std::begin(items), std::end(items));
        while (!todo.empty()) {
            FXTreeItem* p = todo.back();
            todo.pop_back();
            if (!p || !all.insert(p).second) continue;
            for (FXTreeItem* q : {p->prev_, p->next_, p->parent_, p->first_, p->last_})
                todo.push_back(q);
        }
        std::unordered_set<FXIcon*> icons;
        for (FXTreeItem* p : all) {
            for (FXIcon* icon : {p->openIcon_, p->closedIcon_})
                if (icon && icons.insert(icon).second) stream.discardLoaded(icon);
            p->state_ &= ~TREEITEM_ICONS_OWNED;
            p->prev_ = p->next_ = p->parent_ = p->first_ = p->last_ = nullptr;
            p->openIcon_ = p->closedIcon_ = nullptr;
            stream.discardLoaded(p);
        }
        recalc();
        return;
    }
    firstItem_ = items[0];
    lastItem_ = items[1];
    anchorItem_ = items[2];
    currentItem_ = items[3];
    extentItem_ = items[4];
    // A missing font or an object of another class keeps the font the list had.
    if (auto* f = dynamic_cast<FXFont*>(font)) font_ = f;
    FXColorRef* refsC[6] = {&textColor_,        &selbackColor_,     &selforeColor_,
                            &selbackUnfocused_, &selforeUnfocused_, &lineColor_};
    for (int i = 0; i < 6; ++i) refsC[i]->setColor(colours[i]);
    visibleItems_ = visible;
    indent_ = indent;
    help_ = help;
    recalc();
}
