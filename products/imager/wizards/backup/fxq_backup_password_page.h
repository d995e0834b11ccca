// The backup wizard's password page: a new archive's password, typed twice
// (mode 0), or the password of an archive the backup is to be added to
// (mode 0x1; 0x3 when the archive may or may not be protected).
//
// Rules:
// - A new password and its confirmation must be equal, else message 1395
//   and the page stays; both empty leave the archive unprotected.
// - An existing archive's password must be accepted by the wizard (its
//   FXQArchivePasswordHost), else message 1396 and the page stays.
// - The page hands what was typed to the wizard's record only: nothing of
//   it goes to a trace or a log.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_password_page.h"
#include "fox_supp/fxq_wizard_page_desc.h"

class FXQArchivePasswordHost;

class FXQBackupPasswordPage : public FXQPasswordPage {
    FXDECLARE(FXQBackupPasswordPage)
public:
    // Makes the description a page of this class over the record.
    static void addToPage(FXQWizardPageDesc& desc, FXQPasswordRecord* record, uint32_t mode);

    FXQBackupPasswordPage();
    ~FXQBackupPasswordPage() override;

    bool checkConfirmation(const FXQPasswordRecord& record) override;
    FXString getDescription() override;

private:
    FXQArchivePasswordHost* host() const;
};
