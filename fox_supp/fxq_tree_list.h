// FXQTreeList: the toolkit's tree list bound to a browser. Every tree item
// stands for one browser item; the tree shows the browser's root and the
// children of an item are looked up on the list's one worker thread,
// because asking a browser for children can be slow (a folder on a disk or
// a share). Results come back as chores to the list's task manager.
//
// The worker reaches the list only through the task manager's proxy: the
// list clears it (under the proxy mutex) when it is destroyed, and drops
// every chore aimed at the manager, so no result in flight is applied to a
// list that went away. A queued task keeps its tree item alive through the
// item's reference count.
//
// Requests carry kinds, applied on the GUI thread when the fill arrives
// (0x40 expand, 0x100 refresh an expanded item, 0x200 update the children,
// 0x10000000 probe: only find out whether the item has any child, 0x20000000
// refresh, 0x40000000 no fill). Requests for the same item and the same
// wanted browser item merge into one task.
//
// Threads. GUI thread: every change of the tree and the browser, requests,
// applying results. Worker: takes tasks under the queue mutex and asks the
// browser for children with the proxy locked and under the item's mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_browser.h"
#include "processor/mutex.h"
#include "processor/object.h"
#include "processor/thread.h"
#include "toolkit/fx_tree_list.h"

class FXQTreeList;

class FXQTreeItem : public FXTreeItem,
                    public Processor::RefObject,
                    public Processor::ProtectedObject {
    FXDECLARE(FXQTreeItem)
public:
    // HasChildren mirrors, for the worker, whether the tree holds children
    // of the item (the worker never reads the tree itself).
    enum : uint8_t { InList = 0x1, FillRunning = 0x2, HasChildren = 0x4 };
    static constexpr uint32_t kBusy = TREEITEM_BUSY;

    explicit FXQTreeItem(const FXString& text);
    ~FXQTreeItem() override;

    // A copy of the browser item (under the item's mutex).
    FXQBrowserItem* copyBrowserItem() const;
    void attach(const FXQBrowserItem* item);
    bool standsFor(const FXQBrowserItem* item) const;
    // The browser item's relation to another: 0 none, 1 the same item, 2
    // the other lies below it.
    int32_t relationTo(const FXQBrowserItem* item) const;
    uint8_t flagByte() const;
    // Sets or clears flag bits; answers the byte before.
    uint8_t changeFlags(uint8_t set, uint8_t clear);
    bool inList() const { return (flagByte() & InList) != 0; }
    uint32_t stateBits() const { return state_; }
    void setStateBits(uint32_t set, uint32_t clear) { state_ = (state_ | set) & ~clear; }

protected:
    FXQTreeItem() = default;

private:
    std::unique_ptr<FXQBrowserItem> browserItem_;
    uint8_t flags_ = InList;
};

class FXQTreeList : public FXTreeList {
    FXDECLARE(FXQTreeList)
public:
    // Request kinds and flags.
    enum : uint32_t {
        KindExpandFill = 0x1,
        KindState = 0x2,
        KindCurrent = 0x20,
        KindExpand = 0x40,
        KindRefreshExpand = 0x80,
        KindRefresh = 0x100,
        KindUpdateChildren = 0x200,
        KindAttach = 0x400,
        KindRemove = 0x40000,
        KindInsert = 0x80000,
        KindCollapse = 0x100000,
        KindSort = 0x200000,
        Probe = 0x10000000,
        Refresh = 0x20000000,
        NoFill = 0x40000000,
    };
    // Option: show every item, not only those that can have children.
    static constexpr uint32_t kShowAll = 0x10000000;
    static constexpr int32_t kBusyCursor = 22;
    static constexpr int32_t kNarrowest = 200;
    static constexpr uint32_t kApplyChoreId = 1;

    class _tagItemTask;
    class _taskManager;
    struct choreFilledParam;

    FXQTreeList(FXComposite* parent, FXQBrowser* browser, uint32_t options = 0, int32_t x = 0,
                int32_t y = 0, int32_t width = 0, int32_t height = 0);
    ~FXQTreeList() override;

    void create() override;
    void destroy() override;
    int32_t getDefaultWidth() override;
    void deleteItem(FXTreeItem* item) override;
    bool expansionHook(FXTreeItem* item, bool notify) override;
    // Check boxes only over a browser whose items are checked.
    bool hasCheckBoxes() const override;

    FXQBrowser* getBrowser() const { return browser_.Get(); }
    FXQTreeItem* getRootItem() const { return root_; }
    // Queues a fill of the item (and the kinds to apply when it arrives).
    void request(FXQTreeItem* item, const FXQBrowserItem* wanted, uint32_t flags, bool passThrough);
    // The browser's root changed (mask 0x11) or its current item (0x20).
    void updateFromBrowser(uint32_t mask);
    // Walks down from the root towards the browser item and applies the
    // kind to the item reached; with create, a level not filled yet is
    // requested and the walk goes on when it arrives.
    void reveal(const FXQBrowserItem* item, uint32_t kind, bool create);
    // Tasks queued and not yet applied.
    size_t pendingTasks() const;
    FXQTreeItem* findChild(FXQTreeItem* parent, const FXQBrowserItem* item) const;
    // The first child that is the item or holds it below (null: none).
    FXQTreeItem* childToward(FXQTreeItem* parent, const FXQBrowserItem* item) const;

    // Virtual operations of the list.
    virtual void itemRemoved(FXQTreeItem* item);
    virtual FXQTreeItem* makeItem(const FXQBrowserItem* item);
    virtual void updateItem(FXQTreeItem* item);
    virtual bool acceptItem(const FXQBrowserItem* item);
    virtual FXQBrowser::iterator* childIterator(FXQTreeItem* item, bool probe);
    virtual void applyKind(FXQTreeItem* item, const FXQBrowserItem* wanted, uint32_t kind,
                           bool found, bool passThrough, bool reached);

    int32_t onFocusIn(FXObject* sender, FXSelector sel, void* data);
    int32_t onExpanded(FXObject* sender, FXSelector sel, void* data);
    int32_t onCollapsed(FXObject* sender, FXSelector sel, void* data);
    int32_t onBrowserUpdate(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdateChore(FXObject* sender, FXSelector sel, void* data);
    int32_t onBrowserSet(FXObject* sender, FXSelector sel, void* data);
    int32_t onPendingChore(FXObject* sender, FXSelector sel, void* data);
    int32_t onBrowserInserted(FXObject* sender, FXSelector sel, void* data);
    int32_t onBrowserRemoved(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQTreeList() = default;

private:
    friend class _taskManager;
    void applyFilled(choreFilledParam* filled);
    void merge(FXQTreeItem* item, std::vector<std::unique_ptr<FXQBrowserItem>>& result);
    void removeChildren(FXQTreeItem* item);
    void setBusyCursor(bool busy);
    void teardown();

    Processor::RefPtr<FXQBrowser> browser_;
    FXQTreeItem* root_ = nullptr;
    Processor::Mutex mutex_{};
    Processor::RefPtr<_taskManager> manager_;
    uint32_t pendingMask_ = 0;
    // Browser items whose selection changed, one handled per loop pass.
    std::deque<std::unique_ptr<FXQBrowserItem>> pendingUpdates_;
    bool registered_ = false;
    bool tornDown_ = false;
};

// One fill of one tree item.
class FXQTreeList::_tagItemTask : public Processor::RefObject {
public:
    Processor::RefPtr<FXQTreeItem> item;
    std::unique_ptr<FXQBrowserItem> wanted;
    FXQTreeItem* target = nullptr;
    uint32_t flags = 0;
    uint8_t reached = 0;
    uint8_t passThrough = 0;
};

struct FXQTreeList::choreFilledParam : FXQorvaneApp::choreParam {
    Processor::RefPtr<_tagItemTask> task;
    // Null: no result (nothing to merge).
    std::unique_ptr<std::vector<std::unique_ptr<FXQBrowserItem>>> result;
};

// The worker side of a list: proxy, task queue and the one worker thread.
class FXQTreeList::_taskManager : public FXObject, public Processor::RefObject {
    FXDECLARE(FXQTreeList::_taskManager)
public:
    explicit _taskManager(FXQTreeList* list);
    ~_taskManager() override;

    // The list under the proxy mutex (null once the list is gone).
    FXQTreeList* lock();
    void unlock();
    void clear();
    void enqueue(FXQTreeItem* item, const FXQBrowserItem* wanted, uint32_t flags, bool passThrough);
    void dropQueue();
    size_t queued() const;
    void stop();
    bool finished() const { return finished_.load(); }

    int32_t onApply(FXObject* sender, FXSelector sel, void* data);

protected:
    _taskManager() = default;

private:
    static uint32_t loop(void* self);
    void process(_tagItemTask* task);
    // Collects the accepted children; null when nothing (or the list went).
    std::unique_ptr<std::vector<std::unique_ptr<FXQBrowserItem>>> collect(FXQTreeItem* item,
                                                                          FXQBrowser::iterator* it,
                                                                          bool probe);

    FXQTreeList* list_ = nullptr;
    Processor::Mutex proxyMutex_{};
    mutable Processor::Mutex queueMutex_{};
    std::deque<Processor::RefPtr<_tagItemTask>> queue_;
    std::unique_ptr<Processor::ThreadUnx> thread_;
    Processor::SemaphoreUnx wake_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{true};
    // Tasks handed to the worker or queued as chores, not yet applied.
    std::atomic<size_t> inFlight_{0};

    friend class FXQTreeList;
};
