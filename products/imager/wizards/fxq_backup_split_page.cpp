/*
 * Offers a choice between automatic splitting and a fixed volume size, and keeps the answer in a
 * single number owned by the caller. The value kAutomatic stands for the first choice and any
 * other value is a size, so no separate mode flag exists. The buttons write that number and update
 * redraws the size box and description from it. setUserData has to come before init, which reads
 * the number to set the first state.
 */
#include "products/imager/wizards/fxq_backup_split_page.h"

#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_text_view.h"
#include "products/imager/wizards/fxq_file_split_combo_box.h"
#include "products/imager/wizards/fxq_option_page_kit.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_radio_button.h"

namespace {

using P = FXQBackupSplitPage;

// The range covers the two buttons only. Commands from SizeBox are not mapped here, which is why
// allowNext reads the box again.
const FXMapEntry kSplitPageMap[] = {
    FXMAPFUNCS(MsgCommand, P::AutomaticButton, P::FixedButton, P, onCmdButton),
    FXMAPFUNCS(MsgUpdate, P::AutomaticButton, P::FixedButton, P, onUpdButton),
};

constexpr const char16_t* kIntro =
    u"Usually backup archive files are quite large in size. You can choose whether you want to "
    u"split a large archive into smaller files. Please specify the desired splitting method.";
constexpr const char16_t* kAutomaticText =
    u"The archive will be split only when it is absolutely necessary. For example, if there is "
    u"no free space on the removable media, Qorvane Tessarin will ask for the next blank media "
    u"and split the file automatically. ";
constexpr const char16_t* kFixedText =
    u"Choose this method if you want to specify the archive size limit manually. This method can "
    u"be used if you are writing the archive to a fixed hard disk or network drive and would "
    u"like to copy it later to a removable media. ";

}  // namespace

FXIMPLEMENT(FXQBackupSplitPage, FXQWizardPage, kSplitPageMap,
            sizeof(kSplitPageMap) / sizeof(kSplitPageMap[0]))

void FXQBackupSplitPage::describe(FXQWizardPageDesc& desc, int64_t* splitSize) {
    OptionPageKit::Describe(desc, metaClassCell, new UserData(splitSize));
}

void FXQBackupSplitPage::setUserData(const Processor::RefPtr<Processor::RefObject>& data) {
    auto* d = dynamic_cast<UserData*>(data.Get());
    // Null or foreign user data leaves size_ null; the page then shows Automatic and its handlers
    // change nothing.
    size_ = d ? d->size : nullptr;
}

int32_t FXQBackupSplitPage::init(const FXQWizardPageInit& record) {
    if (!FXQWizardPage::init(record)) return 0;
    FXVerticalFrame* body = OptionPageKit::Body(this, FXString(kIntro));
    auto* choices = new FXVerticalFrame(body, 0, 0, 0, 0, 0, 40, 0, 10, 10, 0, 10);
    auto* automatic = automatic_ =
        new FXRadioButton(choices, FXString(u"&Automatic"), this, AutomaticButton);
    auto* fixedColumn = new FXVerticalFrame(choices, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    auto* fixed = fixed_ = new FXRadioButton(
        fixedColumn, FXString(u"&Fixed size. Please, specify the size:"), this, FixedButton);
    box_ = new FXQFileSplitComboBox(fixedColumn, this, SizeBox, 0x3000);
    addHelpText(3, automatic,
                FXString(u"Select this item if you want to allow to the program to determine the "
                         u"size of files that a large backup archive is to be split into."));
    addHelpText(2, fixed,
                FXString(u"Select this item if you want to manually specify the size of files "
                         u"that a large backup archive is to be split into."));
    addHelpText(
        1, box_,
        FXString(u"Choose one of the predefined splitting sizes or enter your custom one."));
    // Compares with the sentinel alone, so a stored 0 still opens the page on the fixed choice.
    const bool isAutomatic = !size_ || *size_ == kAutomatic;
    automatic->setCheck(isAutomatic ? 1 : 0);
    fixed->setCheck(isAutomatic ? 0 : 1);
    description_ = OptionPageKit::DescriptionBox(body, 0x100C00);
    // Must follow the creation of both the size box and the description view, since update returns
    // early while either is missing.
    update();
    return 1;
}

void FXQBackupSplitPage::update() {
    if (!box_ || !description_) return;
    if (!size_ || *size_ == kAutomatic) {
        box_->disable();
        showDescription(FXString(kAutomaticText));
        return;
    }
    // Focus moves to the box only when it goes from disabled to enabled; a further update in fixed
    // mode does not take the focus again.
    if (!box_->isEnabled()) {
        box_->enable();
        box_->handleMessage(this, FXSEL(MsgFocusSelf, 0), nullptr);
    }
    box_->setSize(*size_);
    showDescription(FXString(kFixedText));
}

int32_t FXQBackupSplitPage::onCmdButton(FXObject*, FXSelector sel, void*) {
    // Choosing the fixed size stores what the box holds at that moment, and choosing Automatic
    // overwrites the number with the sentinel. The box is not cleared, so its size can be picked
    // up again.
    if (!size_ || !box_) return 1;
    *size_ = FXSELID(sel) == FixedButton ? box_->getSize() : kAutomatic;
    update();
    return 1;
}

// Both buttons are answered from the stored number and not from their own state, so exactly one of
// them is shown as checked.
int32_t FXQBackupSplitPage::onUpdButton(FXObject* sender, FXSelector sel, void*) {
    if (!size_) return 1;
    const bool automatic = *size_ == kAutomatic;
    OptionPageKit::AnswerCheck(sender, this,
                               FXSELID(sel) == AutomaticButton ? automatic : !automatic);
    return 1;
}

int32_t FXQBackupSplitPage::allowNext() {
    // A size typed after the button was pressed has not reached the number yet, so it is fetched
    // now. Automatic is skipped, as fetching would replace the sentinel with the box's size.
    if (size_ && box_ && *size_ != kAutomatic) {
        *size_ = box_->getSize();
        // After a refusal the stored 0 remains. It differs from kAutomatic, so the page stays in
        // fixed mode and the person can correct the size.
        if (*size_ == 0) {
            ShowMessageBox(getPacker(), FXQBoxStyle::Error, FXString(), FXString(kInvalidSize),
                           FXQBoxButton::Ok);
            return 0;
        }
    }
    return FXQWizardPage::allowNext();
}

// Uses description_ without a test; update, its caller, has already checked it.
void FXQBackupSplitPage::showDescription(const FXString& text) {
    descriptionText_ = text;
    description_->setText(text);
}
