/*
 * Keeps the state that several views of one tree share: root, location, current item, and numbered
 * item sets for selected, checked, excluded, disabled, hidden and childless items. Changes go
 * through setAdd, setRemove and their relatives, which tell the target and the views at once,
 * while requestUpdate gathers flags that a chore later hands to applyUpdate. Subtrees can belong
 * to delegate browsers, which findDelegate looks up before a question is answered here. Items
 * passed in are cloned, so the browser owns what it stores.
 */
#include "fox_supp/fxq_browser.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <type_traits>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_browser_iter.h"
#include "fox_supp/fxq_preview.h"
#include "processor/nls/message_format.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_menu_item.h"

FXIMPLEMENT_ABSTRACT(FXQBrowserItem, FXObject, nullptr, 0)

namespace {

using B = FXQBrowser;

// Delegates report under FXQDocument::kNotifyId: their updates are queued here as this browser's
// own, and two other notifications go on to its views.
const FXMapEntry kBrowserMap[] = {
    FXMAPFUNC(B::NotifyEnteredSet, 0, B, onSetCurrent),
    FXMAPFUNC(B::NotifyLeftSet, 0, B, onClearCurrent),
    FXMAPFUNC(MsgChore, B::kUpdateChoreId, B, onUpdateChore),
    FXMAPFUNC(B::NotifyUpdate, FXQDocument::kNotifyId, B, onDelegateUpdate),
    FXMAPFUNC(MsgCommand, 10062, B, onCmdSelect),
    FXMAPFUNC(B::NotifyLeftSet, 10063, B, onCmdDeselect),
    FXMAPFUNC(42, FXQDocument::kNotifyId, B, onForward),
    FXMAPFUNC(B::NotifyRemoved, FXQDocument::kNotifyId, B, onForward),
    FXMAPFUNC(MsgUpdate, 10064, B, onQueryField),
    FXMAPFUNC(MsgUpdate, 10065, B, onQueryItemText),
};

// The picture of the pop-up's command (16 x 16, a sheet with lines).
const uint8_t kPopupIconPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f,
    0xf3, 0xff, 0x61, 0x00, 0x00, 0x00, 0x2d, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x60,
    0xa0, 0x16, 0x70, 0x70, 0x70, 0xf8, 0x4f, 0x0a, 0xc6, 0x6a, 0x00, 0xb1, 0x80, 0xf6, 0x06,
    0x68, 0x44, 0x9d, 0xc0, 0x8a, 0xe9, 0xe7, 0x82, 0x51, 0x2f, 0x0c, 0x0b, 0x2f, 0x90, 0x6d,
    0x00, 0x45, 0x99, 0x89, 0x5c, 0x00, 0x00, 0x5f, 0x8f, 0x13, 0x79, 0x01, 0xca, 0x73, 0x7a,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

std::mutex gCaptionMutex;
// Returns a reference to the shared string, so callers must hold gCaptionMutex for as long as they
// use it.
FXString& PopupCaption() {
    static FXString caption(u"Properties");
    return caption;
}

// Every live browser, for updates that concern them all.
std::mutex gLiveMutex;
// To be used only with gLiveMutex held, as browsers can register and leave on different threads.
std::set<FXQBrowser*>& LiveBrowsers() {
    static std::set<FXQBrowser*> live;
    return live;
}

// Two nulls are equal, and null differs from any item. Setters use this to skip work when the item
// stays the same.
bool Differs(const FXQBrowserItem* a, const FXQBrowserItem* b) {
    if (!a || !b) return a != b;
    return !a->isSameItem(b);
}

}  // namespace

FXIMPLEMENT_ABSTRACT(FXQBrowser, FXQDocument, kBrowserMap,
                     sizeof(kBrowserMap) / sizeof(kBrowserMap[0]))

FXQBrowserRef::FXQBrowserRef(FXQBrowser* p) : p_(p) {
    if (p_) p_->AddRef();
}

namespace {

// A reference a worker let go of, released on the GUI thread: freeing the
// chore releases it.
struct ReleaseLater : FXQorvaneApp::choreParam {
    // Takes over the reference the caller holds without adding one; the destructor gives it back.
    explicit ReleaseLater(FXQBrowser* p) : p(p) {}
    ~ReleaseLater() override {
        if (p) p->Release();
    }
    FXQBrowser* p;
};

// Takes the chores that carry such references; the application frees
// each once it is handled.
class BrowserReleaser : public FXObject {
    FXDECLARE(BrowserReleaser)
public:
    enum : uint32_t { kReleaseId = 1 };
    // Does nothing on purpose: the release happens when the application frees the chore after this
    // call.
    int32_t onRelease(FXObject*, FXSelector, void*) { return 1; }
};

const FXMapEntry kReleaserMap[] = {
    FXMAPFUNC(MsgChore, BrowserReleaser::kReleaseId, BrowserReleaser, onRelease),
};

FXIMPLEMENT(BrowserReleaser, FXObject, kReleaserMap, 1)

BrowserReleaser& Releaser() {
    // Created on first use and not deleted, so it remains a valid target for chores posted late.
    static BrowserReleaser* releaser = new BrowserReleaser;
    return *releaser;
}

}  // namespace

FXQBrowserRef::~FXQBrowserRef() {
    if (!p_) return;
    // A worker never lets go of a browser itself: a last reference would
    // tear the browser and its shared pictures down beside the GUI thread.
    auto* later = new ReleaseLater(p_);
    if (FXQorvaneApp::postChoreFromWorker(&Releaser(), BrowserReleaser::kReleaseId, later)) return;
    // The chore was not accepted, so the reference is released directly here. Clearing p first
    // stops the destructor of the chore from releasing it a second time.
    later->p = nullptr;
    delete later;
    p_->Release();
}

FXQBrowser::FXQBrowser(FXQorvaneApp* app) : app_(app) {
    // The sets and their mutexes must be ready before the browser joins the live list, from which
    // updateAllBrowsers can reach it.
    for (uint32_t i = 0; i < SetCount; ++i) {
        sets_[i].index = i;
        sets_[i].mutex = new Processor::Mutex;
        sets_[i].mutex->Init();
    }
    std::lock_guard<std::mutex> hold(gLiveMutex);
    LiveBrowsers().insert(this);
}

FXQBrowser::~FXQBrowser() {
    // A queued update must never reach a browser that is gone. A worker may
    // let go of the last reference after the application went: its chores
    // went with it.
    FXQorvaneApp::removeChoresIfOpen(app_, this);
    {
        std::lock_guard<std::mutex> hold(gLiveMutex);
        // Leaves the list before its members are torn down, so updateAllBrowsers no longer picks
        // it up.
        LiveBrowsers().erase(this);
    }
    for (auto& [key, entry] : delegates_) {
        delete entry.attach;
        delete entry.root;
        // The counterpart of the MsgCreated sent by addDelegate. The reference is still held at
        // this point and goes only when the table is cleared below.
        if (entry.browser) entry.browser->handleMessage(this, FXSEL(MsgDestroyed, 0), this);
    }
    delete location_;
    delete current_;
    delete root_;
    delegates_.clear();
    delete processor_;
    if (popupIcon_) {
        popupIcon_->destroy();
        delete popupIcon_;
    }
    for (ItemSet& set : sets_) {
        // Members are freed without telling views or target, unlike in clearSet.
        for (FXQBrowserItem* member : set.items) delete member;
        set.items.clear();
        set.mutex->Destroy();
        delete set.mutex;
    }
}

// --- item sets ---

bool FXQBrowser::setContains(uint32_t index, const FXQBrowserItem* item) {
    // Null and an index out of range count as not contained, which also makes isEnabled and
    // isVisible true for null.
    if (!item || index >= SetCount) return false;
    ItemSet& set = sets_[index];
    Processor::ScopedLock hold(set.mutex);
    for (const FXQBrowserItem* member : set.items)
        if (member->isSameItem(item)) return true;
    return false;
}

// Asks whether a member lies below the item: a->getRelation(b) is 2 when a contains b. The item
// must not be null and the index must be valid, as in the two searches that follow.
bool FXQBrowser::setContainsInside(uint32_t index, const FXQBrowserItem* item) {
    ItemSet& set = sets_[index];
    Processor::ScopedLock hold(set.mutex);
    for (const FXQBrowserItem* member : set.items)
        if (item->getRelation(member) == 2) return true;
    return false;
}

// With members C: and C:\a and the item C:\a\b this gives C:. The result points at the set's own
// member and is good only until that member is removed.
const FXQBrowserItem* FXQBrowser::outermostContaining(uint32_t index, const FXQBrowserItem* item) {
    ItemSet& set = sets_[index];
    Processor::ScopedLock hold(set.mutex);
    const FXQBrowserItem* found = nullptr;
    for (const FXQBrowserItem* member : set.items)
        if (member->getRelation(item) == 2 && (!found || member->getRelation(found) == 2))
            found = member;
    return found;
}

// The opposite choice: for the same members and item this gives C:\a, because a candidate replaces
// the one found when it lies inside it. The pointer is borrowed here as well.
const FXQBrowserItem* FXQBrowser::nearestContaining(uint32_t index, const FXQBrowserItem* item) {
    ItemSet& set = sets_[index];
    Processor::ScopedLock hold(set.mutex);
    const FXQBrowserItem* found = nullptr;
    for (const FXQBrowserItem* member : set.items)
        if (member->getRelation(item) == 2 && (!found || found->getRelation(member) == 2))
            found = member;
    return found;
}

void FXQBrowser::tellTarget(const FXQBrowserItem* item) {
    // The item may be null, which is how a cleared current item or location is reported.
    if (target_)
        target_->handleMessage(this, FXSEL(NotifyUpdate, targetId_),
                               const_cast<FXQBrowserItem*>(item));
}

// Null and items already present are ignored without a notification, so a set holds no item twice
// and setRemove may stop at its first match. The index must be below SetCount.
void FXQBrowser::setAdd(uint32_t index, const FXQBrowserItem* item, bool notify) {
    if (!item || setContains(index, item)) return;
    {
        Processor::ScopedLock hold(sets_[index].mutex);
        // The set owns this clone. The lock ends with the block, so handlers told below run
        // without it.
        sets_[index].items.push_back(item->clone());
    }
    if (!notify) return;
    // The change record is filled in first, so that handlers called by the next two lines can look
    // up what changed.
    setChangeRecord(index, item, ChangeAdded);
    tellTarget(item);
    notifyViews(NotifyEnteredSet, const_cast<FXQBrowserItem*>(item));
}

// Takes ownership of a member that has already left its list; a handler that reads the set
// therefore no longer finds it.
void FXQBrowser::tellRemoved(uint32_t index, FXQBrowserItem* member, bool notify) {
    if (notify) {
        setChangeRecord(index, member, ChangeRemoved);
        tellTarget(member);
        notifyViews(NotifyLeftSet, member);
    }
    // The record must not point at a member that is gone.
    if (change_.item == member) change_.item = nullptr;
    // Deleted last, since target and views are given this very pointer.
    delete member;
}

void FXQBrowser::setRemove(uint32_t index, const FXQBrowserItem* item, bool notify) {
    if (!item) return;
    FXQBrowserItem* found = nullptr;
    {
        ItemSet& set = sets_[index];
        Processor::ScopedLock hold(set.mutex);
        for (auto it = set.items.begin(); it != set.items.end(); ++it)
            if ((*it)->isSameItem(item)) {
                // Only unlinked under the lock; the telling and deleting follow once the lock is
                // released.
                found = *it;
                set.items.erase(it);
                break;
            }
    }
    if (found) tellRemoved(index, found, notify);
}

// Removes the others but does not add the item: {A, B} kept to A gives {A}, while {A, B} kept to C
// gives an empty set.
void FXQBrowser::setKeepOnly(uint32_t index, const FXQBrowserItem* item, bool notify) {
    std::list<FXQBrowserItem*> gone;
    {
        ItemSet& set = sets_[index];
        Processor::ScopedLock hold(set.mutex);
        for (auto it = set.items.begin(); it != set.items.end();) {
            if (!(*it)->isSameItem(item)) {
                // Collected first and told afterwards, so no handler can disturb the running loop
                // over the list.
                gone.push_back(*it);
                it = set.items.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (FXQBrowserItem* member : gone) tellRemoved(index, member, notify);
}

void FXQBrowser::clearSet(uint32_t index, bool notify) {
    if (index >= SetCount) return;
    ItemSet& set = sets_[index];
    // Held through the notifications, unlike in setRemove and setKeepOnly, so other threads wait
    // until the set is empty.
    Processor::ScopedLock hold(set.mutex);
    // Handlers on this thread may read the set meanwhile (the mutex is
    // recursive); each member leaves the list before it is told and deleted.
    while (!set.items.empty()) {
        // Taken from the front until nothing is left, so whatever a handler adds during the loop
        // is removed as well.
        FXQBrowserItem* member = set.items.front();
        set.items.pop_front();
        tellRemoved(index, member, notify);
    }
}

bool FXQBrowser::isSetEmpty(uint32_t index) {
    return setSize(index) == 0;
}

size_t FXQBrowser::setSize(uint32_t index) {
    if (index >= SetCount) return 0;
    Processor::ScopedLock hold(sets_[index].mutex);
    return sets_[index].items.size();
}

// The caller owns the clones and must delete them. Working on a copy lets loops change the set
// while they go through its members.
std::vector<FXQBrowserItem*> FXQBrowser::copySet(uint32_t index) {
    std::vector<FXQBrowserItem*> out;
    if (index >= SetCount) return out;
    Processor::ScopedLock hold(sets_[index].mutex);
    for (const FXQBrowserItem* member : sets_[index].items) out.push_back(member->clone());
    return out;
}

void FXQBrowser::assignSet(uint32_t index, const std::vector<const FXQBrowserItem*>& items,
                           bool notify) {
    if (index >= SetCount) return;
    if (items.empty()) {
        clearSet(index, notify);
        return;
    }
    // Adding comes before removing, so items in both lists are left alone: {A, B} assigned B, C
    // adds C, then removes A, and B causes no notification.
    for (const FXQBrowserItem* item : items) setAdd(index, item, notify);
    std::vector<FXQBrowserItem*> before = copySet(index);
    for (FXQBrowserItem* member : before) {
        bool listed = false;
        for (const FXQBrowserItem* item : items) listed = listed || item->isSameItem(member);
        if (!listed) setRemove(index, member, notify);
        delete member;
    }
}

void FXQBrowser::setItemInSet(uint32_t index, const FXQBrowserItem* item, bool on, bool notify) {
    if (index >= SetCount) return;
    if (on)
        setAdd(index, item, notify);
    else
        setRemove(index, item, notify);
    // Requested even when the set did not change and when notify is false.
    requestUpdate(UpdSet);
}

void FXQBrowser::setChildrenInSet(uint32_t index, const FXQBrowserItem* item, bool on, bool notify,
                                  bool recursive) {
    if (index >= SetCount || !item) return;
    if (!on) {
        // Switching off covers members at any depth below the item, whatever recursive says, and
        // needs no child iterator.
        std::vector<FXQBrowserItem*> members = copySet(index);
        for (FXQBrowserItem* member : members) {
            if (item->getRelation(member) == 2) setRemove(index, member, notify);
            delete member;
        }
        return;
    }
    // Null means there are no children to add. Otherwise the iterator belongs to the caller and is
    // deleted after the loop.
    iterator* it = createChildIterator(item, 1);
    if (!it) return;
    for (; it->hasMore(); it->next()) {
        const FXQBrowserItem* child = it->current();
        setAdd(index, child, notify);
        // The child itself was added just before, so with recursive set both containers and their
        // contents enter the set.
        if (recursive && child->isContainer()) setChildrenInSet(index, child, on, notify, true);
    }
    delete it;
}

// Children that cannot be checked are passed over: with two checkable children in the set and one
// uncheckable child the answer is true. With no checkable child at all it is false, so an empty
// container is not marked through its children.
bool FXQBrowser::allChildrenInSet(uint32_t index, const FXQBrowserItem* item) {
    iterator* it = createChildIterator(item, 1);
    bool any = false, all = true;
    for (; it && it->hasMore() && all; it->next()) {
        const FXQBrowserItem* child = it->current();
        if (!isCheckable(child)) continue;
        any = true;
        all = setContains(index, child);
    }
    delete it;
    return any && all;
}

// Replaces a full group of children with their parent, first for checks, then for exclusions. A
// pass that finds such a parent leads to another, because the parent may complete its own level:
// if folder D is the root's only child and both its files are checked, the first pass checks D and
// the second checks the root.
void FXQBrowser::propagateChecks() {
    if (!(options_ & OptTriState) || !root_) return;
    for (uint32_t index : {uint32_t(SetChecked), uint32_t(SetExcluded)}) {
        for (bool changed = true; changed;) {
            changed = false;
            std::vector<FXQBrowserItem*> members = copySet(index);
            std::vector<FXQBrowserItem*> handled;
            FXQBrowserItem* previous = nullptr;
            for (FXQBrowserItem* member : members) {
                // Members often lie near each other, so the search starts from the previous parent
                // if that contains this member, and otherwise from the root.
                const FXQBrowserItem* from =
                    previous && previous->getRelation(member) == 2 ? previous : root_;
                FXQBrowserItem* parent = getParentItem(from, member);
                delete previous;
                // Cloned because the parent itself is deleted or moved into handled below.
                previous = parent ? parent->clone() : nullptr;
                // getParentItem gives back the root for the root itself, so a parent equal to the
                // member means there is nothing above it. A parent met earlier in this pass is not
                // tested again.
                bool seen = !parent || parent->isSameItem(member);
                for (const FXQBrowserItem* h : handled) seen = seen || h->isSameItem(parent);
                if (!seen) {
                    handled.push_back(parent);
                    if (allChildrenInSet(index, parent) && !setContains(index, parent)) {
                        // Also drops the marks of the children, since setItemCheck clears those
                        // below a container in tri-state mode.
                        setItemCheck(parent, 0, false, index == SetChecked ? 1 : 0);
                        changed = true;
                    }
                } else {
                    delete parent;
                }
            }
            delete previous;
            for (FXQBrowserItem* h : handled) delete h;
            for (FXQBrowserItem* m : members) delete m;
        }
    }
}

// Gives the item commands should act on, borrowed and not cloned. A selected current item comes
// first; without OptSingle the current item is taken even if unselected; with it the first
// selected item is preferred.
const FXQBrowserItem* FXQBrowser::getActiveItem() {
    if (current_ && isSelected(current_)) return current_;
    if (!(options_ & OptSingle)) return current_;
    {
        Processor::ScopedLock hold(sets_[SetSelected].mutex);
        if (!sets_[SetSelected].items.empty()) return sets_[SetSelected].items.front();
    }
    // With OptAddSelected an unselected current item does not count as active.
    return (options_ & OptAddSelected) ? nullptr : current_;
}

// Returns a clone the caller must delete, or null for an empty set or an index out of range.
FXQBrowserItem* FXQBrowser::firstItemOfSet(uint32_t index) {
    if (index >= SetCount) return nullptr;
    Processor::ScopedLock hold(sets_[index].mutex);
    return sets_[index].items.empty() ? nullptr : sets_[index].items.front()->clone();
}

// --- membership tests ---

bool FXQBrowser::isSelected(const FXQBrowserItem* item) {
    return setContains(SetSelected, item);
}
bool FXQBrowser::isEnabled(const FXQBrowserItem* item) {
    return !setContains(SetDisabled, item);
}
bool FXQBrowser::isVisible(const FXQBrowserItem* item) {
    return !setContains(SetHidden, item);
}

bool FXQBrowser::isCheckable(const FXQBrowserItem* item) {
    const DelegateEntry* entry = findDelegate(item);
    // The browser in charge of the subtree decides; the default here is that items are checkable.
    // The other questions below are passed on in the same way.
    if (entry && entry->browser) return entry->browser->isCheckable(item);
    return true;
}

bool FXQBrowser::hasChildren(const FXQBrowserItem* item) {
    const DelegateEntry* entry = findDelegate(item);
    if (entry && entry->browser) return entry->browser->hasChildren(item);
    // Children are assumed until createChildIterator finds none and notes the item in
    // SetChildless.
    return !setContains(SetChildless, item);
}

bool FXQBrowser::isInSet(uint32_t index, const FXQBrowserItem* item) {
    // Goes through the check state, so items checked through a container and partly checked
    // containers count as members too.
    if (index == SetChecked) return getCheckState(item) != 0;
    return setContains(index, item);
}

// Returns 0 for unchecked, 1 for checked and 2 for partly checked. With C: checked and C:\a
// excluded in tri-state mode, C: gives 2, C:\a and all below it give 0, and C:\b gives 1 through
// C:.
int32_t FXQBrowser::getCheckState(const FXQBrowserItem* item) {
    if (!item) return 0;
    if (!(options_ & OptTriState)) return setContains(SetChecked, item) ? 1 : 0;
    if (!setContains(SetChecked, item)) {
        if (item->isContainer() && setContainsInside(SetChecked, item)) return 2;
        if (setContains(SetExcluded, item)) return 0;
        const FXQBrowserItem* checked = nearestContaining(SetChecked, item);
        if (!checked) return 0;
        const FXQBrowserItem* excluded = nearestContaining(SetExcluded, item);
        // An exclusion wins only if it lies inside the nearest checked container; one further out
        // is overruled by that check.
        if (excluded && checked->getRelation(excluded) == 2) return 0;
    }
    if (item->isContainer() && setContainsInside(SetExcluded, item)) return 2;
    return 1;
}

// --- current item, location, root ---

void FXQBrowser::setOptions(uint32_t options) {
    if (options == options_) return;
    options_ = options;
    // The old selection may not fit the new options, so it is dropped without notifications and
    // rebuilt from the current item alone, provided that item is enabled.
    clearSet(SetSelected, false);
    if (current_) {
        FXQBrowserItem* keep = current_->clone();
        selectItem(keep, 0, 0, true);
        delete keep;
    }
}

FXQBrowserItem* FXQBrowser::storeCurrentItem(const FXQBrowserItem* item, bool notify,
                                             uint32_t flags) {
    // Cloned before the old one is deleted, since the argument may be current_ itself, as it is in
    // setViewMode.
    FXQBrowserItem* fresh = item ? item->clone() : nullptr;
    delete current_;
    current_ = fresh;
    if (notify) {
        setChangeRecord(SetCount, current_, ChangeCurrent);
        tellTarget(current_);
        requestUpdate(flags);
    }
    return current_;
}

void FXQBrowser::storeLocation(const FXQBrowserItem* item, bool notify) {
    FXQBrowserItem* fresh = item ? item->clone() : nullptr;
    delete location_;
    location_ = fresh;
    if (notify) {
        setChangeRecord(SetCount, current_, ChangeLocation);
        tellTarget(location_);
        requestUpdate(UpdCurrent);
    }
}

// Returns the stored clone, not the argument, and null once the current item has been cleared.
const FXQBrowserItem* FXQBrowser::setCurrentItem(const FXQBrowserItem* item, bool notify) {
    if (Differs(item, current_)) storeCurrentItem(item, notify, UpdCurrent);
    return current_;
}

void FXQBrowser::setLocation(const FXQBrowserItem* item, bool notify) {
    if (Differs(item, location_)) storeLocation(item, notify);
}

FXQBrowserItem* FXQBrowser::setRoot(const FXQBrowserItem* item) {
    FXQBrowserItem* old = root_;
    // Cloned while the old root still exists, as the caller may pass that very item. The item must
    // not be null.
    root_ = item->clone();
    if (location_) {
        // A location on the old root moves to the new one, and a location unrelated to the new
        // root is cleared. The current item is treated alike below.
        if (old && location_->isSameItem(old))
            storeLocation(root_, true);
        else if (root_->getRelation(location_) == 0)
            storeLocation(nullptr, true);
    }
    if (current_) {
        if (old && current_->isSameItem(old)) storeCurrentItem(root_, true, UpdCurrent);
        if (current_ && root_->getRelation(current_) == 0)
            storeCurrentItem(nullptr, true, UpdCurrent);
    }
    // Kept until here because both comparisons above need it.
    delete old;
    requestUpdate(UpdRoot);
    return root_;
}

void FXQBrowser::setViewMode(int32_t mode) {
    if (mode == viewMode_) return;
    viewMode_ = mode;
    rebuildColumns();
    // The clone is made before the old current item goes.
    if (current_) storeCurrentItem(current_, true, UpdCurrent);
}

// Reports the current item even if it is the same one, which setCurrentItem would pass over. The
// separate flag lets views tell a refresh from a change.
void FXQBrowser::refreshCurrentItem(const FXQBrowserItem* item, bool notify) {
    if (Differs(item, current_)) {
        storeCurrentItem(item, notify, UpdCurrent);
        return;
    }
    if (!current_) return;
    setChangeRecord(SetCount, current_, ChangeCurrent);
    tellTarget(current_);
    requestUpdate(UpdRefreshCurrent);
}

// --- selection and checks ---

bool FXQBrowser::activateItem(const FXQBrowserItem* item, uint32_t trigger, uint32_t state,
                              bool notify) {
    // In this mode activation flips the check, as state 2 asks for, and trigger and state are
    // ignored.
    if (activation_ == 1) return setItemCheck(item, 0, notify, 2);
    return selectItem(item, trigger, state, notify);
}

// Makes the item current, then adjusts the selection by the options. A disabled item is refused;
// null clears the current item and returns false.
bool FXQBrowser::selectItem(const FXQBrowserItem* item, uint32_t trigger, uint32_t state,
                            bool notify) {
    if (!isEnabled(item)) return false;
    // The item may be the current one, which the next call replaces.
    FXQBrowserItem* held = item ? item->clone() : nullptr;
    const bool stored = setCurrentItem(held, notify) != nullptr && held;
    bool done = false;
    if (stored) {
        if (options_ & OptToggle) {
            // Only triggers 0 and 32 flip the selection in toggle mode; with others the item just
            // becomes current.
            if (trigger == 0 || trigger == 32) {
                if (setContains(SetSelected, held))
                    setRemove(SetSelected, held, notify);
                else
                    setAdd(SetSelected, held, notify);
            }
        } else {
            if (!(options_ & OptExtended)) {
                if (options_ & (OptSingle | OptAddSelected)) setKeepOnly(SetSelected, held, notify);
            } else if (!(state & 0x1) && !(state & 0x4)) {
                // In extended mode either state bit, 0x1 or 0x4, keeps the rest selected. With
                // OptAddSelected also set and A selected, choosing B gives {B} for state 0 and {A,
                // B} for state 4.
                setKeepOnly(SetSelected, held, notify);
            }
            if (options_ & OptAddSelected) setAdd(SetSelected, held, notify);
        }
        done = true;
    }
    delete held;
    return done;
}

bool FXQBrowser::setItemCheck(const FXQBrowserItem* item, intptr_t, bool notify, uint32_t state) {
    if (!item || !isEnabled(item)) return false;
    // The caller may pass a member of a set, which the removals below could delete.
    FXQBrowserItem* held = item->clone();
    const bool tri = (options_ & OptTriState) != 0;
    // State 2 asks for a flip: unchecked and partly checked both become checked, and only fully
    // checked becomes unchecked.
    if (state == 2) state = getCheckState(held) != 1 ? 1 : 0;
    if (state == 1) {
        if (options_ & OptSingle) setKeepOnly(SetChecked, held, notify);
        if (tri) {
            setRemove(SetExcluded, held, notify);
            // Checked already through a container, nothing excluded in
            // between: an explicit check would only repeat it (and would be
            // yielded a second time by the check iterator). The nearest
            // ones decide, as they do for the check state.
            const FXQBrowserItem* checked = nearestContaining(SetChecked, held);
            const FXQBrowserItem* excluded =
                checked ? nearestContaining(SetExcluded, held) : nullptr;
            // With C: checked and C:\a excluded, checking C:\a\x adds it, since the exclusion lies
            // between the two; checking C:\b adds nothing.
            if (!checked || (excluded && checked->getRelation(excluded) == 2))
                setAdd(SetChecked, held, notify);
        } else {
            setAdd(SetChecked, held, notify);
        }
    } else {
        // The root gets no exclusion because no container above it could have checked it; taking
        // away its own check is enough.
        if (tri && !(root_ && root_->isSameItem(held))) setAdd(SetExcluded, held, notify);
        setRemove(SetChecked, held, notify);
    }
    if (tri && held->isContainer()) {
        // The container's new state holds for everything in it, so older marks inside are dropped
        // at all depths. Left in place, they would make the container show as partly checked.
        setChildrenInSet(SetChecked, held, false, notify, false);
        setChildrenInSet(SetExcluded, held, false, notify, false);
    }
    delete held;
    if (notify) requestUpdate(UpdCheck);
    return true;
}

void FXQBrowser::markItem(const FXQBrowserItem* item, bool enable, bool notify) {
    if (!item || isEnabled(item) == enable) return;
    if (enable) {
        setRemove(SetDisabled, item, notify);
    } else {
        // A disabled item must not stay selected. Its departure is announced if asked, while the
        // entry into SetDisabled is silent and views learn of it through the update flag.
        setRemove(SetSelected, item, notify);
        setAdd(SetDisabled, item, false);
    }
    if (notify) requestUpdate(UpdEnabled);
}

void FXQBrowser::removeItem(const FXQBrowserItem* item, bool notify) {
    if (!item) return;
    // The argument may be the current item, the location or a set member, all of which can be
    // deleted below.
    FXQBrowserItem* gone = item->clone();
    // Views hear of the removal first, while the sets still hold the item.
    if (notify) notifyViews(NotifyRemoved, gone);
    if (current_ && current_->isSameItem(gone)) storeCurrentItem(nullptr, notify, UpdCurrent);
    if (location_ && location_->isSameItem(gone)) storeLocation(nullptr, notify);
    for (uint32_t i = 0; i < SetCount; ++i) setRemove(i, gone, notify);
    // Called once the item has left the sets, with the clone still valid for the length of the
    // call.
    onItemRemoved(gone);
    delete gone;
}

// --- delegates ---

int32_t FXQBrowser::addDelegate(const FXQBrowserItem* attach, const FXQBrowserItem* root,
                                FXQBrowser* delegate, int32_t value) {
    // A browser is not its own delegate, or questions passed on by the methods above would come
    // back here without end. The entry is still made, with no browser.
    if (delegate == this) delegate = nullptr;
    if (delegate) delegate->handleMessage(this, FXSEL(MsgCreated, 0), this);
    // Keys start at 1 because owner 0 means that an item names no delegate. Taking the size plus
    // one keeps them distinct only while no single entry is erased.
    const int32_t key = static_cast<int32_t>(delegates_.size()) + 1;
    DelegateEntry entry;
    entry.attach = attach ? attach->clone() : nullptr;
    entry.root = root->clone();
    // Marks the root with its key, so findDelegate can go straight to this entry.
    entry.root->setOwner(key);
    entry.browser = FXQBrowserRef(delegate);
    entry.value = value;
    delegates_[key] = entry;
    return key;
}

const FXQBrowser::DelegateEntry* FXQBrowser::findDelegate(const FXQBrowserItem* item) const {
    if (!item) return nullptr;
    // The key settles the matter without comparing trees. If it is 0 or not in the table, the
    // first entry whose root is related to the item is taken.
    if (item->getOwner() != 0) {
        auto it = delegates_.find(item->getOwner());
        if (it != delegates_.end()) return &it->second;
    }
    for (const auto& [key, entry] : delegates_)
        if (entry.root->getRelation(item) != 0) return &entry;
    return nullptr;
}

void FXQBrowser::setHasChildren(const FXQBrowserItem* item, bool has) {
    FXQBrowser* owner = this;
    // Follows the delegates down to the last browser, since hasChildren gets its answer there and
    // a mark in this browser would not be seen.
    for (const DelegateEntry* entry = findDelegate(item); entry && entry->browser;
         entry = owner->findDelegate(item))
        owner = entry->browser.get();
    if (has)
        owner->setRemove(SetChildless, item, false);
    else
        owner->setAdd(SetChildless, item, false);
}

// --- iteration ---

FXQBrowser::iterator* FXQBrowser::newIterator(const FXQBrowserItem*, const DelegateTable*,
                                              uint32_t) {
    // No iterator: createChildIterator takes this as an item without children.
    return nullptr;
}

FXQBrowser::iterator* FXQBrowser::createChildIterator(const FXQBrowserItem* item, uint32_t flags) {
    // Null stands for the root. The iterator returned belongs to the caller, and null means no
    // children.
    if (!item) item = root_;
    if (!item || !hasChildren(item)) return nullptr;
    const DelegateEntry* entry = findDelegate(item);
    if (entry && entry->browser) return entry->browser->createChildIterator(item, flags);
    iterator* it = newIterator(item, &delegates_, flags);
    if (!it) {
        // Remembered, so later questions are answered without another attempt until applyUpdate
        // clears the marks.
        setHasChildren(item, false);
        return nullptr;
    }
    // Bit 1 places the iterator on the first child, which the loops in this code rely on before
    // they call hasMore.
    if (flags & 1) it->first();
    return it;
}

FXQBrowser::iterator* FXQBrowser::createSetIterator(uint32_t index) {
    iterator* it = nullptr;
    if (index == SetChecked && (options_ & OptTriState))
        it = new FXQCheckIterator(this);
    else
        it = new FXQSetSnapshotIterator(root_, copySet(index));
    it->first();
    return it;
}

FXQBrowserItem* FXQBrowser::getParentItem(const FXQBrowserItem* from, const FXQBrowserItem* item) {
    if (!from) from = root_;
    if (!from || !item) return nullptr;
    // Goes down one level a turn, into the child that contains the item: from the root, C:\a\b
    // leads to C:\a. If no child contains it, the starting item comes back, even for an item that
    // is not in the tree. The caller deletes the result.
    FXQBrowserItem* at = from->clone();
    for (;;) {
        iterator* it = createChildIterator(at, 1);
        FXQBrowserItem* inner = nullptr;
        for (; it && it->hasMore() && !inner; it->next())
            if (it->current()->getRelation(item) == 2) inner = it->current()->clone();
        delete it;
        if (!inner) return at;
        delete at;
        at = inner;
    }
}

// Visits each child before its contents. A callback that returns false ends the whole walk,
// through all levels, and the result is then false; an item without children counts as completed.
bool FXQBrowser::walk(const FXQBrowserItem* start, WalkCallback callback, void* argument,
                      bool recursive) {
    iterator* it = createChildIterator(start, 1);
    bool completed = true;
    for (; it && it->hasMore() && completed; it->next()) {
        const FXQBrowserItem* child = it->current();
        if (!(this->*callback)(child, argument))
            completed = false;
        else if (recursive && child->isContainer())
            completed = walk(child, callback, argument, true);
    }
    delete it;
    return completed;
}

bool FXQBrowser::reachable(const FXQBrowserItem* item) {
    if (!root_) return false;
    if (root_->isSameItem(item)) return true;
    // Descend only through the children that contain the item, one level a
    // step: the work is bounded by the item's depth, not by the tree.
    FXQBrowserItem* at = root_->clone();
    bool found = false;
    while (at && !found) {
        iterator* it = createChildIterator(at, 1);
        FXQBrowserItem* inner = nullptr;
        for (; it && it->hasMore(); it->next()) {
            const FXQBrowserItem* child = it->current();
            if (child->isSameItem(item)) {
                found = true;
                break;
            }
            if (child->getRelation(item) == 2) {
                inner = child->clone();
                break;
            }
        }
        delete it;
        delete at;
        // Null when no child contains the item, which ends the loop with found still false.
        at = inner;
    }
    delete at;
    return found;
}

void FXQBrowser::prune() {
    // Each test descends from the root again, through delegates where there are any. Notifications
    // are on here, so target and views hear of each item dropped.
    if (current_ && !reachable(current_)) setCurrentItem(nullptr, true);
    for (uint32_t i = 0; i < SetCount; ++i) {
        std::vector<FXQBrowserItem*> members = copySet(i);
        for (FXQBrowserItem* member : members) {
            if (!reachable(member)) setRemove(i, member, true);
            delete member;
        }
    }
}

// --- texts ---

FXString FXQBrowser::getDisplayText(const FXQBrowserItem* item) {
    const DelegateEntry* entry = findDelegate(item);
    // Without a delegate browser the text is empty; getFieldText below falls back on the item text
    // instead.
    return entry && entry->browser ? entry->browser->getDisplayText(item) : FXString();
}

FXString FXQBrowser::getItemText(const FXQBrowserItem* item) {
    const DelegateEntry* entry = findDelegate(item);
    return entry && entry->browser ? entry->browser->getItemText(item) : FXString();
}

FXString FXQBrowser::getTypeText(const FXQBrowserItem* item) {
    const DelegateEntry* entry = findDelegate(item);
    return entry && entry->browser ? entry->browser->getTypeText(item) : FXString();
}

FXString FXQBrowser::getFieldText(const FXQBrowserItem* item) {
    const DelegateEntry* entry = findDelegate(item);
    return entry && entry->browser ? entry->browser->getFieldText(item) : getItemText(item);
}

FXString FXQBrowser::plainInMarkup(const FXString& text) {
    return FXString(static_cast<const icu::UnicodeString&>(
        Processor::ProtectMarkup(Processor::String(text.str()))));
}

// --- updates ---

void FXQBrowser::requestUpdate(uint32_t flags) {
    // Flags collect in pending_ until the chore runs, so several requests made before that are
    // applied in one go. Without an application no chore is posted and the flags only gather.
    if (app_) app_->postChore(this, kUpdateChoreId, nullptr, 0, true);
    pending_ |= flags;
}

void FXQBrowser::applyUpdate(uint32_t flags) {
    // Childless marks go before the pruning, which finds its way with child iterators; a stale
    // mark would hide a branch and make items in it look unreachable.
    if (flags & 0x11) clearSet(SetChildless, false);
    // A set top bit makes the number negative and suppresses the pruning.
    if (static_cast<int32_t>(flags) >= 0 && (flags & UpdPrune)) prune();
    // The flags travel as the pointer value itself, and onDelegateUpdate turns them back into a
    // number.
    notifyViews(NotifyUpdate, reinterpret_cast<void*>(static_cast<uintptr_t>(flags)));
    if (app_) app_->refresh(nullptr);
}

void FXQBrowser::updateAllBrowsers(uint32_t flags) {
    std::vector<FXQBrowser*> all;
    {
        std::lock_guard<std::mutex> hold(gLiveMutex);
        // Copied so that requestUpdate runs without the lock.
        all.assign(LiveBrowsers().begin(), LiveBrowsers().end());
    }
    for (FXQBrowser* browser : all) browser->requestUpdate(flags);
}

size_t FXQBrowser::liveBrowserCount() {
    std::lock_guard<std::mutex> hold(gLiveMutex);
    return LiveBrowsers().size();
}

int32_t FXQBrowser::onSetCurrent(FXObject*, FXSelector, void* data) {
    const auto* item = static_cast<const FXQBrowserItem*>(data);
    // A change that came from a view is stored without telling the target about the current item;
    // only an addition to the selection below is announced.
    if (setCurrentItem(item, false) && item) {
        if (options_ & (OptAddSelected | OptExtended)) setAdd(SetSelected, item, true);
        requestUpdate(UpdCurrent);
    }
    return 0;
}

int32_t FXQBrowser::onClearCurrent(FXObject*, FXSelector, void* data) {
    // Clears the current item only when it is the item named: the
    // counterpart of making an item current.
    const auto* item = static_cast<const FXQBrowserItem*>(data);
    if (current_ && item && current_->isSameItem(item)) {
        delete current_;
        current_ = nullptr;
        requestUpdate(UpdCurrent);
    }
    return 0;
}

int32_t FXQBrowser::onUpdateChore(FXObject*, FXSelector, void*) {
    // Taken before it is applied, so that what the update itself requests
    // comes with the next chore instead of being lost.
    const uint32_t flags = pending_;
    pending_ = 0;
    applyUpdate(flags);
    return 1;
}

int32_t FXQBrowser::onCmdSelect(FXObject*, FXSelector, void* data) {
    const auto* item = static_cast<const FXQBrowserItem*>(data);
    if (item && isEnabled(item)) {
        // Added silently, then the views are told directly. They hear of it even if the item was
        // already selected, and the target is not told.
        setAdd(SetSelected, item, false);
        notifyViews(NotifyEnteredSet, data);
    }
    return 1;
}

int32_t FXQBrowser::onCmdDeselect(FXObject*, FXSelector, void* data) {
    const auto* item = static_cast<const FXQBrowserItem*>(data);
    if (item) {
        // The mirror of onCmdSelect, except that a disabled item is accepted too.
        setRemove(SetSelected, item, false);
        notifyViews(NotifyLeftSet, data);
    }
    return 1;
}

int32_t FXQBrowser::onForward(FXObject*, FXSelector sel, void* data) {
    return notifyViews(FXSELTYPE(sel), data);
}

int32_t FXQBrowser::onDelegateUpdate(FXObject*, FXSelector, void* data) {
    // Joins the delegate's flags with those already waiting, so this browser's views follow in its
    // next chore.
    requestUpdate(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)));
    return 1;
}

// --- services of the owning browser ---

FXQBrowser* FXQBrowser::ownerOf(const FXQBrowserItem* item) {
    FXQBrowser* owner = this;
    // Bounded: a table that leads back to a browser already passed ends it.
    for (int32_t steps = 0; steps < 64; ++steps) {
        const DelegateEntry* entry = owner->findDelegate(item);
        if (!entry || !entry->browser || entry->browser.get() == owner) break;
        owner = entry->browser.get();
    }
    return owner;
}

intptr_t FXQBrowser::forwardToOwner(const FXQBrowserItem* item, intptr_t a, intptr_t b) {
    return ownerOf(item)->makeItem(item, a, b);
}

FXQBrowserItem* FXQBrowser::copyCurrentItem() {
    if (!current_) return nullptr;
    const DelegateEntry* entry = findDelegate(current_);
    // Asks the nearest delegate only, whereas forwardToOwner follows the chain to its end.
    FXQBrowser* owner = entry && entry->browser ? entry->browser.get() : this;
    return owner->copyItem(current_);
}

template <class Text>
FXQBrowserItem* FXQBrowser::findByName(const FXQBrowserItem* parent, const Text& text) {
    const auto ask = [&](FXQBrowser* b, const FXQBrowserItem* under) -> FXQBrowserItem* {
        if constexpr (std::is_same_v<Text, FXString>)
            return b->findItemByPathString(under, text);
        else
            return b->findItemByPath(under, text);
    };
    // Delegates are asked first, in table order, and this browser only when none of them finds the
    // name.
    for (const auto& [key, entry] : delegates_) {
        if (!entry.browser) continue;
        // The search starts at parent if that is related to the delegate's root, and otherwise at
        // that root, so a parent from another subtree does not stop the delegate from searching.
        const FXQBrowserItem* under =
            parent && entry.root->getRelation(parent) != 0 ? parent : entry.root;
        if (FXQBrowserItem* found = ask(entry.browser.get(), under)) {
            // Gives the found item the delegate's key, so later calls are routed to the same
            // delegate.
            found->setOwner(entry.root->getOwner());
            return found;
        }
    }
    const FXQBrowserItem* under =
        parent && root_ && root_->getRelation(parent) != 0 ? parent : root_;
    return ask(this, under);
}

FXQBrowserItem* FXQBrowser::findItemByName(const FXQBrowserItem* parent, const char16_t* text) {
    if (!text) return nullptr;
    return findByName(parent, text);
}

FXQBrowserItem* FXQBrowser::findItemByName(const FXQBrowserItem* parent, const FXString& text) {
    return findByName(parent, text);
}

FXIcon* FXQBrowser::getItemIcon(const FXQBrowserItem* item, uint32_t kind) {
    const DelegateEntry* entry = findDelegate(item);
    return entry && entry->browser ? entry->browser->getItemIcon(item, kind) : nullptr;
}

FXIcon* FXQBrowser::getItemOpenIcon(const FXQBrowserItem* item, uint32_t kind) {
    const DelegateEntry* entry = findDelegate(item);
    return entry && entry->browser ? entry->browser->getItemOpenIcon(item, kind) : nullptr;
}

intptr_t FXQBrowser::getItemValue(const FXQBrowserItem* item) {
    const DelegateEntry* entry = findDelegate(item);
    return entry && entry->browser ? entry->browser->getItemValue(item) : 0;
}

void* FXQBrowser::getItemResource(const FXQBrowserItem* item, intptr_t a, intptr_t b) {
    const DelegateEntry* entry = findDelegate(item);
    return entry && entry->browser ? entry->browser->getItemResource(item, a, b) : nullptr;
}

int32_t FXQBrowser::compareItems(const FXQBrowserItem* a, const FXString& textA,
                                 const FXQBrowserItem* b, const FXString& textB) {
    // The first of the two items that has a delegate browser decides the order for both.
    for (const FXQBrowserItem* item : {a, b}) {
        const DelegateEntry* entry = findDelegate(item);
        if (entry && entry->browser) return entry->browser->compareItems(a, textA, b, textB);
    }
    const int32_t n = std::min(textA.length(), textB.length());
    // Compares UTF-16 units by value, so "B" comes before "a"; if one text begins the other, the
    // shorter comes first.
    for (int32_t i = 0; i < n; ++i)
        if (textA.text()[i] != textB.text()[i]) return textA.text()[i] < textB.text()[i] ? -1 : 1;
    return textA.length() == textB.length() ? 0 : textA.length() < textB.length() ? -1 : 1;
}

FXQPreviewFactory FXQBrowser::getPreviewFactory(const FXQBrowserItem* item) {
    const DelegateEntry* entry = findDelegate(item);
    if (entry && entry->browser) return entry->browser->getPreviewFactory(item);
    return &FXQSimplePreview::create;
}

void FXQBrowser::setProcessor(FXQBrowserProcessor* processor) {
    // Setting the same processor again must do nothing, as the browser owns it and would delete
    // the one it is about to keep.
    if (processor == processor_) return;
    delete processor_;
    processor_ = processor;
}

void FXQBrowser::setPopupCaption(const FXString& caption) {
    std::lock_guard<std::mutex> hold(gCaptionMutex);
    PopupCaption() = caption;
}

FXString FXQBrowser::getPopupCaption() {
    std::lock_guard<std::mutex> hold(gCaptionMutex);
    return PopupCaption();
}

int32_t FXQBrowser::fillPopup(FXWindow* window, void* data) {
    // Returns 0 and adds nothing unless there is a processor that accepts the command.
    if (!window || !processor_ || !processor_->acceptsCommand(FXQBrowserProcessor::kPopupCommand))
        return 0;
    // Made on first use and shared by later pop-ups; the destructor of the browser frees it.
    if (!popupIcon_ && app_) {
        popupIcon_ = new FXPNGIcon(app_, kPopupIconPng, sizeof kPopupIconPng, 0, 0, 1, 1);
        popupIcon_->create();
    }
    auto* command = new FXMenuCommand(window, getPopupCaption(), popupIcon_, processor_,
                                      FXQBrowserProcessor::kPopupCommand, MENU_ITEM_CLIP_TEXT);
    command->setUserData(data);
    // A window that already exists on screen will not create a child added later by itself, so the
    // command is created here.
    if (window->isCreated()) command->create();
    return 1;
}

FXIcon* FXQBrowser::loadIcon(const FXString& name, uint32_t options, uint32_t transparent) {
    if (!app_) return nullptr;
    return dynamic_cast<FXIcon*>(app_->createIcon(name, options, transparent, 1, nullptr));
}

FXIcon* FXQBrowser::loadSizedIcon(const FXString& name, uint32_t size) {
    if (name.length() == 0 || size == 3) return nullptr;
    static const char16_t* const kSuffix[] = {u"_16.png", u"_32.png", u"_48.png"};
    FXString file = name;
    // Sizes 0 to 2 pick a suffix, so "disk" with size 1 loads "disk_32.png". Size 3 has ended
    // above with no icon, and larger values use the name unchanged.
    if (size < 3) file += kSuffix[size];
    return loadIcon(file, 0x210, 0xFF000000u);
}

void FXQBrowser::refreshNow() {
    // Goes to the views at once and leaves pending_ alone, so updates already requested still come
    // with their chore.
    notifyViews(NotifyUpdate, reinterpret_cast<void*>(static_cast<uintptr_t>(UpdNow)));
    if (app_) app_->forceRefresh();
}

int32_t FXQBrowser::onQueryField(FXObject* sender, FXSelector, void*) {
    if (!current_ || !sender) return 0;
    FXString text = getFieldText(current_);
    // The text is a local passed by address, so the sender must copy it during the call.
    sender->handleMessage(this, FXSEL(MsgCommand, 22), &text);
    return 1;
}

int32_t FXQBrowser::onQueryItemText(FXObject* sender, FXSelector, void*) {
    if (!current_ || !sender) return 0;
    FXString text = getItemText(current_);
    sender->handleMessage(this, FXSEL(MsgCommand, 22), &text);
    return 1;
}
