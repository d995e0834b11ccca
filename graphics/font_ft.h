// Scalable fonts: Type 1 faces (or any face FreeType reads) loaded from
// memory, with an optional metrics file attached, rendered by FreeType at
// the request's size (tenths of a point at 96 dots per inch). Every rendered
// glyph is kept for the life of the font in a two-level page table. The
// library is initialised by the first font and shut down with the last.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "graphics/font.h"

struct FT_FaceRec_;
struct FT_GlyphRec_;

class GrFontFTDevice : public GrFontBase {
public:
    explicit GrFontFTDevice(const GrFontDesc& d);
    ~GrFontFTDevice() override;
    GrFontFTDevice(const GrFontFTDevice&) = delete;
    GrFontFTDevice& operator=(const GrFontFTDevice&) = delete;

    FT_FaceRec_* face() const { return face_; }
    // How the font that draws the codes this face lacks is made: once,
    // when such a code is first asked for (null: none).
    void setFallback(std::function<GrFont*()> make);
    // The fallback made so far, else null.
    const GrFont* fallback() const { return fallback_.get(); }
    // FreeType fonts alive (the library runs while this is above 0).
    static uint32_t alive();
    static bool libraryRunning();

protected:
    bool glyphOf(uint32_t code, GrGlyph& out);
    bool kerningOf(int32_t out[2], uint32_t code, uint32_t previousCode) const;

private:
    struct Cached {
        FT_GlyphRec_* glyph = nullptr;
        GrGlyph g{};
        std::vector<uint8_t> packed;  // coverage rows repacked to width bytes
    };
    using Page = std::array<std::unique_ptr<Cached>, 256>;

    bool loadFace(const GrFontDesc& d);

    // A pair's kerning as the face answered it: none (or an error), or the
    // offset.
    struct KernSlot {
        enum : uint8_t { Empty, None, Some };
        uint32_t key = 0;  // previous code << 16 | code
        int32_t dx = 0, dy = 0;
        uint8_t state = Empty;
    };
    static constexpr uint32_t kKernBits = 10;

    FT_FaceRec_* face_ = nullptr;
    std::vector<uint8_t> fontData_;     // kept for the life of the face
    std::vector<uint8_t> metricsData_;  // kept with it
    std::array<std::unique_ptr<Page>, 256> glyphCache_;
    bool kerningOn_ = false;
    mutable std::array<KernSlot, size_t(1) << kKernBits> kernCache_{};
    std::function<GrFont*()> makeFallback_;
    std::unique_ptr<GrFont> fallback_;
};

class GrFontFT : public GrFontSubclass<GrFontFTDevice> {
public:
    using GrFontSubclass<GrFontFTDevice>::GrFontSubclass;
    static GrFont* make(const GrFontDesc& d) { return new GrFontFT(d); }
};
