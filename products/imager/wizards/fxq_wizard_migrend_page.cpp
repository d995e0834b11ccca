#include "products/imager/wizards/fxq_wizard_migrend_page.h"

#include "products/imager/wizards/fxq_option_page_kit.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_radio_button.h"

namespace {
using P = FXQWizardMigrendPage;
const FXMapEntry kMigrendMap[] = {
    FXMAPFUNCS(MsgCommand, P::InstallButton, P::SkipButton, P, onCmdRadio),
    FXMAPFUNCS(MsgUpdate, P::InstallButton, P::SkipButton, P, onUpdRadio),
};
}  // namespace

FXIMPLEMENT(FXQWizardMigrendPage, FXQWizardPage, kMigrendMap,
            sizeof(kMigrendMap) / sizeof(kMigrendMap[0]))

void FXQWizardMigrendPage::describe(FXQWizardPageDesc& desc, FXQMigrendDrivers* record) {
    OptionPageKit::Describe(desc, metaClassCell, new UserData(record));
}

void FXQWizardMigrendPage::setUserData(const Processor::RefPtr<Processor::RefObject>& data) {
    auto* d = dynamic_cast<UserData*>(data.Get());
    record_ = d ? d->record : nullptr;
}

int32_t FXQWizardMigrendPage::init(const FXQWizardPageInit& record) {
    if (!FXQWizardPage::init(record)) return 0;
    auto* body = new FXVerticalFrame(getPacker(), 0xC00, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    install_ =
        new FXRadioButton(body, FXString(u"&Install the following drivers:"), this, InstallButton);
    auto* frame = new FXVerticalFrame(body, 0xC00 | BORDER_SUNKEN, 0, 0, 0, 0, 0, 0, 0, 0);
    list_ = new FXList(frame, nullptr, 0, LISTSEL_BROWSE | 0xC00);
    skip_ =
        new FXRadioButton(body, FXString(u"&Do not install specified drivers"), this, SkipButton);
    const bool on = record_ && record_->install == 1;
    install_->setCheck(on ? 1 : 0);
    skip_->setCheck(record_ && record_->install == 0 ? 1 : 0);
    if (!on) list_->disable();
    return 1;
}

int32_t FXQWizardMigrendPage::onCmdRadio(FXObject*, FXSelector sel, void* data) {
    // A page without a record has no flag to write and leaves the list as
    // it is.
    if (!record_) return 1;
    const bool checking = OptionPageKit::Checked(data);
    const bool install = (FXSELID(sel) == InstallButton) == checking;
    record_->install = install ? 1 : 0;
    if (install)
        list_->enable();
    else
        list_->disable();
    return 1;
}

int32_t FXQWizardMigrendPage::onUpdRadio(FXObject* sender, FXSelector sel, void*) {
    if (!record_) return 1;
    const bool installing = record_->install == 1;
    const bool skipping = record_->install == 0;
    OptionPageKit::AnswerCheck(sender, this, FXSELID(sel) == InstallButton ? installing : skipping);
    return 1;
}
