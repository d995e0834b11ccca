#include "products/imager/wizards/restore/fxq_wizard_merged_file_page.h"

#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "products/imager/wizards/restore/fxq_wizard_merged_file_selector.h"
#include "toolkit/fx_composite.h"

FXIMPLEMENT(FXQWizardMergedFilePage, FXQWizardFilePage, nullptr, 0)

FXQWizardMergedFilePage::UserData::UserData(FXQFileBrowser* browser, uint32_t options)
    : FXQWizardFilePage::UserData(FXString(), options), browser(browser) {
    // The page may outlive the wizard's own reference while it is taken
    // down.
    if (browser) browser->AddRef();
}

FXQWizardMergedFilePage::UserData::~UserData() {
    if (browser) browser->Release();
}

void FXQWizardMergedFilePage::addToPage(FXQWizardPageDesc& desc, FXQFileBrowser* browser,
                                        uint32_t options) {
    desc.hasHandler = 1;
    desc.kind = WIZKIND_CLASS;
    desc.pageClass = FXQWizardMergedFilePage::metaClassCell;
    desc.userData = Processor::RefPtr<Processor::RefObject>(new UserData(browser, options));
}

FXQWizardMergedFilePage::FXQWizardMergedFilePage() = default;
FXQWizardMergedFilePage::~FXQWizardMergedFilePage() = default;

void FXQWizardMergedFilePage::setUserData(const Processor::RefPtr<Processor::RefObject>& data) {
    FXQWizardFilePage::setUserData(data);
    auto* d = dynamic_cast<UserData*>(data.Get());
    if (!d) return;
    setBrowser(d->browser);
    setSelectorOptions(d->value);
}

FXQWizardFileSelector* FXQWizardMergedFilePage::createSelector() {
    auto* parent = dynamic_cast<FXComposite*>(getPacker());
    if (!parent || !getBrowser()) return nullptr;
    return new FXQWizardMergedFileSelector(this, parent, getBrowser(), getSelectorOptions());
}
