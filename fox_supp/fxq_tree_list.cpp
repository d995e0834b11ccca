/*
 * Shows a browser's items as a tree whose levels are listed by a worker thread and put in place by
 * application chores. A request goes from the list into the task manager's queue; the worker lists
 * the children and posts the result, and applyFilled merges it, carries out the requested kinds
 * and may request the next level down. Notices from the browser either gather into chores or walk
 * the tree from the root with reveal. The worker reaches the list through the manager's proxy
 * mutex, a second mutex guards the queue, and each item locks its own browser item and flags.
 * Teardown has to clear the manager's list pointer, then stop the worker, then withdraw posted
 * chores.
 */
#include "fox_supp/fxq_tree_list.h"

#include <cstdlib>

#include "file/mount/volume/share_access.h"
#include "fox_supp/fxq_document.h"
#include "fox_supp/fxq_file_icons.h"
#include "toolkit/fx_icon.h"

namespace {

using L = FXQTreeList;
using Result = std::vector<std::unique_ptr<FXQBrowserItem>>;

// The chore ids here must match those posted: 2 is kUpdateChoreId from onBrowserUpdate, and 0
// comes from onBrowserSet. Entering and leaving the selected set share one handler because
// KindState asks the browser for the state anew.
const FXMapEntry kTreeListMap[] = {
    FXMAPFUNC(MsgFocusIn, 0, L, onFocusIn),
    FXMAPFUNC(MsgExpanded, 0, L, onExpanded),
    FXMAPFUNC(MsgCollapsed, 0, L, onCollapsed),
    FXMAPFUNC(FXQBrowser::NotifyUpdate, FXQDocument::kNotifyId, L, onBrowserUpdate),
    FXMAPFUNC(MsgChore, 2, L, onUpdateChore),
    FXMAPFUNC(FXQBrowser::NotifyEnteredSet, FXQDocument::kNotifyId, L, onBrowserSet),
    FXMAPFUNC(FXQBrowser::NotifyLeftSet, FXQDocument::kNotifyId, L, onBrowserSet),
    FXMAPFUNC(MsgChore, 0, L, onPendingChore),
    FXMAPFUNC(FXQBrowser::NotifyInserted, FXQDocument::kNotifyId, L, onBrowserInserted),
    FXMAPFUNC(FXQBrowser::NotifyRemoved, FXQDocument::kNotifyId, L, onBrowserRemoved),
};

// Finished fills are addressed to the manager, not to the list, so teardown can withdraw them by
// the manager's pointer.
const FXMapEntry kTaskManagerMap[] = {
    FXMAPFUNC(MsgChore, L::kApplyChoreId, L::_taskManager, onApply),
};

// The children of an item, first to last.
std::vector<FXQTreeItem*> Children(FXTreeItem* item) {
    // A snapshot, so a caller may add or remove rows while it goes through the result. The cast
    // requires that each child row is an FXQTreeItem; a null item gives an empty vector.
    std::vector<FXQTreeItem*> out;
    for (FXTreeItem* c = item ? item->getFirst() : nullptr; c; c = c->getNext())
        out.push_back(static_cast<FXQTreeItem*>(c));
    return out;
}

// A tree row draws an icon whole: a strip of stacked states gives its
// first state when its owner made one, else the row goes without.
FXIcon* SinglePicture(FXIcon* icon) {
    icon = FXQFileIcons::singleOf(icon);
    // A 16 by 16 picture passes; a 16 by 48 strip gives null, and updateItem then leaves the row's
    // present icon alone.
    return icon && icon->getHeight() <= icon->getWidth() ? icon : nullptr;
}

constexpr uint32_t kUpdateChoreId = 2;
// The mask clears 0x08700000 from the caller's options and kOptionBits puts 0x08400000 back, so
// these four bits come out the same whatever the caller passes: options 0 and options 0x00300000
// both end as 0x08400000.
constexpr uint32_t kOptionMask = 0xF78FFFFFu;
constexpr uint32_t kOptionBits = 0x08400000u;
constexpr uint32_t kDeferredUpdate = 0x20000000u;
constexpr uint32_t kListFlag = 0x8000u;

}  // namespace

FXIMPLEMENT(FXQTreeItem, FXTreeItem, nullptr, 0)
FXIMPLEMENT(FXQTreeList, FXTreeList, kTreeListMap, sizeof(kTreeListMap) / sizeof(kTreeListMap[0]))

// The manager's meta-class carries the nested name.
FXMetaClass* FXQTreeList::_taskManager::metaClassCell = nullptr;
// The manager cannot be made by class name, since its constructor needs the list it works for.
FXObject* FXQTreeList::_taskManager::manufacture() {
    return nullptr;
}
namespace {
const int kTaskManagerRegistered = [] {
    static const char kName[] = "FXQTreeList::_taskManager";
    // The size handed over counts the closing zero: 25 characters of name give 26. The parent
    // class is FXObject, and the map passed here is what leads a finished fill to onApply.
    FXMetaClass::registerClass(&FXQTreeList::_taskManager::metaClassCell, kName, sizeof kName,
                               &FXQTreeList::_taskManager::manufacture, &FXObject::metaClassCell,
                               kTaskManagerMap,
                               sizeof(kTaskManagerMap) / sizeof(kTaskManagerMap[0]));
    std::atexit([] { FXMetaClass::unregisterClass(&FXQTreeList::_taskManager::metaClassCell); });
    return 1;
}();
}  // namespace

// ---- items --------------------------------------------------------------------

FXQTreeItem::FXQTreeItem(const FXString& text) : FXTreeItem(text) {}

FXQTreeItem::~FXQTreeItem() = default;

FXQBrowserItem* FXQTreeItem::copyBrowserItem() const {
    // The clone is made under the item's lock because the worker and the chores both read the
    // browser item while attach may replace it. The caller owns the copy, or gets null when
    // nothing is attached.
    Lock();
    FXQBrowserItem* copy = browserItem_ ? browserItem_->clone() : nullptr;
    Unlock();
    return copy;
}

void FXQTreeItem::attach(const FXQBrowserItem* item) {
    // The new copy is made before the lock is taken, and after the swap the old one is freed by
    // this local once the lock is released, so the lock covers no more than the exchange. A null
    // item detaches.
    std::unique_ptr<FXQBrowserItem> copy(item ? item->clone() : nullptr);
    Lock();
    browserItem_.swap(copy);
    Unlock();
}

bool FXQTreeItem::standsFor(const FXQBrowserItem* item) const {
    Lock();
    const bool same = browserItem_ && item && browserItem_->isSameItem(item);
    Unlock();
    return same;
}

int32_t FXQTreeItem::relationTo(const FXQBrowserItem* item) const {
    Lock();
    // The answers used in this code are 1, the row stands for the item itself, and 2, the item
    // lies somewhere below the row. 0 is given when either side is missing.
    const int32_t r = browserItem_ && item ? browserItem_->getRelation(item) : 0;
    Unlock();
    return r;
}

uint8_t FXQTreeItem::flagByte() const {
    Lock();
    const uint8_t f = flags_;
    Unlock();
    return f;
}

uint8_t FXQTreeItem::changeFlags(uint8_t set, uint8_t clear) {
    Lock();
    const uint8_t before = flags_;
    // Clear wins over set when a bit is in both. Answering the earlier flags makes test and change
    // one step under the lock: process sets FillRunning and learns from the same call whether a
    // fill was already under way.
    flags_ = uint8_t((flags_ | set) & ~clear);
    Unlock();
    return before;
}

// ---- the list ------------------------------------------------------------------

FXQTreeList::FXQTreeList(FXComposite* parent, FXQBrowser* browser, uint32_t options, int32_t x,
                         int32_t y, int32_t width, int32_t height)
    : FXTreeList(parent, 0, nullptr, 0, (options & kOptionMask) | kOptionBits, x, y, width, height),
      browser_(browser) {
    flags_ |= kDeferredUpdate | kListFlag;
    mutex_.Init();
    manager_ = Processor::RefPtr<_taskManager>(new _taskManager(this));
}

FXQTreeList::~FXQTreeList() {
    // The worker must be stopped before the rows go. Clearing the rows has to happen in this
    // destructor, as a virtual call from the base destructor would no longer reach the deleteItem
    // below.
    teardown();
    // The items go through this class's deleteItem: a queued task may still
    // hold one.
    clearItems(false);
    root_ = nullptr;
    if (FXQorvaneApp* app = FXQorvaneApp::instance()) app->removeChoresFor(this, 0);
    manager_.Drop();
    mutex_.Destroy();
}

void FXQTreeList::create() {
    // Registers with the browser once, however often create is called; the update at the end then
    // builds or refreshes the root and goes to the browser's current item.
    if (browser_ && !registered_) {
        browser_->handleMessage(this, FXSEL(MsgCreated, 0), this);
        registered_ = true;
    }
    FXTreeList::create();
    updateFromBrowser(FXQBrowser::UpdRoot | FXQBrowser::UpdCurrent);
}

void FXQTreeList::destroy() {
    teardown();
    FXTreeList::destroy();
    // Reached with registered_ still set when the list was created again after a teardown:
    // teardown then returns at once and the browser is told here.
    if (registered_ && browser_) browser_->handleMessage(this, FXSEL(MsgDestroyed, 0), this);
    registered_ = false;
}

void FXQTreeList::teardown() {
    if (tornDown_) return;
    tornDown_ = true;
    Processor::RefPtr<_taskManager> manager;
    {
        // Taking the manager out under the mutex makes a later request find none and return. The
        // mutex is released before stop, which may wait for the worker.
        Processor::ScopedLock hold(mutex_);
        manager = manager_;
        manager_.Drop();
    }
    if (manager) {
        // From here on the worker sees the list as gone.
        manager->clear();
        manager->stop();
        // Chores are withdrawn after the worker has ended; done earlier, the worker could still
        // post another one behind the removal.
        if (FXQorvaneApp* app = FXQorvaneApp::instance()) app->removeChoresFor(manager.Get(), 0);
    }
    if (registered_ && browser_) {
        browser_->handleMessage(this, FXSEL(MsgDestroyed, 0), this);
        registered_ = false;
    }
}

int32_t FXQTreeList::getDefaultWidth() {
    const int32_t w = FXTreeList::getDefaultWidth();
    return w < kNarrowest ? kNarrowest : w;
}

void FXQTreeList::deleteItem(FXTreeItem* item) {
    auto* q = dynamic_cast<FXQTreeItem*>(item);
    if (!q) {
        FXTreeList::deleteItem(item);
        return;
    }
    itemRemoved(q);
}

void FXQTreeList::itemRemoved(FXQTreeItem* item) {
    if (item == root_) root_ = nullptr;
    // The mark is cleared before the reference is given up, since Release may free the item. If a
    // task still holds the item, the worker and applyFilled see that it left the tree and skip it.
    item->changeFlags(0, FXQTreeItem::InList);
    item->Release();
}

size_t FXQTreeList::pendingTasks() const {
    // Counts tasks from enqueue until their chore has been applied, so one being listed or waiting
    // as a posted chore still counts.
    return manager_ ? manager_->inFlight_.load() : 0;
}

void FXQTreeList::setBusyCursor(bool busy) {
    if (FXApp* app = getApp()) {
        FXId* cursor = app->getDefaultCursor(busy ? kBusyCursor : 0);
        if (cursor) setDefaultCursor(cursor);
    }
}

void FXQTreeList::request(FXQTreeItem* item, const FXQBrowserItem* wanted, uint32_t flags,
                          bool passThrough) {
    Processor::RefPtr<_taskManager> manager;
    {
        // The local reference keeps the manager alive through enqueue even if teardown drops the
        // list's own. After teardown there is no manager and the request is ignored, before cursor
        // or row are marked busy.
        Processor::ScopedLock hold(mutex_);
        manager = manager_;
    }
    if (!manager) return;
    setBusyCursor(true);
    if (item && !(item->getState() & FXQTreeItem::kBusy)) {
        item->setStateBits(FXQTreeItem::kBusy, 0);
        FXTreeList::updateItem(item);
    }
    manager->enqueue(item, wanted, flags, passThrough);
}

FXQTreeItem* FXQTreeList::makeItem(const FXQBrowserItem* item) {
    if (!item || !browser_) return nullptr;
    auto* t = new FXQTreeItem(browser_->getItemText(item));
    // This is the tree's own reference, given back in itemRemoved. Tasks add theirs on top, so a
    // row removed during a fill lives until the task is gone.
    t->AddRef();
    t->attach(item);
    return t;
}

void FXQTreeList::updateItem(FXQTreeItem* item) {
    std::unique_ptr<FXQBrowserItem> b(item->copyBrowserItem());
    if (!b || !browser_) return;
    item->setText(browser_->getItemText(b.get()));
    // The single state may not have been drawn anywhere yet.
    const auto ready = [this](FXIcon* icon) {
        if (icon && !icon->isCreated() && getApp()->isDisplayOpen()) icon->create();
        return icon;
    };
    if (FXIcon* closed = ready(SinglePicture(browser_->getItemIcon(b.get(), 0))))
        item->setClosedIcon(closed);
    if (FXIcon* open = ready(SinglePicture(browser_->getItemOpenIcon(b.get(), 0))))
        item->setOpenIcon(open);
    // Whether a container has children is not known until a probe says
    // so: no expand box until then.
    if (!b->isContainer() || !browser_->hasChildren(b.get())) {
        item->setStateBits(0, TREEITEM_HASITEMS);
    } else if (!item->getFirst()) {
        // The probe ends in applyKind, which sets TREEITEM_HASITEMS when the worker met an
        // acceptable child. A row that already has children is not probed and keeps its state.
        request(item, nullptr, Probe, false);
    }
}

bool FXQTreeList::acceptItem(const FXQBrowserItem* item) {
    if (!item || !browser_) return false;
    // Without kShowAll, rows are made for containers alone. The worker calls this for each child
    // under the proxy mutex and the insert case calls it directly, so it must suit both callers.
    if (!(options_ & kShowAll) && !item->isContainer()) return false;
    return browser_->isVisible(item);
}

// The browsers list children in one way; a probe differs only in that the
// worker stops at the first accepted child.
FXQBrowser::iterator* FXQTreeList::childIterator(FXQTreeItem* item, bool) {
    // Called by the worker with the proxy mutex held. The iterator becomes the caller's to free;
    // null means there is nothing to list, which process treats like an empty listing.
    std::unique_ptr<FXQBrowserItem> b(item->copyBrowserItem());
    if (!b || !browser_) return nullptr;
    return browser_->createChildIterator(b.get(), 1);
}

FXQTreeItem* FXQTreeList::findChild(FXQTreeItem* parent, const FXQBrowserItem* item) const {
    for (FXQTreeItem* c : Children(parent))
        if (c->standsFor(item)) return c;
    return nullptr;
}

FXQTreeItem* FXQTreeList::childToward(FXQTreeItem* parent, const FXQBrowserItem* item) const {
    for (FXQTreeItem* c : Children(parent)) {
        const int32_t r = c->relationTo(item);
        if (r == 1 || r == 2) return c;
    }
    return nullptr;
}

void FXQTreeList::reveal(const FXQBrowserItem* item, uint32_t kind, bool create) {
    FXQTreeItem* at = root_;
    if (!at || !item) return;
    // An item that is neither the root nor below it is not in this tree, and nothing happens.
    const int32_t top = at->relationTo(item);
    if (top != 1 && top != 2) return;
    for (;;) {
        if (at->relationTo(item) == 1) {
            applyKind(at, item, kind, true, true, true);
            return;
        }
        // Goes down one row per turn. For root/A/B the root leads to A, A to B, and B is then the
        // item itself. The walk stops early at a level without rows or where no row leads on.
        FXQTreeItem* next = at->getFirst() ? childToward(at, item) : nullptr;
        if (!next) {
            // An unfilled level is filled when create is set; the wanted item travels with the
            // task, and applyFilled carries on from there. Otherwise the kind is applied to the
            // nearest row with found false, which is how KindInsert reaches the parent of an item
            // that has no row yet.
            if (!at->getFirst() && create)
                request(at, item, kind ? kind : KindExpand, true);
            else
                applyKind(at, item, kind, false, true, false);
            return;
        }
        if (!at->isExpanded()) handleMessage(this, FXSEL(MsgExpanded, 0), at);
        at = next;
    }
}

bool FXQTreeList::hasCheckBoxes() const {
    return FXTreeList::hasCheckBoxes() && browser_ &&
           (browser_->getOptions() & (FXQBrowser::OptClickChecks | FXQBrowser::OptTriState)) != 0;
}

bool FXQTreeList::expansionHook(FXTreeItem* item, bool) {
    auto* q = dynamic_cast<FXQTreeItem*>(item);
    // True lets a row with children open at once. An unfilled row is held back, and if its fill
    // brings no children, KindExpand leaves it closed.
    if (!q || q->getFirst()) return true;
    // Filled first; the fill expands it.
    request(q, nullptr, KindExpand, true);
    return false;
}

// A list reached by the keyboard has a row for the arrow keys to start from.
int32_t FXQTreeList::onFocusIn(FXObject* sender, FXSelector sel, void* data) {
    if (!getCurrentItem() && getFirstItem()) setCurrentItem(getFirstItem(), false);
    return FXTreeList::onFocusIn(sender, sel, data);
}

int32_t FXQTreeList::onExpanded(FXObject* sender, FXSelector sel, void* data) {
    auto* item = static_cast<FXTreeItem*>(data);
    if (item && !item->getFirst()) item->setState(item->getState() & ~TREEITEM_HASITEMS);
    return FXTreeList::onExpanded(sender, sel, data);
}

int32_t FXQTreeList::onCollapsed(FXObject* sender, FXSelector sel, void* data) {
    // Filled again on the next expansion.
    if (auto* item = dynamic_cast<FXQTreeItem*>(static_cast<FXTreeItem*>(data))) {
        // Read before the rows go, since getFirst is null afterwards. The expand box is put back
        // for a row that had children, so that it can be opened and filled again.
        const bool had = item->getFirst() != nullptr;
        removeChildren(item);
        if (had) item->setStateBits(TREEITEM_HASITEMS, 0);
    }
    return FXTreeList::onPassToTarget(sender, sel, data);
}

void FXQTreeList::removeChildren(FXQTreeItem* item) {
    if (item->getFirst()) removeItems(item->getFirst(), item->getLast(), false);
    // Process lists nothing for a plain fill while HasChildren is set; without this reset, a
    // collapsed row would stay empty when opened again.
    item->changeFlags(0, FXQTreeItem::HasChildren);
}

int32_t FXQTreeList::onBrowserUpdate(FXObject*, FXSelector, void* data) {
    // The data word is the mask itself. Replacing the queued chore loses nothing because the bits
    // collect here: notices 0x01 and 0x10 before the chore runs give one update with 0x11.
    pendingMask_ |= uint32_t(reinterpret_cast<uintptr_t>(data));
    if (FXQorvaneApp* app = FXQorvaneApp::instance())
        app->postChore(this, kUpdateChoreId, nullptr, 0, true);
    return 0;
}

int32_t FXQTreeList::onUpdateChore(FXObject*, FXSelector, void*) {
    const uint32_t mask = pendingMask_;
    // Cleared before the update runs, so bits that arrive during it are kept for the next chore.
    pendingMask_ = 0;
    if (mask) updateFromBrowser(mask);
    return 1;
}

int32_t FXQTreeList::onBrowserSet(FXObject*, FXSelector, void* data) {
    const auto* item = static_cast<const FXQBrowserItem*>(data);
    if (!item) return 0;
    pendingUpdates_.emplace_back(item->clone());
    if (FXQorvaneApp* app = FXQorvaneApp::instance()) app->postChore(this, 0, nullptr, 0, false);
    return 0;
}

int32_t FXQTreeList::onPendingChore(FXObject*, FXSelector, void*) {
    // Each notice posts a chore of its own, and a declined chore comes back as well, so there can
    // be more chores than entries; the spare ones end here.
    if (pendingUpdates_.empty()) return 1;
    std::unique_ptr<FXQBrowserItem> item = std::move(pendingUpdates_.front());
    pendingUpdates_.pop_front();
    reveal(item.get(), KindState, false);
    // Declined while entries remain: queued again, one entry per pass.
    return pendingUpdates_.empty() ? 1 : 0;
}

// Other views hear the same notices: answered 0 so the document goes on.
int32_t FXQTreeList::onBrowserInserted(FXObject*, FXSelector, void* data) {
    reveal(static_cast<const FXQBrowserItem*>(data), KindInsert, false);
    return 0;
}

int32_t FXQTreeList::onBrowserRemoved(FXObject*, FXSelector, void* data) {
    reveal(static_cast<const FXQBrowserItem*>(data), KindRemove, false);
    return 0;
}

void FXQTreeList::updateFromBrowser(uint32_t mask) {
    if (!browser_) return;
    if (mask & (0x01 | 0x10)) {
        const FXQBrowserItem* top = browser_->getRoot();
        if (root_ && root_->standsFor(top)) {
            // A root not expanded yet (its first fill may still be under
            // way) is expanded, else refreshed.
            request(root_, nullptr, root_->isExpanded() ? KindRefresh : KindExpand, true);
        } else {
            // Only a new root makes the queued tasks pointless: for a root
            // kept they hold the probes of its children, which would be
            // lost with them.
            if (manager_) manager_->dropQueue();
            if (root_) removeItem(root_, false);
            root_ = nullptr;
            if (FXQTreeItem* made = makeItem(top)) {
                addItemLast(nullptr, made, false);
                root_ = made;
                updateItem(made);
                request(root_, nullptr, KindExpand, true);
            }
        }
    }
    // After the root part, so that the walk starts from the new root. Create is set, so levels not
    // yet filled on the way to the current item are requested.
    if (mask & FXQBrowser::UpdCurrent) {
        const FXQBrowserItem* current = browser_->getCurrentItem();
        auto* shown = static_cast<FXQTreeItem*>(getCurrentItem());
        if (current && shown && shown->standsFor(current)) return;
        if (current)
            reveal(current, KindCurrent, true);
        else
            setCurrentItem(nullptr, false);
    }
}

// ---- applying a fill --------------------------------------------------------------

void FXQTreeList::applyFilled(choreFilledParam* filled) {
    _tagItemTask* task = filled->task.Get();
    FXQTreeItem* item = task ? task->item.Get() : nullptr;
    // The row may have been removed while its task waited; the whole result is then ignored.
    if (item && item->inList()) {
        if (!(task->flags & Probe)) {
            // A null result means that nothing was found or nothing was listed. It empties the row
            // on a Refresh, where listing was asked for, and leaves the children alone otherwise,
            // as for a row that was already filled.
            if (filled->result)
                merge(item, *filled->result);
            else if (task->flags & Refresh)
                removeChildren(item);
        }
        FXQTreeItem* target = nullptr;
        if (task->wanted && !(task->flags & Probe)) {
            for (FXQTreeItem* c : Children(item)) {
                // Looks for the one child that is the wanted item or leads to it. Reached is set
                // when it is the item itself, which ends the descent.
                const int32_t r = c->relationTo(task->wanted.get());
                if (r == 1) task->reached = 1;
                if (r == 1 || r == 2) {
                    target = c;
                    break;
                }
            }
        }
        if (!(task->flags & Probe)) item->changeFlags(0, FXQTreeItem::FillRunning);
        // Each set bit is one kind and is applied by itself, lowest first: flags 0x5 would be
        // applied as 0x1 and then 0x4. Refresh and NoFill steer the fill and are no kinds. The
        // loop ends when the bit is shifted out to 0.
        for (uint32_t bit = 1; bit != 0; bit <<= 1) {
            const uint32_t kind = task->flags & bit;
            if (!kind || (kind & (Refresh | NoFill))) continue;
            if (target && target->inList()) {
                // The wanted item lies at or below the target: open this
                // level and go on to the next.
                if (!item->isExpanded()) handleMessage(this, FXSEL(MsgExpanded, 0), item);
                // With root/A/B wanted and the root just filled, A is the target and not reached,
                // so A is requested with the same kind. That fill finds B, sets reached, and no
                // further request follows.
                if (!task->reached) request(target, task->wanted.get(), kind, true);
                applyKind(target, task->wanted.get(), kind, true, task->passThrough != 0,
                          task->reached != 0);
            } else {
                applyKind(item, task->wanted.get(), kind, false, task->passThrough != 0,
                          task->reached != 0);
            }
        }
        if (item->getState() & FXQTreeItem::kBusy) {
            item->setStateBits(0, FXQTreeItem::kBusy);
            FXTreeList::updateItem(item);
        }
    }
}

void FXQTreeList::merge(FXQTreeItem* item, Result& result) {
    // Rows still in this vector at the end have no match in the result. With rows A, B, C and the
    // result B, D, B keeps its row, children and state, D is added, and A and C are removed.
    std::vector<FXQTreeItem*> left = Children(item);
    for (std::unique_ptr<FXQBrowserItem>& b : result) {
        FXQTreeItem* same = nullptr;
        for (auto it = left.begin(); it != left.end(); ++it) {
            if ((*it)->standsFor(b.get())) {
                same = *it;
                left.erase(it);
                break;
            }
        }
        if (same) {
            same->attach(b.get());
            continue;
        }
        if (FXQTreeItem* made = makeItem(b.get())) {
            addItemLast(item, made, false);
            updateItem(made);
        }
    }
    // What the browser no longer holds goes.
    for (FXQTreeItem* gone : left) removeItem(gone, false);
    if (item->getFirst())
        item->changeFlags(FXQTreeItem::HasChildren, 0);
    else
        item->changeFlags(0, FXQTreeItem::HasChildren);
    if (getSortFunc()) sortItems(item);
    recalc();
}

void FXQTreeList::applyKind(FXQTreeItem* item, const FXQBrowserItem* wanted, uint32_t kind,
                            bool found, bool passThrough, bool reached) {
    // Found tells that the row is the wanted item or leads to it, reached that the item itself was
    // met. PassThrough goes on into follow-up requests and is needed for KindExpand to open a row.
    switch (kind) {
        case KindExpandFill:
            request(item, nullptr, KindExpand, passThrough);
            break;
        case KindExpand:
            if (!item->isExpanded() && passThrough && !reached && item->getFirst())
                handleMessage(this, FXSEL(MsgExpanded, 0), item);
            break;
        case KindRefreshExpand:
            request(item, nullptr, Refresh | KindExpand, passThrough);
            break;
        case KindRefresh:
            // A refresh runs down through the open rows: the row is listed anew, then
            // KindUpdateChildren asks KindRefresh of each open child and no listing of a closed
            // one, where the descent ends.
            if (item->isExpanded())
                request(item, nullptr, Refresh | KindUpdateChildren, passThrough);
            break;
        case KindUpdateChildren:
            if (!item->getFirst()) item->setStateBits(0, TREEITEM_HASITEMS);
            for (FXQTreeItem* c : Children(item))
                request(c, nullptr,
                        c->isExpanded() ? (KindRefresh | KindAttach) : (NoFill | KindAttach),
                        passThrough);
            break;
        case KindState: {
            std::unique_ptr<FXQBrowserItem> b(item->copyBrowserItem());
            if (!b || !browser_) break;
            const uint32_t before = item->getState();
            // The two bits the browser decides are worked out afresh and all others kept; the row
            // is repainted when the result differs.
            uint32_t state = before & ~(TREEITEM_SELECTED | TREEITEM_DISABLED);
            if (browser_->isSelected(b.get())) state |= TREEITEM_SELECTED;
            if (!browser_->isEnabled(b.get())) state |= TREEITEM_DISABLED;
            if (state != before) {
                item->setState(state);
                FXTreeList::updateItem(item);
            }
            break;
        }
        case KindCurrent:
            // Reached (or the nearest level so far): the list's current
            // item, shown and selected as the browser holds it; short of
            // the browser's item, the next level is filled.
            if (!found && wanted) request(item, wanted, KindExpand, true);
            setCurrentItem(item, false);
            if (std::unique_ptr<FXQBrowserItem> b{item->copyBrowserItem()};
                b && browser_ && browser_->isSelected(b.get()))
                selectItem(item, false);
            makeItemVisible(item);
            break;
        case KindAttach:
            if (found && wanted) {
                item->attach(wanted);
                updateItem(item);
                if (auto* parent = static_cast<FXQTreeItem*>(item->getParent())) {
                    // A changed text can change the row's place, so the parent is sorted. Its own
                    // browser item is passed as the wanted one because enqueue joins tasks only
                    // when a wanted item is given: ten attached children can then share one queued
                    // sort.
                    std::unique_ptr<FXQBrowserItem> above(parent->copyBrowserItem());
                    request(parent, above.get(), KindSort, passThrough);
                }
            }
            break;
        case KindRemove:
            // The root is exempt; it is replaced in updateFromBrowser.
            if (found && item != root_) removeItem(item, false);
            break;
        case KindInsert:
            // Only into a level already filled (an unfilled one gets the new
            // item with its first fill) and only for the item's own parent.
            if (!found && wanted && item->getFirst() && acceptItem(wanted) &&
                !findChild(item, wanted) && browser_) {
                std::unique_ptr<FXQBrowserItem> at(item->copyBrowserItem());
                std::unique_ptr<FXQBrowserItem> parent(
                    at ? browser_->getParentItem(at.get(), wanted) : nullptr);
                // The nearest row need not be the parent. If C is new under A/B and B has no row,
                // the walk stops at A; the parent of C is B, not A, so nothing is added.
                if (!parent || !item->standsFor(parent.get())) break;
                std::unique_ptr<FXQBrowserItem> copy(wanted->clone());
                if (FXQTreeItem* made = makeItem(copy.get())) {
                    addItemLast(item, made, false);
                    updateItem(made);
                    item->changeFlags(FXQTreeItem::HasChildren, 0);
                    if (getSortFunc()) sortItems(item);
                    recalc();
                }
            }
            break;
        case KindCollapse:
            if (found) collapseTree(item, true);
            break;
        case KindSort:
            if (getSortFunc()) sortItems(item);
            break;
        case Probe: {
            const uint32_t before = item->getState();
            if (reached)
                item->setStateBits(TREEITEM_HASITEMS, 0);
            else
                item->setStateBits(0, TREEITEM_HASITEMS);
            if (before != item->getState()) FXTreeList::updateItem(item);
            break;
        }
        default:
            break;
    }
}

// ---- the task manager ---------------------------------------------------------------

FXQTreeList::_taskManager::_taskManager(FXQTreeList* list) : list_(list) {
    proxyMutex_.Init();
    queueMutex_.Init();
}

FXQTreeList::_taskManager::~_taskManager() {
    stop();
    dropQueue();
    queueMutex_.Destroy();
    proxyMutex_.Destroy();
}

FXQTreeList* FXQTreeList::_taskManager::lock() {
    // The mutex is held on return even when the list is null, so each lock needs its unlock in
    // both cases.
    proxyMutex_.Lock();
    return list_;
}

void FXQTreeList::_taskManager::unlock() {
    proxyMutex_.Unlock();
}

void FXQTreeList::_taskManager::clear() {
    // Waits until the worker is out of its locked stretch; from then on lock answers null and the
    // worker can neither use the list nor post a chore.
    Processor::ScopedLock hold(proxyMutex_);
    list_ = nullptr;
}

void FXQTreeList::_taskManager::stop() {
    if (!thread_) return;
    // Set before the post, or the worker could wake, see no stop and wait again. Tasks still
    // queued are not worked off.
    stop_.store(true);
    wake_.Post();
    // The last reference may go on the worker itself (a chore it posted
    // was the last holder): it cannot wait for itself.
    if (!pthread_equal(thread_->Handle(), pthread_self())) thread_->Join();
    thread_.reset();
}

void FXQTreeList::_taskManager::dropQueue() {
    Processor::ScopedLock hold(queueMutex_);
    // Takes off the queued tasks alone; one already taken by the worker is counted down elsewhere.
    // With 5 in flight and 3 queued, 2 remain. The wake counts of the dropped tasks stay, and loop
    // passes over them when it finds the queue empty.
    inFlight_.fetch_sub(queue_.size());
    queue_.clear();
}

size_t FXQTreeList::_taskManager::queued() const {
    Processor::ScopedLock hold(queueMutex_);
    return queue_.size();
}

void FXQTreeList::_taskManager::enqueue(FXQTreeItem* item, const FXQBrowserItem* wanted,
                                        uint32_t flags, bool passThrough) {
    bool fresh = false;
    {
        Processor::ScopedLock hold(queueMutex_);
        Processor::RefPtr<_tagItemTask> task;
        if (wanted) {
            for (auto& t : queue_)
                if (t->item.Get() == item && t->wanted && t->wanted->isSameItem(wanted)) {
                    task = t;
                    break;
                }
        }
        if (!task) {
            task = Processor::RefPtr<_tagItemTask>(new _tagItemTask);
            task->item = Processor::RefPtr<FXQTreeItem>(item);
            if (wanted) task->wanted.reset(wanted->clone());
            task->passThrough = passThrough ? 1 : 0;
            queue_.push_back(task);
            // Counted under the queue lock, before the worker can take the task and count it down.
            inFlight_.fetch_add(1);
            fresh = true;
        }
        // A joined task collects the flags of all its requests but keeps the passThrough of the
        // first. Joining happens while the task is queued; once the worker has taken it, a new one
        // is made.
        task->flags |= flags;
        task->reached = 0;
        // The thread starts with the first task. If it cannot be started, the task stays queued
        // and the next enqueue tries again.
        if (!thread_) {
            finished_.store(false);
            thread_ = Processor::ThreadUnx::Create(false);
            if (!thread_->Start(&_taskManager::loop, this)) {
                thread_.reset();
                finished_.store(true);
            }
        }
    }
    if (fresh) wake_.Post();
}

uint32_t FXQTreeList::_taskManager::loop(void* p) {
    auto* self = static_cast<_taskManager*>(p);
    // Children are listed without ever asking the user for a logon.
    NetInteractiveGuard quiet;
    for (;;) {
        self->wake_.Wait();
        if (self->stop_.load()) break;
        Processor::RefPtr<_tagItemTask> task;
        {
            Processor::ScopedLock hold(self->queueMutex_);
            if (self->queue_.empty()) continue;
            task = self->queue_.front();
            self->queue_.pop_front();
        }
        // Runs without the queue mutex, so a long listing does not hold up enqueue.
        self->process(task.Get());
    }
    self->finished_.store(true);
    return 0;
}

void FXQTreeList::_taskManager::process(_tagItemTask* task) {
    FXQTreeItem* item = task->item.Get();
    bool posted = false;
    if (item && item->inList()) {
        const uint32_t f = task->flags;
        // A probe fills nothing: it never marks a fill as running, so that
        // a fill queued behind it is not skipped as already under way (the
        // item would then never get its children).
        const uint8_t before =
            (f & Probe) ? item->flagByte() : item->changeFlags(FXQTreeItem::FillRunning, 0);
        const bool wasRunning = (before & FXQTreeItem::FillRunning) != 0;
        // A plain fill is skipped when one is under way or the row has its children; Probe and
        // Refresh list regardless, unless NoFill is set. A skipped fill still posts its task, as
        // the kinds in its flags have to be applied.
        const bool fill = (!wasRunning || (f & (Probe | Refresh))) && !(f & NoFill) &&
                          ((f & (Probe | Refresh)) || !(before & FXQTreeItem::HasChildren));
        std::unique_ptr<Result> result;
        if (fill) {
            std::unique_ptr<FXQBrowser::iterator> it;
            if (FXQTreeList* list = lock()) it.reset(list->childIterator(item, (f & Probe) != 0));
            unlock();
            if (it) {
                result = collect(item, it.get(), (f & Probe) != 0);
                if ((f & Probe) && result && !result->empty()) task->reached = 1;
            }
        }
        // The mutex is held across the post, so clear cannot come between the check and the post:
        // a chore is either posted before clear, and withdrawn by teardown, or not posted.
        if (FXQTreeList* list = lock()) {
            (void)list;
            auto* filled = new choreFilledParam;
            filled->task = Processor::RefPtr<_tagItemTask>(task);
            filled->result = std::move(result);
            if (FXQorvaneApp* app = FXQorvaneApp::instance()) {
                app->postChore(this, kApplyChoreId, filled, 0, false);
                posted = true;
            } else {
                delete filled;
            }
        }
        unlock();
    }
    // Each task is counted down once: here when no chore carries it on, otherwise in onApply.
    if (!posted) inFlight_.fetch_sub(1);
}

std::unique_ptr<Result> FXQTreeList::_taskManager::collect(FXQTreeItem* item,
                                                           FXQBrowser::iterator* it, bool probe) {
    auto result = std::make_unique<Result>();
    while (it->hasMore() && item->inList()) {
        // Locked anew for each child rather than for the whole listing, so that clear has to wait
        // for one child at most. When the list is gone, the partial result is thrown away.
        FXQTreeList* list = lock();
        if (!list) {
            unlock();
            return nullptr;
        }
        const FXQBrowserItem* child = it->current();
        if (child && list->acceptItem(child)) {
            result->emplace_back(child->clone());
            if (probe) {
                unlock();
                return result;
            }
        }
        unlock();
        it->next();
    }
    if (result->empty()) return nullptr;
    return result;
}

int32_t FXQTreeList::_taskManager::onApply(FXObject*, FXSelector, void* data) {
    auto* filled = static_cast<choreFilledParam*>(data);
    // Applying sends messages that could lead to the list's teardown; this reference keeps the
    // manager for the counting below.
    Processor::RefPtr<_taskManager> keep(this);
    FXQTreeList* list = lock();
    // Released before applying, so the worker can go on listing while the rows are merged.
    unlock();
    if (list && filled) list->applyFilled(filled);
    // Counted down after applying, so follow-up requests are already in the count: one task that
    // requests two more goes from 1 to 3 to 2, and the busy cursor stays until the last is
    // applied.
    inFlight_.fetch_sub(1);
    if (list && inFlight_.load() == 0) list->setBusyCursor(false);
    return 1;
}
