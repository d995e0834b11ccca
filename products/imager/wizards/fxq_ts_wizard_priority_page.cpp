/*
 * Shows three radio buttons for a priority value that lives with the caller, and a description
 * that follows it. describe() wraps the pointer and mode, setUserData() unwraps them, and init()
 * builds the controls from them, so the data has to arrive before init(). After that a button
 * press writes straight through the pointer and update() reads the value back to choose the text.
 * Nothing is buffered in the page, so there is no later step that commits or undoes a choice.
 */
#include "products/imager/wizards/fxq_ts_wizard_priority_page.h"

#include "fox_supp/fxq_text_view.h"
#include "products/imager/wizards/fxq_option_page_kit.h"
#include "toolkit/fx_groupbox.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_radio_button.h"

namespace {

using P = FXQTSWizardPriorityPage;

// The entry covers a range of ids, 10000 to 10002, so HighButton (10001) is included without being
// named. LowButton and NormalButton must stay the lowest and highest of the three.
const FXMapEntry kPriorityMap[] = {
    FXMAPFUNCS(MsgCommand, P::LowButton, P::NormalButton, P, onCmdRadio),
};

// Texts by mode (backup, restore) and value (low, high, normal).
constexpr const char16_t* kDescriptions[2][3] = {
    {u"The backup will be processed more slowly, but it will not influence on other process "
     u"running on your computer.",
     u"Select this item if you want to set high priority for the backup process. The backing up "
     u"will be processed with maximal speed, but the backup process will strongly influence on "
     u"other process running on your computer.",
     u"Select this item if you want to set normal priority for the backup process. The backing "
     u"up will be processed with normal speed, but the backup process will influence on other "
     u"process running on your computer."},
    {u"The recover will be processed more slowly, but it will not influence on other process "
     u"running on your computer.",
     u"Select this item if you want to set high priority for the restoration process. The "
     u"restoration will be processed with maximal speed, but the process will strongly "
     u"influence on other process running on your computer.",
     u"Select this item if you want to set normal priority for the restoration process. The "
     u"restoration will be processed with normal speed, but the process will influence on other "
     u"process running on your computer."},
};

}  // namespace

FXIMPLEMENT(FXQTSWizardPriorityPage, FXQWizardPage, kPriorityMap,
            sizeof(kPriorityMap) / sizeof(kPriorityMap[0]))

void FXQTSWizardPriorityPage::describe(FXQWizardPageDesc& desc, uint32_t* priority, uint32_t mode) {
    OptionPageKit::Describe(desc, metaClassCell, new UserData(priority, mode));
}

// Null data, or data of another class, fails the cast and leaves a page without a record: it shows
// Normal in backup mode and ignores clicks.
void FXQTSWizardPriorityPage::setUserData(const Processor::RefPtr<Processor::RefObject>& data) {
    auto* d = dynamic_cast<UserData*>(data.Get());
    priority_ = d ? d->priority : nullptr;
    mode_ = d ? d->mode : Backup;
}

int32_t FXQTSWizardPriorityPage::init(const FXQWizardPageInit& record) {
    if (!FXQWizardPage::init(record)) return 0;
    FXVerticalFrame* body = OptionPageKit::Body(
        this, FXString(mode_ == Backup ? u"You can set up the priority of the backup process "
                                         u"making it run faster or slower. "
                                       : u"You can set up the priority of the restore process "
                                         u"making it run faster or slower. "));
    // The group box switches the other buttons off when one is chosen.
    auto* group = new FXGroupBox(body, FXString(), 0, 0, 0, 0, 0, 40, 10, 10, 10, 4, 4);
    // The buttons stand as low, normal, high on the page, while their ids and the description
    // columns run low, high, normal.
    low_ = OptionPageKit::Radio(group, this, LowButton, FXString(u"&Low"));
    normal_ = OptionPageKit::Radio(group, this, NormalButton, FXString(u"&Normal"));
    high_ = OptionPageKit::Radio(group, this, HighButton, FXString(u"&High"));
    addHelpText(1, low_,
                FXString(u"Backup process runs with low priority (slower than with normal one but "
                         u"uses less computer resources)."));
    addHelpText(2, normal_, FXString(u"Backup process runs with normal priority."));
    addHelpText(3, high_,
                FXString(u"Backup process runs with high priority (faster than with normal one "
                         u"but uses more computer resources)."));
    const uint32_t value = priority_ ? *priority_ : Normal;
    low_->setCheck(value == Low ? 1 : 0);
    high_->setCheck(value == High ? 1 : 0);
    // Normal takes whatever the two tests above leave, so exactly one button starts checked.
    normal_->setCheck(value != Low && value != High ? 1 : 0);
    // The box must exist before update(), which returns at once while description_ is null.
    description_ = OptionPageKit::DescriptionBox(body, 0x118C00);
    update();
    return 1;
}

void FXQTSWizardPriorityPage::update() {
    if (!description_) return;
    // The text table has rows for modes 0 and 1 only; a larger mode gets an empty description
    // instead of an index past the end.
    if (mode_ > Restore) {
        showDescription(FXString());
        return;
    }
    const uint32_t value = priority_ ? *priority_ : Normal;
    // Maps the value to the table's column: 1 gives 0, 4 gives 1, and 3 or anything else gives 2.
    const int index = value == Low ? 0 : (value == High ? 1 : 2);
    showDescription(FXString(kDescriptions[mode_][index]));
}

int32_t FXQTSWizardPriorityPage::onCmdRadio(FXObject*, FXSelector sel, void* data) {
    // Switching a button off (the group's doing) changes nothing.
    if (!priority_ || !OptionPageKit::Checked(data)) return 1;
    switch (FXSELID(sel)) {
        case LowButton:
            *priority_ = Low;
            break;
        case HighButton:
            *priority_ = High;
            break;
        // NormalButton is the one id of the mapped range left for this branch.
        default:
            *priority_ = Normal;
            break;
    }
    // Comes after the store, since update() takes the value from the record and not from the
    // button.
    update();
    return 1;
}

// Keeps a copy of the text for descriptionText(). It uses description_ unchecked, relying on the
// test at the top of update().
void FXQTSWizardPriorityPage::showDescription(const FXString& text) {
    descriptionText_ = text;
    description_->setText(text);
}
