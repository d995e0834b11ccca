#include "products/imager/wizards/fxq_archive_password_page.h"

#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "processor/catalogue.h"
#include "products/imager/wizards/wizard_texts.h"

namespace {

using WizardTexts::Text;

}  // namespace

FXIMPLEMENT(FXQArchivePasswordPage, FXQPasswordPage, nullptr, 0)
FXIMPLEMENT(FXQArchiveQLZPasswordPage, FXQArchivePasswordPage, nullptr, 0)

void FXQArchivePasswordPage::addToPage(FXQWizardPageDesc& desc, FXQPasswordRecord* record,
                                       uint32_t mode, const FXMetaClass* pageClass) {
    desc.kind = WIZKIND_CLASS;
    desc.pageClass = pageClass;
    desc.userData =
        Processor::RefPtr<Processor::RefObject>(new FXQPasswordPage::UserData(record, mode));
}

FXQArchivePasswordPage::FXQArchivePasswordPage() = default;
FXQArchivePasswordPage::~FXQArchivePasswordPage() = default;

FXQArchivePasswordHost* FXQArchivePasswordPage::host() const {
    for (FXQWizardDialog* w = getWizard(); w; w = w->getParentWizard())
        if (auto* h = dynamic_cast<FXQArchivePasswordHost*>(w)) return h;
    return nullptr;
}

bool FXQArchivePasswordPage::checkConfirmation(const FXQPasswordRecord& record) {
    FXQArchivePasswordHost* h = host();
    if (!h || h->checkPassword(record.password)) return true;
    // With the question asked, a typed answer decides whether the page is
    // left; a refused password alone is no reason to tell the person.
    if ((getFlags() & FXQArchivePasswordMode::Question) && !record.answer.empty()) return false;
    ShowMessageBox(getPacker(), FXQBoxStyle::Error, FXString(),
                   Text(1396, u"The password does not match. Type the correct password."),
                   FXQBoxButton::Ok);
    return false;
}

bool FXQArchivePasswordPage::checkAnswer(const FXString& answer) {
    FXQArchivePasswordHost* h = host();
    if (h && h->checkAnswer(answer)) return true;
    if (!answer.empty())
        ShowMessageBox(getPacker(), FXQBoxStyle::Error, FXString(),
                       Text(1398,
                            u"The answer to secret question is incorrect. Please type the "
                            u"correct answer."),
                       FXQBoxButton::Ok);
    return false;
}

FXString FXQArchivePasswordPage::getQuestion() {
    FXQArchivePasswordHost* h = host();
    return h ? h->getQuestion() : FXString();
}

FXString FXQArchivePasswordPage::getDescription() {
    const uint32_t mode = getFlags();
    if (!(mode & FXQArchivePasswordMode::Existing))
        return Text(341,
                    u"You can set a password for created backup archives to protect them from "
                    u"unauthorized access. Ensure that the password and confirmation match "
                    u"exactly. Note that the password is case-sensitive.");
    if (mode & FXQArchivePasswordMode::MaybeProtected)
        return Text(3473,
                    u"The backup archive you have chosen can be password-protected. To access "
                    u"this backup archive in case it is password-protected you must enter the "
                    u"password.");
    return Text(3472,
                u"The backup archive you have chosen is password-protected. To access this "
                u"backup archive you must enter the password.");
}

FXQArchiveQLZPasswordPage::FXQArchiveQLZPasswordPage() = default;
FXQArchiveQLZPasswordPage::~FXQArchiveQLZPasswordPage() = default;

FXString FXQArchiveQLZPasswordPage::getDescription() {
    return Text(221,
                u"Qorvane Lockzone is password-protected. To access Qorvane Lockzone you must "
                u"enter the password.");
}
