// The shared part of the progress dialog and the status-bar strip.
#include <cmath>

#include "fox_supp/fxq_icon_animation.h"
#include "fox_supp/fxq_joins.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_progress_bar.h"

namespace {

constexpr int32_t kFrameSize = 16;
constexpr int32_t kFrames = 8;

// The default busy strip: eight dots on a ring, one frame per lit dot.
FXIcon* MakeBusyStrip(FXApp* app) {
    auto* icon =
        new FXIcon(app, nullptr, 0, IMAGE_OWNED | IMAGE_ALPHA, kFrameSize * kFrames, kFrameSize);
    for (int32_t y = 0; y < kFrameSize; ++y)
        for (int32_t x = 0; x < kFrameSize * kFrames; ++x) icon->setPixel(x, y, 0x00000000u);
    for (int32_t f = 0; f < kFrames; ++f)
        for (int32_t d = 0; d < kFrames; ++d) {
            const double a = 2.0 * M_PI * d / kFrames;
            const int32_t cx = f * kFrameSize + 7 + int32_t(std::lround(5.0 * std::sin(a)));
            const int32_t cy = 7 - int32_t(std::lround(5.0 * std::cos(a)));
            const FXColor c = d == f ? 0xFF804000u : 0xFF8C8C8Cu;
            for (int32_t dy = 0; dy < 2; ++dy)
                for (int32_t dx = 0; dx < 2; ++dx) icon->setPixel(cx + dx, cy + dy, c);
        }
    return icon;
}

}  // namespace

FXQProgressBase::~FXQProgressBase() {
    FXIcon* shown = animation_ ? animation_->getStrip() : nullptr;
    if (animation_) animation_->setStrip(nullptr, 0);
    if (shown && shown != defaultIcon_ && (baseOptions_ & kOwnsPictures)) delete shown;
    delete defaultIcon_;
}

void FXQProgressBase::setProgress(int32_t value) {
    if (!bar_) return;
    bar_->setProgress(value < 0 ? 0u : uint32_t(value));
    bar_->show();
    bar_->raise();
    relayout();
}

void FXQProgressBase::showProgressBar() {
    if (!bar_) return;
    bar_->show();
    relayout();
}

void FXQProgressBase::hideProgressBar() {
    if (!bar_) return;
    bar_->hide();
    relayout();
}

void FXQProgressBase::setText(const FXString& text) {
    if (!label_) return;
    label_->setText(text);
    relayout();
}

void FXQProgressBase::createDefaultIcon() {
    if (defaultIcon_) return;
    defaultIcon_ = MakeBusyStrip(app_);
    defaultIcon_->create();
}

void FXQProgressBase::setIcon(FXId* icon, int32_t first, int32_t second) {
    if (!animation_) return;
    FXIcon* picture = dynamic_cast<FXIcon*>(icon);
    if (!picture) {
        createDefaultIcon();
        picture = defaultIcon_;
    }
    FXIcon* old = animation_->getStrip();
    if (old == picture) return;
    animation_->show();
    animation_->setStrip(picture, first < 0 ? 0u : uint32_t(first));
    if (old && old != defaultIcon_ && (baseOptions_ & kOwnsPictures)) {
        old->destroy();
        delete old;
    }
    animation_->setPeriod(second < 0 ? 0u : uint32_t(second));
    if (!animation_->isRunning()) animation_->start();
    relayout();
}
