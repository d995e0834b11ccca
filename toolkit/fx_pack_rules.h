// The packing rules shared by packers and top-level windows: each shown
// child goes against one side of the space still free (the cavity), in list
// order, with insets (paddings plus border), spacings and the uniform-size
// options. Top windows measure their side children height first.
#pragma once

#include <cstdint>

class FXComposite;
class FXWindow;

struct FXPackRules {
    // Insets from the composite's edges (padding plus border width).
    int32_t left = 0, right = 0, top = 0, bottom = 0;
    int32_t spacingX = 0, spacingY = 0;
    // PACKER_SAME_WIDTH and PACKER_SAME_HEIGHT of the composite's options.
    uint32_t packing = 0;
    // Children at the left or right side take their height first and their
    // width for that height.
    bool sideHeightFirst = false;
};

// The width the children need, from their default or minimum widths.
int32_t FXPackedWidth(FXComposite* composite, const FXPackRules& rules, bool minimum);
// The height the children need at the composite width.
int32_t FXPackedHeight(FXComposite* composite, const FXPackRules& rules, int32_t width,
                       bool minimum);
// Places every shown child in a composite of the given size.
void FXPackChildren(FXComposite* composite, const FXPackRules& rules, int32_t width,
                    int32_t height);
