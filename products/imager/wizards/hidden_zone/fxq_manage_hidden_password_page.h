// The password page of the hidden-zone wizards. With flag 0x01 it opens an
// existing zone: the password typed, or the right answer to the zone's
// secret question (flag 0x10), lets the person on; anything else keeps the
// page. The page judges through the wizard it is shown in (or one it is
// nested in) that offers FXQHiddenZoneHost; where no such wizard is found,
// or the page has no record to read, an existing zone's page is never left:
// a check that cannot be made refuses.
//
// Flags: 0x01 check against the existing zone, 0x08 the page changes a
// password, 0x10 secret question and answer, 0x20 the choice between using
// and not using a password (unless 0x01).
#pragma once

#include "fox_supp/fxq_password_page.h"
#include "fox_supp/fxq_wizard_page_desc.h"

// What the wizard offering this page answers about the zone.
class FXQHiddenZoneHost {
public:
    virtual ~FXQHiddenZoneHost() = default;
    virtual bool checkZonePassword(const FXString& text) = 0;
    virtual bool checkZoneAnswer(const FXString& text) = 0;
    virtual FXString getZoneQuestion() = 0;
};

class FXQManageHiddenPasswordPage : public FXQPasswordPage {
    FXDECLARE(FXQManageHiddenPasswordPage)
public:
    // Makes the description a page of this class over the record.
    static void addToPage(FXQWizardPageDesc& desc, FXQPasswordRecord* record, uint32_t flags);

    FXQManageHiddenPasswordPage();
    ~FXQManageHiddenPasswordPage() override;

    int32_t allowNext() override;
    bool checkConfirmation(const FXQPasswordRecord& record) override;
    bool checkAnswer(const FXString& answer) override;
    FXString getQuestion() override;
    FXString getDescription() override;

private:
    FXQHiddenZoneHost* host() const;
};
