/*
 * Builds the wizard banner as a gradient frame and casts the packer back to that type to set or
 * read its colours.
 */
#include "fox_supp/fxq_wizard_banner.h"

#include "fox_supp/fxq_gradient_frame.h"

FXPacker* FXQMakeWizardBanner(FXWindow* parent, uint32_t options) {
    // The title, subtitle and icon are drawn over the gradient.
    return new FXQGradientFrame(parent, options | GRADIENTFRAME_CHILDREN_INSIDE, 0, 0, 0, 0, 4, 4,
                                4, 4, 4, 4);
}

void FXQSetWizardBannerColors(FXPacker* banner, FXColor start, FXColor end) {
    auto* frame = dynamic_cast<FXQGradientFrame*>(banner);
    // A null banner or another kind of packer fails the cast and is left alone.
    if (!frame) return;
    frame->setGradientColor(start);
    frame->setBackColor(FXColorRef::makeColor(end));
    frame->update();
}

FXColor FXQWizardBannerStart(const FXPacker* banner) {
    auto* frame = dynamic_cast<const FXQGradientFrame*>(banner);
    return frame ? frame->getGradientColor() : 0;
}
