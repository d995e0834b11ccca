// The tab frame: a packer that paints the tab-frame skin as its background
// under the skinned look and fits its paddings to that picture (a wider
// shadow on the right and at the bottom).
#pragma once

#include <cstdint>

#include "toolkit/fx_packer.h"

class FXTabFrame : public FXPacker {
    FXDECLARE(FXTabFrame)
public:
    FXTabFrame(FXWindow* parent, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
               int32_t width = 0, int32_t height = 0);
    ~FXTabFrame() override;

    void layout() override;
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override;

protected:
    FXTabFrame();
};
