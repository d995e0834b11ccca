/*
 * Builds the shared pieces of option pages and sends their state answers. A page's describe step
 * fills the description through Describe; later its init builds the body first and hangs the
 * controls in it, with the page as target. The controls' clicks and update requests then arrive at
 * the page, which replies through the Answer functions.
 */
#include "products/imager/wizards/fxq_option_page_kit.h"

#include "fox_supp/fxq_text_view.h"
#include "fox_supp/fxq_wizard_page.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_groupbox.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_radio_button.h"

namespace OptionPageKit {

namespace {
constexpr uint32_t kControlOptions = 0x128000;
}  // namespace

void Describe(FXQWizardPageDesc& desc, const FXMetaClass* pageClass, Processor::RefObject* data) {
    desc.hasHandler = 1;
    desc.kind = WIZKIND_CLASS;
    desc.pageClass = pageClass;
    // The description takes a counted reference here; callers pass a newly made object and do not
    // delete it themselves.
    desc.userData = Processor::RefPtr<Processor::RefObject>(data);
}

FXVerticalFrame* Body(FXQWizardPage* page, const FXString& intro, uint32_t introOptions,
                      FXQTextView** introView) {
    auto* body = new FXVerticalFrame(page->getPacker(), 0xC00, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    auto* view = new FXQTextView(body, nullptr, 0, introOptions);
    view->setText(intro);
    // The view is handed out for pages that still adjust it, such as its margins.
    if (introView) *introView = view;
    return body;
}

FXCheckButton* Check(FXWindow* parent, FXQWizardPage* page, uint32_t id, const FXString& text) {
    return new FXCheckButton(parent, text, page, id, kControlOptions, 0, 0, 0, 0, 2, 2, 2, 2);
}

FXRadioButton* Radio(FXWindow* parent, FXQWizardPage* page, uint32_t id, const FXString& text) {
    return new FXRadioButton(parent, text, page, id, kControlOptions, 0, 0, 0, 0, 2, 2, 2, 2);
}

FXQTextView* DescriptionBox(FXWindow* parent, uint32_t viewOptions) {
    auto* box =
        new FXGroupBox(parent, FXString(u"Description"), 0x3C10, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    return new FXQTextView(box, nullptr, 0, viewOptions);
}

void AnswerCheck(FXObject* sender, FXObject* self, bool checked) {
    // The answer is itself a command sent back to the asking control, with the page as its sender.
    // A null sender is skipped.
    if (sender)
        sender->handleMessage(
            self, FXSEL(MsgCommand, checked ? FXWindow::Check : FXWindow::Uncheck), nullptr);
}

void AnswerEnable(FXObject* sender, FXObject* self, bool enabled) {
    if (sender)
        sender->handleMessage(
            self, FXSEL(MsgCommand, enabled ? FXWindow::Enable : FXWindow::Disable), nullptr);
}

}  // namespace OptionPageKit
