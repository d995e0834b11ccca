// Colour models: GrColor (0xAABBGGRR) to a context's pixel value and back.
// Plain classes mixed into the drawing contexts; every model converts with
// shifts, integer arithmetic or one small table, never a palette search.
#pragma once

#include <cstdint>

#include "graphics/context.h"

namespace GrColorParts {
inline uint32_t R(GrColor c) {
    return c & 0xff;
}
inline uint32_t G(GrColor c) {
    return (c >> 8) & 0xff;
}
inline uint32_t B(GrColor c) {
    return (c >> 16) & 0xff;
}
inline uint32_t A(GrColor c) {
    return c >> 24;
}
inline GrColor Make(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 0) {
    return r | (g << 8) | (b << 16) | (a << 24);
}
}  // namespace GrColorParts

// The 16-colour VGA palette through a 512-entry nearest-colour table.
class GrColors4 {
public:
    using Pixel = uint8_t;
    static constexpr GrColor kPalette[16] = {
        0x000000, 0xAA0000, 0x00AA00, 0xAAAA00, 0x0000AA, 0xAA00AA, 0x0055AA, 0xAAAAAA,
        0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};

    // Every 4-bit context needs the shared table; it is built once, on the
    // first construction (the result never differs).
    GrColors4() {
        static const bool built = (buildTable(), true);
        (void)built;
    }
    static void buildTable();
    static const uint8_t* table() { return table_; }

    static Pixel toPixel(GrColor c) {
        using namespace GrColorParts;
        return table_[(B(c) >> 5) * 64 + (G(c) >> 5) * 8 + (R(c) >> 5)];
    }
    // Only the low four bits select a colour: a byte written by someone else
    // must not index past the palette.
    static GrColor toColor(uint32_t p) { return kPalette[p & 15]; }

private:
    static uint8_t table_[512];
};

// The 6x6x6 colour cube at palette indexes 20..235.
class GrColors8 {
public:
    using Pixel = uint8_t;
    static Pixel toPixel(GrColor c) {
        using namespace GrColorParts;
        return uint8_t(20 + 36 * ((B(c) + 25) / 51) + 6 * ((G(c) + 25) / 51) + (R(c) + 25) / 51);
    }
    // Indexes below the cube read as black, above it as white.
    static GrColor toColor(uint32_t p) {
        p &= 0xff;
        if (p < 20) return 0;
        if (p > 235) return 0x00FFFFFF;
        uint32_t v = p - 20;
        return GrColorParts::Make((v % 6) * 51, ((v / 6) % 6) * 51, (v / 36) * 51);
    }
};

class GrColors15 {
public:
    using Pixel = uint16_t;
    static Pixel toPixel(GrColor c) {
        using namespace GrColorParts;
        return uint16_t(((R(c) >> 3) << 10) | ((G(c) >> 3) << 5) | (B(c) >> 3));
    }
    static GrColor toColor(uint32_t p) {
        return GrColorParts::Make(((p >> 10) & 31) << 3, ((p >> 5) & 31) << 3, (p & 31) << 3);
    }
};

class GrColors16 {
public:
    using Pixel = uint16_t;
    static Pixel toPixel(GrColor c) {
        using namespace GrColorParts;
        return uint16_t(((R(c) >> 3) << 11) | ((G(c) >> 2) << 5) | (B(c) >> 3));
    }
    static GrColor toColor(uint32_t p) {
        return GrColorParts::Make(((p >> 11) & 31) << 3, ((p >> 5) & 63) << 2, (p & 31) << 3);
    }
};

// Red and blue swapped: 0x00RRGGBB, the byte order B, G, R in memory.
class GrColors24 {
public:
    using Pixel = uint32_t;
    static Pixel toPixel(GrColor c) {
        using namespace GrColorParts;
        return (R(c) << 16) | (G(c) << 8) | B(c);
    }
    static GrColor toColor(uint32_t p) {
        return GrColorParts::Make((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
    }
};

// The colour word itself, all 32 bits.
class GrColorsRGB {
public:
    using Pixel = uint32_t;
    static Pixel toPixel(GrColor c) { return c; }
    static GrColor toColor(uint32_t p) { return p; }
};

// Premultiplied by the alpha in bits 24-31.
class GrColorsRGBA {
public:
    using Pixel = uint32_t;
    static Pixel toPixel(GrColor c) {
        using namespace GrColorParts;
        uint32_t a = A(c);
        return Make((R(c) * a) >> 8, (G(c) * a) >> 8, (B(c) * a) >> 8, a);
    }
    // A channel above its alpha (a pixel not made by toPixel) is clamped, so
    // that it cannot spill into its neighbour.
    static GrColor toColor(uint32_t p) {
        using namespace GrColorParts;
        uint32_t a = A(p);
        if (a == 0) return 0;
        auto un = [a](uint32_t v) {
            uint32_t x = v * 256 / a;
            return x > 255 ? 255u : x;
        };
        return Make(un(R(p)), un(G(p)), un(B(p)), a);
    }
};
