// The restore's additional options: give restored files the current date
// and time (asked for at first) and check the archive before restoring
// (not at first). The restore option page's "Additional settings" item
// edits the record it hands out (pageRecord); the wizard reads the two
// choices back when it fills the restore. The time choice is not offered
// while the wizard's word linked by linkWords is not 0 (an image restore,
// where file times mean nothing).
#pragma once

#include <cstdint>

#include "products/imager/wizards/fxq_wizard_restore_other_options_page.h"

class RestoreAdditionalOptions {
public:
    RestoreAdditionalOptions();
    virtual ~RestoreAdditionalOptions();

    // The wizard's words: the one that hides the time choice and a second
    // one that nothing reads yet.
    void linkWords(const uint32_t* hideTimeOption, const uint32_t* secondValue);
    // What the option page edits.
    FXQRestoreOtherSettings* pageRecord() { return &settings_; }

    bool offersTimeOption() const { return !settings_.linked || *settings_.linked == 0; }
    // Exactly 1 counts as chosen.
    bool wantsCurrentTime() const { return settings_.currentTime == 1; }
    bool wantsValidation() const { return settings_.validate == 1; }

private:
    FXQRestoreOtherSettings settings_;
    const uint32_t* secondValue_ = nullptr;
};
