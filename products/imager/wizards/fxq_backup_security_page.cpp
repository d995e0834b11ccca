/*
 * Binds the generic option check page to one yes/no setting by supplying its three texts and a
 * factory. describe is called before any page exists: it puts the page class and the two byte
 * pointers into the description, and the page is made later through the class's factory.
 */
#include "products/imager/wizards/fxq_backup_security_page.h"

#include "products/imager/wizards/fxq_option_page_kit.h"

FXIMPLEMENT_WITH(FXQBackupSecurityPage, FXQOptionCheckPage, nullptr, 0,
                 FXQBackupSecurityPage::createInstance())

FXObject* FXQBackupSecurityPage::createInstance() {
    return new FXQBackupSecurityPage;
}

void FXQBackupSecurityPage::describe(FXQWizardPageDesc& desc, uint8_t* preserve, uint8_t* second) {
    // The user data carries the pointers, not the bytes, so whoever calls describe owns the
    // storage behind them.
    OptionPageKit::Describe(desc, metaClassCell, new UserData(preserve, second));
}

FXString FXQBackupSecurityPage::introText() const {
    return FXString(
        u"You can manage security settings of backed up files. Specify whether to keep the "
        u"security settings of files and folders in the archive, so that they can be restored "
        u"with the files.");
}

FXString FXQBackupSecurityPage::caption() const {
    return FXString(u"Preserve files' &security settings in archives");
}

FXString FXQBackupSecurityPage::hint() const {
    return FXString(
        u"Save security settings of files and folders when they are stored in a backup archive. "
        u"Security settings of a file is a list of users and groups with a set of permissions "
        u"that are allowed and denied to these users and groups for this file.");
}
