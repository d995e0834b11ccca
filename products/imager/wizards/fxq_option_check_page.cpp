/*
 * Ties one check box to one byte that lives outside the page. The user data delivers the byte's
 * address, a click writes 1 or 0 through it at once, and update requests read it back, so a change
 * made elsewhere shows up in the box too.
 */
#include "products/imager/wizards/fxq_option_check_page.h"

#include "products/imager/wizards/fxq_option_page_kit.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_packer.h"

namespace {
using P = FXQOptionCheckPage;
const FXMapEntry kCheckPageMap[] = {
    FXMAPFUNC(MsgCommand, P::Box, P, onCmdBox),
    FXMAPFUNC(MsgUpdate, P::Box, P, onUpdBox),
};
}  // namespace

FXIMPLEMENT_ABSTRACT(FXQOptionCheckPage, FXQWizardPage, kCheckPageMap,
                     sizeof(kCheckPageMap) / sizeof(kCheckPageMap[0]))

void FXQOptionCheckPage::setUserData(const Processor::RefPtr<Processor::RefObject>& data) {
    // Absent user data, or user data of another class, leaves both pointers null. The box is still
    // made then, but clicks store nothing and update requests go unanswered.
    auto* d = dynamic_cast<UserData*>(data.Get());
    value_ = d ? d->value : nullptr;
    second_ = d ? d->second : nullptr;
}

int32_t FXQOptionCheckPage::init(const FXQWizardPageInit& record) {
    if (!FXQWizardPage::init(record)) return 0;
    FXVerticalFrame* body = OptionPageKit::Body(this, introText(), introOptions());
    box_ = OptionPageKit::Check(body, this, Box, caption());
    addHelpText(1, box_, hint());
    return 1;
}

int32_t FXQOptionCheckPage::onCmdBox(FXObject*, FXSelector, void* data) {
    if (value_) *value_ = OptionPageKit::Checked(data) ? 1 : 0;
    return 1;
}

int32_t FXQOptionCheckPage::onUpdBox(FXObject* sender, FXSelector, void*) {
    // Any non-zero byte shows as checked, though a click stores just 0 or 1.
    if (value_) OptionPageKit::AnswerCheck(sender, this, *value_ != 0);
    return 1;
}
