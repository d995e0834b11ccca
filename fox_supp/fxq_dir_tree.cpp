/*
 * Keeps a folder tree and its file browser in step: clicks and link jumps push a folder into the
 * browser, and the browser's notices come back as fresh listings of the tree's rows. Two kinds of
 * work are put off to chores on the application's queue: the state of newly filled rows, held in
 * pending_, and full updates, whose flags gather in updateFlags_. A queued flag per chore keeps it
 * from being posted twice and has to change together with the queue and the wait cursor. Tree
 * items hand out copies of their browser items, so most methods park one in a local unique_ptr
 * while they work with it.
 */
#include "fox_supp/fxq_dir_tree.h"

#include <algorithm>
#include <memory>

#include "fox_supp/app_busy_guard.h"
#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_document.h"
#include "toolkit/fx_app.h"

namespace {

using D = FXQDirTreeList;

// The browser's notices carry the document's notification id and the chores carry their own number
// as id; the list's own events come with id 0.
const FXMapEntry kDirTreeMap[] = {
    FXMAPFUNC(MsgKeyPress, 0, D, onKeyPress),
    FXMAPFUNC(MsgExpanded, 0, D, onExpanded),
    FXMAPFUNC(MsgCollapsed, 0, D, onCollapsed),
    FXMAPFUNC(FXQFileBrowser::NotifyChange, FXQDocument::kNotifyId, D, onChangeNotice),
    FXMAPFUNC(MsgDoubleClicked, 0, D, onDoubleClicked),
    FXMAPFUNC(MsgClicked, 0, D, onClicked),
    FXMAPFUNC(FXQBrowser::NotifyUpdate, FXQDocument::kNotifyId, D, onBrowserUpdate),
    FXMAPFUNC(MsgChore, D::kRefreshChore, D, onRefreshChore),
    FXMAPFUNC(MsgChore, D::kUpdateChore, D, onUpdateChore),
    FXMAPFUNC(MsgRightButtonRelease, 0, D, onRightRelease),
};

// The result is a view of the copy that hold owns, so it is good only until hold is reset or
// leaves scope. It is null for a null item, for an item without a browser item and for one that is
// no file item; in the last case hold is filled all the same.
const FXQFileBrowserItem* FileItemOf(const FXQTreeItem* item,
                                     std::unique_ptr<FXQBrowserItem>& hold) {
    hold.reset(item ? item->copyBrowserItem() : nullptr);
    return AsFileItem(hold.get());
}

// Two tree items in the browser's order of their browser items.
int32_t CompareByBrowser(const FXTreeItem* a, const FXTreeItem* b, void* data) {
    // This is the pointer the constructor gave to setSortFunc. It travels as void*, so it must go
    // in as exactly the FXQFileBrowser* that is cast back here.
    auto* browser = static_cast<FXQFileBrowser*>(data);
    const auto* qa = dynamic_cast<const FXQTreeItem*>(a);
    const auto* qb = dynamic_cast<const FXQTreeItem*>(b);
    // Rows that cannot be compared count as equal, so they give the sort no order of their own.
    if (!browser || !qa || !qb) return 0;
    std::unique_ptr<FXQBrowserItem> ba(qa->copyBrowserItem()), bb(qb->copyBrowserItem());
    if (!ba || !bb) return 0;
    return browser->compareItems(ba.get(), a->getText(), bb.get(), b->getText());
}

}  // namespace

FXIMPLEMENT(FXQDirTreeItem, FXQTreeItem, nullptr, 0)
FXIMPLEMENT(FXQDirTreeList, FXQTreeList, kDirTreeMap, sizeof(kDirTreeMap) / sizeof(kDirTreeMap[0]))

FXQDirTreeList::FXQDirTreeList(FXComposite* parent, FXQFileBrowser* browser, uint32_t options,
                               int32_t x, int32_t y, int32_t width, int32_t height)
    : FXQTreeList(parent, browser, options, x, y, width, height) {
    flags_ |= kWindowFlags;
    setSortFunc(&CompareByBrowser, browser);
}

// Queued chores refer to this list by a bare pointer, so they have to leave the queue before the
// object is gone.
FXQDirTreeList::~FXQDirTreeList() {
    dropChores();
}

// Takes back both chores. A queued update has also begun a wait cursor that onUpdateChore would
// have ended, so it is ended here instead, as long as the display is open. Without an application
// only the list's own state is reset.
void FXQDirTreeList::dropChores() {
    FXQorvaneApp* app = FXQorvaneApp::instance();
    if (updateQueued_) {
        if (app) {
            app->removeChoresFor(this, kUpdateChore);
            if (app->isDisplayOpen()) app->endWaitCursor(0);
        }
        updateQueued_ = false;
        updateFlags_ = 0;
    }
    if (refreshQueued_ && app) app->removeChoresFor(this, kRefreshChore);
    refreshQueued_ = false;
    pending_.clear();
}

// The refresh chore is taken back but pending_ keeps its rows: with refreshQueued_ cleared, the
// next updateItem posts a new chore, which works through the old rows as well.
void FXQDirTreeList::destroy() {
    if (refreshQueued_)
        if (FXQorvaneApp* app = FXQorvaneApp::instance()) app->removeChoresFor(this, kRefreshChore);
    refreshQueued_ = false;
    FXQTreeList::destroy();
}

FXQFileBrowser* FXQDirTreeList::fileBrowser() const {
    return static_cast<FXQFileBrowser*>(getBrowser());
}

// The item keeps the browser's answer, so a folder the browser declines stays unmarked and is
// tried again at the next call. An item already marked is left alone, which holds it to one
// registration.
void FXQDirTreeList::watch(FXQDirTreeItem* item) {
    if (!item || item->watching() || !fileBrowser()) return;
    std::unique_ptr<FXQBrowserItem> hold;
    if (const FXQFileBrowserItem* f = FileItemOf(item, hold))
        item->setWatching(fileBrowser()->watchItem(f));
}

// The mark is cleared even when there is no file item or no browser left to tell, so a second call
// does nothing.
void FXQDirTreeList::unwatch(FXQDirTreeItem* item) {
    if (!item || !item->watching()) return;
    std::unique_ptr<FXQBrowserItem> hold;
    if (const FXQFileBrowserItem* f = FileItemOf(item, hold); f && fileBrowser())
        fileBrowser()->unwatchItem(f);
    item->setWatching(false);
}

// Both steps come before the base class lets the item go: unwatch still reads its browser item,
// and a pointer left in pending_ would be used later by onRefreshChore.
void FXQDirTreeList::itemRemoved(FXQTreeItem* item) {
    unwatch(dynamic_cast<FXQDirTreeItem*>(item));
    pending_.erase(std::remove(pending_.begin(), pending_.end(), item), pending_.end());
    FXQTreeList::itemRemoved(item);
}

// The item is returned with a reference already taken; null comes back when there is no browser
// item or no browser.
FXQTreeItem* FXQDirTreeList::makeItem(const FXQBrowserItem* item) {
    if (!item || !getBrowser()) return nullptr;
    auto* t = new FXQDirTreeItem(getBrowser()->getItemText(item));
    t->AddRef();
    t->attach(item);
    return t;
}

FXQBrowser::iterator* FXQDirTreeList::childIterator(FXQTreeItem* item, bool probe) {
    std::unique_ptr<FXQBrowserItem> hold;
    const FXQFileBrowserItem* f = FileItemOf(item, hold);
    if (!f || !getBrowser()) return FXQTreeList::childIterator(item, probe);
    // The guard covers the creation of the iterator on this thread; the flag on the next line goes
    // along with the iterator, which outlives the guard.
    FXQNoLogonPrompt quiet(true);
    return getBrowser()->createChildIterator(f, 1 | FXQFileBrowserIterator::kNoLogonPrompt);
}

// The tests run in turn. With neither option set, a plain file fails the first, a hidden folder
// fails the second, and a visible folder is left to the browser's isCheckable.
bool FXQDirTreeList::acceptItem(const FXQBrowserItem* item) {
    const FXQFileBrowserItem* f = AsFileItem(item);
    if (!f) return FXQTreeList::acceptItem(item);
    // A link counts as what it points at.
    if (!(options_ & ShowFiles) && !f->isContainerKind()) return false;
    if (!(options_ & ShowHidden) && (f->getFlags() & FXQFileBrowserItem::Hidden)) return false;
    return getBrowser()->isCheckable(item);
}

// A row that already waits keeps its place in the queue, so several updates in a row cost it one
// pass. Rows without a file item are not queued.
void FXQDirTreeList::updateItem(FXQTreeItem* item) {
    FXQTreeList::updateItem(item);
    std::unique_ptr<FXQBrowserItem> hold;
    if (!FileItemOf(item, hold)) return;
    // Whether the row is selected or enabled is asked of the browser later,
    // one row per loop pass: a large folder fills without waiting for it.
    if (std::find(pending_.begin(), pending_.end(), item) == pending_.end())
        pending_.push_back(item);
    queueRefresh();
}

void FXQDirTreeList::applyKind(FXQTreeItem* item, const FXQBrowserItem* wanted, uint32_t kind,
                               bool found, bool passThrough, bool reached) {
    FXQTreeList::applyKind(item, wanted, kind, found, passThrough, reached);
    // Only a current item that was found, reached and is still closed gets past this line. The
    // KindExpandFill call below goes straight to the base class, so this override is not entered
    // again.
    if (kind != KindCurrent || !found || !reached || !item || item->isExpanded()) return;
    const FXQFileBrowserItem* f = AsFileItem(wanted);
    if (f && (f->getFlags() & FXQFileBrowserItem::SelectorMark))
        FXQTreeList::applyKind(item, nullptr, KindExpandFill, true, true, false);
}

// The flag is set only once the chore is really posted. Without an application the rows stay in
// pending_ and the next call tries again.
void FXQDirTreeList::queueRefresh() {
    if (refreshQueued_) return;
    if (FXQorvaneApp* app = FXQorvaneApp::instance()) {
        app->postChore(this, kRefreshChore, nullptr, 0, false);
        refreshQueued_ = true;
    }
}

// Handles one row per call and answers 0 while others wait. With three rows queued the answers are
// 0, 0 and 1, and only the last one ends the chore.
int32_t FXQDirTreeList::onRefreshChore(FXObject*, FXSelector, void*) {
    if (!pending_.empty()) {
        FXQTreeItem* item = pending_.front();
        // The row leaves the queue before the work on it, so an update that arrives from that work
        // can queue it afresh.
        pending_.pop_front();
        applyKind(item, nullptr, KindState, true, false, true);
        // The toolkit's version is called past this class's own updateItem, which would put the
        // row back into pending_ and keep the chore running without end.
        FXTreeList::updateItem(item, true);
    }
    // Declined while rows remain: the queue runs it again on a later pass.
    if (!pending_.empty()) return 0;
    refreshQueued_ = false;
    return 1;
}

int32_t FXQDirTreeList::onBrowserUpdate(FXObject* sender, FXSelector sel, void* data) {
    const auto flags = uint32_t(reinterpret_cast<uintptr_t>(data));
    // While an update waits, later notices are merged into it, whatever their flags. A notice with
    // 0x10 queues the chore, one with 0x2 then joins it, and the chore applies 0x12 once.
    if (updateQueued_) {
        updateFlags_ |= flags;
        return 0;
    }
    FXQorvaneApp* app = FXQorvaneApp::instance();
    // Either bit of 0x11 is enough to defer. Other flags, or a display that is not open, go to the
    // base class at once.
    if ((flags & 0x11) && app && app->isDisplayOpen()) {
        // A full refresh lists every shown folder again: deferred to a
        // later pass, under the wait cursor until it is applied.
        app->beginWaitCursor(1);
        app->postChore(this, kUpdateChore, nullptr, 0, true);
        updateQueued_ = true;
        updateFlags_ |= flags;
        return 0;
    }
    return FXQTreeList::onBrowserUpdate(sender, sel, data);
}

int32_t FXQDirTreeList::onUpdateChore(FXObject*, FXSelector, void*) {
    // The queued state is reset before the update runs, so a notice sent meanwhile starts a new
    // chore with its own wait cursor instead of being merged into flags already taken. The cursor
    // ended below is the one onBrowserUpdate began.
    updateQueued_ = false;
    const uint32_t flags = updateFlags_;
    updateFlags_ = 0;
    updateFromBrowser(flags);
    if (FXApp* app = getApp(); app && app->isDisplayOpen()) app->endWaitCursor(0);
    return 1;
}

int32_t FXQDirTreeList::onRightRelease(FXObject* sender, FXSelector sel, void* data) {
    if (!isEnabled()) return FXTreeList::onRightRelease(sender, sel, data);
    const auto* ev = static_cast<const FXEventRecord*>(data);
    FXTreeItem* row = nullptr;
    int32_t x = 0, y = 0;
    // With an event, the row and the popup's place come from the pointer.
    if (ev) {
        row = getItemAt(ev->winX, ev->winY);
        x = ev->rootX;
        y = ev->rootY;
    } else if ((row = getCurrentItem()) != nullptr) {
        // Without an event the popup goes to the current row: the window's screen origin, plus the
        // row's position, plus the scroll offset. An origin of 300, a row at 40 and an offset of
        // -25 give 315.
        screenOrigin(x, y);
        x += row->getX() + scrollX_;
        y += row->getY() + scrollY_;
    }
    std::unique_ptr<FXQBrowserItem> hold;
    // A click beside the rows leaves row null, which gives no file item and so ends in the
    // toolkit's handler below.
    const FXQFileBrowserItem* f = FileItemOf(dynamic_cast<FXQTreeItem*>(row), hold);
    if (f && fileBrowser() && fileBrowser()->handlePopup(f, this, x, y)) {
        // The press grabbed the pointer; the hook's answer ends the click
        // (the ungrab ends the panning).
        if (grabbed()) ungrab();
        flags_ |= WINFLAG_UPDATE;
        return 1;
    }
    return FXTreeList::onRightRelease(sender, sel, data);
}

// Moves the tree to the target first and then the browser. A link to a plain file, or to nothing,
// answers false and changes neither, so the caller can treat it in its own way.
bool FXQDirTreeList::followLink(const FXQFileBrowserItem* link) {
    const FXQFileBrowserItem* target = link->getLinkTarget();
    if (!target || !target->isContainerKind()) return false;
    reveal(target, KindCurrent, true);
    activateItem(target, false, 0);
    return true;
}

// Answering false refuses the opening. A link is refused whether or not followLink finds a folder,
// so one without a usable target simply stays closed.
bool FXQDirTreeList::expansionHook(FXTreeItem* item, bool notify) {
    auto* q = dynamic_cast<FXQTreeItem*>(item);
    std::unique_ptr<FXQBrowserItem> hold;
    const FXQFileBrowserItem* f = FileItemOf(q, hold);
    if (f) {
        // A folder that cannot be listed does not open.
        if (f->getAvailability() == 0) return false;
        if (FXQFileKind::IsLink(f->storedKind())) {
            // Opened in place the link would show the target's folders a
            // second time under another path: the tree goes there instead.
            item->setExpanded(false);
            followLink(f);
            return false;
        }
    }
    return FXQTreeList::expansionHook(item, notify);
}

void FXQDirTreeList::activateItem(const FXQBrowserItem* item, bool keep, uint32_t state) {
    FXQFileBrowser* browser = fileBrowser();
    const FXQFileBrowserItem* f = AsFileItem(item);
    if (!browser || !item) return;
    if (f && f->isContainerKind() && f->getDirectory()) {
        // The location has to change first: the new item for the typed name is built from
        // getLocation(). With "report.txt" marked and folder B clicked, the browser opens B, and
        // an entry "report.txt" in B is marked and selected.
        browser->openDirectory(f->getDirectory(), false);
        const FXQFileBrowserItem* selected = browser->getSelectedItem();
        if (!keep && selected && !selected->getName().empty() && browser->isMarkedItem(selected) &&
            !selected->isContainerKind()) {
            // The name being typed moves into the new folder.
            std::unique_ptr<FXQFileBrowserItem> moved(
                browser->makeFileItem(browser->getLocation(), selected->getName(), false));
            if (moved && !moved->isSameEntry(selected)) {
                browser->setMarkedItem(moved.get());
                browser->selectItem(moved.get(), 0, state, true);
            }
            // Returning here, even when there was nothing to move, keeps the folder itself from
            // being selected over the typed name.
            return;
        }
    }
    // Reached by files, by folders without a directory, and by opened folders when no marked file
    // name has to be kept.
    browser->selectItem(item, 0, state, true);
}

int32_t FXQDirTreeList::onKeyPress(FXObject* sender, FXSelector sel, void* data) {
    const auto* event = static_cast<const FXEventRecord*>(data);
    // A disabled list leaves the key to the toolkit's handler; otherwise the key is used up here.
    // Modifier keys are not looked at.
    if (event && isEnabled() && event->code == kRefreshKey) {
        handleMessage(this, FXSEL(MsgChanged, 0), reinterpret_cast<void*>(intptr_t(-1)));
        return 1;
    }
    return FXTreeList::onKeyPress(sender, sel, data);
}

int32_t FXQDirTreeList::onExpanded(FXObject* sender, FXSelector sel, void* data) {
    auto* item = dynamic_cast<FXQDirTreeItem*>(static_cast<FXTreeItem*>(data));
    // An item without children is not registered with the browser.
    if (item && item->getFirst()) watch(item);
    return FXQTreeList::onExpanded(sender, sel, data);
}

int32_t FXQDirTreeList::onCollapsed(FXObject* sender, FXSelector sel, void* data) {
    unwatch(dynamic_cast<FXQDirTreeItem*>(static_cast<FXTreeItem*>(data)));
    return FXQTreeList::onCollapsed(sender, sel, data);
}

// Goes down from the root as long as the relation is 2, meaning the wanted item lies further
// below, and accepts only an exact match, relation 1. If the next folder on the way has no row,
// childToward ends the walk and the answer is null.
FXQTreeItem* FXQDirTreeList::locate(const FXQBrowserItem* item) const {
    FXQTreeItem* at = getRootItem();
    while (at && at->relationTo(item) == 2) at = childToward(at, item);
    return at && at->relationTo(item) == 1 ? at : nullptr;
}

int32_t FXQDirTreeList::onChangeNotice(FXObject*, FXSelector, void* data) {
    const auto* notice = static_cast<const FXQFileBrowser::ChangeNotice*>(data);
    if (!notice) return 1;
    // Operations 1 to 4 all lead to a new listing. With an item only the part of the tree around
    // it is refreshed; without one the place is unknown and the whole tree is updated directly,
    // not through the chore.
    switch (notice->operation) {
        case 1:
        case 2:
        case 3:
        case 4:
            // Every change within a folder is answered by listing the folder
            // again: the merge inserts, removes and replaces its rows.
            if (notice->item)
                reveal(notice->item, KindRefresh, false);
            else
                updateFromBrowser(0x11);
            break;
        case 5:
            // An entry without a row has nothing to collapse, so a failed locate is simply passed
            // over.
            if (FXQTreeItem* at = notice->item ? locate(notice->item) : nullptr)
                collapseTree(at, true);
            break;
        default:
            break;
    }
    return 1;
}

int32_t FXQDirTreeList::onDoubleClicked(FXObject* sender, FXSelector sel, void* data) {
    auto* q = dynamic_cast<FXQTreeItem*>(static_cast<FXTreeItem*>(data));
    std::unique_ptr<FXQBrowserItem> hold;
    if (const FXQFileBrowserItem* f = FileItemOf(q, hold)) {
        // The const is cast away on the copy in hold, not on the item kept by the tree.
        auto* own = const_cast<FXQFileBrowserItem*>(f);
        own->setNotFound(false);
        if (FXQFileKind::IsLink(f->storedKind())) {
            own->setLinkOption();
            // The link is read and its target's entry found on a worker;
            // the jump itself is the GUI thread's.
            FXQorvaneApp* app = FXQorvaneApp::instance();
            int32_t resolved = 0;
            if (app) {
                AppBusyGuard busy(app);
                // The call hands back the worker's answer, so hold, and with it own, is still
                // alive while the worker reads the link. Without an application, or without a
                // target, resolved stays 0 and the toolkit's double-click handling follows.
                resolved = app->executeAsync(
                    [](void* p) -> int32_t {
                        return static_cast<const FXQFileBrowserItem*>(p)->getLinkTarget() ? 1 : 0;
                    },
                    own);
            }
            if (resolved && followLink(f)) return 1;
        }
    }
    return FXTreeList::onDoubleClicked(sender, sel, data);
}

int32_t FXQDirTreeList::onClicked(FXObject* sender, FXSelector sel, void* data) {
    auto* q = dynamic_cast<FXQTreeItem*>(static_cast<FXTreeItem*>(data));
    std::unique_ptr<FXQBrowserItem> hold(q ? q->copyBrowserItem() : nullptr);
    // With keep false, a file name being typed moves along into the clicked folder. The click is
    // passed to the target afterwards in either case, even when it hit no row.
    if (hold) activateItem(hold.get(), false, 0);
    return FXTreeList::onPassToTarget(sender, sel, data);
}
