// The drive letter a restored partition receives: a list of the letters C
// to Z that are free, plus the partition's current one, on a wizard page.
// The caller's letter (one upper-case byte) is what the page reads back.
// Every refresh rebuilds the list, so the rows never repeat, and an empty
// list changes nothing.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_items.h"

class FXComboBox;

class FXQRestoreLetterBox : public FXQWizardBaseSubitem {
public:
    explicit FXQRestoreLetterBox(char* letter);

    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    // The value exchange: 1 when the chosen row changed.
    int32_t readValue(void* binding) override;
    // Refills the rows from the selected partition.
    void showValue() override;

    FXComboBox* getComboBox() const { return combo_; }
    int32_t getChosenRow() const { return chosen_; }

private:
    FXComboBox* combo_ = nullptr;
    int32_t chosen_ = -1;
    char* letter_;
};
