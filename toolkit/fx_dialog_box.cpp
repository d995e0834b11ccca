/*
 * Runs a dialog as a modal window and turns keys and close requests into its end. execute waits in
 * the application's modal loop while the mapped handlers work on the same object; the accept and
 * cancel handlers stop that loop with the code that execute returns. Escape goes through the close
 * message, so the target has the first say there too. Keys the shell leaves are tried last on the
 * accelerator table.
 */
#include "toolkit/fx_dialog_box.h"

#include "toolkit/fx_accel_table.h"
#include "toolkit/fx_app.h"

namespace {

const FXMapEntry kDialogMap[] = {
    FXMAPFUNC(MsgKeyPress, 0, FXDialogBox, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, FXDialogBox, onKeyRelease),
    FXMAPFUNC(MsgClose, 0, FXDialogBox, onClose),
    FXMAPFUNC(MsgCommand, FXDialogBox::Cancel, FXDialogBox, onCmdCancel),
    FXMAPFUNC(MsgCommand, FXDialogBox::Accept, FXDialogBox, onCmdAccept),
};

constexpr int32_t kEscape = 0xff1b;

}  // namespace

FXIMPLEMENT(FXDialogBox, FXTopWindow, kDialogMap, sizeof(kDialogMap) / sizeof(kDialogMap[0]))

FXDialogBox::FXDialogBox(FXApp* app, const FXString& title, uint32_t options, int32_t x, int32_t y,
                         int32_t width, int32_t height, int32_t paddingLeft, int32_t paddingRight,
                         int32_t paddingTop, int32_t paddingBottom, int32_t spacingX,
                         int32_t spacingY)
    : FXTopWindow(app, title, nullptr, nullptr, options, x, y, width, height, paddingLeft,
                  paddingRight, paddingTop, paddingBottom, spacingX, spacingY) {}

FXDialogBox::FXDialogBox(FXWindow* owner, const FXString& title, uint32_t options, int32_t x,
                         int32_t y, int32_t width, int32_t height, int32_t paddingLeft,
                         int32_t paddingRight, int32_t paddingTop, int32_t paddingBottom,
                         int32_t spacingX, int32_t spacingY)
    : FXTopWindow(owner, title, nullptr, nullptr, options, x, y, width, height, paddingLeft,
                  paddingRight, paddingTop, paddingBottom, spacingX, spacingY) {}

FXDialogBox::~FXDialogBox() {
    *alive_ = false;
}

int32_t FXDialogBox::execute(uint32_t placement) {
    create();
    show(placement);
    FXApp* app = getApp();
    // Copied to the stack before the loop starts, because alive_ itself is gone if a handler
    // deletes the dialog. Without an application no loop runs and the answer is 0, the same as
    // cancel.
    const std::shared_ptr<bool> alive = alive_;
    const int32_t code = app ? app->runModalFor(this) : 0;
    // Deleted inside its own loop: nothing of it is left to destroy.
    if (!*alive) return code;
    destroy();
    return code;
}

int32_t FXDialogBox::offerAsAlt(FXObject* sender, FXSelector sel, void* data, bool needText) {
    FXAccelTable* table = getAccelTable();
    auto* e = static_cast<FXEventRecord*>(data);
    if (!table || !e || (e->state & 0x4u)) return 0;
    // A key that types a visible character.
    if (needText && (e->code <= 0x20 || e->code >= 0xff00)) return 0;
    // The table gets a changed copy, so the caller's record keeps its own state. For example,
    // state 0x1 reaches the table as 0x9.
    FXEventRecord copy = *e;
    copy.code &= 0x7fffffff;
    copy.state |= 0x8u;
    return table->handleMessage(sender, sel, &copy) ? 1 : 0;
}

int32_t FXDialogBox::onKeyPress(FXObject* sender, FXSelector sel, void* data) {
    if (FXShell::onKeyPress(sender, sel, data)) return 1;
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (e && e->code == kEscape) {
        handleMessage(this, FXSEL(MsgClose, 0), nullptr);
        return 1;
    }
    return offerAsAlt(sender, sel, data, true);
}

int32_t FXDialogBox::onKeyRelease(FXObject* sender, FXSelector sel, void* data) {
    if (FXShell::onKeyRelease(sender, sel, data)) return 1;
    const auto* e = static_cast<const FXEventRecord*>(data);
    // Taken here because releases are offered to the table without the visible-character test, so
    // Escape would reach it otherwise.
    if (e && e->code == kEscape) return 1;
    return offerAsAlt(sender, sel, data, false);
}

int32_t FXDialogBox::onClose(FXObject*, FXSelector sel, void* data) {
    // The target gets the same message type with this dialog's selector. A nonzero answer means it
    // dealt with the close, and no cancel follows.
    if (getTarget() && getTarget()->handleMessage(this, FXSEL(FXSELTYPE(sel), getSelector()), data))
        return 1;
    handleMessage(this, FXSEL(MsgCommand, Cancel), nullptr);
    return 1;
}

int32_t FXDialogBox::onCmdCancel(FXObject*, FXSelector, void*) {
    if (FXApp* app = getApp()) app->stopModal(this, 0);
    hide();
    return 1;
}

int32_t FXDialogBox::onCmdAccept(FXObject*, FXSelector, void*) {
    if (FXApp* app = getApp()) app->stopModal(this, 1);
    hide();
    return 1;
}
