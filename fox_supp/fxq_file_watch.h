// Folder watches of the file browser. Between the file layer's watcher
// thread and a browser stands one counted proxy per browser: the watcher
// calls it on its own thread; under the proxy's lock it posts the change to
// the GUI thread (holding a reference to the browser) and watches again.
// The browser's destructor cuts the proxy loose first, under the same
// lock, so that a report arriving meanwhile posts nothing.
#pragma once

#include <mutex>

#include "file/dir.h"

class FXQFileBrowser;

class FXQFileWatchProxy : public i_dir::notification {
public:
    explicit FXQFileWatchProxy(FXQFileBrowser* browser) : browser_(browser) {}
    void DirectoryChanged(i_dir* directory) override;
    // Forgets the browser and gives up the browser's reference.
    void detach();
    bool attached();

private:
    std::mutex mutex_;
    FXQFileBrowser* browser_;
};
