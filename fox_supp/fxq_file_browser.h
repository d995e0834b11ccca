// The browser over the file layer: every file dialog, file selector,
// folder tree and file list shows one. Its items (fxq_file_browser_item.h)
// are the entries of the file layer's directories, listed through the
// directory's own iterator (FXQFileBrowserIterator), sorted drives first,
// then folders and network entries, then files. A shown-kinds mask hides
// whole groups of entries; name filters (one current filter, shared with
// linked browsers), file types, a history of paths and the write check of
// a save dialog are in fxq_file_filters.cpp; folder watches in
// fxq_file_watch.cpp.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "file/dir.h"
#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_browser_iter.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/fxq_message_box.h"

class FXQFileBrowser;
class FXQFileWatchProxy;

class FXQFileBrowserIterator : public FXQBrowserIterator {
public:
    // Flag bit: listing never prompts for network credentials on the
    // advancing thread.
    static constexpr uint32_t kNoLogonPrompt = 0x2;

    FXQFileBrowserIterator(const FXQFileBrowserItem* parent, const FXQBrowser::DelegateTable* table,
                           uint32_t flags);
    ~FXQFileBrowserIterator() override;

    void next() override;
    bool first() override;

protected:
    bool firstOwn() override;
    bool hasOwnChild() override;
    void computeCurrent() override;

private:
    // Whether the directory iterator stands on an entry (an error, also the
    // end of the listing, is no position).
    bool positioned() const;
    void advance();

    i_dir::iterator* dir_ = nullptr;
    uint32_t flags_;
    bool started_ = false;
};

// A name filter: the line as given, its patterns (upper case) and the
// extension of its first pattern with a ".".
struct FXQFileFilter {
    FXString line;
    std::vector<FXString> patterns;
    FXString extension;
    static FXQFileFilter fromLine(const FXString& line);
};

// A file type: which items it applies to (kinds bit 0 regular files, bit 1
// folders, bit 2 every kind above folders), their icons and preview.
struct FXQFileType {
    enum : uint32_t { Files = 0x1, Folders = 0x2, Containers = 0x4 };
    FXString pattern;
    FXIcon* icon = nullptr;
    FXIcon* openIcon = nullptr;
    FXString text;
    FXQPreviewFactory preview = nullptr;
    uint32_t kinds = Files;
};

class FXQFileBrowser : public FXQBrowser {
    FXDECLARE(FXQFileBrowser)
public:
    // The record listeners get with type 33 (id 60) when a watched folder
    // changed: {item, second item, operation}. Pointer-sized words: they
    // carry item addresses.
    struct ChangeNotice {
        const FXQBrowserItem* item = nullptr;
        const FXQBrowserItem* second = nullptr;
        uintptr_t operation = 0;
    };
    static constexpr uintptr_t kFolderChanged = 4;
    static constexpr uint32_t NotifyChange = 33;
    static constexpr uint32_t kDefaultMask = 0x1ff;
    // The show-mode bit of the recorders' kind; the tape drives are listed
    // with them.
    static constexpr uint32_t kShowRecorders = 1u << 3;
    static constexpr uint32_t kIconCount = 27;
    // Options of checkWritable.
    enum : uint32_t { SkipCreateTest = 0x1, AskOverwrite = 0x2 };

    // Starts at the computer folder of the root directory when it has one
    // (or at the root itself when it is not that folder's relative).
    FXQFileBrowser(i_dir* root, FXQorvaneApp* app, FXObject* target = nullptr,
                   uint32_t message = 0);
    ~FXQFileBrowser() override;
    static FXQBrowserRef create(i_dir* root, FXQorvaneApp* app, FXObject* target = nullptr,
                                uint32_t message = 0);

    // --- FXQBrowser ---
    bool isCheckable(const FXQBrowserItem* item) override;
    FXIcon* getItemIcon(const FXQBrowserItem* item, uint32_t flags) override;
    FXIcon* getItemOpenIcon(const FXQBrowserItem* item, uint32_t flags) override;
    FXString getDisplayText(const FXQBrowserItem* item) override;
    FXString getTypeText(const FXQBrowserItem* item) override;
    FXString getItemText(const FXQBrowserItem* item) override { return getDisplayText(item); }
    int32_t fillPopup(FXWindow* window, void* data) override;
    int32_t handlePopup(const FXQBrowserItem*, FXWindow*, int32_t, int32_t) override { return 0; }
    int32_t refreshItem(FXQBrowserItem* item) override;
    int32_t compareItems(const FXQBrowserItem* a, const FXString& textA, const FXQBrowserItem* b,
                         const FXString& textB) override;
    void storeLocation(const FXQBrowserItem* item, bool notify) override;
    iterator* newIterator(const FXQBrowserItem* item, const DelegateTable* table,
                          uint32_t flags) override;
    FXQBrowserItem* findItemByPath(const FXQBrowserItem* parent, const char16_t* path) override;
    FXQBrowserItem* findItemByPathString(const FXQBrowserItem* parent,
                                         const FXString& path) override;
    FXQBrowserItem* copyItem(const FXQBrowserItem* item) override;
    // The owner service of forwardToOwner: makeFileItem with the name an
    // FXString address and mustExist as 0 or 1; a new item or 0.
    intptr_t makeItem(const FXQBrowserItem* folder, intptr_t name, intptr_t mustExist) override;
    FXQPreviewFactory getPreviewFactory(const FXQBrowserItem* item) override;

    // --- new services ---
    // The item of a name in a folder: with mustExist, null when the folder
    // has no such entry.
    virtual FXQFileBrowserItem* makeFileItem(const FXQBrowserItem* folder, const FXString& name,
                                             bool mustExist);
    virtual bool passesFilter(FXQBrowser::iterator* it);
    virtual i_dir* openComputerFolder();
    virtual bool setFilters(const FXString& text);
    virtual void setHistorySection(const FXString& section) { historySection_ = section; }
    virtual void addHistoryPath(const FXString& path);
    virtual void addCurrentToHistory();
    virtual void saveHistory();
    virtual void loadHistory();
    virtual void addFileType(const FXQFileType& type);
    virtual void removeFileType(const FXString& pattern);
    virtual const FXQFileType* findFileType(const FXQBrowserItem* item);
    virtual bool checkWritable(FXWindow* owner, uint32_t options);
    virtual bool watchItem(const FXQBrowserItem* item);
    virtual bool unwatchItem(const FXQBrowserItem* item);

    // --- location and current item ---
    void openDirectory(i_dir* directory, bool notify);
    const FXQBrowserItem* setCurrentItem(const FXQBrowserItem* item, bool notify);
    const FXQBrowserItem* setCurrentByEntry(i_dir* directory, i_dir::iterator* entry, bool notify);
    const FXQBrowserItem* selectNewItem(const FXString& path, bool notify);
    const FXQFileBrowserItem* getSelectedItem() const;
    FXString getCurrentPath() const;
    i_dir* getCurrentDirectory() const { return currentDir_.get(); }
    // A copy of any browser's current item (the caller owns it), or null.
    static FXQBrowserItem* currentPropertyItem(const FXQBrowser* browser);
    void setMarkedItem(const FXQBrowserItem* item);
    bool isMarkedItem(const FXQBrowserItem* item) const;
    i_dir* getTargetDirectory(bool useCurrent) const;

    // --- kinds ---
    void setShowMode(uint32_t mask);
    uint32_t getShowMode() const { return mask_; }
    bool isKindShown(int32_t kind) const;
    static int32_t sortClass(int32_t kind);
    static uint32_t iconIndex(int32_t kind, bool open);
    // The shared icon of an index (null when icons are not loaded: the
    // application has no display).
    FXIcon* getSharedIcon(uint32_t index) const;
    // The shared icon's normal state alone, for a button or label.
    FXIcon* getSingleIcon(uint32_t index) const;

    // --- filters ---
    void clearFilters();
    const FXQFileFilter* getCurrentFilter() const;
    uint32_t getCurrentFilterIndex() const { return currentFilter_; }
    size_t filterCount() const { return filters_.size(); }
    const FXQFileFilter* getFilter(uint32_t index) const {
        return index < filters_.size() ? &filters_[index] : nullptr;
    }
    bool setCurrentFilter(uint32_t index);
    bool matchFilter(const FXString& name) const;
    const std::list<FXString>& history() const { return history_; }
    size_t fileTypeCount() const { return types_.size(); }

    // --- changes (any thread; the refresh runs on the GUI thread) ---
    void postDirectoryChanged(i_dir* directory);
    void onDirectoryChanged(i_dir* directory);

protected:
    // The box of the write check; answers the pressed button. Programs show
    // it through the message-box request.
    virtual uint32_t showMessage(const FXQMessageBoxParams& params);
    // Called by the write check just before it creates its test file (a
    // subclass may prepare the folder; tests make a file appear there).
    virtual void beforeCreateTest(rio_dir*, const FXString&) {}
    FXQorvaneApp* application() const { return app_; }
    void tellListeners(uint32_t type, void* data) { notifyViews(type, data); }

private:
    friend class FXQFileWatchProxy;
    void buildTexts(const FXQFileBrowserItem* item);
    // The icon made ready for drawing once the display is open.
    FXIcon* ready(FXIcon* icon) const;
    FXIcon* kindIcon(const FXQFileBrowserItem* item, bool open);
    void registerDefaultTypes();
    void detachWatch();

    FXQorvaneApp* app_;
    std::vector<FXQFileFilter> filters_;
    uint32_t currentFilter_ = 0;
    std::unique_ptr<i_dir> currentDir_;
    std::list<FXString> history_;
    FXString historySection_;
    std::list<FXQFileType> types_;
    uint32_t mask_ = kDefaultMask;
    FXQFileWatchProxy* proxy_ = nullptr;
    std::unique_ptr<FXQBrowserItem> marked_;
    std::map<FXString, FXString> typeTexts_;
};
