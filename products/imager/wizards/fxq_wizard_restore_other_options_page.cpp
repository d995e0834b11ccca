/*
 * Builds the check boxes for the restore's extra settings and edits the record behind them
 * directly. Command and update messages for both boxes run through one pair of handlers, which ask
 * field() for the byte that belongs to the id; one writes it, the other shows it. setUserData()
 * must come before init(), since init() reads settings_ to decide which boxes to make.
 */
#include "products/imager/wizards/fxq_wizard_restore_other_options_page.h"

#include "products/imager/wizards/fxq_option_page_kit.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_packer.h"

namespace {

using P = FXQWizardRestoreOtherOptionsPage;

const FXMapEntry kRestoreOptionsMap[] = {
    FXMAPFUNCS(MsgCommand, P::CurrentTimeBox, P::ValidateBox, P, onCmdCheck),
    FXMAPFUNCS(MsgUpdate, P::CurrentTimeBox, P::ValidateBox, P, onUpdCheck),
};

}  // namespace

FXIMPLEMENT(FXQWizardRestoreOtherOptionsPage, FXQWizardPage, kRestoreOptionsMap,
            sizeof(kRestoreOptionsMap) / sizeof(kRestoreOptionsMap[0]))

void FXQWizardRestoreOtherOptionsPage::describe(FXQWizardPageDesc& desc,
                                                FXQRestoreOtherSettings* settings) {
    OptionPageKit::Describe(desc, metaClassCell, new UserData(settings));
}

void FXQWizardRestoreOtherOptionsPage::setUserData(
    const Processor::RefPtr<Processor::RefObject>& data) {
    auto* d = dynamic_cast<UserData*>(data.Get());
    settings_ = d ? d->settings : nullptr;
}

int32_t FXQWizardRestoreOtherOptionsPage::init(const FXQWizardPageInit& record) {
    if (!FXQWizardPage::init(record)) return 0;
    FXVerticalFrame* body = OptionPageKit::Body(
        this, FXString(u"You can configure additional settings for the data restoration process:"));
    // The tests run from left to right, so neither pointer is followed while null. A linked value
    // of 3, say, leaves the date box out and currentTime_ null; a missing record or link, or a
    // value of 0, brings it in. The value is read just here, so a later change does not alter the
    // page.
    if (!settings_ || !settings_->linked || *settings_->linked == 0) {
        currentTime_ = OptionPageKit::Check(
            body, this, CurrentTimeBox, FXString(u"Set current date and time for &restored files"));
        addHelpText(1, currentTime_,
                    FXString(u"Specifies whether to set current date and time for files being "
                             u"restored."));
    }
    validate_ = OptionPageKit::Check(body, this, ValidateBox,
                                     FXString(u"Validate backu&p archive before restoration"));
    addHelpText(2, validate_,
                FXString(u"Choose this option if you want to check backup archive before "
                         u"restoration."));
    return 1;
}

uint8_t* FXQWizardRestoreOtherOptionsPage::field(uint32_t id) const {
    if (!settings_) return nullptr;
    // Any id but CurrentTimeBox yields validate, which holds because the message map passes on
    // just 10000 and 10001.
    return id == CurrentTimeBox ? &settings_->currentTime : &settings_->validate;
}

int32_t FXQWizardRestoreOtherOptionsPage::onCmdCheck(FXObject*, FXSelector sel, void* data) {
    if (uint8_t* f = field(FXSELID(sel))) *f = OptionPageKit::Checked(data) ? 1 : 0;
    return 1;
}

int32_t FXQWizardRestoreOtherOptionsPage::onUpdCheck(FXObject* sender, FXSelector sel, void*) {
    if (uint8_t* f = field(FXSELID(sel))) OptionPageKit::AnswerCheck(sender, this, *f != 0);
    return 1;
}
