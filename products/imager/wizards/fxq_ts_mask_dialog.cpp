/*
 * Edits one mask string through a text field and writes it back when the dialog is accepted. The
 * constructor builds the controls, create() loads the caller's text into them, and each field
 * message then decides whether the Accept button is enabled. The caller's string is written in
 * onCmdOk() alone, so it must live as long as the dialog, and a cancelled dialog leaves it as it
 * was.
 */
#include "products/imager/wizards/fxq_ts_mask_dialog.h"

#include "fox_supp/fxq_history_field.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"

namespace {

using D = FXQTSMaskDialog;

// Both kinds of field message reach one handler, so the button is judged anew on either.
const FXMapEntry kMaskDialogMap[] = {
    FXMAPFUNC(MsgChanged, D::Field, D, onFieldChanged),
    FXMAPFUNC(MsgCommand, D::Field, D, onFieldChanged),
    FXMAPFUNC(MsgCommand, FXQOperationDialog::Accept, D, onCmdOk),
    FXMAPFUNC(MsgCommand, D::HelpTopicQuery, D, onCmdHelpTopic),
};

constexpr uint32_t kDialogOptions = 0x2720000;

constexpr const char16_t* kFieldHint =
    u"You can enter file name explicitly (file.ext), then all such files will be excluded from "
    u"the backup scope; or you can enter full path (c:\\file.ext), then only this file will be "
    u"excluded. You can enter *.ext, then all files with this extension will be excluded; or if "
    u"you enter full path with a wildcard (c:\\*.ext), then all files that are located in root "
    u"of partition C:\\ and have this extension will be excluded. ";

}  // namespace

FXIMPLEMENT(FXQTSMaskDialog, FXQOperationDialog, kMaskDialogMap,
            sizeof(kMaskDialogMap) / sizeof(kMaskDialogMap[0]))

FXQTSMaskDialog::FXQTSMaskDialog(FXWindow* owner, FXString* mask, FXImage* picture)
    : FXQOperationDialog(owner, FXString(kEditTitle),
                         FXString(u"Enter the name of file to exclude from backup or provide the "
                                  u"name using wildcard characters."),
                         picture, kDialogOptions),
      mask_(mask) {
    namespace B = FXQOperationButton;
    createButtons(B::Accept | B::Cancel | B::Help, B::Accept);
    auto* column = new FXVerticalFrame(getContentFrame(), 0x400, 0, 0, 0, 0, 8, 8, 8, 8, 4, 4);
    new FXLabel(column, FXString(u"&File name, path, or mask:"));
    field_ = new FXQHistoryField(column, 40, this, Field, 0x3000 | HISTORY_EXACT);
    field_->setWindowText(FXString(kHistorySection));
    field_->setHelpText(FXString(kFieldHint));
}

// The constructor assumes editing; an empty or null mask turns the dialog into the adding form
// here, with Accept off until text arrives.
void FXQTSMaskDialog::create() {
    FXQOperationDialog::create();
    const FXString text = mask_ ? *mask_ : FXString();
    field_->setText(text);
    field_->setFocus();
    if (text.empty()) {
        setTitle(FXString(kAddTitle));
        enableAccept(false);
    }
}

int32_t FXQTSMaskDialog::onFieldChanged(FXObject*, FXSelector, void*) {
    enableAccept(!field_->getText().empty());
    return 1;
}

// Tests for empty text again, so the rule does not rest on the button's state alone. Returning
// without the base call leaves the dialog open. The mask is stored first, so the caller's string
// is ready when the base class handles the accept.
int32_t FXQTSMaskDialog::onCmdOk(FXObject* sender, FXSelector sel, void* data) {
    const FXString text = field_->getText();
    if (text.empty()) return 1;
    if (mask_) *mask_ = text;
    field_->addToHistory();
    return FXQOperationDialog::onCmdAccept(sender, sel, data);
}

int32_t FXQTSMaskDialog::onCmdHelpTopic(FXObject*, FXSelector, void*) {
    return int32_t(kHelpTopic);
}
