/*
 * Supplies the texts and the description for a check box page over the byte that says whether
 * restored files keep their own security settings; the base class does the rest.
 */
#include "products/imager/wizards/fxq_restore_security_page.h"

#include "products/imager/wizards/fxq_option_page_kit.h"

FXIMPLEMENT(FXQRestoreSecurityPage, FXQOptionCheckPage, nullptr, 0)

void FXQRestoreSecurityPage::describe(FXQWizardPageDesc& desc, uint8_t* preserve) {
    // Passes no second byte, so second_ stays null on this page. The page writes through the given
    // pointer, so the byte must outlive it.
    OptionPageKit::Describe(desc, metaClassCell, new UserData(preserve));
}

FXString FXQRestoreSecurityPage::introText() const {
    return FXString(
        u"You can manage security settings of restored files. Specify whether to restore files "
        u"with their own security settings that were preserved during backing up. ");
}

FXString FXQRestoreSecurityPage::caption() const {
    return FXString(u"Restore files preserving their &security settings");
}

FXString FXQRestoreSecurityPage::hint() const {
    return FXString(
        u"Choose this option to preserve security settings of files and folders being "
        u"restored.");
}
