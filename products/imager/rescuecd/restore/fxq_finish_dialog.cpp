/*
 * Builds the closing screen as a tree of child widgets under the dialog and recolours its side
 * column on request. The constructor keeps pointers to the column, the button row and the text
 * view, which setBannerColor and the accessors use later. The restore sets the colour between
 * construction and execute.
 */
#include "products/imager/rescuecd/restore/fxq_finish_dialog.h"

#include "fox_supp/fxq_text_view.h"
#include "products/imager/rescuecd/restore/kestrel_texts.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"

FXIMPLEMENT(FXQFinishDialog, FXDialogBox, nullptr, 0)

namespace {

// From the resource archive, cached by the application for its life.
FXImage* Picture(FXApp* app, const char16_t* name) {
    return app ? static_cast<FXIcon*>(app->createIcon(FXString(name), 16, 0xFF000000, 1, nullptr))
               : nullptr;
}

}  // namespace

FXQFinishDialog::FXQFinishDialog(FXWindow* owner, const FXString& title, const FXString& text)
    : FXDialogBox(owner, title, 0xB20000, 0, 0, 0, 0, 10, 10, 10, 10, 4, 4) {
    FXApp* app = getApp();
    auto* body = new FXHorizontalFrame(this, 0x400, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    side_ = new FXVerticalFrame(body, 0x3C00, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    new FXLabel(side_, FXString(), Picture(app, u"banner.png"), 0, 0, 0, 0, 0, 2, 2, 2, 2);
    new FXLabel(side_, FXString(), Picture(app, u"qorvane.png"), 0, 0, 0, 0, 0, 2, 2, 2, 2);
    auto* column = new FXVerticalFrame(body, 0xC00, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    new FXLabel(column, FXString(), Picture(app, u"congratulation.png"), 0x100000, 0, 0, 0, 0, 2, 2,
                2, 2);
    text_ = new FXQTextView(column, nullptr, 0, 0x300480);
    text_->setText(text);
    buttons_ = new FXHorizontalFrame(column, 0x18014, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    // The dialog is its own target: the button sends it Accept, which ends the execute() the
    // caller waits in.
    new FXButton(buttons_, Kestrel::Text(Kestrel::Msg::Exit), nullptr, this, FXDialogBox::Accept,
                 0x4106000, 0, 0, 0, 0, 20, 20, 2, 2);
}

FXQFinishDialog::~FXQFinishDialog() = default;

void FXQFinishDialog::setBannerColor(FXColor colour) {
    // An object from the default constructor has no side column to colour.
    if (!side_) return;
    side_->setBackColor(FXColorRef::makeColor(colour));
    // Each label has its own background, so colouring the column alone would leave the old colour
    // round the pictures.
    for (FXWindow* child = side_->getFirst(); child; child = child->getNext())
        child->setBackColor(FXColorRef::makeColor(colour));
}
