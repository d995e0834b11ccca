/*
 * Shows the items of a browser as elements inside groups and keeps that display in step with the
 * browser. Input handlers pass clicks to the browser through activate; the browser's notifications
 * come back as messages that redraw, add or delete single elements, or gather flags for a chore.
 * That chore runs applyChanges, which refills the view when the shown container changes and
 * otherwise adjusts the current element. Groups and elements own clones of the items, so matching
 * goes by isSameItem, and a handler clones an item before a call that may delete its element.
 * Scrolling to an element waits until a pending layout is done.
 */
#include "fox_supp/fxq_browser_view.h"

#include <algorithm>
#include <vector>

#include "fox_supp/fxq_app.h"
#include "toolkit/fx_popup.h"

namespace {

using V = FXQBrowserView;

// Three kinds of messages meet here: window events with id 0, browser notifications under
// kNotifyId, and the view's own commands, which the handlers also send to the view itself. The
// data pointer differs by command: CmdItemClicked and CmdToggleCheck carry a browser item, the
// group variants carry the group element, and the range ending in CmdGroupUnchecked carries an
// element to redraw.
const FXMapEntry kViewMap[] = {
    FXMAPFUNC(MsgFocusIn, 0, V, onFocusIn),
    FXMAPFUNC(MsgFocusOut, 0, V, onFocusOut),
    FXMAPFUNC(MsgLeftButtonPress, 0, V, onLeftPress),
    FXMAPFUNC(FXQBrowser::NotifyEnteredSet, FXQDocument::kNotifyId, V, onEntered),
    FXMAPFUNC(FXQBrowser::NotifyLeftSet, FXQDocument::kNotifyId, V, onLeft),
    FXMAPFUNC(FXQBrowser::NotifyRemoved, FXQDocument::kNotifyId, V, onRemoved),
    FXMAPFUNC(MsgInserted, FXQDocument::kNotifyId, V, onInserted),
    FXMAPFUNC(MsgVerify, FXQDocument::kNotifyId, V, onChanged),
    FXMAPFUNC(FXQBrowser::NotifyUpdate, FXQDocument::kNotifyId, V, onBrowserUpdate),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryStatusHelp, V, onQueryHelp),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryTip, V, onQueryTip),
    FXMAPFUNC(MsgRightButtonRelease, 0, V, onRightRelease),
    FXMAPFUNC(MsgCommand, V::CmdPopup, V, onCmdPopup),
    FXMAPFUNC(MsgClicked, 0, V, onClicked),
    FXMAPFUNC(MsgDoubleClicked, 0, V, onDoubleClicked),
    FXMAPFUNC(MsgCommand, V::CmdToggleCheck, V, onCmdToggleCheck),
    FXMAPFUNC(MsgCommand, V::CmdToggleGroupCheck, V, onCmdToggleGroupCheck),
    FXMAPFUNC(MsgCommand, V::CmdItemClicked, V, onCmdItemClicked),
    FXMAPFUNC(MsgCommand, V::CmdGroupClicked, V, onCmdGroupClicked),
    FXMAPFUNCS(MsgCommand, V::CmdItemChecked, V::CmdGroupUnchecked, V, onCmdRedraw),
    FXMAPFUNC(MsgChore, V::kApplyChoreId, V, onApplyChore),
};

const FXQBrowserItem* ItemOf(const void* data) {
    return static_cast<const FXQBrowserItem*>(data);
}

// Two nulls count as the same, so "no root before, no root now" is no change; a null and an item
// always differ.
bool Same(const FXQBrowserItem* a, const FXQBrowserItem* b) {
    if (!a || !b) return a == b;
    return a->isSameItem(b);
}

// The element counts as inside itself, so one test serves both for a deleted element and for a
// deleted group around it.
bool Inside(const FXQTerminal* element, const FXQTerminal* outer) {
    for (const FXQTerminal* t = element; t; t = t->getContainer())
        if (t == outer) return true;
    return false;
}

}  // namespace

// The element classes have no message map: the view handles their events.
FXIMPLEMENT(FXQBrowserViewItem, FXObject, nullptr, 0)
FXIMPLEMENT(FXQBrowserViewGroup, FXObject, nullptr, 0)
FXIMPLEMENT(FXQBrowserView, FXQContainerWindow, kViewMap, sizeof(kViewMap) / sizeof(kViewMap[0]))

// ---- elements ----------------------------------------------------------------

FXQBrowserViewItem::FXQBrowserViewItem(FXQContainer* parent, FXQBrowserItem* item) : item_(item) {
    // The element owns the item from here on and deletes it in its destructor; pass a clone, never
    // a pointer that belongs to the browser or an iterator.
    if (parent) parent->append(this);
}

FXQBrowserViewItem::~FXQBrowserViewItem() {
    delete item_;
}

FXQBrowserViewGroup::FXQBrowserViewGroup(FXQContainer* parent, int32_t id, FXQBrowserItem* item)
    : id_(id), item_(item) {
    if (parent) parent->append(this);
}

FXQBrowserViewGroup::~FXQBrowserViewGroup() {
    // The elements go before the group's own item.
    clear();
    delete item_;
}

// ---- the view ----------------------------------------------------------------

FXQBrowserView::FXQBrowserView(FXWindow* parent, FXQBrowser* browser, uint32_t options, int32_t x,
                               int32_t y, int32_t width, int32_t height)
    : FXQContainerWindow(parent, options, x, y, width, height), browser_(browser) {
    flags_ |= WINFLAG_ENABLED;
}

FXQBrowserView::~FXQBrowserView() {
    // The order matters: pending chores go first so that none is delivered to a dead view, and the
    // browser is told while this object can still be named as the sender.
    if (auto* app = dynamic_cast<FXQorvaneApp*>(getApp())) app->removeChoresFor(this, 0);
    if (registered_ && browser_) browser_->handleMessage(this, FXSEL(MsgDestroyed, 0), this);
    registered_ = false;
    delete popup_;
    popup_ = nullptr;
    delete popupItem_;
    popupItem_ = nullptr;
    // Cleared before the elements are deleted, so that nothing called meanwhile can follow a
    // dangling current element.
    current_ = nullptr;
    root().clear();
    delete viewRoot_;
}

void FXQBrowserView::create() {
    if (isCreated()) return;
    FXQContainerWindow::create();
    // The registered_ flag pairs each MsgCreated with one MsgDestroyed: destroy clears it, so the
    // destructor that follows does not sign off a second time, and a later create signs on again.
    if (browser_ && !registered_) {
        browser_->handleMessage(this, FXSEL(MsgCreated, 0), this);
        registered_ = true;
        // The browser may have announced its root before this view listened.
        markPending(FXQBrowser::UpdRoot);
    }
}

void FXQBrowserView::destroy() {
    if (registered_ && browser_) browser_->handleMessage(this, FXSEL(MsgDestroyed, 0), this);
    registered_ = false;
    if (popup_) popup_->destroy();
    FXQContainerWindow::destroy();
}

void FXQBrowserView::resize(int32_t width, int32_t height) {
    // The comparison needs the old size and therefore comes before the base call. Setting the same
    // size again leaves the layout valid.
    if (width != getWidth() || height != getHeight()) layoutPending_ = true;
    FXQContainerWindow::resize(width, height);
}

void FXQBrowserView::position(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (width != getWidth() || height != getHeight()) layoutPending_ = true;
    FXQContainerWindow::position(x, y, width, height);
}

void FXQBrowserView::layout() {
    FXQContainerWindow::layout();
    layoutPending_ = false;
    // Bit 0 of deferred_ is a scroll that setCurrentFor or activateElement put off because
    // positions were out of date. It is cleared before the scroll and applies to whichever element
    // is current by now, which need not be the one that asked.
    if (deferred_ & 1u) {
        deferred_ &= ~1u;
        if (current_) makeVisible(current_);
    }
}

void FXQBrowserView::recalc() {
    FXQContainerWindow::recalc();
    layoutPending_ = true;
}

void FXQBrowserView::markPending(uint32_t flags) {
    // Flags add up until the chore runs: a root change (0x11) followed by a current change (0x20)
    // is applied once as 0x31.
    pending_ |= flags;
    if (auto* app = dynamic_cast<FXQorvaneApp*>(getApp()))
        app->postChore(this, kApplyChoreId, nullptr, 0, true);
}

int32_t FXQBrowserView::onApplyChore(FXObject*, FXSelector, void*) {
    const uint32_t flags = pending_;
    // Taken and cleared before the work, so that flags marked during applyChanges survive for the
    // next run. A run that finds no flags does nothing.
    pending_ = 0;
    if (flags) applyChanges(flags);
    return 1;
}

// Works from the largest change to the smallest: refill, then follow the browser's current item,
// then refresh the current element. The refill comes first because it deletes the elements that
// the later steps look up.
void FXQBrowserView::applyChanges(uint32_t flags) {
    if (!browser_) return;
    const bool moved = setViewRoot(getShownContainer());
    // UpdRoot is 0x11 and one shared bit is enough here, so UpdEnabled (0x10) alone causes a
    // refill too.
    if (moved || (flags & FXQBrowser::UpdRoot)) {
        const FXQBrowserItem* was = getElementItem(current_);
        // The current element's item dies with the element in clear, so a clone is kept to find
        // its counterpart among the new elements.
        FXQBrowserItem* kept = was ? was->clone() : nullptr;
        clear();
        FXApp* app = getApp();
        const bool wait = app && app->isDisplayOpen();
        if (wait) app->beginWaitCursor(1);
        fill(viewRoot_, isRecursive());
        // When the old current item is no longer shown, the first element takes its place. This
        // affects the view only; the browser is not told.
        if (!current_ && !isEmpty()) {
            FXQTerminal* again = kept ? terminalFor(kept) : nullptr;
            current_ = again ? again : iteratorItem(begin());
        }
        delete kept;
        relayout(true);
        if (isSorted()) sort();
        if (wait) app->endWaitCursor(0);
        update();
        // insertItem has just refreshed each element it made, so a further refresh of the current
        // one would be wasted.
        flags &= ~uint32_t(FXQBrowser::UpdRefreshCurrent);
    }
    if (flags & FXQBrowser::UpdCurrent) {
        const FXQBrowserItem* bc = browser_->getCurrentItem();
        // A browser without a current item leaves the view's current element as it is, so the
        // fallback chosen above stays usable for the keyboard.
        if (bc && (!current_ || !Same(bc, getElementItem(current_)))) setCurrentFor(bc);
    }
    if ((flags & FXQBrowser::UpdRefreshCurrent) && current_) {
        if (auto* item = dynamic_cast<FXQBrowserViewItem*>(current_))
            refreshElement(item);
        else if (auto* group = dynamic_cast<FXQBrowserViewGroup*>(current_))
            refreshGroup(group);
        redraw(current_);
    }
}

// ---- base behaviour of the replaceable operations ------------------------------

void FXQBrowserView::clear() {
    current_ = nullptr;
    root().clear();
}

bool FXQBrowserView::fillPopup(FXMenuPane* popup, const FXQBrowserItem* item, uint32_t flag) {
    if (!flag || !browser_) return false;
    return browser_->fillPopup(popup, const_cast<FXQBrowserItem*>(item)) != 0;
}

bool FXQBrowserView::isItemSelected(const FXQBrowserItem* item) {
    return browser_ && browser_->isSelected(item);
}

bool FXQBrowserView::isElementSelected(FXQTerminal* element) {
    const FXQBrowserItem* item = getElementItem(element);
    return item && isItemSelected(item);
}

bool FXQBrowserView::isItemEnabled(const FXQBrowserItem* item) {
    // A read-only view reports its items as enabled whatever the browser says. Handlers that must
    // not act in that state therefore test isReadOnly themselves, as onLeftPress does.
    return isReadOnly() || (browser_ && browser_->isEnabled(item));
}

bool FXQBrowserView::isElementEnabled(FXQTerminal* element) {
    const FXQBrowserItem* item = getElementItem(element);
    // A group without an item is never disabled.
    return item ? isItemEnabled(item) : true;
}

bool FXQBrowserView::showsItemFocus(const FXQBrowserItem* item) {
    // Compared by item, not by element, so the answer holds for a clone of the current item as
    // well.
    return hasFocus() && !isReadOnly() && item && Same(item, getElementItem(current_));
}

bool FXQBrowserView::showsElementFocus(FXQTerminal* element) {
    const FXQBrowserItem* item = getElementItem(element);
    // A group without an item has nothing to compare, so here the element's address decides.
    return item ? showsItemFocus(item) : (hasFocus() && !isReadOnly() && element == current_);
}

int32_t FXQBrowserView::getItemCheckState(const FXQBrowserItem* item) {
    return browser_ ? browser_->getCheckState(item) : 0;
}

int32_t FXQBrowserView::getElementCheckState(FXQTerminal* element) {
    const FXQBrowserItem* item = getElementItem(element);
    return item ? getItemCheckState(item) : 0;
}

// Scrolls just far enough to bring the element into view. Scroll positions are zero or negative.
// For width 100 at window x 250 in a view 300 wide, 250 + 100 exceeds 300, so px drops by 50 and
// the element ends at the right edge.
void FXQBrowserView::makeVisible(FXQTerminal* element) {
    if (!element) return;
    int64_t x = 0, y = 0;
    element->toContent(x, y);
    contentToWindow(x, y);
    const int64_t w = element->getWidth(), h = element->getHeight();
    const int64_t visW = getViewWidth(), visH = getViewHeight();
    int64_t px = getScrollX(), py = getScrollY();
    if (x + w >= visW) {
        px += visW - x - w;
        x = visW - w;
    }
    // Tested after the right edge, so the left edge wins when the element is wider than the view.
    // Width 400 at x 50 in a view of 300 first moves px by -150 and x to -100, then gives 100
    // back: a net -50 puts the left edge at 0.
    if (x <= 0) px -= x;
    if (y + h >= visH) {
        py += visH - y - h;
        y = visH - h;
    }
    if (y <= 0) py -= y;
    // Zero is the upper limit, so the content's origin never moves into the view, and the lower
    // limit keeps the 64-bit result within the casts below.
    px = std::clamp<int64_t>(px, INT32_MIN, 0);
    py = std::clamp<int64_t>(py, INT32_MIN, 0);
    setPosition(int32_t(px), int32_t(py));
}

void FXQBrowserView::relayout(bool all) {
    // With all set, the groups and their direct children are marked too. The tree is two levels
    // deep, so no further descent is made.
    recalc();
    if (all) {
        for (FXQTerminal* g : root().children()) {
            g->recalc();
            if (auto* c = dynamic_cast<FXQContainer*>(g))
                for (FXQTerminal* t : c->children()) t->recalc();
        }
    }
    layoutPending_ = true;
}

FXQBrowserViewGroup* FXQBrowserView::createGroup(int32_t id, const FXQBrowserItem* item) {
    const FXQBrowserItem* groupItem = item ? item->getGroupItem() : nullptr;
    // The group gets its own clone, or null for an item without a group item; findGroup relies on
    // that null to recognize the common group.
    return new FXQBrowserViewGroup(&root(), id, groupItem ? groupItem->clone() : nullptr);
}

FXQBrowserViewItem* FXQBrowserView::createElement(FXQBrowserViewGroup* group,
                                                  FXQBrowserItem* item) {
    return new FXQBrowserViewItem(group, item);
}

void FXQBrowserView::refreshElement(FXQBrowserViewItem* element) {
    if (!element) return;
    // The item refreshed is the element's own clone, so the browser's copies do not change. It
    // comes before the element's refresh, which can then work from the renewed item.
    if (browser_ && element->getItem())
        browser_->refreshItem(const_cast<FXQBrowserItem*>(element->getItem()));
    element->refresh();
}

void FXQBrowserView::refreshGroup(FXQBrowserViewGroup* group) {
    if (!group) return;
    if (browser_ && group->getItem())
        browser_->refreshItem(const_cast<FXQBrowserItem*>(group->getItem()));
    group->refresh();
}

bool FXQBrowserView::isShown(const FXQBrowserItem* item) {
    if (!item) return false;
    // When grouping by parent, containers get no elements of their own. A recursive fill still
    // descends into them, since it tests the browser's isVisible and not this method.
    if (item->isContainer() && isGroupedByParent()) return false;
    return browser_ && browser_->isVisible(item);
}

// Each shown child is cloned, because insertItem takes ownership while the iterator keeps its own
// copy. A hidden container is not entered, so its contents stay out as well.
void FXQBrowserView::fill(const FXQBrowserItem* container, bool recursive) {
    if (!browser_) return;
    FXQBrowser::iterator* it = browser_->createChildIterator(container, 1);
    size_t inserted = 0;
    for (; it && it->hasMore(); it->next()) {
        const FXQBrowserItem* child = it->current();
        if (isShown(child)) {
            insertItem(child->clone());
            ++inserted;
        }
        if (recursive && child->isContainer() && browser_->isVisible(child)) {
            // The iterator's current item lives until its next step only.
            FXQBrowserItem* inner = child->clone();
            fill(inner, true);
            delete inner;
        }
    }
    delete it;
    // The count covers this level only; what a recursive call inserted is not included, and each
    // container visited reports for itself.
    if (!inserted) onEmptyContainer(container);
}

// The path that clicks, right clicks and element activation share. The browser selects first, with
// notification, and a container is then opened as the location if the view's options ask for it.
// Either step can change the browser's current item, so that is compared with the view's only
// afterwards.
void FXQBrowserView::activate(const FXQBrowserItem* item, uint32_t trigger, uint32_t state) {
    if (!browser_ || !item) return;
    // The item may be an element's, which a notification may delete.
    FXQBrowserItem* held = item->clone();
    browser_->selectItem(held, trigger, state, true);
    if ((options_ & BROWSERVIEW_BROWSE_INTO) && held->isContainer())
        browser_->setLocation(held, true);
    const FXQBrowserItem* bc = browser_->getCurrentItem();
    if (!Same(bc, getElementItem(current_))) {
        // The view's current element follows at once: the chore runs only
        // after every input already queued, and the next key of a burst
        // (Down, Space) must act on the element this one moved to.
        if (bc && terminalFor(bc)) setCurrentFor(bc);
        // Marked even after the direct update: it also covers a current item that has no element
        // yet because a refill is still waiting.
        markPending(FXQBrowser::UpdCurrent);
    }
    delete held;
}

// Answers whether the container really changed, which is what makes applyChanges refill. The view
// keeps a clone, so the comparison still works after the browser has dropped its item.
bool FXQBrowserView::setViewRoot(const FXQBrowserItem* item) {
    if (Same(item, viewRoot_)) return false;
    FXQBrowserItem* fresh = item ? item->clone() : nullptr;
    delete viewRoot_;
    viewRoot_ = fresh;
    return true;
}

FXMenuPane* FXQBrowserView::createPopup(const FXQBrowserItem* item) {
    delete popup_;
    delete popupItem_;
    // The commands carry the item until the next pop-up: an element (and
    // its item) may go while the menu is open.
    popupItem_ = item ? item->clone() : nullptr;
    popup_ = new FXMenuPane(this, POPUP_FIT_CONTENT);
    // Both tests are needed: filling may report failure, or report success and leave the menu
    // empty. Either way the caller gets null and turns to the browser's handlePopup. A menu
    // returned stays owned by the view until the next call.
    if (!fillPopup(popup_, popupItem_, 3) || !popup_->getFirst()) {
        delete popup_;
        popup_ = nullptr;
    }
    return popup_;
}

void FXQBrowserView::setCurrentFor(const FXQBrowserItem* item) {
    // The old element is repainted and so is the new one, since the focus mark moves between them.
    // An item without an element leaves the view with no current element.
    redraw(current_);
    FXQTerminal* element = item ? terminalFor(item) : nullptr;
    if (element) {
        // Until the layout has run, the element's coordinates may be stale, so the scroll is left
        // to layout.
        if (layoutPending_)
            deferred_ |= 1u;
        else
            makeVisible(element);
        redraw(element);
    }
    current_ = element;
}

// In the mode that follows the current item, a container shows its own contents, and any other
// item shows the root it belongs to. Otherwise the location decides. The result belongs to the
// browser; keep a clone of it, as setViewRoot does.
const FXQBrowserItem* FXQBrowserView::getShownContainer() {
    if (!browser_) return nullptr;
    if (options_ & BROWSERVIEW_SHOW_CURRENT) {
        const FXQBrowserItem* bc = browser_->getCurrentItem();
        if (!bc || bc->isContainer()) return bc;
        return browser_->getRootFor(bc);
    }
    return browser_->getLocation();
}

void FXQBrowserView::activateElement(FXQTerminal* element, uint32_t trigger, uint32_t state) {
    auto* group = dynamic_cast<FXQBrowserViewGroup*>(element);
    // A group without an item means nothing to the browser, so it becomes current in the view
    // alone, without selection or notification.
    if (group && !group->getItem()) {
        redraw(current_);
        current_ = group;
        redraw(group);
        if (layoutPending_)
            deferred_ |= 1u;
        else
            makeVisible(group);
        return;
    }
    activate(getElementItem(element), trigger, state);
}

const FXQBrowserItem* FXQBrowserView::getElementItem(FXQTerminal* element) {
    if (auto* item = dynamic_cast<FXQBrowserViewItem*>(element)) return item->getItem();
    if (auto* group = dynamic_cast<FXQBrowserViewGroup*>(element)) return group->getItem();
    return nullptr;
}

// ---- elements and groups -------------------------------------------------------

FXQBrowserViewGroup* FXQBrowserView::findGroup(const FXQBrowserItem* item) {
    const bool byParent = isGroupedByParent();
    const FXQBrowserItem* groupItem = byParent ? item->getGroupItem() : nullptr;
    // The id depends on the grouping. By parent, an item with a group item takes its id from
    // getGroupId, and one without goes to the common group. With a single group, everything is
    // common; otherwise getGroupId decides.
    const int32_t id = byParent && groupItem         ? getGroupId(item)
                       : byParent || isSingleGroup() ? FXQBrowserViewGroup::kCommonGroup
                                                     : getGroupId(item);
    for (FXQTerminal* t : root().children()) {
        auto* g = dynamic_cast<FXQBrowserViewGroup*>(t);
        if (!g) continue;
        if (byParent) {
            // An item without a group item joins the one common group that
            // has no item.
            if (groupItem ? Same(g->getItem(), groupItem)
                          : (!g->getItem() && g->getId() == FXQBrowserViewGroup::kCommonGroup))
                return g;
        } else if (g->getId() == id) {
            return g;
        }
    }
    FXQBrowserViewGroup* made = createGroup(id, item);
    if (made) refreshGroup(made);
    return made;
}

// Takes ownership of the item. The element goes to the end of its group, so callers that need
// order sort afterwards: once after a refill, and after each single insertion in onInserted.
FXQTerminal* FXQBrowserView::insertItem(FXQBrowserItem* item) {
    if (!item) return nullptr;
    FXQBrowserViewGroup* group = findGroup(item);
    FXQBrowserViewItem* element = createElement(group, item);
    refreshElement(element);
    recalc();
    return element;
}

FXQTerminal* FXQBrowserView::terminalFor(const FXQBrowserItem* item) {
    if (!item) return nullptr;
    FXQTerminal* groupFound = nullptr;
    for (FXQTerminal* t : root().children()) {
        auto* g = dynamic_cast<FXQBrowserViewGroup*>(t);
        if (!g) continue;
        for (FXQTerminal* e : g->children())
            if (auto* el = dynamic_cast<FXQBrowserViewItem*>(e))
                if (el->getItem() && el->getItem()->isSameItem(item)) return el;
        // Only remembered, not returned: an element for the same item in a later group is
        // preferred to a group header. Without one, the first matching group is the answer.
        if (!groupFound && g->getItem() && g->getItem()->isSameItem(item)) groupFound = g;
    }
    return groupFound;
}

void FXQBrowserView::sort() {
    // Stable: equal elements keep their order. The lists are rebuilt by
    // taking every child out and appending it again in the new order.
    std::vector<FXQBrowserViewGroup*> groups;
    for (FXQTerminal* t : root().children())
        if (auto* g = dynamic_cast<FXQBrowserViewGroup*>(t)) groups.push_back(g);
    std::stable_sort(
        groups.begin(), groups.end(),
        [&](FXQBrowserViewGroup* a, FXQBrowserViewGroup* b) { return compareGroups(a, b) < 0; });
    // The groups were collected first because removing and appending change the child list that
    // would otherwise be walked.
    for (FXQBrowserViewGroup* g : groups) root().remove(g);
    for (FXQBrowserViewGroup* g : groups) root().append(g);
    const int32_t column = sortColumn_, direction = sortDirection_;
    for (FXQBrowserViewGroup* g : groups) {
        std::vector<FXQBrowserViewItem*> items;
        for (FXQTerminal* t : g->children())
            if (auto* e = dynamic_cast<FXQBrowserViewItem*>(t)) items.push_back(e);
        std::stable_sort(items.begin(), items.end(),
                         [&](FXQBrowserViewItem* a, FXQBrowserViewItem* b) {
                             // The test is for equality, not for sign. With direction 1, a result
                             // of -1 puts a before b; with direction -1, a result of 1 does, which
                             // reverses the order. The groups above ignore the direction.
                             return compareItems(a, b, column) == -direction;
                         });
        for (FXQBrowserViewItem* e : items) g->remove(e);
        for (FXQBrowserViewItem* e : items) g->append(e);
    }
    relayout(true);
}

// Empty groups are passed over, so begin and next may take the front child of the result without a
// check.
FXQBrowserViewGroup* FXQBrowserView::firstGroup(size_t from) {
    const auto& kids = root().children();
    for (size_t i = from; i < kids.size(); ++i)
        if (auto* g = dynamic_cast<FXQBrowserViewGroup*>(kids[i]))
            if (!g->children().empty()) return g;
    return nullptr;
}

FXQBrowserView::Position FXQBrowserView::begin() {
    FXQBrowserViewGroup* g = firstGroup(0);
    if (!g) return end();
    return Position{false, g, g->children().front()};
}

FXQBrowserView::Position FXQBrowserView::next(const Position& p) {
    if (p.atEnd || !p.group) return end();
    const auto& items = p.group->children();
    // The place is searched again on each step, so a position holds no index that an insertion
    // could make wrong. An item that has left its group moves the walk on to the next group with
    // children.
    auto it = std::find(items.begin(), items.end(), p.item);
    if (it != items.end() && std::next(it) != items.end())
        return Position{false, p.group, *std::next(it)};
    const auto& groups = root().children();
    auto gi = std::find(groups.begin(), groups.end(), p.group);
    if (gi == groups.end()) return end();
    FXQBrowserViewGroup* g = firstGroup(size_t(gi - groups.begin()) + 1);
    if (!g) return end();
    return Position{false, g, g->children().front()};
}

FXQBrowserView::Position FXQBrowserView::previous(const Position& p) {
    const auto& groups = root().children();
    const auto lastOf = [&](size_t before) -> Position {
        // Counts down with an unsigned index: the test sees the old value and the body the
        // decremented one, so a count of 3 visits 2, 1, 0 and stops before wrapping.
        for (size_t i = before; i-- > 0;)
            if (auto* g = dynamic_cast<FXQBrowserViewGroup*>(groups[i]))
                if (!g->children().empty()) return Position{false, g, g->children().back()};
        return end();
    };
    if (p.atEnd) return lastOf(groups.size());
    const auto& items = p.group->children();
    auto it = std::find(items.begin(), items.end(), p.item);
    if (it != items.end() && it != items.begin()) return Position{false, p.group, *std::prev(it)};
    auto gi = std::find(groups.begin(), groups.end(), p.group);
    const Position before = lastOf(size_t(gi - groups.begin()));
    // From the first element the position stays where it is.
    return before.atEnd ? p : before;
}

// Finds elements inside groups only; a group header has no position and gives the end.
FXQBrowserView::Position FXQBrowserView::positionOf(FXQTerminal* element) {
    for (Position p = begin(); !p.atEnd; p = next(p))
        if (p.item == element) return p;
    return end();
}

FXQTerminal* FXQBrowserView::nextEnabled() {
    Position p = current_ ? positionOf(current_) : begin();
    if (p.atEnd) return nullptr;
    for (p = next(p); !p.atEnd; p = next(p))
        if (isElementEnabled(p.item)) return p.item;
    return nullptr;
}

FXQTerminal* FXQBrowserView::previousEnabled() {
    Position p = current_ ? positionOf(current_) : end();
    for (;;) {
        const Position before = previous(p);
        // From the first element previous returns the same position and not the end, so without
        // the second test a disabled first element would keep this loop running forever.
        if (before.atEnd || !before.differs(p)) return nullptr;
        if (isElementEnabled(before.item)) return before.item;
        p = before;
    }
}

size_t FXQBrowserView::elementCount() {
    size_t n = 0;
    for (Position p = begin(); !p.atEnd; p = next(p)) ++n;
    return n;
}

bool FXQBrowserView::isEmpty() {
    return begin().atEnd;
}

FXQTerminal* FXQBrowserView::elementAt(int32_t x, int32_t y) {
    return hitTestAt(x, y);
}

void FXQBrowserView::redraw(FXQTerminal* element) {
    if (element) element->repaint();
}

void FXQBrowserView::forgetCurrentIfInside(FXQTerminal* element) {
    // Covers the deletion of a whole group: if the current element is one of its children, it goes
    // as well and must not stay referenced.
    if (current_ && Inside(current_, element)) current_ = nullptr;
}

void FXQBrowserView::deleteElement(FXQTerminal* element) {
    // Null is accepted, since onRemoved passes on whatever terminalFor finds.
    if (!element) return;
    forgetCurrentIfInside(element);
    delete element;
    recalc();
}

// ---- messages ------------------------------------------------------------------

int32_t FXQBrowserView::onFocusIn(FXObject* sender, FXSelector sel, void* data) {
    if (current_) {
        redraw(current_);
    } else if (!isEmpty()) {
        current_ = iteratorItem(begin());
        redraw(current_);
    }
    return FXQContainerWindow::onFocusIn(sender, sel, data);
}

int32_t FXQBrowserView::onFocusOut(FXObject* sender, FXSelector sel, void* data) {
    redraw(current_);
    return FXQContainerWindow::onFocusOut(sender, sel, data);
}

int32_t FXQBrowserView::onLeftPress(FXObject*, FXSelector, void* data) {
    flags_ &= ~WINFLAG_HOVER;
    // The focus is taken before the checks, so a read-only view can still receive it even though
    // the click does nothing more.
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    if (!isEnabled() || isReadOnly() || !browser_) return 1;
    const auto* ev = static_cast<const FXEventRecord*>(data);
    FXQTerminal* element = ev ? elementAt(ev->winX, ev->winY) : nullptr;
    if (auto* item = dynamic_cast<FXQBrowserViewItem*>(element)) {
        handleMessage(this, FXSEL(MsgCommand, CmdItemClicked),
                      const_cast<FXQBrowserItem*>(item->getItem()));
    } else if (auto* group = dynamic_cast<FXQBrowserViewGroup*>(element)) {
        // The group itself is sent and not its item, because it may have none; onCmdGroupClicked
        // sorts that out.
        handleMessage(this, FXSEL(MsgCommand, CmdGroupClicked), group);
    } else if (const FXQBrowserItem* bc = browser_->getCurrentItem()) {
        FXQBrowserItem* held = bc->clone();
        browser_->setItemInSet(FXQBrowser::SetSelected, held, false, true);
        delete held;
    }
    return 1;
}

int32_t FXQBrowserView::onRightRelease(FXObject*, FXSelector, void* data) {
    // The press grabbed the pointer (the window's press handling); the
    // release ends it, whatever follows.
    if (grabbed()) ungrab();
    flags_ &= ~WINFLAG_HOVER;
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    if (!isEnabled() || !browser_) return 0;
    const auto* ev = static_cast<const FXEventRecord*>(data);
    FXQTerminal* element = ev ? elementAt(ev->winX, ev->winY) : nullptr;
    if (const FXQBrowserItem* item = getElementItem(element)) {
        if (isReadOnly()) return 0;
        FXQBrowserItem* held = item->clone();
        // An enabled item is selected in the browser before the menu opens, so the menu matches
        // the selection. A disabled one only becomes current in the view, and the menu is still
        // offered for it.
        if (isItemEnabled(held))
            activate(held, 0, 0);
        else
            setCurrentFor(held);
        delete held;
    }
    return handleMessage(this, FXSEL(MsgCommand, CmdPopup), data);
}

int32_t FXQBrowserView::onCmdPopup(FXObject*, FXSelector, void* data) {
    if (!browser_) return 0;
    const auto* ev = static_cast<const FXEventRecord*>(data);
    FXQBrowserItem* item = nullptr;
    int32_t x = 0, y = 0;
    // With an event, the item under the pointer and the screen position come from it. Without one,
    // the menu opens at the current element, whose content position is turned into a window
    // position and then added to the window's screen origin. The item stays null when there is
    // none at that place.
    if (ev) {
        if (const FXQBrowserItem* at = getElementItem(elementAt(ev->winX, ev->winY)))
            item = at->clone();
        x = ev->rootX;
        y = ev->rootY;
    } else if (current_) {
        if (const FXQBrowserItem* at = getElementItem(current_)) item = at->clone();
        int64_t cx = 0, cy = 0;
        current_->toContent(cx, cy);
        contentToWindow(cx, cy);
        int32_t sx = 0, sy = 0;
        screenOrigin(sx, sy);
        x = int32_t(sx + cx);
        y = int32_t(sy + cy);
    }
    int32_t answer = 1;
    if (FXMenuPane* menu = createPopup(item)) {
        menu->create();
        menu->popup(nullptr, x, y);
    } else {
        // No menu could be built, so the browser may do something else with the click, and its
        // answer becomes this handler's.
        answer = browser_->handlePopup(item, this, x, y);
    }
    delete item;
    return answer;
}

int32_t FXQBrowserView::onClicked(FXObject*, FXSelector, void* data) {
    int32_t handled = 0;
    // The target is asked first, and a nonzero answer means it dealt with the click, which
    // suppresses the check toggle. The data is the clicked item, so it can be passed on to
    // CmdToggleCheck unchanged.
    if (FXObject* t = getTarget())
        handled = t->handleMessage(this, FXSEL(MsgClicked, getSelector()), data);
    if (!handled && browser_ && (browser_->getOptions() & FXQBrowser::OptClickChecks))
        handleMessage(this, FXSEL(MsgCommand, CmdToggleCheck), data);
    return 1;
}

int32_t FXQBrowserView::onDoubleClicked(FXObject*, FXSelector, void* data) {
    if (FXObject* t = getTarget())
        return t->handleMessage(this, FXSEL(MsgDoubleClicked, getSelector()), data);
    return 1;
}

int32_t FXQBrowserView::onCmdToggleCheck(FXObject*, FXSelector, void* data) {
    if (browser_ && data) browser_->setItemCheck(ItemOf(data), 0, true, 2);
    return 1;
}

int32_t FXQBrowserView::onCmdToggleGroupCheck(FXObject*, FXSelector, void* data) {
    auto* group = static_cast<FXQBrowserViewGroup*>(data);
    if (browser_ && group && group->getItem()) browser_->setItemCheck(group->getItem(), 0, true, 2);
    return 1;
}

int32_t FXQBrowserView::onCmdItemClicked(FXObject*, FXSelector, void* data) {
    if (!data) return 1;
    // The element (and its item) may go while the browser is told.
    FXQBrowserItem* held = ItemOf(data)->clone();
    const FXEventRecord* ev = getApp() ? getApp()->getEvent() : nullptr;
    // The event's state goes along as the modifier keys and buttons of the click; a command sent
    // without a current event counts as 0.
    activate(held, 0, ev ? ev->state : 0);
    // Only a click count of exactly 2 is reported as double. A double click therefore sends
    // MsgClicked for the first press and MsgDoubleClicked for the second, and both presses
    // activate the item.
    const bool twice = ev && ev->click == 2;
    handleMessage(this, FXSEL(twice ? MsgDoubleClicked : MsgClicked, 0), held);
    delete held;
    return 1;
}

int32_t FXQBrowserView::onCmdGroupClicked(FXObject*, FXSelector, void* data) {
    auto* group = static_cast<FXQBrowserViewGroup*>(data);
    if (group && group->getItem())
        handleMessage(this, FXSEL(MsgCommand, CmdItemClicked),
                      const_cast<FXQBrowserItem*>(group->getItem()));
    return 1;
}

int32_t FXQBrowserView::onCmdRedraw(FXObject*, FXSelector, void* data) {
    redraw(static_cast<FXQTerminal*>(data));
    return 1;
}

int32_t FXQBrowserView::onEntered(FXObject*, FXSelector, void* data) {
    FXQTerminal* element = terminalFor(ItemOf(data));
    if (!element) return 0;
    // The notification carries only the item; which set it entered stands in the browser's change
    // record, so it has to be read now, during the notification. Check changes go out as commands
    // of their own, which end in onCmdRedraw here; other sets need just a repaint.
    if (browser_ && browser_->getChangeRecord().set == FXQBrowser::SetChecked) {
        const bool group = dynamic_cast<FXQBrowserViewGroup*>(element) != nullptr;
        handleMessage(this, FXSEL(MsgCommand, group ? CmdGroupChecked : CmdItemChecked), element);
    } else {
        redraw(element);
    }
    return 0;
}

int32_t FXQBrowserView::onLeft(FXObject*, FXSelector, void* data) {
    FXQTerminal* element = terminalFor(ItemOf(data));
    if (!element) return 0;
    if (browser_ && browser_->getChangeRecord().set == FXQBrowser::SetChecked) {
        const bool group = dynamic_cast<FXQBrowserViewGroup*>(element) != nullptr;
        handleMessage(this, FXSEL(MsgCommand, group ? CmdGroupUnchecked : CmdItemUnchecked),
                      element);
    } else {
        redraw(element);
    }
    return 0;
}

int32_t FXQBrowserView::onRemoved(FXObject*, FXSelector, void* data) {
    const FXQBrowserItem* item = ItemOf(data);
    if (!item) return 0;
    // Both the root the view last filled from and the container it should show now are tested,
    // because they differ while a refill is pending.
    const bool shown =
        (viewRoot_ && viewRoot_->isSameItem(item)) || Same(getShownContainer(), item);
    if (!shown) {
        deleteElement(terminalFor(item));
        return 0;
    }
    // The container on display is gone, so the view lets go of it and of the current element,
    // clears the browser's current item with notification, and leaves the refill to the chore.
    setViewRoot(nullptr);
    current_ = nullptr;
    if (browser_) browser_->setCurrentItem(nullptr, true);
    markPending(FXQBrowser::UpdRoot);
    return 0;
}

int32_t FXQBrowserView::onInserted(FXObject*, FXSelector, void* data) {
    const FXQBrowserItem* item = ItemOf(data);
    // An item that already has an element is ignored, so a notification that arrives after a
    // refill has picked up the same item does not show it twice.
    if (!item || !isShown(item) || terminalFor(item)) return 0;
    FXQTerminal* element = insertItem(item->clone());
    if (isSorted()) sort();
    if (isCreated() && element) element->recalc();
    return 0;
}

int32_t FXQBrowserView::onChanged(FXObject*, FXSelector, void* data) {
    FXQTerminal* element = terminalFor(ItemOf(data));
    if (auto* item = dynamic_cast<FXQBrowserViewItem*>(element))
        refreshElement(item);
    else if (auto* group = dynamic_cast<FXQBrowserViewGroup*>(element))
        refreshGroup(group);
    redraw(element);
    return 0;
}

int32_t FXQBrowserView::onBrowserUpdate(FXObject*, FXSelector, void* data) {
    // The data pointer is not an address here: it holds the update flags themselves and must never
    // be dereferenced.
    markPending(uint32_t(reinterpret_cast<uintptr_t>(data)));
    return 0;
}

int32_t FXQBrowserView::onQueryHelp(FXObject* sender, FXSelector, void*) {
    if (!browser_) return 0;
    // The original sender is passed on, so the browser's answer goes straight to the window that
    // asked.
    return browser_->handleMessage(sender, FXSEL(MsgUpdate, 10064), nullptr);
}

int32_t FXQBrowserView::onQueryTip(FXObject* sender, FXSelector, void* data) {
    if (!browser_ || !sender) return 0;
    // The tool tip asks without an event: the pointer's place then.
    const auto* ev = static_cast<const FXEventRecord*>(data);
    int32_t x = 0, y = 0;
    uint32_t buttons = 0;
    if (ev) {
        x = ev->winX;
        y = ev->winY;
    } else if (!getCursorPosition(x, y, buttons)) {
        return 0;
    }
    const FXQBrowserItem* item = getElementItem(elementAt(x, y));
    if (!item) return 0;
    // The tip is shown as mark-up; an item's text (a file name, a volume
    // label) is plain text there.
    FXString text = FXQBrowser::plainInMarkup(browser_->getFieldText(item));
    // The text is a local variable, so its address is good only during this call.
    sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::SetStringValue), &text);
    return 1;
}
