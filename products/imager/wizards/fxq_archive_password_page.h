// The password pages of the wizards that open an existing archive: the
// archive's own password (FXQArchivePasswordPage) and the hidden backup
// zone's password with its secret question (FXQArchiveQLZPasswordPage).
// What is typed is judged by the wizard that shows the page (its
// FXQArchivePasswordHost): a refused password keeps the page with message
// 1396, unless the page asks the secret question and an answer was typed,
// in which case the answer decides; a wrong answer that is not empty is told
// with message 1398, an empty one is refused silently.
//
// Mode bits of the user data (FXQPasswordPage's flags): 0x1 the archive
// exists, 0x2 it may or may not be protected (only the description
// differs), 0x10 the secret question is asked too.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_password_page.h"
#include "fox_supp/fxq_wizard_page_desc.h"

// What a wizard offering these pages answers.
class FXQArchivePasswordHost {
public:
    virtual ~FXQArchivePasswordHost() = default;
    virtual bool checkPassword(const FXString& text) = 0;
    virtual bool checkAnswer(const FXString& text) = 0;
    virtual FXString getQuestion() = 0;
};

namespace FXQArchivePasswordMode {
constexpr uint32_t Existing = 0x1;
constexpr uint32_t MaybeProtected = 0x2;
constexpr uint32_t Question = 0x10;
}  // namespace FXQArchivePasswordMode

class FXQArchivePasswordPage : public FXQPasswordPage {
    FXDECLARE(FXQArchivePasswordPage)
public:
    // Makes the description a page of that class over the record.
    static void addToPage(FXQWizardPageDesc& desc, FXQPasswordRecord* record, uint32_t mode,
                          const FXMetaClass* pageClass = FXQArchivePasswordPage::metaClassCell);

    FXQArchivePasswordPage();
    ~FXQArchivePasswordPage() override;

    bool checkConfirmation(const FXQPasswordRecord& record) override;
    bool checkAnswer(const FXString& answer) override;
    FXString getQuestion() override;
    FXString getDescription() override;

protected:
    // The wizard of the page, or the one it is nested in, that judges.
    FXQArchivePasswordHost* host() const;
};

class FXQArchiveQLZPasswordPage : public FXQArchivePasswordPage {
    FXDECLARE(FXQArchiveQLZPasswordPage)
public:
    FXQArchiveQLZPasswordPage();
    ~FXQArchiveQLZPasswordPage() override;

    FXString getDescription() override;
};
