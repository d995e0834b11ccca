/*
 * Brings folder changes from the watcher's thread to the browser's views on the GUI thread. A
 * report enters through the proxy, is packed with a browser reference and a reopened directory,
 * and is posted; the GUI side then turns the directory into an item and notifies the views. The
 * proxy's mutex guards its browser pointer, so detaching and reporting exclude each other.
 */
#include "fox_supp/fxq_file_watch.h"

#include <memory>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_file_browser.h"

namespace {

// One reported change on its way to the GUI thread: the browser is kept
// alive by the reference until the call has run.
struct ChangedCall {
    // Members are destroyed in reverse order, so the directory goes before the browser reference
    // is given up.
    FXQBrowserRef browser;
    std::unique_ptr<i_dir> directory;
};

int32_t RunChangedCall(void* argument) {
    std::unique_ptr<ChangedCall> call(static_cast<ChangedCall*>(argument));
    static_cast<FXQFileBrowser*>(call->browser.get())
        ->onDirectoryChanged(call->directory.release());
    return 0;
}

}  // namespace

void FXQFileWatchProxy::DirectoryChanged(i_dir* directory) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!browser_) return;
    browser_->postDirectoryChanged(directory);
    if (directory) directory->ResumeWatching();
}

// The lock must end before Release, which may destroy the proxy together with its mutex.
void FXQFileWatchProxy::detach() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        browser_ = nullptr;
    }
    Release();
}

bool FXQFileWatchProxy::attached() {
    std::lock_guard<std::mutex> hold(mutex_);
    return browser_ != nullptr;
}

void FXQFileBrowser::postDirectoryChanged(i_dir* directory) {
    // A browser whose last reference went is being destroyed (its
    // destructor waits for the proxy's lock): a reference taken now would
    // outlive it.
    if (!TryAddRef()) return;
    FXQBrowserRef keep(this);
    // Gives back the reference TryAddRef took; keep holds its own from here on.
    Release();
    auto* call = new ChangedCall{keep, std::unique_ptr<i_dir>(ReopenDirectory(directory))};
    // A posted call belongs to RunChangedCall, which frees it; only one that could not be posted
    // is deleted here.
    if (!app_ || !app_->postToGui(&RunChangedCall, call)) delete call;
}

// Takes ownership of the directory. The notice only borrows the item, which dies on return, so a
// view must not keep the pointer.
void FXQFileBrowser::onDirectoryChanged(i_dir* directory) {
    std::unique_ptr<i_dir> hold(directory);
    const FXQFileBrowserItem* top = AsFileItem(getRoot());
    std::unique_ptr<FXQFileBrowserItem> item(top ? top->makeFolderItem(directory)
                                                 : new FXQFileBrowserItem(directory));
    setHasChildren(item.get(), true);
    const FXQBrowserItem* current = getCurrentItem();
    if (current && current->isSameItem(item.get())) refreshCurrentItem(item.get(), true);
    ChangeNotice notice{item.get(), nullptr, kFolderChanged};
    notifyViews(NotifyChange, &notice);
}

bool FXQFileBrowser::watchItem(const FXQBrowserItem* item) {
    const FXQFileBrowserItem* f = AsFileItem(item);
    i_dir* d = f ? f->getDirectory() : nullptr;
    if (!d) return false;
    // The proxy is made on the first watch and shared by later ones, until detachWatch gives it
    // up.
    if (!proxy_) proxy_ = new FXQFileWatchProxy(this);
    d->Subscribe(proxy_);
    return d->Succeeded();
}

bool FXQFileBrowser::unwatchItem(const FXQBrowserItem* item) {
    const FXQFileBrowserItem* f = AsFileItem(item);
    i_dir* d = f ? f->getDirectory() : nullptr;
    if (!d) return false;
    d->Subscribe(nullptr);
    return d->Succeeded();
}

void FXQFileBrowser::detachWatch() {
    if (!proxy_) return;
    proxy_->detach();
    proxy_ = nullptr;
}
