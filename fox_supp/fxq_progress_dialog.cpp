#include "fox_supp/fxq_progress_dialog.h"

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_icon_animation.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_progress_bar.h"
#include "toolkit/fx_statusbar.h"
#include "toolkit/fx_statusline.h"

namespace {

using D = FXQProgressDialog;

const FXMapEntry kProgressDialogMap[] = {
    FXMAPFUNC(MsgClose, 0, D, onClose),
};

FXApp* AppOf(FXWindow* w) {
    return w ? w->getApp() : nullptr;
}

FXQProgressWindow MakeProgressDialog(FXQorvaneApp*, FXWindow* owner, const FXString& title,
                                     uint32_t options, int32_t x, int32_t y, int32_t width,
                                     int32_t height) {
    auto* dialog = new FXQProgressDialog(owner, title, options, x, y, width, height);
    return FXQProgressWindow{dialog, dialog};
}

}  // namespace

FXIMPLEMENT(FXQProgressDialog, FXDialogBox, kProgressDialogMap,
            sizeof(kProgressDialogMap) / sizeof(kProgressDialogMap[0]))

FXQProgressDialog::FXQProgressDialog(FXWindow* owner, const FXString& title, uint32_t options,
                                     int32_t x, int32_t y, int32_t width, int32_t height)
    : FXDialogBox(owner, title, options, x, y, width, height, 0, 0, 0, 0, 4, 4),
      FXQProgressBase(AppOf(owner), options) {
    auto* content = new FXVerticalFrame(this, 0xC00, 0, 0, 0, 0, 10, 10, 10, 10, 4, 4);
    auto* row = new FXHorizontalFrame(content, 0xC20, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    animation_ = new FXQIconAnimation(row, 32);
    animation_->hide();
    label_ = new FXLabel(row, title, nullptr, 0x108420, 0, 0, 0, 0, 2, 2, 2, 2);
    bar_ = new FXProgressBar(content, nullptr, 0, 0x1600, 0, 0, 0, 20, 2, 2, 2, 2);
    bar_->hide();
}

// The progress part goes first: it releases the pictures while the
// animation window still exists.
FXQProgressDialog::~FXQProgressDialog() = default;

void FXQProgressDialog::create() {
    if (animation_ && !animation_->getStrip()) FXQProgressBase::setIcon(nullptr, 0, 0);
    FXDialogBox::create();
}

void FXQProgressDialog::recalc() {
    const int32_t needed = getHeightForWidth(getWidth());
    if (!shown() || getHeight() < needed) resize(getWidth(), needed);
    FXDialogBox::recalc();
}

void FXQProgressDialog::setTitle(const FXString& title) {
    FXTopWindow::setTitle(title);
}

void FXQProgressDialog::applyAttribute(int32_t value) {
    attribute_ = value;
    if (isCreated()) update();
}

int32_t FXQProgressDialog::onClose(FXObject* sender, FXSelector sel, void* data) {
    if (options_ & PROGRESSDIALOG_NO_CLOSE) return 1;
    return FXDialogBox::onClose(sender, sel, data);
}

FXIMPLEMENT(FXQProgressStatus, FXHorizontalFrame, nullptr, 0)

FXQProgressStatus::FXQProgressStatus(FXWindow* parent, uint32_t options)
    : FXHorizontalFrame(parent, options, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4),
      FXQProgressBase(AppOf(parent), options) {
    bar_ = new FXProgressBar(this, nullptr, 0, 0x1900, 0, 0, 100, 0, 2, 2, 2, 2);
    label_ = new FXLabel(this, FXString(u""), nullptr, 0x108420, 0, 0, 0, 0, 2, 2, 2, 2);
}

FXQProgressStatus::~FXQProgressStatus() {
    // A strip deleted while registered (its shell built the status bar
    // again) would be reached by the next status broadcast.
    if (auto* app = dynamic_cast<FXQorvaneApp*>(getApp())) app->removeStatusListener(this);
}

void FXQProgressStatusBar::show() {
    if (auto* bar = dynamic_cast<FXStatusbar*>(getParent()))
        if (FXWindow* line = bar->getStatusline()) line->hide();
    FXQProgressStatus::show();
}

void FXQProgressStatusBar::hide() {
    if (auto* bar = dynamic_cast<FXStatusbar*>(getParent()))
        if (FXWindow* line = bar->getStatusline()) line->show();
    FXQProgressStatus::hide();
}

void FXQInstallProgressWindow() {
    FXQJoins().makeProgressWindow = &MakeProgressDialog;
}
