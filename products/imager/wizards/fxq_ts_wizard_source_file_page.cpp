#include "products/imager/wizards/fxq_ts_wizard_source_file_page.h"

#include <memory>

#include "fox_supp/fxq_dir_tree.h"
#include "fox_supp/fxq_explorer_toolbar.h"
#include "fox_supp/fxq_tree_list.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "toolkit/fx_app.h"

FXIMPLEMENT(FXQTSWizardSourceFilePage, FXQWizardFilePage, nullptr, 0)

namespace {

using Sel = FXQTSWizardSourceFileSelector;
const FXMapEntry kSourceSelectorMap[] = {
    FXMAPFUNC(MsgLeftButtonPress, Sel::TreeChecks, Sel, onTreePress),
    FXMAPFUNC(MsgUpdate, Sel::TreeChecks, Sel, onTreeUpdate),
};

}  // namespace

FXIMPLEMENT(FXQTSWizardSourceFileSelector, FXQWizardFileSelector, kSourceSelectorMap,
            sizeof(kSourceSelectorMap) / sizeof(kSourceSelectorMap[0]))

namespace {
constexpr uint32_t kFillBoth = 0x00000C00;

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
                const int32_t state =
                    browser->isCheckable(b.get()) ? browser->getCheckState(b.get()) : 0;
                const bool inactive = !browser->isCheckable(b.get());
                if (item->getCheck() != state || item->isCheckActive() == inactive) {
                    item->setCheck(state);
                    item->setCheckInactive(inactive);
                    tree->updateItem(item, true);
                }
            }
        }
        ShowChecksBelow(browser, tree, item->getFirst());
    }
}

}  // namespace

void FXQTSWizardSourceFilePage::describe(FXQWizardPageDesc& desc, FXQFileBrowser* browser,
                                         uint32_t options) {
    desc.hasHandler = 1;
    desc.kind = WIZKIND_CLASS;
    desc.pageClass = metaClassCell;
    desc.userData = Processor::RefPtr<Processor::RefObject>(new UserData(browser, options));
}

void FXQTSWizardSourceFilePage::setUserData(const Processor::RefPtr<Processor::RefObject>& data) {
    auto* d = dynamic_cast<UserData*>(data.Get());
    if (!d) return;
    browser_ = d->browser;
    setBrowser(static_cast<FXQFileBrowser*>(browser_.get()));
    setSelectorOptions(d->options);
}

FXQWizardFileSelector* FXQTSWizardSourceFilePage::createSelector() {
    auto* parent = dynamic_cast<FXComposite*>(getPacker());
    if (!parent) return nullptr;
    return new FXQTSWizardSourceFileSelector(this, parent, getBrowser(), getSelectorOptions(),
                                             kFillBoth);
}

int32_t FXQTSWizardSourceFilePage::selectionChanged(void* data) {
    // The page adds no check of its own; rows shown since follow the ticks.
    if (auto* s = dynamic_cast<FXQTSWizardSourceFileSelector*>(getSelector())) s->showChecks();
    return FXQWizardFilePage::selectionChanged(data);
}

FXQTSWizardSourceFileSelector::FXQTSWizardSourceFileSelector(FXQTSWizardSourceFilePage* page,
                                                             FXComposite* parent,
                                                             FXQFileBrowser* browser,
                                                             uint32_t flags, uint32_t options)
    : FXQWizardFileSelector(page, parent, browser, flags & ~uint32_t(GenerateButton), options) {
    if (FXQExplorerToolbar* row = getToolbar()) {
        while (FXWindow* child = row->getFirst()) delete child;
    }
    // The tree has no target of its own: its presses come here first.
    tree_ = FindTree(this);
    if (tree_ && !tree_->getTarget()) {
        tree_->setTarget(this);
        tree_->setSelector(TreeChecks);
    }
}

int32_t FXQTSWizardSourceFileSelector::onTreePress(FXObject*, FXSelector, void* data) {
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

int32_t FXQTSWizardSourceFileSelector::onTreeUpdate(FXObject*, FXSelector, void*) {
    // Rows filled since the last pass show their boxes as the browser has
    // them (only changed rows are drawn again).
    showChecks();
    return 1;
}

void FXQTSWizardSourceFileSelector::showChecks() {
    if (tree_ && getBrowser()) ShowChecksBelow(getBrowser(), tree_, tree_->getFirstItem());
}
