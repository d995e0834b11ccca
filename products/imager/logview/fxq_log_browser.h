// The model behind the log viewer: the log files of one or more folders,
// kept as a cache sorted by time (oldest first) and shown 50 a page below
// one root item; a file item's children are its messages. An update chore
// brings the cache in line with the folders: new files join, changed files
// are read anew, vanished ones go.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "processor/mutex.h"
#include "products/imager/logview/fxq_log_browser_item.h"

class FXQLogBrowser : public FXQBrowser, public Processor::ProtectedObject {
    FXDECLARE(FXQLogBrowser)
public:
    // Update flags beside the base's.
    enum : uint32_t {
        UpdFilesDeleted = 0x10000,
        UpdFolderChanged = 0x20000,
        UpdFolderChangedQuietly = 0x40000,
        UpdMessageFilter = 0x10,
    };
    // Flag of createChildIterator: the whole cache instead of the page.
    static constexpr uint32_t kIterateAll = 4;
    static constexpr uint32_t kPageSize = 50;
    static constexpr int32_t kDefaultTimeToLive = 2592000;
    // Listener notices beside the base's.
    enum : uint32_t { NotifyChanged = 39, NotifyInserted = 42 };

    FXQLogBrowser(FXQorvaneApp* app, const FXString& mask);
    ~FXQLogBrowser() override;
    static FXQBrowserRef create(FXQorvaneApp* app, const FXString& mask);

    // A folder to read log files from; the same folder twice counts once.
    void addFolder(i_dir* folder);
    // Fills the cache once; true when a file was found.
    bool loadFiles();
    // Brings the cache in line with the folders (after the first fill).
    void rescanFiles(bool notify);

    void showLastPage(bool notify);
    void nextPage(bool notify);
    void previousPage(bool notify);
    bool hasNextPage();
    bool hasPreviousPage();
    uint32_t nextCount();
    uint32_t previousCount();
    uint32_t pageOffset() const { return offset_; }
    uint32_t fileCount();

    // Makes the newest file of that uuid current; nothing when none has it.
    void selectFile(const FXString& uuid, bool notify);
    // Removes the log file from its folder (the cache follows at the next
    // rescan); true when it was removed.
    bool deleteFile(const FXQBrowserItem* item);
    // The folder-change notice of a watcher: the kind of change.
    void folderChanged(uintptr_t kind);

    FXQorvaneApp* getApplication() const { return app_; }
    int32_t getTimeToLive() const { return timeToLive_; }
    void setTimeToLive(int32_t seconds) { timeToLive_ = seconds; }

    // The file items of the cache, oldest first (clones; the caller owns
    // them), for whoever walks all logs.
    std::vector<std::unique_ptr<FXQLogBrowserFile>> cachedFiles();

    // --- FXQBrowser ---
    iterator* createChildIterator(const FXQBrowserItem* item, uint32_t flags) override;
    bool selectItem(const FXQBrowserItem* item, uint32_t trigger, uint32_t state,
                    bool notify) override;
    void applyUpdate(uint32_t flags) override;
    // The root "All process", a log file its date and time, a message its
    // level.
    FXString getDisplayText(const FXQBrowserItem* item) override;
    FXString getItemText(const FXQBrowserItem* item) override { return getDisplayText(item); }
    FXString getTypeText(const FXQBrowserItem*) override { return FXString(); }
    // The tip of a row: a message's text as stored; empty for the root and
    // for log files, whose name the row shows already.
    FXString getFieldText(const FXQBrowserItem* item) override;
    // Below the root: a new item of the first log file of that name, the
    // folders read in the order they were added; else null.
    FXQBrowserItem* findItemByPath(const FXQBrowserItem* parent, const char16_t* path) override;
    FXQBrowserItem* findItemByPathString(const FXQBrowserItem* parent,
                                         const FXString& path) override {
        return findItemByPath(parent, path.text());
    }

    // The folder-change notice of the watcher (type 33, id 60): a record
    // whose third word is the kind of change.
    int32_t onFolderNotice(FXObject*, FXSelector, void* data);

protected:
    FXQLogBrowser() = default;

private:
    // Every log file of the folders, sorted by time, oldest first.
    std::vector<std::unique_ptr<FXQLogBrowserFile>> scan();
    // The index of the cached file that is the item, or -1.
    int64_t indexOf(const FXQBrowserItem* item) const;
    void clearCache();

    FXQorvaneApp* app_ = nullptr;
    std::vector<std::unique_ptr<i_dir>> folders_;
    // Tells this browser (type 33, id 60) when a log folder changes; the
    // items hold the watched folders' directory objects.
    FXQBrowserRef watcher_;
    std::vector<std::unique_ptr<FXQFileBrowserItem>> watched_;
    FXString mask_;
    std::vector<std::unique_ptr<FXQLogBrowserFile>> cache_;
    bool loaded_ = false;
    uint32_t offset_ = 0;
    int32_t timeToLive_ = kDefaultTimeToLive;
};

// The text a log file is named by in the viewer: its time in whole seconds
// in the long date and medium time style; empty without that format.
FXString LogFileDisplayName(const FXQLogBrowserFile& file);
