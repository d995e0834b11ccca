/*
 * Routes the folder tree's messages through the selector. The constructor finds the tree and makes
 * the selector its target; the message map then sends double clicks to the page, presses to the
 * check-box helper and updates to showChecks. The ticks live in the browser and the rows are
 * brought in line with it, which needs both the tree and the browser.
 */
#include "products/imager/wizards/restore/fxq_wizard_merged_file_selector.h"

#include <memory>

#include "fox_supp/fxq_dir_tree.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_tree_list.h"
#include "products/imager/wizards/restore/fxq_wizard_merged_file_page.h"
#include "products/imager/wizards/tree_check_boxes.h"

namespace {

// The three entries share one id, so the message type alone picks the handler.
const FXMapEntry kMergedSelectorMap[] = {
    FXMAPFUNC(MsgDoubleClicked, FXQWizardMergedFileSelector::TreeAccept,
              FXQWizardMergedFileSelector, onTreeDoubleClicked),
    FXMAPFUNC(MsgLeftButtonPress, FXQWizardMergedFileSelector::TreeAccept,
              FXQWizardMergedFileSelector, onTreePress),
    FXMAPFUNC(MsgUpdate, FXQWizardMergedFileSelector::TreeAccept, FXQWizardMergedFileSelector,
              onTreeUpdate),
};

}  // namespace

FXIMPLEMENT(FXQWizardMergedFileSelector, FXQWizardFileSelector, kMergedSelectorMap,
            sizeof(kMergedSelectorMap) / sizeof(kMergedSelectorMap[0]))

FXQWizardMergedFileSelector::FXQWizardMergedFileSelector(FXQWizardMergedFilePage* page,
                                                         FXComposite* parent,
                                                         FXQFileBrowser* browser, uint32_t flags)
    : FXQWizardFileSelector(page, parent, browser, flags, kStyle), mergedPage_(page) {
    // The tree tells nobody of a double click by itself; through the
    // selector it reaches the page.
    tree_ = FindDirTree(this);
    // When no tree is found, no target is set and showChecks does nothing.
    if (tree_) {
        tree_->setTarget(this);
        tree_->setSelector(TreeAccept);
    }
}

void FXQWizardMergedFileSelector::destroy() {
    // Done ahead of the base class's own teardown; the checked set is not cleared here, just the
    // current item.
    if (FXQFileBrowser* b = getBrowser()) b->setCurrentItem(nullptr, true);
    FXQWizardFileSelector::destroy();
}

int32_t FXQWizardMergedFileSelector::onTreeDoubleClicked(FXObject*, FXSelector, void* data) {
    // Null data is harmless: both casts pass it through, and the next test answers 0.
    auto* row = dynamic_cast<FXQTreeItem*>(static_cast<FXTreeItem*>(data));
    if (!row || !mergedPage_) return 0;
    // The copy is deleted when this handler returns, so a hook that needs the item later has to
    // clone it.
    std::unique_ptr<FXQBrowserItem> item(row->copyBrowserItem());
    if (!item) return 0;
    return mergedPage_->itemAccepted(item.get());
}

int32_t FXQWizardMergedFileSelector::onTreePress(FXObject*, FXSelector, void* data) {
    return PressTreeCheckBox(getBrowser(), tree_, static_cast<const FXEventRecord*>(data));
}

int32_t FXQWizardMergedFileSelector::onTreeUpdate(FXObject*, FXSelector, void*) {
    // Rows filled since the last pass show their boxes as the browser has
    // them (only changed rows are drawn again).
    showChecks();
    return 1;
}

void FXQWizardMergedFileSelector::showChecks() {
    if (tree_ && getBrowser()) ShowTreeChecks(getBrowser(), tree_, tree_->getFirstItem());
}
