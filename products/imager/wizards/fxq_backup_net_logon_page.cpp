/*
 * Builds a wizard page with a No/Yes choice and two text fields, all working on a logon record
 * that the page points to but does not own. The record travels in the page description: addToPage
 * wraps it, setUserData unwraps it, and init binds the choice to it, so setUserData has to come
 * before init. The choice goes into the record through the data target, while the two texts are
 * copied in by onShow and back by allowNext.
 */
#include "products/imager/wizards/fxq_backup_net_logon_page.h"

#include "fox_supp/fxq_text_view.h"
#include "processor/catalogue.h"
#include "products/imager/wizards/wizard_texts.h"
#include "toolkit/fx_data_target.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_matrix.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_text_field.h"

namespace {

using P = FXQBackupNetLogonPage;

const FXMapEntry kNetLogonPageMap[] = {
    FXMAPFUNC(MsgCommand, P::ChoiceChanged, P, onChoiceChanged),
};

using WizardTexts::Text;

constexpr uint32_t kFill = 0xC00;
constexpr uint32_t kFillX = 0x400;
constexpr uint32_t kLeftLabel = 0x100000;
constexpr uint32_t kSunken = 0x1000;

}  // namespace

FXIMPLEMENT(FXQBackupNetLogonPage, FXQWizardPage, kNetLogonPageMap,
            sizeof(kNetLogonPageMap) / sizeof(kNetLogonPageMap[0]))

void FXQBackupNetLogonPage::addToPage(FXQWizardPageDesc& desc, FXQNetLogonRecord* record,
                                      uintptr_t extra) {
    desc.kind = WIZKIND_CLASS;
    desc.pageClass = FXQBackupNetLogonPage::metaClassCell;
    desc.userData = Processor::RefPtr<Processor::RefObject>(new UserData(record, extra));
}

FXQBackupNetLogonPage::FXQBackupNetLogonPage() = default;

FXQBackupNetLogonPage::~FXQBackupNetLogonPage() {
    // The data target is no child of a window, so the page frees it; it is null when init never
    // got that far.
    delete choice_;
}

void FXQBackupNetLogonPage::setUserData(const Processor::RefPtr<Processor::RefObject>& data) {
    data_ = data;
    // Data of another type, or none, leaves record_ null. The later methods test for that, and the
    // page then edits nothing.
    auto* d = dynamic_cast<UserData*>(data.Get());
    record_ = d ? d->record : nullptr;
    extra_ = d ? d->extra : 0;
}

int32_t FXQBackupNetLogonPage::init(const FXQWizardPageInit& init) {
    if (!FXQWizardPage::init(init)) return 0;
    auto* content = new FXVerticalFrame(getPacker(), kFill, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    auto* intro = new FXQTextView(content, nullptr, 0, 0x100400);
    intro->setText(Text(334,
                        u"If you create archives in a shared folder on a remote system, you might "
                        u"need to specify user name and password for accessing this folder. Please "
                        u"select whether you want to enter the user name and the password."));
    auto* inner = new FXVerticalFrame(content, kFill, 0, 0, 0, 0, 20, 0, 10, 10, 0, 15);
    choice_ = new FXDataTarget(this, ChoiceChanged);
    if (record_) choice_->connect(record_->needLogon);
    // The offset from OptionZero is the value the target stores in needLogon: 0 for this button, 1
    // for the next.
    no_ = new FXRadioButton(
        inner,
        Text(332,
             u"No, I do not want to specify user name and password. Try to login automatically."),
        choice_, FXDataTarget::OptionZero, kLeftLabel);
    yes_ =
        new FXRadioButton(inner, Text(333, u"Yes, I would like to specify user name and password"),
                          choice_, FXDataTarget::OptionZero + 1, kLeftLabel);
    auto* matrix =
        new FXMatrix(inner, 2, MATRIX_BY_COLUMNS | kFillX, 0, 0, 0, 0, 0, 20, 0, 0, 4, 4);
    new FXLabel(matrix, Text(328, u"User name:"), nullptr, kLeftLabel);
    user_ = new FXTextField(matrix, 20, nullptr, 0, kSunken, 0, 0, 0, 0, 2, 2, 2, 2);
    new FXLabel(matrix, Text(331, u"Password:"), nullptr, kLeftLabel);
    password_ = new FXTextField(matrix, 20, nullptr, 0, FIELD_PASSWORD | kSunken | kFillX, 0, 0, 0,
                                0, 2, 2, 2, 2);
    return 1;
}

void FXQBackupNetLogonPage::onShow() {
    // user_ is null until init has built the fields; password_ is made right after it, so one test
    // covers both.
    if (!record_ || !user_) return;
    user_->setText(record_->userName);
    password_->setText(record_->userPassword);
    // Runs the same handler as a click, so the radios and the fields' enabled state match the
    // record from the start.
    handleMessage(this, FXSEL(MsgCommand, ChoiceChanged), nullptr);
}

int32_t FXQBackupNetLogonPage::onChoiceChanged(FXObject*, FXSelector, void*) {
    // Reads the record and not the buttons, so the target must have stored the new value before it
    // sends the message. No record counts as No.
    const bool on = record_ && record_->needLogon != 0;
    if (no_) no_->setCheck(on ? 0 : 1);
    if (yes_) yes_->setCheck(on ? 1 : 0);
    for (FXTextField* f : {user_, password_}) {
        if (!f) continue;
        if (on)
            f->enable();
        else
            f->disable();
    }
    return 1;
}

int32_t FXQBackupNetLogonPage::allowNext() {
    // Both texts are stored even when No is chosen: a name typed before switching to No stays in
    // the record with needLogon 0, so a reader must look at needLogon first.
    if (record_ && user_) {
        record_->userName = user_->getText();
        record_->userPassword = password_->getText();
    }
    return FXQWizardPage::allowNext();
}
