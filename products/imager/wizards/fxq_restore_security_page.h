// Whether restored files get the security settings kept in the archive.
#pragma once

#include <cstdint>

#include "products/imager/wizards/fxq_option_check_page.h"

struct FXQWizardPageDesc;

class FXQRestoreSecurityPage : public FXQOptionCheckPage {
    FXDECLARE(FXQRestoreSecurityPage)
public:
    static void describe(FXQWizardPageDesc& desc, uint8_t* preserve);

    FXQRestoreSecurityPage() = default;
    FXString introText() const override;
    FXString caption() const override;
    FXString hint() const override;
};
