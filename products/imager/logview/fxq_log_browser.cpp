/*
 * Keeps the log files of the added folders as one cache sorted by time and hands it out, by page
 * or whole, as the children of the root item. The first reader fills the cache through
 * loadFiles(); after that rescanFiles() merges new scans into it. A folder notice only requests an
 * update through folderChanged(), and applyUpdate() later does the rescan and mends the current
 * item. Paging moves offset_, an index into the cache, which may have shrunk since the last call.
 */
#include "products/imager/logview/fxq_log_browser.h"

#include <algorithm>

#include "file/mount/volume/linux_mount_manager.h"
#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_file_browser.h"
#include "processor/trace_message.h"
#include "processor/variant.h"
#include "products/imager/logview/fxq_log_texts.h"
#include "toolkit/fx_files.h"
#include "toolkit/fx_settings.h"

namespace {
const FXMapEntry kLogBrowserMap[] = {
    FXMAPFUNC(33, FXQDocument::kNotifyId, FXQLogBrowser, onFolderNotice),
};
}  // namespace

FXIMPLEMENT_ABSTRACT(FXQLogBrowser, FXQBrowser, kLogBrowserMap,
                     sizeof(kLogBrowserMap) / sizeof(kLogBrowserMap[0]))

namespace {

const FXString kSection(u"SETTINGS");
const FXString kTimeToLiveKey(u"LogFileTTL");

// Holds a lock for a scope.
class Hold {
public:
    explicit Hold(const Processor::ProtectedObject& o) : o_(o) { o_.Lock(); }
    ~Hold() { o_.Unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    const Processor::ProtectedObject& o_;
};

int64_t wholeSeconds(const FXQLogBrowserFile& file) {
    int64_t ms = file.stub()->getTime();
    // Rounds down for negative times too, where plain division would round towards zero: -1 gives
    // (999 + 1) / 1000 = 1 and so -1, while -1001 gives 2000 / 1000 = 2 and so -2.
    return ms >= 0 ? ms / 1000 : -((999 - ms) / 1000);
}

void sortByTime(std::vector<std::unique_ptr<FXQLogBrowserFile>>& files) {
    // Stable, so files of the same second keep the order they came in; on a fresh scan that is
    // folder by folder.
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return wholeSeconds(*a) < wholeSeconds(*b);
    });
}

// Walks a range of the cache without owning its items; the range is
// checked against the cache at every step, so a cache that shrank ends it.
class CacheIterator : public FXQBrowser::iterator {
public:
    // Holds a reference to the cache, so the iterator must not outlive the browser. Files that
    // join later do not move the end.
    CacheIterator(const std::vector<std::unique_ptr<FXQLogBrowserFile>>& cache, size_t begin,
                  size_t end)
        : cache_(cache), position_(begin), end_(end) {}
    void hook() override {}
    // Does not go back to the beginning, so a second walk over the same range needs a new
    // iterator.
    bool first() override { return hasMore(); }
    void next() override {
        if (hasMore()) ++position_;
    }
    bool hasMore() override { return position_ < end_ && position_ < cache_.size(); }
    const FXQBrowserItem* current() override {
        return hasMore() ? cache_[position_].get() : nullptr;
    }
    const FXQBrowserItem* currentItem() override { return current(); }

private:
    const std::vector<std::unique_ptr<FXQLogBrowserFile>>& cache_;
    size_t position_;
    size_t end_;
};

}  // namespace

FXQLogBrowser::FXQLogBrowser(FXQorvaneApp* app, const FXString& mask)
    : FXQBrowser(app), app_(app), mask_(mask) {
    FXQLogBrowserRootItem root;
    setRoot(&root);
    setCurrentItem(getRoot(), false);
    watcher_ = FXQFileBrowser::create(GetMountRootDirectory(), app_);
    watcher_->handleMessage(this, FXSEL(MsgCreated, 0), nullptr);
    if (app_ && app_->getRegistry())
        timeToLive_ =
            app_->getRegistry()->readIntEntry(kSection, kTimeToLiveKey, kDefaultTimeToLive);
}

FXQLogBrowser::~FXQLogBrowser() {
    if (app_ && app_->getRegistry()) {
        FXSettings* settings = app_->getRegistry();
        // The default is stored as a missing entry, which the constructor's read turns back into
        // the default; an older entry must go.
        if (timeToLive_ == kDefaultTimeToLive)
            settings->deleteEntry(kSection, kTimeToLiveKey);
        else
            settings->writeIntEntry(kSection, kTimeToLiveKey, timeToLive_);
    }
    // Detached first, so that no notice reaches a browser half gone; the
    // watches end with the items' directory objects.
    if (watcher_) watcher_->handleMessage(this, FXSEL(MsgDestroyed, 0), nullptr);
    watched_.clear();
    clearCache();
    watcher_ = FXQBrowserRef();
}

FXQBrowserRef FXQLogBrowser::create(FXQorvaneApp* app, const FXString& mask) {
    return FXQBrowserRef(new FXQLogBrowser(app, mask));
}

void FXQLogBrowser::addFolder(i_dir* folder) {
    if (!folder) return;
    for (const auto& known : folders_)
        if (known->CompareDirectory(folder) == 0) return;
    std::unique_ptr<i_dir> own(folder->OpenDirectory(u"."));
    if (!own) return;
    auto item = std::make_unique<FXQFileBrowserItem>(own.get());
    // A folder that cannot be watched is still added below, and its files are found by scans. If
    // the cache is filled already, they join it at the next rescan.
    if (watcher_ && static_cast<FXQFileBrowser*>(watcher_.get())->watchItem(item.get()))
        watched_.push_back(std::move(item));
    folders_.push_back(std::move(own));
}

std::vector<std::unique_ptr<FXQLogBrowserFile>> FXQLogBrowser::scan() {
    std::vector<std::unique_ptr<FXQLogBrowserFile>> found;
    for (const auto& folder : folders_) {
        std::unique_ptr<i_dir::iterator> it(folder->Iterate());
        for (; it && it->Succeeded(); it->Next()) {
            const char16_t* name = it->GetName();
            if (!name || it->GetType() >= FileType::Directory) continue;
            if (!fxmatchfile(mask_, FXString(name), FILEMATCH_NOESCAPE)) continue;
            found.push_back(std::make_unique<FXQLogBrowserFile>(folder.get(), it.get()));
        }
    }
    sortByTime(found);
    return found;
}

// Reads the folders rather than the cache, so it also finds a file that no scan has picked up yet.
// The caller has to free the item.
FXQBrowserItem* FXQLogBrowser::findItemByPath(const FXQBrowserItem* parent, const char16_t* path) {
    const FXQLogBrowserItem* log = FXQLogBrowserItem::cast(parent);
    if (!log || !log->isRoot() || !path) return nullptr;
    const FXString wanted(path);
    for (const auto& folder : folders_) {
        std::unique_ptr<i_dir::iterator> it(folder->Iterate());
        for (; it && it->Succeeded(); it->Next()) {
            const char16_t* name = it->GetName();
            if (!name || it->GetType() >= FileType::Directory) continue;
            const FXString found(name);
            if (!fxmatchfile(mask_, found, FILEMATCH_NOESCAPE)) continue;
            if (FXString::compare(found, wanted) == 0)
                return new FXQLogBrowserFile(folder.get(), it.get());
        }
    }
    return nullptr;
}

// False also when the cache was filled earlier, so the result does not tell whether there are
// files. An empty scan counts as filled too; later files come in through rescanFiles().
bool FXQLogBrowser::loadFiles() {
    Hold hold(*this);
    if (loaded_) return false;
    cache_ = scan();
    loaded_ = true;
    return !cache_.empty();
}

// Compares with isSameItem(), not by pointer, so a clone or an item of an earlier scan is found as
// well.
int64_t FXQLogBrowser::indexOf(const FXQBrowserItem* item) const {
    if (!item) return -1;
    for (size_t i = 0; i < cache_.size(); ++i)
        if (cache_[i]->isSameItem(item)) return int64_t(i);
    return -1;
}

void FXQLogBrowser::rescanFiles(bool notify) {
    Hold hold(*this);
    if (!loaded_) return;
    std::vector<std::unique_ptr<FXQLogBrowserFile>> fresh = scan();
    // Starts with all cached files, and the entry of a file found again is cleared; what is left
    // has vanished. With A, B cached and B, C in the folder, B clears entry 1, C is appended at
    // index 2, and A is removed, which leaves B, C.
    std::vector<const FXQLogBrowserFile*> candidates;
    for (const auto& cached : cache_) candidates.push_back(cached.get());
    // Only the files known before are compared. New ones go behind them and nothing is erased in
    // this loop, so indexes into cache_ and candidates stay in step.
    const size_t known = cache_.size();
    for (auto& item : fresh) {
        int64_t at = -1;
        for (size_t i = 0; i < known; ++i)
            if (cache_[i]->isSameItem(item.get())) {
                at = int64_t(i);
                break;
            }
        if (at < 0) {
            cache_.push_back(std::move(item));
            notifyViews(NotifyInserted, cache_.back().get());
            if (notify) requestUpdate(UpdFolderChanged);
            continue;
        }
        FXQLogBrowserFile* cached = cache_[size_t(at)].get();
        // Times are compared in whole seconds, as in the sort, so a difference in milliseconds
        // alone is no change. The cached item stays in place, so pointers to it remain valid.
        if (wholeSeconds(*cached) != wholeSeconds(*item) ||
            cached->stub()->getSize() != item->stub()->getSize()) {
            if (getCurrentItem() && cached->isSameItem(getCurrentItem()))
                requestUpdate(UpdRefreshCurrent);
            cached->stub()->unload();
            notifyViews(NotifyChanged, cached);
        }
        candidates[size_t(at)] = nullptr;
    }
    for (const FXQLogBrowserFile* gone : candidates) {
        if (!gone) continue;
        // Looked up by pointer, since an erase moves the later items and their index in candidates
        // no longer fits.
        auto it = std::find_if(cache_.begin(), cache_.end(),
                               [gone](const auto& c) { return c.get() == gone; });
        if (it == cache_.end()) continue;
        // Taken out of the cache first but kept alive by held, so removeItem() gets a live item
        // that the cache no longer lists.
        std::unique_ptr<FXQLogBrowserFile> held = std::move(*it);
        cache_.erase(it);
        removeItem(held.get(), notify);
    }
    sortByTime(cache_);
}

void FXQLogBrowser::clearCache() {
    Hold hold(*this);
    cache_.clear();
    loaded_ = false;
}

uint32_t FXQLogBrowser::fileCount() {
    Hold hold(*this);
    return uint32_t(cache_.size());
}

void FXQLogBrowser::showLastPage(bool notify) {
    loadFiles();
    const uint32_t count = fileCount();
    // Whatever the offset was (the cache may have shrunk below it), the
    // newest page is shown: an offset past the end would show an empty page.
    if (count == 0) {
        offset_ = 0;
        return;
    }
    // With 120 files the offset becomes 70 and the page shows indexes 70 to 119; with 50 or fewer
    // it is 0.
    offset_ = count > kPageSize ? count - kPageSize : 0;
    selectItem(cache_.back().get(), 0, 0, notify);
    if (notify) requestUpdate(0xFFFFFFFF);
}

void FXQLogBrowser::nextPage(bool notify) {
    loadFiles();
    const uint32_t count = fileCount();
    // With no files there is no "count - 1" to step to.
    if (count == 0 || offset_ >= count - 1) return;
    // Stops at the last file, so the page keeps at least one row: with 120 files the offset goes
    // from 50 to 100, then to 119 rather than 150.
    offset_ = offset_ + kPageSize < count ? offset_ + kPageSize : count - 1;
    if (notify) requestUpdate(0xFFFFFFFF);
}

void FXQLogBrowser::previousPage(bool notify) {
    if (offset_ == 0) return;
    offset_ = offset_ > kPageSize ? offset_ - kPageSize : 0;
    if (notify) requestUpdate(0xFFFFFFFF);
}

bool FXQLogBrowser::hasNextPage() {
    loadFiles();
    const uint32_t count = fileCount();
    // Widened to 64 bits so that the sum cannot wrap. With 120 files there is a next page at
    // offset 69 but none at 70.
    return count != 0 && uint64_t(offset_) + kPageSize < count;
}

bool FXQLogBrowser::hasPreviousPage() {
    return offset_ != 0;
}

uint32_t FXQLogBrowser::nextCount() {
    loadFiles();
    // Signed, because offset_ may lie past the end of a cache that shrank; a negative result
    // counts as 0. With 120 files and offset 50, 20 files follow.
    const int64_t after = int64_t(fileCount()) - int64_t(offset_) - int64_t(kPageSize);
    return after > 0 ? uint32_t(std::min<int64_t>(after, kPageSize)) : 0;
}

uint32_t FXQLogBrowser::previousCount() {
    return std::min(offset_, kPageSize);
}

void FXQLogBrowser::selectFile(const FXString& uuid, bool notify) {
    loadFiles();
    const FXQLogBrowserFile* match = nullptr;
    {
        Hold hold(*this);
        // Searched from the back, so that the newest file wins when several share the uuid.
        // getUuid() loads a file's contents, so the search may load files until one matches.
        for (auto it = cache_.rbegin(); it != cache_.rend(); ++it)
            if (FXString::compare((*it)->getUuid(), uuid) == 0) {
                match = it->get();
                break;
            }
    }
    if (!match) return;
    selectItem(match, 0, 0, notify);
    if (notify) requestUpdate(0xFFFFFFFF);
}

bool FXQLogBrowser::deleteFile(const FXQBrowserItem* item) {
    Hold hold(*this);
    const FXQLogBrowserItem* log = FXQLogBrowserItem::cast(item);
    if (!log || log->getType() != FXQLogBrowserItem::TypeFile) return false;
    const auto* file = static_cast<const FXQLogBrowserFile*>(log);
    i_dir* folder = file->stub() ? file->stub()->getFolder() : nullptr;
    if (!folder) return false;
    std::unique_ptr<rio_dir> writable(folder->OpenWritable());
    if (!writable) {
        const char16_t* path = folder->GetNativePath();
        Processor::Variant arg = Processor::Variant::FromString(Processor::String(path));
        Processor::TraceMessage(
            4, 1, 102, Processor::String(u"Cannot open folder \"{0}\" for output"), &arg, 1);
        return false;
    }
    writable->RemoveFile(file->getName().text());
    return writable->Succeeded();
}

// Turns a notice into update flags and reads no folder itself. Kinds 1, 2, 4 and 5 lead to
// rescanFiles(true) and a check of the current item, kind 3 to rescanFiles(false) alone; other
// kinds are ignored.
void FXQLogBrowser::folderChanged(uintptr_t kind) {
    if (kind == 2 || kind == 5)
        requestUpdate(UpdFilesDeleted);
    else if (kind == 3)
        requestUpdate(UpdFolderChangedQuietly);
    else if (kind == 1 || kind == 4)
        requestUpdate(UpdFolderChanged);
}

std::vector<std::unique_ptr<FXQLogBrowserFile>> FXQLogBrowser::cachedFiles() {
    // Comes before the lock, since loadFiles() takes it itself. The clones stay valid for the
    // caller when a rescan drops cached items.
    loadFiles();
    Hold hold(*this);
    std::vector<std::unique_ptr<FXQLogBrowserFile>> out;
    for (const auto& f : cache_) out.emplace_back(static_cast<FXQLogBrowserFile*>(f->clone()));
    return out;
}

FXQBrowser::iterator* FXQLogBrowser::createChildIterator(const FXQBrowserItem* item,
                                                         uint32_t flags) {
    const FXQLogBrowserItem* log = FXQLogBrowserItem::cast(item);
    if (!log) return nullptr;
    if (log->isRoot()) {
        loadFiles();
        if (flags & kIterateAll) return new CacheIterator(cache_, 0, cache_.size());
        // Cut to the cache size, so begin cannot pass the end and a shrunken cache gives an empty
        // page.
        const size_t begin = std::min<size_t>(offset_, cache_.size());
        return new CacheIterator(cache_, begin, std::min<size_t>(begin + kPageSize, cache_.size()));
    }
    if (log->getType() == FXQLogBrowserItem::TypeFile)
        return new FXQLogBrowserFileIterator(static_cast<const FXQLogBrowserFile*>(log));
    return nullptr;
}

bool FXQLogBrowser::selectItem(const FXQBrowserItem* item, uint32_t trigger, uint32_t state,
                               bool notify) {
    if (!FXQBrowser::selectItem(item, trigger, state, notify)) return false;
    const FXQLogBrowserItem* log = FXQLogBrowserItem::cast(item);
    // Selecting a message also puts its log file into the selected set.
    if (log && log->isMessage() && log->getParent())
        setItemInSet(SetSelected, log->getParent(), true, true);
    return true;
}

void FXQLogBrowser::applyUpdate(uint32_t flags) {
    // With bit 0x1 or 0x10 (UpdMessageFilter) set there is no rescan, and the flags go straight to
    // the base.
    if (!(flags & 0x11)) {
        if (flags & (UpdFilesDeleted | UpdFolderChanged)) {
            const FXQLogBrowserItem* current = FXQLogBrowserItem::cast(getCurrentItem());
            int64_t noted = -1;
            // Noted before the rescan, since a file that vanishes has no index afterwards.
            if (current && current->getType() == FXQLogBrowserItem::TypeFile)
                noted = indexOf(current);
            rescanFiles(true);
            // When the current file is gone, the one that moved into its place is selected: of A,
            // B, C with B deleted, index 1 is now C. If the last one went, or no file was current,
            // the newest page is shown.
            if (indexOf(getCurrentItem()) < 0) {
                if (noted >= 0 && size_t(noted) < cache_.size())
                    selectItem(cache_[size_t(noted)].get(), 0, 0, true);
                else
                    showLastPage(false);
            }
        } else if (flags & UpdFolderChangedQuietly) {
            rescanFiles(false);
        }
    }
    FXQBrowser::applyUpdate(flags);
}

FXString LogFileDisplayName(const FXQLogBrowserFile& file) {
    FXString text;
    if (!file.stub()) return text;
    LogTexts::formatTime(LogTexts::DateKind::LongDateMediumTime, wholeSeconds(file), text);
    return text;
}

FXString FXQLogBrowser::getDisplayText(const FXQBrowserItem* item) {
    const FXQLogBrowserItem* log = FXQLogBrowserItem::cast(item);
    if (!log) return FXString();
    switch (log->getType()) {
        case FXQLogBrowserItem::TypeRoot:
            return FXString(u"All process");
        case FXQLogBrowserItem::TypeFile:
            return LogFileDisplayName(*static_cast<const FXQLogBrowserFile*>(log));
        case FXQLogBrowserItem::TypeMessage:
            switch (log->getLevel()) {
                case LogLevel::Information:
                    return FXString(u"Information");
                case LogLevel::Warning:
                    return FXString(u"Warning");
                case LogLevel::Debug:
                    return FXString(u"Debug");
                default:
                    return FXString(u"Error");
            }
        default:
            return FXString();
    }
}

FXString FXQLogBrowser::getFieldText(const FXQBrowserItem* item) {
    FXString text;
    // Root and file items do not answer for Description and leave the text empty.
    if (const FXQLogBrowserItem* log = FXQLogBrowserItem::cast(item))
        log->getFieldText(LogField::Description, text);
    return text;
}

int32_t FXQLogBrowser::onFolderNotice(FXObject*, FXSelector, void* data) {
    // A notice without data is dropped, yet the handler still returns 1.
    if (const auto* notice = static_cast<const FXQFileBrowser::ChangeNotice*>(data))
        folderChanged(notice->operation);
    return 1;
}
