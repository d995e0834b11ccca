/*
 * Shows three radio buttons over one mode value that belongs to the wizard, and a box describing
 * the current choice. Button ids, caption rows and mode values all run in the same order, so one
 * is turned into another by adding or subtracting FirstButton. A click writes the mode and then
 * refreshes the description; the check marks follow through update requests that compare the mode
 * with the asking button's id.
 */
#include "products/imager/wizards/fxq_restore_overwrite_page.h"

#include "fox_supp/fxq_text_view.h"
#include "products/imager/wizards/fxq_option_page_kit.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_radio_button.h"

namespace {

using P = FXQRestoreOverwritePage;

// One handler serves the whole id range 10000 to 10002. A fourth choice would need LastButton, the
// enum, kChoices and the buttons_ array extended together.
const FXMapEntry kOverwriteMap[] = {
    FXMAPFUNCS(MsgCommand, P::FirstButton, P::LastButton, P, onCmdRadio),
    FXMAPFUNCS(MsgUpdate, P::FirstButton, P::LastButton, P, onUpdRadio),
};

struct Choice {
    const char16_t* caption;
    const char16_t* hint;
    const char16_t* description;
};
// Indexed by mode, so the rows must keep the order Overwrite, OverwriteOlder, Keep.
constexpr Choice kChoices[] = {
    {u"Over&write existing file",
     u"Select this option if you want to overwrite all existing files during restoration "
     u"process.",
     u"Select this item if you want to allow the program to overwrite existing files with "
     u"restored files. "},
    {u"Overwrite existing file if it is &older",
     u"Select this option if you want to overwrite only older existing files during restoration "
     u"process.",
     u"Select this item if you want to allow the program to overwrite existing files with "
     u"restored files if existing files are older than restored files. "},
    {u"&Do not overwrite existing file",
     u"Select this option if you do not want to overwrite existing files during restoration "
     u"process.",
     u"Select this item if you do not want to allow the program to overwrite existing files "
     u"with restored files. "},
};

}  // namespace

FXIMPLEMENT(FXQRestoreOverwritePage, FXQWizardPage, kOverwriteMap,
            sizeof(kOverwriteMap) / sizeof(kOverwriteMap[0]))

void FXQRestoreOverwritePage::describe(FXQWizardPageDesc& desc, uint32_t* mode) {
    OptionPageKit::Describe(desc, metaClassCell, new UserData(mode));
}

void FXQRestoreOverwritePage::setUserData(const Processor::RefPtr<Processor::RefObject>& data) {
    // Without fitting user data mode_ is null: clicks are ignored, no button is answered, and the
    // description falls back to Keep.
    auto* d = dynamic_cast<UserData*>(data.Get());
    mode_ = d ? d->mode : nullptr;
}

int32_t FXQRestoreOverwritePage::init(const FXQWizardPageInit& record) {
    if (!FXQWizardPage::init(record)) return 0;
    FXQTextView* intro = nullptr;
    FXVerticalFrame* body = OptionPageKit::Body(
        this,
        FXString(u"Specify the action to perform if the destination folder already contains a "
                 u"file with the same name as the file that is being restored: "),
        0x100400, &intro);
    intro->setMargins(0, 0, 4, 4);
    auto* column = new FXVerticalFrame(body);
    for (uint32_t v = Overwrite; v <= Keep; ++v) {
        // For v = 1 this makes the button with id 10001 and the caption of row 1; its help text
        // gets number 2, since those numbers start at 1.
        buttons_[v] =
            OptionPageKit::Radio(column, this, FirstButton + v, FXString(kChoices[v].caption));
        addHelpText(v + 1, buttons_[v], FXString(kChoices[v].hint));
    }
    description_ = OptionPageKit::DescriptionBox(body, 0x118C00);
    // Fills the box for the mode the wizard already holds; it must follow the creation of
    // description_, because update does nothing before that.
    update();
    return 1;
}

void FXQRestoreOverwritePage::update() {
    if (!description_) return;
    const uint32_t mode = mode_ ? *mode_ : Keep;
    // The table has no row beyond Keep, so the index is limited: a mode of 7 shows the text of row
    // 2.
    showDescription(FXString(kChoices[mode <= Keep ? mode : Keep].description));
}

int32_t FXQRestoreOverwritePage::onCmdRadio(FXObject*, FXSelector sel, void* data) {
    // A button that is switched off also may send a command, with zero data; it is ignored here so
    // that it cannot overwrite the mode of the button just switched on. For the button with id
    // 10001 the stored mode is 10001 - 10000 = 1.
    if (!mode_ || !OptionPageKit::Checked(data)) return 1;
    *mode_ = FXSELID(sel) - FirstButton;
    update();
    return 1;
}

int32_t FXQRestoreOverwritePage::onUpdRadio(FXObject* sender, FXSelector sel, void*) {
    // A mode of 7 equals none of 0, 1 and 2, so all three buttons are answered with uncheck.
    if (mode_) OptionPageKit::AnswerCheck(sender, this, *mode_ == FXSELID(sel) - FirstButton);
    return 1;
}

// Keeps a copy beside the view so that descriptionText can return it. The view must exist; update
// checks that before calling.
void FXQRestoreOverwritePage::showDescription(const FXString& text) {
    descriptionText_ = text;
    description_->setText(text);
}
