/*
 * Carries the archive's browser and the selector options from a page description to the page's
 * selector, and explains a refused Next when nothing is ticked. addToPage packs both into a
 * UserData record, setUserData stores them in the page, and createSelector builds from what was
 * stored, so the record has to arrive first. The record holds a browser reference for as long as
 * it lives.
 */
#include "products/imager/wizards/restore/fxq_wizard_merged_file_page.h"

#include <memory>

#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_message_box.h"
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
    // Pairs with the constructor's AddRef, so the browser pointer must not be reassigned in
    // between.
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
    // Another type of record, or none, goes to the base class alone; if the page has no browser,
    // createSelector then answers null.
    if (!d) return;
    setBrowser(d->browser);
    setSelectorOptions(d->value);
}

FXQWizardFileSelector* FXQWizardMergedFilePage::createSelector() {
    auto* parent = dynamic_cast<FXComposite*>(getPacker());
    if (!parent || !getBrowser()) return nullptr;
    return new FXQWizardMergedFileSelector(this, parent, getBrowser(), getSelectorOptions());
}

bool FXQWizardMergedFilePage::anythingTicked(FXQBrowser* browser) {
    if (!browser) return false;
    std::unique_ptr<FXQBrowser::iterator> ticked(
        browser->createSetIterator(FXQBrowser::SetChecked));
    // One yielded item is enough, so the walk stops there; a null iterator counts as nothing
    // ticked.
    return ticked && ticked->hasMore();
}

void FXQWizardMergedFilePage::tellNothingTicked(FXWindow* owner) {
    // Not in the catalogue: the words are the wizard's own.
    ShowMessageBox(owner, FXQBoxStyle::Information, FXString(),
                   FXString(u"Nothing is selected to restore. Tick the check box of at least one "
                            u"file or folder in the archive's tree, then press Next."),
                   0);
}

// The base class decides, and any nonzero answer of its own becomes 1. A refusal while something
// is ticked gets no box here, as its words would be untrue.
int32_t FXQWizardMergedFilePage::allowNext() {
    if (FXQWizardFilePage::allowNext()) return 1;
    // The selector keeps a page without a choice silently: the person is
    // told what the page waits for.
    if (!anythingTicked(getBrowser())) tellNothingTicked(getPacker());
    return 0;
}
