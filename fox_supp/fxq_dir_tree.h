// FXQDirTreeList: the folder tree of the file dialogs and file selectors,
// a tree list whose model is a file browser. It shows the browser's
// folders (files too with ShowFiles, hidden entries only with ShowHidden),
// watches every expanded folder through the browser's change notices,
// jumps to a link's target instead of opening the link in place, and keeps
// the browser's location with the folder chosen in the tree (without
// losing a file name the user is typing in a save dialog).
//
// F5 asks the list's target for a refresh: it hears MsgChanged with its
// message id and the data -1. Full refreshes from the browser wait for one
// idle pass (chore 65) with the wait cursor shown meanwhile. Every filled
// row waits for its selected and enabled state, one row per idle pass
// (chore 64). A right click asks the browser's context hook about the row
// under the pointer; what it leaves goes to the list's target.
//
// A double-clicked link is resolved on a pooled worker while the
// application is marked busy: the target may lie on a slow share.
//
// Threads: everything here runs on the GUI thread; the background listing
// belongs to the base list, link resolution to the application's runner.
#pragma once

#include <cstdint>
#include <deque>

#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_tree_list.h"

class FXQDirTreeItem : public FXQTreeItem {
    FXDECLARE(FXQDirTreeItem)
public:
    explicit FXQDirTreeItem(const FXString& text) : FXQTreeItem(text) {}
    // True while the item's folder is registered with the browser's change
    // notices.
    bool watching() const { return watching_ != 0; }
    void setWatching(bool on) { watching_ = on ? 1 : 0; }

protected:
    FXQDirTreeItem() = default;

private:
    uint8_t watching_ = 0;
};

class FXQDirTreeList : public FXQTreeList {
    FXDECLARE(FXQDirTreeList)
public:
    enum : uint32_t { ShowFiles = 0x10000000, ShowHidden = 0x80000000 };
    static constexpr int32_t kRefreshKey = 0xFFC2;
    static constexpr uint32_t kWindowFlags = 0x20008000;
    // The list's chores, on the application's queue beside the base
    // list's own (the toolkit's chores would wait behind them).
    static constexpr uint32_t kRefreshChore = 64, kUpdateChore = 65;

    FXQDirTreeList(FXComposite* parent, FXQFileBrowser* browser, uint32_t options = 0,
                   int32_t x = 0, int32_t y = 0, int32_t width = 0, int32_t height = 0);
    ~FXQDirTreeList() override;

    FXQFileBrowser* fileBrowser() const;

    void destroy() override;
    bool expansionHook(FXTreeItem* item, bool notify) override;
    void itemRemoved(FXQTreeItem* item) override;
    FXQTreeItem* makeItem(const FXQBrowserItem* item) override;
    bool acceptItem(const FXQBrowserItem* item) override;
    // Folders are listed on the list's worker without logon prompts: a
    // prompt there would wait for the GUI thread, which waits for the
    // worker's results.
    FXQBrowser::iterator* childIterator(FXQTreeItem* item, bool probe) override;
    void updateItem(FXQTreeItem* item) override;
    // Making a folder current that the user opened by its name (a typed
    // path, the dialogs' last folder: item flag 0x200) also opens it in
    // the tree, listed in the background.
    void applyKind(FXQTreeItem* item, const FXQBrowserItem* wanted, uint32_t kind, bool found,
                   bool passThrough, bool reached) override;

    // The folder of a browser item becomes the browser's location; a file
    // name the user marked in the browser moves along into the new folder
    // unless keep is set.
    void activateItem(const FXQBrowserItem* item, bool keep, uint32_t state);

    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onExpanded(FXObject* sender, FXSelector sel, void* data);
    int32_t onCollapsed(FXObject* sender, FXSelector sel, void* data);
    int32_t onChangeNotice(FXObject* sender, FXSelector sel, void* data);
    int32_t onDoubleClicked(FXObject* sender, FXSelector sel, void* data);
    // A folder clicked in the tree becomes the browser's location.
    int32_t onClicked(FXObject* sender, FXSelector sel, void* data);
    int32_t onBrowserUpdate(FXObject* sender, FXSelector sel, void* data);
    int32_t onRefreshChore(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdateChore(FXObject* sender, FXSelector sel, void* data);
    int32_t onRightRelease(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQDirTreeList() = default;

private:
    void watch(FXQDirTreeItem* item);
    void unwatch(FXQDirTreeItem* item);
    // Jumps to the folder a link points at; false when it has none.
    bool followLink(const FXQFileBrowserItem* link);
    // The tree item of a browser item among the rows loaded so far.
    FXQTreeItem* locate(const FXQBrowserItem* item) const;
    void dropChores();

    void queueRefresh();

    std::deque<FXQTreeItem*> pending_;
    bool refreshQueued_ = false;
    bool updateQueued_ = false;
    uint32_t updateFlags_ = 0;
};
