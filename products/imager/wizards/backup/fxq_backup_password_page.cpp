/*
 * Puts the backup wizard's password page into a page description and judges what is typed there.
 * The mode given to addToPage travels in the page's user data and comes back through getFlags,
 * where it picks both the check and the wording. A new password is settled by the base class's
 * comparison alone, while one for an existing archive also goes to the nearest enclosing wizard
 * that can test it.
 */
#include "products/imager/wizards/backup/fxq_backup_password_page.h"

#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "processor/catalogue.h"
#include "products/imager/wizards/fxq_archive_password_page.h"
#include "products/imager/wizards/wizard_texts.h"

namespace {

using WizardTexts::Text;

}  // namespace

FXIMPLEMENT(FXQBackupPasswordPage, FXQPasswordPage, nullptr, 0)

void FXQBackupPasswordPage::addToPage(FXQWizardPageDesc& desc, FXQPasswordRecord* record,
                                      uint32_t mode) {
    desc.kind = WIZKIND_CLASS;
    desc.pageClass = FXQBackupPasswordPage::metaClassCell;
    // The description holds the user data by counted reference, so nothing here deletes it.
    desc.userData =
        Processor::RefPtr<Processor::RefObject>(new FXQPasswordPage::UserData(record, mode));
}

FXQBackupPasswordPage::FXQBackupPasswordPage() = default;
FXQBackupPasswordPage::~FXQBackupPasswordPage() = default;

FXQArchivePasswordHost* FXQBackupPasswordPage::host() const {
    // The search starts at the page's own wizard and goes outwards, so a page in a nested wizard
    // can reach a host further out; the innermost host wins.
    for (FXQWizardDialog* w = getWizard(); w; w = w->getParentWizard())
        if (auto* h = dynamic_cast<FXQArchivePasswordHost*>(w)) return h;
    return nullptr;
}

bool FXQBackupPasswordPage::checkConfirmation(const FXQPasswordRecord& record) {
    // A new password: the two fields agree (the base tells the person).
    if (!FXQPasswordPage::checkConfirmation(record)) return false;
    // Modes 0x1 and 0x3 both carry this bit and go on to the host; mode 0 ends here.
    if (!(getFlags() & FXQArchivePasswordMode::Existing)) return true;
    // No confirmation is shown for an existing archive: the archive judges.
    FXQArchivePasswordHost* h = host();
    if (!h || h->checkPassword(record.password)) return true;
    ShowMessageBox(getPacker(), FXQBoxStyle::Error, FXString(),
                   Text(1396, u"The password does not match. Type the correct password."),
                   FXQBoxButton::Ok);
    return false;
}

FXString FXQBackupPasswordPage::getDescription() {
    const uint32_t mode = getFlags();
    if (!(mode & FXQArchivePasswordMode::Existing))
        return Text(341,
                    u"You can set a password for created backup archives to protect them from "
                    u"unauthorized access. Ensure that the password and confirmation match "
                    u"exactly. Note that the password is case-sensitive.");
    // Tested only once Existing is known to be set: 0x3 returns here, 0x1 falls through to the
    // last text.
    if (mode & FXQArchivePasswordMode::MaybeProtected)
        return Text(3473,
                    u"The backup archive you have chosen can be password-protected. To access "
                    u"this backup archive in case it is password-protected you must enter the "
                    u"password.");
    return Text(3472,
                u"The backup archive you have chosen is password-protected. To access this "
                u"backup archive you must enter the password.");
}
