// The wizard banner's background: the gradient frame behind the title,
// subtitle and icon of interior pages, which are drawn over it. It is made
// in one place so that the dialog does not depend on which packer draws it.
#pragma once

#include <cstdint>

#include "toolkit/fx_packer.h"

// A packer with the banner's geometry (paddings and spacings 4) and the
// options given, its children drawn inside it.
FXPacker* FXQMakeWizardBanner(FXWindow* parent, uint32_t options);
// The colour the banner's gradient starts with at its left edge and the one
// it ends with at its right edge (its back colour).
void FXQSetWizardBannerColors(FXPacker* banner, FXColor start, FXColor end);
// The start colour last given (0 for no banner).
FXColor FXQWizardBannerStart(const FXPacker* banner);
