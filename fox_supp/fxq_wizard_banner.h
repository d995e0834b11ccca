// The wizard banner's background: the packer behind the title, subtitle and
// icon of interior pages. It is made in one place so that the dialog does
// not depend on which packer draws it: today a plain packer filled with the
// end colour; the gradient packer takes its place here once it is built.
#pragma once

#include <cstdint>

#include "toolkit/fx_packer.h"

// A packer with the banner's geometry (paddings and spacings 4) and the
// options given; its background is the end colour.
FXPacker* FXQMakeWizardBanner(FXWindow* parent, uint32_t options);
// The colour the banner's fill starts with (the gradient's first colour; the
// plain packer keeps it only) and the one it ends with (the background).
void FXQSetWizardBannerColors(FXPacker* banner, FXColor start, FXColor end);
// The start colour last given (0 before any).
FXColor FXQWizardBannerStart(const FXPacker* banner);
