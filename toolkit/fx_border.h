// The border styles of frames and packers (option bits 12-14) drawn as
// one-pixel rectangles in the four border colours. Frames and packers
// share these routines; the two differ only in the thick styles (frames
// use all four colours, packers the light and dark ones) and in that a
// frame's groove is first offered to the look.
#pragma once

#include <cstdint>

#include "toolkit/fx_utils.h"

class FXPaintDevice;
class FXTheme;

constexpr uint32_t BORDER_NONE = 0x0000;
constexpr uint32_t BORDER_SUNKEN = 0x1000;
constexpr uint32_t BORDER_RAISED = 0x2000;
constexpr uint32_t BORDER_LINE = 0x3000;
constexpr uint32_t BORDER_GROOVE = 0x4000;
constexpr uint32_t BORDER_THICK_SUNKEN = 0x5000;
constexpr uint32_t BORDER_THICK_RAISED = 0x6000;
constexpr uint32_t BORDER_RIDGE = 0x7000;
constexpr uint32_t BORDER_MASK = 0x7000;

// 2 for the thick styles (bit 0x4000), 1 for the thin ones, 0 for none.
constexpr int32_t fxborderwidth(uint32_t options) {
    return (options & 0x4000u) ? 2 : (options & 0x3000u) ? 1 : 0;
}

struct FXBorderColours {
    FXColor base = 0, light = 0, dark = 0, edge = 0;
};

namespace FXBorder {
void line(FXPaintDevice* d, const FXBorderColours& c, int32_t x, int32_t y, int32_t w, int32_t h);
void raised(FXPaintDevice* d, const FXBorderColours& c, int32_t x, int32_t y, int32_t w, int32_t h);
void sunken(FXPaintDevice* d, const FXBorderColours& c, int32_t x, int32_t y, int32_t w, int32_t h);
void ridge(FXPaintDevice* d, const FXBorderColours& c, int32_t x, int32_t y, int32_t w, int32_t h);
void groove(FXPaintDevice* d, const FXBorderColours& c, int32_t x, int32_t y, int32_t w, int32_t h);
// The frame's thick styles, four colours.
void thickRaised(FXPaintDevice* d, const FXBorderColours& c, int32_t x, int32_t y, int32_t w,
                 int32_t h);
void thickSunken(FXPaintDevice* d, const FXBorderColours& c, int32_t x, int32_t y, int32_t w,
                 int32_t h);
// The packer's thick styles, light and dark only.
void thickRaisedTwo(FXPaintDevice* d, const FXBorderColours& c, int32_t x, int32_t y, int32_t w,
                    int32_t h);
void thickSunkenTwo(FXPaintDevice* d, const FXBorderColours& c, int32_t x, int32_t y, int32_t w,
                    int32_t h);
// Outline with cut corners of c pixels, in the edge colour.
void cutCorner(FXPaintDevice* d, const FXBorderColours& c, int32_t x, int32_t y, int32_t w,
               int32_t h, int32_t corner);
// The style of the options word; a frame (packer false) offers its groove to
// the theme (when given) first.
void paint(FXPaintDevice* d, const FXBorderColours& c, uint32_t options, bool packer,
           FXTheme* theme, int32_t x, int32_t y, int32_t w, int32_t h);
}  // namespace FXBorder
