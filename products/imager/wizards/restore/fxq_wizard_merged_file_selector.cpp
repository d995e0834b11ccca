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
    FXMAPFUNC(MsgLeftButtonPress, FXQWizardMergedFileSelector::TreeAccept,
              FXQWizardMergedFileSelector, onTreePress),
    FXMAPFUNC(MsgUpdate, FXQWizardMergedFileSelector::TreeAccept, FXQWizardMergedFileSelector,
              onTreeUpdate),
};

FXQDirTreeList* FindTree(FXWindow* w) {
    for (FXWindow* c = w ? w->getFirst() : nullptr; c; c = c->getNext()) {
        if (auto* t = dynamic_cast<FXQDirTreeList*>(c)) return t;
        if (FXQDirTreeList* t = FindTree(c)) return t;
    }
    return nullptr;
}

// The check box of a row lies just before its icon or label.
bool OnCheckBox(FXTreeList* tree, FXTreeItem* item, int32_t x, int32_t y) {
    const int32_t strip = tree->checkStripWidth();
    if (!tree->hasCheckBoxes() || strip <= 0) return false;
    int32_t start = 0;
    while (start < tree->getWidth() && tree->hitItem(item, start, y) != 1 &&
           tree->hitItem(item, start, y) != 2)
        ++start;
    if (start >= tree->getWidth()) return false;
    return x >= start - strip - 2 && x < start - 2;
}

void ShowChecksBelow(FXQBrowser* browser, FXTreeList* tree, FXTreeItem* first) {
    for (FXTreeItem* item = first; item; item = item->getNext()) {
        if (auto* q = dynamic_cast<FXQTreeItem*>(item)) {
            std::unique_ptr<FXQBrowserItem> b(q->copyBrowserItem());
            if (b) {
                const bool checkable = browser->isCheckable(b.get());
                const int32_t state = checkable ? browser->getCheckState(b.get()) : 0;
                if (item->getCheck() != state || item->isCheckActive() != checkable) {
                    item->setCheck(state);
                    item->setCheckInactive(!checkable);
                    tree->updateItem(item, true);
                }
            }
        }
        ShowChecksBelow(browser, tree, item->getFirst());
    }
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
    tree_ = FindTree(this);
    if (tree_) {
        tree_->setTarget(this);
        tree_->setSelector(TreeAccept);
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

int32_t FXQWizardMergedFileSelector::onTreePress(FXObject*, FXSelector, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    FXQBrowser* browser = getBrowser();
    if (!e || !tree_ || !browser || !(browser->getOptions() & FXQBrowser::OptClickChecks)) return 0;
    auto* item = dynamic_cast<FXQTreeItem*>(tree_->getItemAt(e->winX, e->winY));
    if (!item || !OnCheckBox(tree_, item, e->winX, e->winY)) return 0;
    std::unique_ptr<FXQBrowserItem> b(item->copyBrowserItem());
    if (!b || !browser->isCheckable(b.get())) return 1;
    browser->setItemCheck(b.get(), 0, true, 2);
    showChecks();
    return 1;
}

int32_t FXQWizardMergedFileSelector::onTreeUpdate(FXObject*, FXSelector, void*) {
    // Rows filled since the last pass show their boxes as the browser has
    // them (only changed rows are drawn again).
    showChecks();
    return 1;
}

void FXQWizardMergedFileSelector::showChecks() {
    if (tree_ && getBrowser()) ShowChecksBelow(getBrowser(), tree_, tree_->getFirstItem());
}
