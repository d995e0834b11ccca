#include "products/imager/wizards/restore/fxq_wizard_merged_file_selector.h"

#include <memory>

#include "fox_supp/fxq_dir_tree.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_tree_list.h"
#include "products/imager/wizards/restore/fxq_wizard_merged_file_page.h"

namespace {

const FXMapEntry kMergedSelectorMap[] = {
    FXMAPFUNC(MsgDoubleClicked, FXQWizardMergedFileSelector::TreeAccept,
              FXQWizardMergedFileSelector, onTreeDoubleClicked),
};

FXQDirTreeList* FindTree(FXWindow* w) {
    for (FXWindow* c = w ? w->getFirst() : nullptr; c; c = c->getNext()) {
        if (auto* t = dynamic_cast<FXQDirTreeList*>(c)) return t;
        if (FXQDirTreeList* t = FindTree(c)) return t;
    }
    return nullptr;
}

}  // namespace

FXIMPLEMENT(FXQWizardMergedFileSelector, FXQWizardFileSelector, kMergedSelectorMap,
            sizeof(kMergedSelectorMap) / sizeof(kMergedSelectorMap[0]))

FXQWizardMergedFileSelector::FXQWizardMergedFileSelector(FXQWizardMergedFilePage* page,
                                                         FXComposite* parent,
                                                         FXQFileBrowser* browser, uint32_t flags)
    : FXQWizardFileSelector(page, parent, browser, flags, kStyle), mergedPage_(page) {
    // The tree tells nobody of a double click by itself; through the
    // selector it reaches the page.
    if (FXQDirTreeList* tree = FindTree(this)) {
        tree->setTarget(this);
        tree->setSelector(TreeAccept);
    }
}

void FXQWizardMergedFileSelector::destroy() {
    if (FXQFileBrowser* b = getBrowser()) b->setCurrentItem(nullptr, true);
    FXQWizardFileSelector::destroy();
}

int32_t FXQWizardMergedFileSelector::onTreeDoubleClicked(FXObject*, FXSelector, void* data) {
    auto* row = dynamic_cast<FXQTreeItem*>(static_cast<FXTreeItem*>(data));
    if (!row || !mergedPage_) return 0;
    std::unique_ptr<FXQBrowserItem> item(row->copyBrowserItem());
    if (!item) return 0;
    return mergedPage_->itemAccepted(item.get());
}
