// A packer whose background runs from a gradient colour at its left edge
// to its back colour at its right edge, in vertical strips (wizard banners
// and title bands). With GRADIENTFRAME_CHILDREN_INSIDE its children get no
// windows of their own and are drawn over the gradient.
#pragma once

#include <cstdint>

#include "toolkit/fx_packer.h"

constexpr uint32_t GRADIENTFRAME_CHILDREN_INSIDE = 0x100000;

class FXQGradientFrame : public FXPacker {
    FXDECLARE(FXQGradientFrame)
public:
    // Red 0x78, green 0x78, blue 0xff.
    static constexpr FXColor kDefaultGradientColor = 0xFFFF7878u;

    FXQGradientFrame(FXWindow* parent, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
                     int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 1,
                     int32_t paddingRight = 1, int32_t paddingTop = 1, int32_t paddingBottom = 1,
                     int32_t spacingX = 1, int32_t spacingY = 1);

    // The colour at the left edge; the right edge has the back colour.
    void setGradientColor(FXColor colour);
    FXColor getGradientColor() const { return gradient_; }

    void create() override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;

protected:
    FXQGradientFrame() = default;

private:
    FXColor gradient_ = kDefaultGradientColor;
};
