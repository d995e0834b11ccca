/*
 * Wraps one colour selector in a dialog box and passes its messages on. The selector is a child
 * that reports to the dialog under the id Selector, and the two handlers resend each message to
 * the dialog's own target under the dialog's own selector. The colour lives in the selector alone,
 * so the getters and setters here only forward to it.
 */
#include "toolkit/fx_color_dialog.h"

#include "toolkit/fx_button.h"
#include "toolkit/fx_color_selector.h"
#include "toolkit/fx_stream.h"

namespace {

using D = FXColorDialog;

const FXMapEntry kColorDialogMap[] = {
    FXMAPFUNC(MsgChanged, D::Selector, D, onSelectorChanged),
    FXMAPFUNC(MsgCommand, D::Selector, D, onSelectorCommand),
};

// Resizable, with title and border: the selector grows with the dialog.
constexpr uint32_t kDialogDecorations = 0x620000;
constexpr uint32_t kFill = 0xC00;

}  // namespace

FXIMPLEMENT(FXColorDialog, FXDialogBox, kColorDialogMap,
            sizeof(kColorDialogMap) / sizeof(kColorDialogMap[0]))

FXColorDialog::FXColorDialog(FXWindow* owner, const FXString& title, uint32_t options, int32_t x,
                             int32_t y, int32_t width, int32_t height)
    : FXDialogBox(owner, title, options | kDialogDecorations, x, y, width, height, 0, 0, 0, 0, 4,
                  4) {
    selector_ = new FXColorSelector(this, this, Selector, kFill);
    // The selector leaves its two buttons without a target, so they are wired here to the base
    // dialog's Accept and Cancel.
    selector_->acceptButton()->setTarget(this);
    selector_->acceptButton()->setSelector(FXDialogBox::Accept);
    selector_->cancelButton()->setTarget(this);
    selector_->cancelButton()->setSelector(FXDialogBox::Cancel);
}

void FXColorDialog::save(FXStream& stream) const {
    FXDialogBox::save(stream);
    stream.saveObject(selector_);
}

void FXColorDialog::load(FXStream& stream) {
    FXDialogBox::load(stream);
    // The dialog keeps the selector it made; a loaded one gives its colour.
    FXObject* loaded = nullptr;
    // The reference has to be read even when it goes unused, because save wrote one.
    stream.loadObject(loaded);
    auto* other = dynamic_cast<FXColorSelector*>(loaded);
    if (selector_ && other && other != selector_ && stream.status() == FXStreamOK)
        selector_->setColor(other->getColor());
    // A loaded selector serves only for its colour; it is discarded unless it is this dialog's
    // own.
    if (loaded && loaded != selector_) stream.discardLoaded(loaded);
}

void FXColorDialog::setColor(FXColor colour) {
    if (selector_) selector_->setColor(colour);
}

FXColor FXColorDialog::getColor() const {
    return selector_ ? selector_->getColor() : 0;
}

void FXColorDialog::setOpaque(bool opaque) {
    if (selector_) selector_->setOpaque(opaque);
}

bool FXColorDialog::isOpaque() const {
    return selector_ && selector_->isOpaque();
}

int32_t FXColorDialog::onSelectorChanged(FXObject*, FXSelector, void* data) {
    if (getTarget()) getTarget()->handleMessage(this, FXSEL(MsgChanged, getSelector()), data);
    return 1;
}

int32_t FXColorDialog::onSelectorCommand(FXObject*, FXSelector, void* data) {
    if (getTarget()) getTarget()->handleMessage(this, FXSEL(MsgCommand, getSelector()), data);
    return 1;
}
