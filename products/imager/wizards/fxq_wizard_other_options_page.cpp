/*
 * Shows one or two check boxes that edit the wizard's settings record in place. The page holds no
 * box state of its own: a command message writes the record through onCmdCheck(), and an update
 * message makes onUpdCheck() set the box from the record again. Both handlers find the field by
 * the selector's id and share settings_, which setUserData() has to fill before init() builds the
 * boxes.
 */
#include "products/imager/wizards/fxq_wizard_other_options_page.h"

#include "products/imager/wizards/fxq_option_page_kit.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_packer.h"

namespace {

using P = FXQWizardOtherOptionsPage;

// Each entry covers the id range 10000 to 10002; the unused 10001 in between would reach the
// handlers too, match neither test and change nothing.
const FXMapEntry kOtherOptionsMap[] = {
    FXMAPFUNCS(MsgCommand, P::ValidateBox, P::FirstMediaBox, P, onCmdCheck),
    FXMAPFUNCS(MsgUpdate, P::ValidateBox, P::FirstMediaBox, P, onUpdCheck),
};

constexpr const char16_t* kFirstMediaHint =
    u"Select this item if you want the program to ask you to insert the first medium of the "
    u"archive before it starts writing to removable media. The \"Insert First Media\" prompt "
    u"lets you put a blank medium in the drive; when it is not shown, the program writes to the "
    u"medium that is in the drive.";

}  // namespace

FXIMPLEMENT(FXQWizardOtherOptionsPage, FXQWizardPage, kOtherOptionsMap,
            sizeof(kOtherOptionsMap) / sizeof(kOtherOptionsMap[0]))

void FXQWizardOtherOptionsPage::describe(FXQWizardPageDesc& desc,
                                         FXQBackupOtherSettings* settings) {
    OptionPageKit::Describe(desc, metaClassCell, new UserData(settings));
}

void FXQWizardOtherOptionsPage::setUserData(const Processor::RefPtr<Processor::RefObject>& data) {
    auto* d = dynamic_cast<UserData*>(data.Get());
    settings_ = d ? d->settings : nullptr;
}

int32_t FXQWizardOtherOptionsPage::init(const FXQWizardPageInit& record) {
    if (!FXQWizardPage::init(record)) return 0;
    FXVerticalFrame* body = OptionPageKit::Body(
        this, FXString(u"You can configure additional settings for the backup creation process:"));
    validate_ =
        OptionPageKit::Check(body, this, ValidateBox,
                             FXString(u"Validate backup &archive upon its creation completion"));
    addHelpText(1, validate_,
                FXString(u"Select this item if you want that backup archives are checked on their "
                         u"creation completion."));
    // The box needs both the flag bit 0x2 and a value other than 2. With flags 2 and firstMedia 1
    // it is made and shows unchecked; with firstMedia 2 it is left out and firstMedia_ stays null.
    if (settings_ && (settings_->flags & kFirstMediaApplies) &&
        settings_->firstMedia != kFirstMediaNotOffered) {
        firstMedia_ = OptionPageKit::Check(
            body, this, FirstMediaBox,
            FXString(u"Ask for &first media while creating backup archives on removable media "));
        addHelpText(2, firstMedia_, FXString(kFirstMediaHint));
    }
    return 1;
}

int32_t FXQWizardOtherOptionsPage::onCmdCheck(FXObject*, FXSelector sel, void* data) {
    if (!settings_) return 1;
    const bool on = OptionPageKit::Checked(data);
    if (FXSELID(sel) == ValidateBox) settings_->validate = on ? 1 : 0;
    // Checked asks for the first medium, which the record keeps as 0.
    if (FXSELID(sel) == FirstMediaBox) settings_->firstMedia = on ? 0 : 1;
    return 1;
}

int32_t FXQWizardOtherOptionsPage::onUpdCheck(FXObject* sender, FXSelector sel, void*) {
    if (!settings_) return 1;
    if (FXSELID(sel) == ValidateBox)
        OptionPageKit::AnswerCheck(sender, this, settings_->validate != 0);
    // The sense is reversed here: a stored 0 shows as checked and a stored 1 as unchecked.
    if (FXSELID(sel) == FirstMediaBox)
        OptionPageKit::AnswerCheck(sender, this, settings_->firstMedia == 0);
    return 1;
}
