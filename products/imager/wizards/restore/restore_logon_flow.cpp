/*
 * Judges a typed logon, words its refusal, tells whether the plan has to wait for a restart, and
 * builds the page that asks for the logon. The check and its text work on their arguments alone,
 * so they can run without the layer. The restart query instead walks the layer's own operation
 * list and moves shared parameters, which it sets back before it returns. The page is a tree of
 * items under one column, and its three fields work on strings that the caller owns.
 */
#include "products/imager/wizards/restore/restore_logon_flow.h"

#include "fox_supp/fxq_wizard_choice.h"
#include "fox_supp/fxq_wizard_items.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/wizards/fxq_wizard_markup.h"
#include "products/imager/wizards/wizard_texts.h"
#include "toolkit/fx_matrix.h"
#include "toolkit/fx_text_field.h"

namespace RestoreLogonFlow {

namespace {

namespace P = DaParam;
using WizardTexts::Text;

constexpr int32_t kLogonHelpTopic = 100203;
constexpr uint32_t kLabelOptions = 0x28c00;
constexpr uint32_t kFieldOptions = 0x1004;

}  // namespace

Refusal check(const FXString& user, const FXString& password, const FXString& confirm) {
    // The missing name is tested first: an empty user with password "a" and confirmation "b" gives
    // NoUserName, not Mismatch. Three empty fields pass both tests and give None.
    if (user.empty() && (!password.empty() || !confirm.empty())) return Refusal::NoUserName;
    if (FXString::compare(password, confirm) != 0) return Refusal::Mismatch;
    return Refusal::None;
}

FXString refusalText(Refusal refusal) {
    switch (refusal) {
        case Refusal::NoUserName:
            return Text(3535, u"Fill in the <b>User name</b> field or leave all fields empty.");
        case Refusal::Mismatch:
            return Text(1396, u"The password does not match. Type the correct password.");
        case Refusal::None:
            break;
    }
    return FXString();
}

bool planNeedsRestartFirst() {
    // Listing mode walks the planned operations without journaling; the
    // relock word is kept as the plan had it.
    da_set_param(P::kPush, P::kNoRelock);
    da_set_param(P::kNoRelock, 0);
    da_set_param(P::kOpMode, 1);
    bool needed = false;
    // The list answers 0 past its end; its length bounds a list that
    // never ends.
    const da_value length = da_get_param(P::kOpLen);
    da_set_param(P::kOpNext, 0);
    // Writing 0 to kOpNext starts the walk and writing 1 steps on. With a length of 3 the body
    // runs at most three times; with an empty list it never runs and the answer is false.
    for (da_value i = 0; i < length && da_get_param(P::kOpNext) != 0; ++i) {
        if (da_get_param(P::kNeedRebootBefore) != 0) {
            needed = true;
            break;
        }
        da_set_param(P::kOpNext, 1);
    }
    // The break lands here too, so both outcomes leave listing mode and pop the relock word. A
    // return from inside the loop would skip both.
    da_set_param(P::kOpMode, 0);
    da_set_param(P::kPop, P::kNoRelock);
    return needed;
}

void describePage(FXQWizardPageDesc& desc, FXString* user, FXString* password, FXString* confirm) {
    desc.id = kLogon;
    desc.flags = 0x20000;
    desc.title = Text(4315, u"Logon Information");
    desc.subtitle = Text(
        4313, u"Provide credentials required to get access to source of data for restoration.");
    desc.helpTopic = kLogonHelpTopic;
    auto* column = new FXQWizardVerticalItem(
        nullptr, nullptr,
        Text(4314,
             u"During restoration, this computer may be rebooted that will require logon "
             u"information for reconnection to backup archive storage:"));
    column->setOptions(0x10029);
    // Two columns, filled in the order of the appends: each label must be followed directly by its
    // field, or the later pairs shift.
    auto* fields = new FXQWizardMatrixItem(column, nullptr, FXString(), 2);
    fields->setOptions(MATRIX_BY_COLUMNS);
    fields->appendSubitem(new FXQWizardStatic(FXString(u"&User name:"), nullptr, kLabelOptions));
    fields->appendSubitem(new FXQWizardTextField(user, 15, FXString(), kFieldOptions));
    fields->appendSubitem(new FXQWizardStatic(FXString(u"&Password:"), nullptr, kLabelOptions));
    fields->appendSubitem(
        new FXQWizardTextField(password, 15, FXString(), kFieldOptions | FIELD_PASSWORD));
    fields->appendSubitem(
        new FXQWizardStatic(FXString(u"Con&firm the password:"), nullptr, kLabelOptions));
    fields->appendSubitem(
        new FXQWizardTextField(confirm, 15, FXString(), kFieldOptions | FIELD_PASSWORD));
    auto* note = new FXQWizardHorizontalItem(fields, nullptr, FXString());
    note->appendSubitem(new FXQWizardMarkup(
        Text(4312, u"<b>Note:</b> If reconnection fails, restoration process will fail also."),
        0x100400));
    // Only the root is handed over; the matrix and the note hang below it through their parent
    // arguments.
    desc.items = column;
}

}  // namespace RestoreLogonFlow
