/*
 * Lets sources be ticked in a folder tree, with the browser as the one holder of the check state.
 * setUserData() gives the page its browser and options, which createSelector() passes on to the
 * selector, so it must run first. The selector makes itself the tree's target; presses then change
 * the browser's state, and showChecks() brings the boxes into line with it.
 */
#include "products/imager/wizards/fxq_ts_wizard_source_file_page.h"

#include <memory>

#include "fox_supp/fxq_dir_tree.h"
#include "fox_supp/fxq_explorer_toolbar.h"
#include "fox_supp/fxq_tree_list.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "products/imager/wizards/tree_check_boxes.h"
#include "toolkit/fx_app.h"

FXIMPLEMENT(FXQTSWizardSourceFilePage, FXQWizardFilePage, nullptr, 0)

namespace {

using Sel = FXQTSWizardSourceFileSelector;
// Both entries depend on the constructor having set the tree's target and selector to this object
// and TreeChecks.
const FXMapEntry kSourceSelectorMap[] = {
    FXMAPFUNC(MsgLeftButtonPress, Sel::TreeChecks, Sel, onTreePress),
    FXMAPFUNC(MsgUpdate, Sel::TreeChecks, Sel, onTreeUpdate),
};

}  // namespace

FXIMPLEMENT(FXQTSWizardSourceFileSelector, FXQWizardFileSelector, kSourceSelectorMap,
            sizeof(kSourceSelectorMap) / sizeof(kSourceSelectorMap[0]))

namespace {
constexpr uint32_t kFillBoth = 0x00000C00;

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
    // Data of another class is ignored, leaving the browser and options as they were rather than
    // clearing them.
    if (!d) return;
    // The member is filled first because setBrowser() is given the pointer taken from it.
    browser_ = d->browser;
    setBrowser(static_cast<FXQFileBrowser*>(browser_.get()));
    setSelectorOptions(d->options);
}

FXQWizardFileSelector* FXQTSWizardSourceFilePage::createSelector() {
    auto* parent = dynamic_cast<FXComposite*>(getPacker());
    // No selector is made when the packer is missing or is not a composite.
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
    // Deleting a child window unlinks it from its parent, so getFirst() moves on each time and the
    // loop ends with an empty row.
    if (FXQExplorerToolbar* row = getToolbar()) {
        while (FXWindow* child = row->getFirst()) delete child;
    }
    // The tree has no target of its own: its presses come here first.
    tree_ = FindDirTree(this);
    // A tree that already has a target keeps it; its presses and updates then do not come through
    // this map.
    if (tree_ && !tree_->getTarget()) {
        tree_->setTarget(this);
        tree_->setSelector(TreeChecks);
    }
}

int32_t FXQTSWizardSourceFileSelector::onTreePress(FXObject*, FXSelector, void* data) {
    return PressTreeCheckBox(getBrowser(), tree_, static_cast<const FXEventRecord*>(data));
}

int32_t FXQTSWizardSourceFileSelector::onTreeUpdate(FXObject*, FXSelector, void*) {
    // Rows filled since the last pass show their boxes as the browser has
    // them (only changed rows are drawn again).
    showChecks();
    return 1;
}

// Reached from the tree's update pass and from the page's selectionChanged(). Does nothing without
// a tree or browser, so it may be called at any time.
void FXQTSWizardSourceFileSelector::showChecks() {
    if (tree_ && getBrowser()) ShowTreeChecks(getBrowser(), tree_, tree_->getFirstItem());
}
