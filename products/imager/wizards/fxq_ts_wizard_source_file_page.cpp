#include "products/imager/wizards/fxq_ts_wizard_source_file_page.h"

#include "fox_supp/fxq_explorer_toolbar.h"
#include "fox_supp/fxq_wizard_page_desc.h"

FXIMPLEMENT(FXQTSWizardSourceFilePage, FXQWizardFilePage, nullptr, 0)
FXIMPLEMENT(FXQTSWizardSourceFileSelector, FXQWizardFileSelector, nullptr, 0)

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
    // The page adds no check of its own.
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
}
