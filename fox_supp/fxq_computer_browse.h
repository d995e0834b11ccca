// The dialog in which the user picks a network computer from the network
// browser, shown as a folder tree.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_file_browser.h"
#include "toolkit/fx_dialog_box.h"

class FXQDirTreeList;

class FXQComputerBrowseDialog : public FXDialogBox {
    FXDECLARE(FXQComputerBrowseDialog)
public:
    static constexpr int32_t kMinWidth = 300, kMinHeight = 400;

    FXQComputerBrowseDialog(FXWindow* owner, FXQFileBrowser* browser);

    int32_t getMinimumWidth() override { return kMinWidth; }
    int32_t getMinimumHeight() override { return kMinHeight; }
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;

    // The browser's chosen item (null when none).
    const FXQFileBrowserItem* getSelection() const;
    FXQDirTreeList* getTree() const { return tree_; }

protected:
    FXQComputerBrowseDialog() = default;

private:
    FXQFileBrowser* browser_ = nullptr;
    FXQDirTreeList* tree_ = nullptr;
};
