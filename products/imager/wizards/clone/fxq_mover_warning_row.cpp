#include "products/imager/wizards/clone/fxq_mover_warning_row.h"

#include "fox_supp/fxq_text_view.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"

namespace {
// The option word of the application's picture loader for the wizards'
// small pictures.
constexpr uint32_t kPictureOptions = 528;

FXImage* AttentionIcon() {
    FXApp* app = FXApp::instance();
    return app ? dynamic_cast<FXImage*>(app->getIcon(FXString(u"attention.png"), kPictureOptions))
               : nullptr;
}
}  // namespace

FXQMoverWarningRow::FXQMoverWarningRow(const FXString& markup, std::function<bool()> shownWhen,
                                       bool icon)
    : FXQWizardBaseSubitem(-1, FXString(), FXString(), 0x100400, nullptr),
      markup_(markup),
      shownWhen_(std::move(shownWhen)),
      icon_(icon) {}

FXWindow* FXQMoverWarningRow::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    row_ = new FXHorizontalFrame(parent, 0x400, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    // A loader without the picture leaves the icon out; the text stays.
    if (FXImage* icon = icon_ ? AttentionIcon() : nullptr) new FXLabel(row_, FXString(), icon);
    auto* view = new FXQTextView(row_, target, id, widgetOptions_);
    view->setText(markup_);
    widget_ = row_;
    update();
    return row_;
}

void FXQMoverWarningRow::update() {
    if (!row_) return;
    const bool want = shownWhen_ && shownWhen_();
    if (want == row_->shown()) return;
    if (want)
        row_->show();
    else
        row_->hide();
    if (FXWindow* parent = row_->getParent()) parent->recalc();
}

bool FXQMoverWarningRow::rowShown() const {
    return row_ && row_->shown();
}
