/*
 * Paints a packer's background as a gradient, from gradient_ at the left edge to the back colour
 * at the right. The setter only stores the colour and asks for a repaint; paint() hands both
 * colours to the device and fills the whole frame.
 */
#include "fox_supp/fxq_gradient_frame.h"

#include <algorithm>

#include "toolkit/fx_gradient.h"
#include "toolkit/fx_paint_device.h"

namespace {

// Left to right (flag bit 0 clear).
constexpr uint32_t kHorizontalGradient = 2;

}  // namespace

FXIMPLEMENT(FXQGradientFrame, FXPacker, nullptr, 0)

FXQGradientFrame::FXQGradientFrame(FXWindow* parent, uint32_t options, int32_t x, int32_t y,
                                   int32_t width, int32_t height, int32_t paddingLeft,
                                   int32_t paddingRight, int32_t paddingTop, int32_t paddingBottom,
                                   int32_t spacingX, int32_t spacingY)
    : FXPacker(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
               paddingBottom, spacingX, spacingY) {
    // The flag goes on the frame itself, in its constructor, so it is set before a child can be
    // added.
    if (options & GRADIENTFRAME_CHILDREN_INSIDE) flags_ |= WINFLAG_MADE_WINDOWLESS;
}

void FXQGradientFrame::setGradientColor(FXColor colour) {
    gradient_ = colour;
    update();
}

void FXQGradientFrame::create() {
    FXComposite::create();
}

void FXQGradientFrame::paint(FXPaintDevice* device, const FXRectangle&) {
    device->setBackground(getBackColor());
    device->setForeground(gradient_);
    // The rectangle's fields are 16 bits wide.
    const int32_t w = std::min(getWidth(), 0x7fff), h = std::min(getHeight(), 0x7fff);
    // Without the clamp above, a width of 40000 would wrap to a negative number in int16_t; with
    // it the fill stops at 32767.
    fxFillGradient(device, FXRectangle(0, 0, int16_t(w), int16_t(h)), kHorizontalGradient);
}
