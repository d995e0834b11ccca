// Fonts: what the text drawing of the contexts and the toolkit's text
// measuring need of a font. GrFont::create (font_registry.cpp) turns a
// request into a concrete font through the rules of "fonts.xml"; the two
// devices are the bitmap fonts of the QVB file (font_qvb.h) and scalable
// faces rendered by FreeType (font_ft.h).
#pragma once

#include <cstdint>
#include <string>

#include "processor/byte_order.h"

// One glyph as the text code draws it.
struct GrGlyph {
    int32_t top;      // rows from the glyph's top row to the baseline
    int32_t left;     // offset of the left column from the pen
    int32_t advance;  // pen advance in pixels
    int32_t width;
    int32_t height;
    int32_t pitch;         // monochrome: bytes per row, 0 for an unpadded bit stream
    int32_t bitsPerPixel;  // 1: monochrome, most significant bit first; else coverage bytes
    const uint8_t* bits;   // coverage glyphs: rows of exactly width bytes; owned by the font
};

// GrFontDesc flags.
constexpr uint32_t kGrFontFixedPitch = 1;
constexpr uint32_t kGrFontAntiAliased = 2;
constexpr uint32_t kGrFontKerning = 4;

// Font kinds of the registry.
constexpr int32_t kGrFontKindQVB = 0;
constexpr int32_t kGrFontKindFT = 1;

// A font request and, after the registry's rules, the resolved description.
struct GrFontDesc {
    std::string face;
    std::string file;     // font file (scalable fonts)
    std::string metrics;  // optional metrics file attached to the font file
    int32_t size = 0;     // tenths of a point
    int32_t weight = 400;
    uint32_t flags = 0;
    int32_t kind = kGrFontKindQVB;
};

class GrFont {
public:
    virtual ~GrFont() = default;
    virtual int32_t height() const = 0;  // line box, pixels
    virtual int32_t ascent() const = 0;  // top of the line box to the baseline
    virtual int32_t weight() const = 0;
    // Sums of the advances; a code without glyph (or an unusable font) counts 1.
    virtual int32_t textWidth(const uint8_t* text, uint32_t length) = 0;
    virtual int32_t textWidth16(const uint16_t* text, uint32_t length) = 0;
    virtual bool isUsable() const = 0;
    // False when the font has no glyph for the code.
    virtual bool getGlyph(uint32_t code, GrGlyph& out) = 0;
    // out := the offset {dx, dy} of the glyph of `code` after `previousCode`;
    // false when there is none.
    virtual bool getKerning(int32_t out[2], uint32_t code, uint32_t previousCode) = 0;

    // Never null: a font that cannot be made falls back to a bitmap font.
    // The caller deletes the result.
    static GrFont* create(const char* face, int32_t size, bool fixedPitch, int32_t weight,
                          bool antiAliased, bool kerning);
};

// The fields both devices share.
class GrFontBase : public GrFont {
public:
    explicit GrFontBase(const GrFontDesc& d)
        : antiAliased_((d.flags & kGrFontAntiAliased) != 0), weight_(d.weight) {}
    int32_t height() const override { return height_; }
    int32_t ascent() const override { return ascent_; }
    int32_t weight() const override { return weight_; }
    bool isUsable() const override { return usable_; }

protected:
    int32_t height_ = 1;
    int32_t ascent_ = 1;
    bool antiAliased_;
    int32_t weight_;
    bool boldByOverstrike_ = false;  // neither device sets it
    bool usable_ = false;
};

// The per-code operations of a device made into the GrFont interface. A
// Device offers glyphOf(code, out), kerningOf(out, code, previous).
template <class Device>
class GrFontSubclass : public Device {
public:
    using Device::Device;
    int32_t textWidth(const uint8_t* text, uint32_t length) override {
        int32_t w = 0;
        for (uint32_t i = 0; i < length; ++i) w += advance(text[i]);
        return w;
    }
    int32_t textWidth16(const uint16_t* text, uint32_t length) override {
        int32_t w = 0;
        for (uint32_t i = 0; i < length; ++i) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(text + i);
            w += advance(Processor::Bytes::GetLe16(p));
        }
        return w;
    }
    bool getGlyph(uint32_t code, GrGlyph& out) override {
        return this->usable_ && this->glyphOf(code, out);
    }
    bool getKerning(int32_t out[2], uint32_t code, uint32_t previousCode) override {
        return this->usable_ && this->kerningOf(out, code, previousCode);
    }

private:
    int32_t advance(uint32_t code) {
        GrGlyph g{};
        return getGlyph(code, g) ? g.advance : 1;
    }
};
