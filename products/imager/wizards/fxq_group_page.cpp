/*
 * Carries a text from a page description to a text view: describe wraps it in a UserData,
 * setUserData unpacks it and init shows it, so setUserData has to run before init.
 */
#include "products/imager/wizards/fxq_group_page.h"

#include "fox_supp/fxq_text_view.h"
#include "products/imager/wizards/fxq_option_page_kit.h"

FXIMPLEMENT(FXQGroupPage, FXQWizardPage, nullptr, 0)

void FXQGroupPage::describe(FXQWizardPageDesc& desc, const FXString& text) {
    OptionPageKit::Describe(desc, metaClassCell, new UserData(text));
}

void FXQGroupPage::setUserData(const Processor::RefPtr<Processor::RefObject>& data) {
    auto* d = dynamic_cast<UserData*>(data.Get());
    // Data of another type leaves the page with an empty text.
    text_ = d ? d->text : FXString();
}

int32_t FXQGroupPage::init(const FXQWizardPageInit& record) {
    if (!FXQWizardPage::init(record)) return 0;
    view_ = new FXQTextView(getPacker(), nullptr, 0, 0x100400);
    view_->setMargins(0, 0, 4, 4);
    view_->setText(text_);
    return 1;
}
