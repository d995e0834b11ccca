/*
 * Puts a caller's options word and mask list on a wizard page that edits them in place. The raw
 * pointers travel from describe() through a UserData and setUserData() into the selector that
 * init() builds, so they must be set before init() and outlive the page.
 */
#include "products/imager/wizards/fxq_ts_filter_page.h"

#include "products/imager/wizards/fxq_file_filter_selector.h"
#include "products/imager/wizards/fxq_option_page_kit.h"

FXIMPLEMENT(FXQTSFilterPage, FXQWizardPage, nullptr, 0)

void FXQTSFilterPage::describe(FXQWizardPageDesc& desc, uint32_t* options,
                               std::vector<FXString>* masks, uint32_t flags) {
    OptionPageKit::Describe(desc, metaClassCell, new UserData(options, masks, flags));
}

std::vector<FXString> FXQTSFilterPage::startingMasks(const FXString& text) {
    std::vector<FXString> out;
    const std::u16string all(text.text(), size_t(text.length()));
    size_t start = 0;
    // The default text gives three masks: its last tab moves start to all.size(), still a valid
    // position, and the empty field there is dropped. Empty fields count towards the 50.
    for (int field = 0; field < 50 && start <= all.size(); ++field) {
        size_t tab = all.find(u'\t', start);
        if (tab == std::u16string::npos) tab = all.size();
        if (tab > start) out.emplace_back(all.substr(start, tab - start).c_str());
        start = tab + 1;
    }
    return out;
}

void FXQTSFilterPage::setUserData(const Processor::RefPtr<Processor::RefObject>& data) {
    auto* d = dynamic_cast<UserData*>(data.Get());
    options_ = d ? d->options : nullptr;
    masks_ = d ? d->masks : nullptr;
    flags_ = d ? d->flags : 0;
}

int32_t FXQTSFilterPage::init(const FXQWizardPageInit& record) {
    if (!FXQWizardPage::init(record)) return 0;
    // Without both pointers the page still opens, but empty, and selector() stays null.
    if (!options_ || !masks_) return 1;
    selector_ = new FXQFileFilterSelector(getPacker(), 0xC00, options_, masks_);
    if (!(flags_ & kOwnPaddings)) {
        selector_->setPaddingTop(8);
        selector_->setPaddingLeft(10);
        selector_->setPaddingBottom(0);
        selector_->setPaddingRight(0);
    }
    selector_->registerHints(this);
    return 1;
}
