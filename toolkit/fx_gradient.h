// The gradient fill shared by the skinned look and by widgets of other
// layers: the rectangle goes from the device's foreground colour to its
// background colour in at most 255 bands.
#pragma once

#include <cstdint>

#include "toolkit/fx_region.h"
#include "toolkit/fx_utils.h"

class FXPaintDevice;

// Flag bit 0 clear: left to right; bit 0 set and bit 1 clear: top to
// bottom; both set: nothing. An empty rectangle draws nothing.
void fxFillGradient(FXPaintDevice* device, const FXRectangle& area, uint32_t flags);
