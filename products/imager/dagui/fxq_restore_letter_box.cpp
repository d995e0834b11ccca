/*
 * Fills a combo box with the drive letters on offer and keeps the caller's letter in step with the
 * chosen row. createWidget must come first, as showValue and readValue do nothing without the box.
 * showValue rebuilds the rows and remembers the chosen one, against which readValue detects a
 * change.
 */
#include "products/imager/dagui/fxq_restore_letter_box.h"

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/dagui/fxq_da_op_fields.h"
#include "toolkit/fx_combo_box.h"

namespace P = DaParam;

FXQRestoreLetterBox::FXQRestoreLetterBox(char* letter)
    : FXQWizardBaseSubitem(-1, FXString(), FXString(), 0x10300c, letter), letter_(letter) {}

FXWindow* FXQRestoreLetterBox::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    combo_ = new FXComboBox(parent, 3, 8, target, id, 0x10300c, 50, 0, 0, 0, 2, 2, 2, 2);
    widget_ = combo_;
    return combo_;
}

void FXQRestoreLetterBox::showValue() {
    if (!combo_) return;
    // A control refreshed twice lists each letter once.
    combo_->clearItems();
    const uint32_t cur = uint32_t(da_get_param(P::kLetter) & 0xFFFF);
    chosen_ = 0;
    int32_t row = 0;
    for (char16_t l : FXQDaFields::offeredLetters(da_get_param(P::kFreeLetters), cur)) {
        const char16_t text[3] = {l, u':', 0};
        combo_->appendItem(FXString(text));
        // The cast to uint8_t keeps a byte above 0x7F from being sign-extended before the
        // comparison.
        if (letter_ && char16_t(uint8_t(*letter_)) == l) chosen_ = row;
        ++row;
    }
    if (row == 0) {
        // Nothing to offer: the caller's letter stays as it was.
        chosen_ = -1;
        return;
    }
    combo_->selectItem(chosen_);
    // A letter not on offer is replaced by the first row's: with C, E and F listed, E selects row
    // 1, while D selects row 0 and becomes C.
    if (letter_) *letter_ = char(combo_->getItemText(chosen_)[0]);
}

int32_t FXQRestoreLetterBox::readValue(void*) {
    if (!combo_) return 0;
    const int32_t row = combo_->getCurrentItem();
    // No rows: nothing chosen, nothing read.
    if (row < 0 || row == chosen_) return 0;
    if (letter_) *letter_ = char(combo_->getItemText(row)[0]);
    chosen_ = row;
    return 1;
}
