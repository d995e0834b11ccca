#include "products/imager/wizards/restore/fxq_restore_folder_page.h"

#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_wizard_page_desc.h"

FXIMPLEMENT(FXQRestoreFolderPage, FXQWizardFilePage, nullptr, 0)

FXQRestoreFolderPage::UserData::UserData(FXQFileBrowser* browser, uint32_t options)
    : FXQWizardFilePage::UserData(FXString(), options), browser(browser) {
    if (browser) browser->AddRef();
}

FXQRestoreFolderPage::UserData::~UserData() {
    if (browser) browser->Release();
}

void FXQRestoreFolderPage::addToPage(FXQWizardPageDesc& desc, FXQFileBrowser* browser,
                                     uint32_t options) {
    desc.hasHandler = 1;
    desc.kind = WIZKIND_CLASS;
    desc.pageClass = FXQRestoreFolderPage::metaClassCell;
    desc.userData = Processor::RefPtr<Processor::RefObject>(new UserData(browser, options));
}

FXQRestoreFolderPage::FXQRestoreFolderPage() = default;
FXQRestoreFolderPage::~FXQRestoreFolderPage() = default;

void FXQRestoreFolderPage::setUserData(const Processor::RefPtr<Processor::RefObject>& data) {
    FXQWizardFilePage::setUserData(data);
    auto* d = dynamic_cast<UserData*>(data.Get());
    if (!d) return;
    setBrowser(d->browser);
    setSelectorOptions(d->value);
}
