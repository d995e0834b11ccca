/*
 * Shows a modal message box with marked-up text and an optional check box, and remembers in the
 * registry when the user doesn't want to see it again. showUpdateMessage looks up the request's
 * key first, then has the GUI thread build the box, run it and store the check box choice. The
 * button handler ends the modal loop with a code, which travels back through execute and serialize
 * to the asking thread.
 */
#include "fox_supp/fxq_update_box.h"

#include <algorithm>
#include <memory>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_text_view.h"
#include "processor/catalogue.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_settings.h"

namespace {

using U = FXQUpdateMessageBox;

const FXMapEntry kUpdateMap[] = {
    FXMAPFUNC(MsgCommand, U::CheckBox, U, onCmdCheck),
    FXMAPFUNC(MsgCommand, U::First, U, onCmdButton),
    FXMAPFUNC(MsgCommand, U::Second, U, onCmdButton),
};

// A missing or empty catalogue text gives the fallback, so a label is not left blank.
FXString Text(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

}  // namespace

FXIMPLEMENT(FXQUpdateMessageBox, FXDialogBox, kUpdateMap,
            sizeof(kUpdateMap) / sizeof(kUpdateMap[0]))

FXQUpdateMessageBox::FXQUpdateMessageBox(FXWindow* owner, const FXString& title,
                                         const FXString& markup, bool withCheckBox)
    : FXDialogBox(owner, title, 0x320000, 0, 0, 0, 0, 10, 10, 10, 10, 4, 4) {
    // Marks the button widths as not yet equalized; the first width query or layout does it and
    // clears the flag.
    flags_ |= WINFLAG_MEASURE;
    // A box of no window of the program carries the window menu.
    if (owner && getApp() && owner == getApp()->getRootWindow()) options_ |= DECOR_MENU;
    auto* content = new FXVerticalFrame(this, 0xC00, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    auto* frame = new FXVerticalFrame(content, 0x3400, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    auto* view = new FXQTextView(frame, nullptr, 0, 0xC00);
    view->setText(markup);
    if (withCheckBox)
        new FXCheckButton(content, Text(2335, u"Do not show this message again."), this, CheckBox,
                          0x100000, 0, 0, 0, 0, 2, 2, 2, 2);
    buttonRow_ = new FXHorizontalFrame(content, 0x18818, 0, 0, 0, 0, 20, 20, 0, 0, 20, 4);
    new FXButton(buttonRow_, Text(576, u"O&K"), nullptr, this, Second, 0x106100, 0, 0, 0, 0, 5, 5,
                 2, 2);
}

FXQUpdateMessageBox::~FXQUpdateMessageBox() = default;

void FXQUpdateMessageBox::equalizeButtons() {
    FXQEqualizeButtonWidths(buttonRow_);
    flags_ &= ~WINFLAG_MEASURE;
}

void FXQUpdateMessageBox::layout() {
    equalizeButtons();
    FXDialogBox::layout();
}

// Long text does not widen the box past 450, but a wide button row does. With a row of 500 and
// paddings of 10 and 10, a toolkit width of 700 becomes 520; with a row of 120 it becomes 450.
int32_t FXQUpdateMessageBox::getDefaultWidth() {
    if (flags_ & WINFLAG_MEASURE) equalizeButtons();
    const int32_t w = FXDialogBox::getDefaultWidth();
    if (w <= 450) return w;
    return std::max(450, buttonRow_->getDefaultWidth() + getPaddingLeft() + getPaddingRight());
}

int32_t FXQUpdateMessageBox::onCmdCheck(FXObject*, FXSelector, void* data) {
    dontShowAgain_ = data != nullptr;
    return 1;
}

// The target is asked first, with the code passed as the data pointer. If it answers nonzero, the
// modal loop goes on and the box stays open.
int32_t FXQUpdateMessageBox::onCmdButton(FXObject*, FXSelector sel, void*) {
    const int32_t code = FXSELID(sel) == First ? 1 : 2;
    if (FXObject* t = getTarget())
        if (t->handleMessage(this, FXSEL(MsgCommand, getSelector()),
                             reinterpret_cast<void*>(intptr_t(code))))
            return 1;
    if (FXApp* app = getApp()) app->stopModal(this, code);
    hide();
    return 1;
}

// Answers 2 without showing a box when the key's entry is 1, the same code that the OK button
// gives. An empty key skips the lookup, and nothing is stored for it.
int32_t showUpdateMessage(const FXQUpdateMessageRequest& request) {
    FXApp* app = FXApp::instance();
    if (!app) return 2;
    const FXString section(u"DontShow");
    if (!request.key.empty())
        if (FXRegistry* reg = app->getRegistry())
            if (reg->readIntEntry(section, request.key, 0) == 1) return 2;
    // Captures nothing and gets the request through the argument, which stays valid because the
    // caller is blocked meanwhile.
    auto body = [](void* arg) -> int32_t {
        const auto& r = *static_cast<const FXQUpdateMessageRequest*>(arg);
        FXApp* a = FXApp::instance();
        FXWindow* owner = nullptr;
        // Up through the owners: a box asked for from a hidden dialog belongs
        // to the window that owns that dialog, not to the screen.
        for (FXWindow* w = r.asking; w && !owner; w = w->getOwner())
            if (w->shown()) owner = w;
        if (!owner) owner = a->getRootWindow();
        std::unique_ptr<FXQUpdateMessageBox> box(
            new FXQUpdateMessageBox(owner, r.title, r.text, r.offerCheckBox));
        const int32_t code = box->execute(PLACEMENT_SCREEN);
        // Stored whichever code ended the box, and read while the box still exists.
        if (box->dontShowAgain() && !r.key.empty())
            if (FXRegistry* reg = a->getRegistry())
                reg->writeIntEntry(FXString(u"DontShow"), r.key, 1);
        return code;
    };
    auto* q = FXQorvaneApp::instance();
    if (!q) return 2;
    // The box runs on the GUI thread, which owns the event loop; the asking
    // thread waits for its answer.
    return q->serialize(body, const_cast<FXQUpdateMessageRequest*>(&request));
}
