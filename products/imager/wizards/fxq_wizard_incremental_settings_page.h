// Fast incremental and differential backups: the changed files are found by their
// records instead of by reading every file.
#pragma once

#include <cstdint>

#include "products/imager/wizards/fxq_option_check_page.h"

struct FXQWizardPageDesc;

class FXQWizardIncrementalSettingsPage : public FXQOptionCheckPage {
    FXDECLARE(FXQWizardIncrementalSettingsPage)
public:
    static void describe(FXQWizardPageDesc& desc, uint8_t* fast);

    FXQWizardIncrementalSettingsPage() = default;
    FXString introText() const override;
    uint32_t introOptions() const override { return 0x178400; }
    FXString caption() const override;
    FXString hint() const override;
};
