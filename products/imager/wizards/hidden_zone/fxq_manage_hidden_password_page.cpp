/*
 * Decides whether the user may leave a password page, and supplies its texts. On a page for an
 * existing zone the checks go past the base class to an FXQHiddenZoneHost, which host() looks up
 * anew for each check. allowNext() first refuses when the record, the field or the host is
 * missing, then leaves the rest to the base; the other overrides fit this page's rules and wording
 * into the base class.
 */
#include "products/imager/wizards/hidden_zone/fxq_manage_hidden_password_page.h"

#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "processor/catalogue.h"
#include "products/imager/wizards/wizard_texts.h"

namespace {

namespace Flag = FXQPasswordPageFlag;

using WizardTexts::Text;

}  // namespace

FXIMPLEMENT(FXQManageHiddenPasswordPage, FXQPasswordPage, nullptr, 0)

void FXQManageHiddenPasswordPage::addToPage(FXQWizardPageDesc& desc, FXQPasswordRecord* record,
                                            uint32_t flags) {
    desc.kind = WIZKIND_CLASS;
    desc.pageClass = FXQManageHiddenPasswordPage::metaClassCell;
    desc.userData =
        Processor::RefPtr<Processor::RefObject>(new FXQPasswordPage::UserData(record, flags));
}

FXQManageHiddenPasswordPage::FXQManageHiddenPasswordPage() = default;
FXQManageHiddenPasswordPage::~FXQManageHiddenPasswordPage() = default;

// The search starts at the page's own wizard and goes outward through its parents, so the nearest
// host wins; with none, the result is null and callers must test it.
FXQHiddenZoneHost* FXQManageHiddenPasswordPage::host() const {
    for (FXQWizardDialog* w = getWizard(); w; w = w->getParentWizard())
        if (auto* h = dynamic_cast<FXQHiddenZoneHost*>(w)) return h;
    return nullptr;
}

int32_t FXQManageHiddenPasswordPage::allowNext() {
    // The base lets a page without fields or record go; the page of an
    // existing zone would then open it unchecked.
    if ((getFlags() & Flag::Existing) && (!getRecord() || !passwordField() || !host())) return 0;
    return FXQPasswordPage::allowNext();
}

bool FXQManageHiddenPasswordPage::checkConfirmation(const FXQPasswordRecord& record) {
    if (!FXQPasswordPage::checkConfirmation(record)) return false;
    if (!(getFlags() & Flag::Existing)) return true;
    FXQHiddenZoneHost* h = host();
    // A null host falls through to the refusals below, just like a wrong password.
    if (h && h->checkZonePassword(record.password)) return true;
    // With the question asked and an answer typed, the answer decides.
    if (getRecord() && (getFlags() & Flag::Question) && !record.answer.empty()) return false;
    ShowMessageBox(getPacker(), FXQBoxStyle::Error, FXString(),
                   Text(1396, u"The password does not match. Type the correct password."),
                   FXQBoxButton::Ok);
    return false;
}

bool FXQManageHiddenPasswordPage::checkAnswer(const FXString& answer) {
    if (!(getFlags() & Flag::Question)) return true;
    FXQHiddenZoneHost* h = host();
    if (h && !answer.empty() && h->checkZoneAnswer(answer)) return true;
    // An empty answer is refused without a message; the box appears for a typed answer that failed
    // or could not be checked.
    if (!answer.empty())
        ShowMessageBox(getPacker(), FXQBoxStyle::Error, FXString(),
                       Text(1398,
                            u"The answer to secret question is incorrect. Please type the "
                            u"correct answer."),
                       FXQBoxButton::Ok);
    return false;
}

FXString FXQManageHiddenPasswordPage::getQuestion() {
    FXQHiddenZoneHost* h = host();
    return h ? h->getZoneQuestion() : FXString();
}

FXString FXQManageHiddenPasswordPage::getDescription() {
    const uint32_t flags = getFlags();
    // This test comes first, so a page with both flags shows the change text rather than the
    // request for the password.
    if (flags & Flag::NewLabels) return FXString(u"Set or change password for Qorvane Lockzone");
    if (flags & Flag::Existing)
        return FXString(
            u"Qorvane Lockzone is password-protected. To access Qorvane Lockzone you must enter "
            u"the password.");
    return FXString(
        u"Provide password and confirm it in the boxes below. Note that the password is "
        u"case-sensitive.");
}
