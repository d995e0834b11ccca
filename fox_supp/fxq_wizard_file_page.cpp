/*
 * Builds the file selector of a wizard page and routes between the two. The page's init makes the
 * selector inside its packer, Next is decided by sending the selector its Ok command, and the
 * selector's overrides run the base behaviour before telling the page. The browser and selector
 * options are read once, when the selector is made, so they must be set before init.
 */
#include "fox_supp/fxq_wizard_file_page.h"

#include "fox_supp/fxq_wizard_page_desc.h"
#include "toolkit/fx_composite.h"

FXIMPLEMENT(FXQWizardFilePage, FXQWizardPage, nullptr, 0)
FXIMPLEMENT(FXQWizardFileSelector, FXQFileSelector, nullptr, 0)

FXQWizardFilePage::FXQWizardFilePage() = default;
FXQWizardFilePage::~FXQWizardFilePage() = default;

int32_t FXQWizardFilePage::init(const FXQWizardPageInit& record) {
    if (!FXQWizardPage::init(record)) return 0;
    selector_ = createSelector();
    return selector_ ? 1 : 0;
}

// Null when the packer is no composite, and init then answers 0.
FXQWizardFileSelector* FXQWizardFilePage::createSelector() {
    auto* parent = dynamic_cast<FXComposite*>(getPacker());
    if (!parent) return nullptr;
    return new FXQWizardFileSelector(this, parent, browser_, options_, 0xC00);
}

// Answers other than 1 become 0, as does a page whose selector was not made.
int32_t FXQWizardFilePage::allowNext() {
    if (!selector_) return 0;
    return selector_->handleMessage(this, FXSEL(MsgCommand, FXQFileSelector::Ok), nullptr) == 1 ? 1
                                                                                                : 0;
}

void FXQWizardFilePage::setFileName(const FXString& text) {
    if (selector_) selector_->setFileName(text);
}

void FXQWizardFilePage::selectPath(const FXString& path) {
    if (selector_) selector_->selectPath(path);
}

void FXQWizardFilePage::enableNameField(bool on) {
    if (selector_) selector_->enableNameField(on);
}

// page_ is set after the base constructor has run, so the page hears nothing of changes made
// during it.
FXQWizardFileSelector::FXQWizardFileSelector(FXQWizardFilePage* page, FXComposite* parent,
                                             FXQFileBrowser* browser, uint32_t flags,
                                             uint32_t options)
    : FXQFileSelector(parent, browser, nullptr, 0, flags, options), page_(page) {}

void FXQWizardFileSelector::applyChanges(uint32_t flags) {
    FXQFileSelector::applyChanges(flags);
    if (page_) page_->selectorChanged(flags);
}

// The base's result is dropped: the page's answer is the one returned.
int32_t FXQWizardFileSelector::browserChanged(void* data) {
    FXQFileSelector::browserChanged(data);
    return page_ ? page_->selectionChanged(data) : 0;
}

// ---- the page description's attachments ----

void FXQWizardPageDesc::setUserData(const FXString& text, uint32_t value,
                                    const Processor::RefPtr<Processor::RefObject>& data) {
    // A later call, here or in setHandler, replaces userData, while the handler lists grow.
    hasHandler = 1;
    userData = data;
    handlerData.push_back(
        Processor::RefPtr<Processor::RefObject>(new FXQWizardFilePage::UserData(text, value)));
}

void FXQWizardPageDesc::setHandler(FXObject* target, FXObject* item, uint32_t message,
                                   const Processor::RefPtr<Processor::RefObject>& data) {
    hasHandler = 1;
    userData = data;
    handlers.push_back(FXQWizardPageHandler{target, message, item});
}
