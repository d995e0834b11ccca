// The browser of an archive's contents for a file restore: the root item
// stands for the chosen archive (its file name, with its date and time
// when the archive holds several points in time); below it lie the
// archive's categories, folders and files. Categories and the root itself
// cannot be ticked; every folder and file inside them can.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_file_browser_item.h"
#include "products/imager/file_browsers/fxq_ts_file_browser.h"

// What the root's label tells of the archive.
struct FXQArchiveFacts {
    FXString fileName;
    // Seconds since 1970; 0 when none is recorded.
    int64_t created = 0;
    bool severalPits = false;
};

class FXQArchiveRootFileBrowserItem : public FXQFileBrowserItem {
    FXDECLARE(FXQArchiveRootFileBrowserItem)
public:
    // contents: the archive's directory tree (the item keeps its own view).
    FXQArchiveRootFileBrowserItem(i_dir* contents, const FXQArchiveFacts& archive);
    FXQArchiveRootFileBrowserItem(const FXQArchiveRootFileBrowserItem&) = default;

    FXQBrowserItem* clone() const override { return new FXQArchiveRootFileBrowserItem(*this); }
    FXString getName() const override { return label_; }
    virtual FXString getLabel() const { return label_; }

    // The file name, then " (date and time)" when the archive holds several
    // points in time and records when it was made.
    static FXString makeLabel(const FXQArchiveFacts& archive);

private:
    FXString label_;
};

class FXQArchiveRestoreFileBrowser : public FXQTSFileBrowser {
    FXDECLARE(FXQArchiveRestoreFileBrowser)
public:
    // locations: the browser in which the archive file was chosen; its
    // current item gives the root's pictures and texts.
    FXQArchiveRestoreFileBrowser(i_dir* root, FXQorvaneApp* app, FXObject* target, uint32_t message,
                                 FXQBrowser* locations);
    ~FXQArchiveRestoreFileBrowser() override;

    bool isCheckable(const FXQBrowserItem* item) override;
    FXIcon* getItemIcon(const FXQBrowserItem* item, uint32_t flags) override;
    FXIcon* getItemOpenIcon(const FXQBrowserItem* item, uint32_t flags) override;
    FXString getDisplayText(const FXQBrowserItem* item) override;
    FXString getTypeText(const FXQBrowserItem* item) override;

private:
    // The chosen archive file when the item is the root, else none.
    const FXQBrowserItem* chosenFor(const FXQBrowserItem* item) const;
    bool isRootItem(const FXQBrowserItem* item) const;

    FXQBrowserRef locations_;
};
