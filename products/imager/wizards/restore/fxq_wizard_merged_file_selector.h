// The file selector of the merged file page. It tells its page of every
// change of the browser's choice, hands an item accepted in its folder
// tree to the page's item hook (whatever the page answers is the answer,
// the tree does nothing more with it), and clears the browser's current
// item when its window goes, so that a page left behind leaves no choice
// in the shared browser. With a browser whose items are ticked, a press on
// a row's box ticks or unticks it, and the rows show the browser's ticks
// (those set before the page was shown too).
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_file_page.h"

class FXQDirTreeList;
class FXQWizardMergedFilePage;

class FXQWizardMergedFileSelector : public FXQWizardFileSelector {
    FXDECLARE(FXQWizardMergedFileSelector)
public:
    static constexpr uint32_t kStyle = 0xC00;
    // The message id the folder tree reaches the selector by.
    enum : uint32_t { TreeAccept = 90 };

    FXQWizardMergedFileSelector(FXQWizardMergedFilePage* page, FXComposite* parent,
                                FXQFileBrowser* browser, uint32_t flags);

    void destroy() override;
    FXQWizardMergedFilePage* getMergedPage() const { return mergedPage_; }

    int32_t onTreeDoubleClicked(FXObject* sender, FXSelector sel, void* data);
    int32_t onTreePress(FXObject* sender, FXSelector sel, void* data);
    int32_t onTreeUpdate(FXObject* sender, FXSelector sel, void* data);
    // The rows' boxes as the browser has them.
    void showChecks();

protected:
    FXQWizardMergedFileSelector() = default;

private:
    FXQWizardMergedFilePage* mergedPage_ = nullptr;
    FXQDirTreeList* tree_ = nullptr;
};
