// Whether the backup keeps the files' security settings in the archive.
// The second byte is the wizard's; the page keeps it and shows nothing for it.
#pragma once

#include <cstdint>

#include "products/imager/wizards/fxq_option_check_page.h"

struct FXQWizardPageDesc;

class FXQBackupSecurityPage : public FXQOptionCheckPage {
    FXDECLARE(FXQBackupSecurityPage)
public:
    static void describe(FXQWizardPageDesc& desc, uint8_t* preserve, uint8_t* second);
    // The factory the page's class is made by.
    static FXObject* createInstance();

    FXQBackupSecurityPage() = default;
    FXString introText() const override;
    FXString caption() const override;
    FXString hint() const override;
    uint8_t* secondValue() const { return second_; }
};
