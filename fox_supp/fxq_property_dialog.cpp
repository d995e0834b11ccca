/*
 * Ties an options view to the life and the buttons of an operation dialog. The first create builds
 * the view and then the buttons, and the handlers afterwards pass OK, close and help on to that
 * view. Code that can run before create has to allow for a null view_. Help takes a detour through
 * a message the dialog sends to itself, so the topic is found in one handler and shown by another.
 */
#include "fox_supp/fxq_property_dialog.h"

#include <string>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_property_view.h"
#include "toolkit/fx_packer.h"

namespace {

using D = FXQPropertyDialog;

const FXMapEntry kPropertyDialogMap[] = {
    FXMAPFUNC(MsgClose, 0, D, onClose),
    FXMAPFUNC(MsgCommand, FXQOperationDialog::Accept, D, onCmdOk),
    FXMAPFUNC(MsgCommand, FXQOperationDialog::Help, D, onCmdHelp),
    FXMAPFUNC(MsgCommand, D::HelpTopic, D, onCmdHelpTopic),
};

}  // namespace

FXIMPLEMENT_ABSTRACT(FXQPropertyDialog, FXQOperationDialog, kPropertyDialogMap,
                     sizeof(kPropertyDialogMap) / sizeof(kPropertyDialogMap[0]))

FXQPropertyDialog::FXQPropertyDialog(FXWindow* owner,
                                     const Processor::AutoRef<Processor::Interface>& data,
                                     const FXString& title, const FXString& description,
                                     FXImage* icon, uint32_t options)
    : FXQOperationDialog(owner, title, description, icon, options), data_(data) {}

FXQPropertyDialog::~FXQPropertyDialog() {
    data_ = Processor::AutoRef<Processor::Interface>();
}

void FXQPropertyDialog::create() {
    // Both are added before the base create so that they are in place when it runs. Doing this
    // here and not in the constructor lets a subclass's createView and createButtons be reached. A
    // later create skips the block.
    if (!view_ && !isCreated()) {
        view_ = createView(getContentFrame());
        createButtons();
    }
    FXQOperationDialog::create();
}

int32_t FXQPropertyDialog::getDefaultHeight(int32_t width) {
    const int32_t h = FXQOperationDialog::getDefaultHeight(width);
    return h > 400 ? h : 400;
}

void FXQPropertyDialog::createButtons() {
    // The Help button appears when at least one of the option bits in 0x47 is set.
    const uint32_t help = (options_ & 0x47) ? FXQOperationButton::Help : 0;
    FXQOperationDialog::createButtons(FXQOperationButton::Accept | help, 1);
}

uint32_t FXQPropertyDialog::getHelpTopic() {
    return view_ ? view_->getHelpTopic() : 0;
}

void FXQPropertyDialog::showHelp(uint32_t topic) {
    FXQHelpRequest request;
    request.text = FXString::fromNarrow(std::to_string(topic).c_str(), nullptr);
    request.window = this;
    if (FXApp* app = getApp()) app->showHelp(&request);
}

FXQPropertyView* FXQPropertyDialog::createView(FXComposite* parent) {
    // The value includes the view's Tree bit, so the tree and the default box exist.
    // CallerOwnsItems is not set, so the view deletes its items.
    auto* view = new FXQPropertyView(parent, data_, 0x10000C00);
    return view;
}

int32_t FXQPropertyDialog::onClose(FXObject* sender, FXSelector sel, void* data) {
    if (view_) view_->hideStatus();
    return FXQOperationDialog::onClose(sender, sel, data);
}

int32_t FXQPropertyDialog::onCmdOk(FXObject* sender, FXSelector sel, void* data) {
    if (view_) {
        view_->hideStatus();
        // An unchanged view skips applying. On a refusal the base accept is not reached, which is
        // what keeps the dialog open.
        if (view_->isChanged() && !view_->applyAll()) return 0;
    }
    return FXQOperationDialog::onCmdAccept(sender, sel, data);
}

int32_t FXQPropertyDialog::onCmdHelp(FXObject*, FXSelector, void*) {
    // Only -1 means no topic. Topic 0, the answer while there is no view, is still passed to
    // showHelp.
    const int64_t topic = handleMessage(this, FXSEL(MsgCommand, HelpTopic), nullptr);
    if (topic != -1) showHelp(uint32_t(topic));
    return 1;
}

int32_t FXQPropertyDialog::onCmdHelpTopic(FXObject*, FXSelector, void*) {
    return int32_t(getHelpTopic());
}
