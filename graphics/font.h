// What the drawing contexts need of a font to draw text: the font classes
// (bitmap and scalable faces) implement this.
#pragma once

#include <cstdint>

// One glyph as the text code draws it.
struct GrGlyph {
    int32_t top;      // rows from the glyph's top row to the baseline
    int32_t left;     // offset of the left column from the pen
    int32_t advance;  // pen advance in pixels
    int32_t width;
    int32_t height;
    int32_t pitch;         // monochrome: bytes per row, 0 for an unpadded bit stream
    int32_t bitsPerPixel;  // 1: monochrome, most significant bit first; else coverage bytes
    const uint8_t* bits;   // coverage glyphs: rows of exactly width bytes
};

class GrFont {
public:
    virtual ~GrFont() = default;
    virtual bool isUsable() const = 0;
    virtual int32_t height() const = 0;
    virtual int32_t ascent() const = 0;
    // False when the font has no glyph for the code.
    virtual bool getGlyph(uint32_t code, GrGlyph& out) = 0;
    // The offset of the glyph of `code` after `previous`; false when none.
    virtual bool getKerning(uint32_t code, uint32_t previous, int32_t& dx, int32_t& dy) = 0;
};
