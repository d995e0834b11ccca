/*
 * Supplies the texts and the page description of a wizard page with a single option, while the box
 * and its handling are left to the base class. A wizard calls describe() first, which ties this
 * class and the caller's byte to the description; the text methods answer as overrides.
 */
#include "products/imager/wizards/fxq_wizard_incremental_settings_page.h"

#include "products/imager/wizards/fxq_option_page_kit.h"

FXIMPLEMENT(FXQWizardIncrementalSettingsPage, FXQOptionCheckPage, nullptr, 0)

void FXQWizardIncrementalSettingsPage::describe(FXQWizardPageDesc& desc, uint8_t* fast) {
    OptionPageKit::Describe(desc, metaClassCell, new UserData(fast));
}

FXString FXQWizardIncrementalSettingsPage::introText() const {
    return FXString(
        u"You can speed up the incremental or differential backup process. With the fast method "
        u"the program decides whether a file has changed by its size and the date and time it "
        u"was last modified, instead of comparing the contents of every file with the contents "
        u"stored in the archive. This makes the backup much faster, but a file changed without "
        u"a change of its size and date is not backed up again.");
}

FXString FXQWizardIncrementalSettingsPage::caption() const {
    // The ampersand marks the letter after it, here f, as the keyboard shortcut.
    return FXString(u"Use &fast incremental/differential backup");
}

FXString FXQWizardIncrementalSettingsPage::hint() const {
    return FXString(
        u"Specifies whether to create incremental or differential backup archives using the "
        u"fast method.");
}
