/*
 * Checks the conversions between colours and pixel values at every depth, then the byte-level run
 * operations of the pixel stores. The colour tests compare against worked constants, or against a
 * second computation made here, and one test repeats the conversion through real image contexts.
 * CheckRuns takes the single-pixel operations of a store as the reference and demands that fills,
 * inversions and copies of whole runs leave identical memory. Colours carry red in the lowest
 * byte, then green, blue and, where a model has it, alpha.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/colour_model.h"
#include "graphics/pixel_store.h"
#include "test_support.h"

namespace {

TEST(GrColors, CubeRoundsAt25And26AndReadsBack) {
    // The cube holds 6 x 6 x 6 = 216 entries from 20 to 235, with white the last.
    EXPECT_EQ(GrColors8::toPixel(0x00FFFFFF), 235);
    EXPECT_EQ(GrColors8::toPixel(0x00000000), 20);
    EXPECT_EQ(GrColors8::toColor(235), 0x00FFFFFFu);
    EXPECT_EQ(GrColors8::toColor(20), 0u);
    // Pixel 255 lies above the last cube entry and still reads as white.
    EXPECT_EQ(GrColors8::toColor(255), 0x00FFFFFFu);
    for (uint32_t c = 0; c < 256; ++c) {
        // Levels are 51 apart and change just past the midpoint: 25 gives 0, 26 gives 51 / 51 = 1,
        // 76 still gives 1 and 77 gives 102 / 51 = 2.
        const uint32_t level = c <= 25 ? 0 : (c + 25) / 51;
        EXPECT_EQ(GrColors8::toPixel(c), 20 + level) << c;             // red fastest
        EXPECT_EQ(GrColors8::toPixel(c << 8), 20 + 6 * level) << c;    // green
        EXPECT_EQ(GrColors8::toPixel(c << 16), 20 + 36 * level) << c;  // blue slowest
    }
    EXPECT_EQ(GrColors8::toPixel(25), 20);
    EXPECT_EQ(GrColors8::toPixel(26), 21);
    // Every cube entry survives the round trip.
    for (uint32_t p = 20; p <= 235; ++p) EXPECT_EQ(GrColors8::toPixel(GrColors8::toColor(p)), p);
}

TEST(GrColors, FourBitTableIsTheNearestPaletteEntryOfEachCellCorner) {
    GrColors4 model;
    EXPECT_EQ(GrColors4::toPixel(0x00FFFFFF), 15);
    EXPECT_EQ(GrColors4::toPixel(0x00808080), 7);  // 3 x 42^2 against 3 x 43^2
    EXPECT_EQ(GrColors4::toPixel(0), 0);
    // Recomputed here with doubles over the palette's own channels.
    for (int32_t i = 0; i < 512; ++i) {
        // The index packs three bits per channel, red lowest: i = 10 is red 2 and green 1, so the
        // corner is (64, 32, 0).
        const double r = (i & 7) * 32, g = ((i >> 3) & 7) * 32, b = ((i >> 6) & 7) * 32;
        int32_t best = 0;
        double bestD = 1e18;
        for (int32_t e = 0; e < 16; ++e) {
            const GrColor p = GrColors4::kPalette[e];
            const double d = (r - (p & 255)) * (r - (p & 255)) +
                             (g - ((p >> 8) & 255)) * (g - ((p >> 8) & 255)) +
                             (b - ((p >> 16) & 255)) * (b - ((p >> 16) & 255));
            // The strict comparison keeps the lower entry when two are equally near, and the table
            // has to settle ties the same way.
            if (d < bestD) bestD = d, best = e;
        }
        EXPECT_EQ(GrColors4::table()[i], best) << i;
    }
    // Although the table is searched from cell corners, each palette colour must still find its
    // own entry.
    for (int32_t e = 0; e < 16; ++e) EXPECT_EQ(GrColors4::toPixel(GrColors4::toColor(e)), e) << e;
}

TEST(GrColors, FiveAndSixBitModelsRoundTrip) {
    // Red 0x56 >> 3 = 10, green 0x34 >> 2 = 13 and blue 0x12 >> 3 = 2, so the pixel is 10 << 11 |
    // 13 << 5 | 2 = 0x51A2.
    EXPECT_EQ(GrColors16::toPixel(0x00123456), 0x51A2);
    EXPECT_EQ(GrColors16::toColor(0x51A2), 0x00103450u);
    // Green loses three bits here: 0x34 >> 3 = 6, giving 10 << 10 | 6 << 5 | 2 = 0x28C2.
    EXPECT_EQ(GrColors15::toPixel(0x00123456), 0x28C2);
    EXPECT_EQ(GrColors15::toColor(0x28C2), 0x00103050u);
    // The dropped low bits come back as zeros, so white does not return as 0xFFFFFF.
    EXPECT_EQ(GrColors16::toColor(GrColors16::toPixel(0xFFFFFF)), 0x00F8FCF8u);
    EXPECT_EQ(GrColors15::toColor(GrColors15::toPixel(0xFFFFFF)), 0x00F8F8F8u);
    // Every pixel value is a fixed point of toPixel after toColor.
    for (uint32_t p = 0; p < 65536; ++p) {
        EXPECT_EQ(GrColors16::toPixel(GrColors16::toColor(p)), p);
        // Only 15 bits carry colour in this model, so the pixels from 32768 up are left out.
        if (p < 32768) {
            EXPECT_EQ(GrColors15::toPixel(GrColors15::toColor(p)), p);
        }
    }
}

TEST(GrColors, TwentyFourBitAndRgbModels) {
    // Red and blue change places, so that storing the pixel lowest byte first puts blue at the
    // lowest address, as the memory check below shows.
    EXPECT_EQ(GrColors24::toPixel(0x00112233), 0x00332211u);
    EXPECT_EQ(GrColors24::toPixel(0xFF112233), 0x00332211u);  // top byte dropped
    uint8_t mem[3];
    GrSurface24::setPixel(mem, 0, GrColors24::toPixel(0x00112233));
    EXPECT_EQ(mem[0], 0x11);
    EXPECT_EQ(mem[1], 0x22);
    EXPECT_EQ(mem[2], 0x33);
    for (GrColor c : {0x00000000u, 0x00FFFFFFu, 0x00123456u, 0x00ABCDEFu})
        EXPECT_EQ(GrColors24::toColor(GrColors24::toPixel(c)), c);
    // The 32-bit model passes all four bytes through, alpha included.
    EXPECT_EQ(GrColorsRGB::toPixel(0x80123456), 0x80123456u);
}

TEST(GrColors, PremultipliedRgba) {
    // Blue 255 at alpha 128 becomes 255 x 128 >> 8 = 127; the way back gives 127 x 256 / 128 =
    // 254, not 255.
    EXPECT_EQ(GrColorsRGBA::toPixel(0x80FF0000), 0x807F0000u);
    EXPECT_EQ(GrColorsRGBA::toColor(0x807F0000), 0x80FE0000u);
    // With alpha 0 the colour cannot be recovered, so the whole value becomes 0.
    EXPECT_EQ(GrColorsRGBA::toColor(0x00FFFFFF), 0u);
    EXPECT_EQ(GrColorsRGBA::toPixel(0x00FFFFFF), 0u);
    // A channel above its alpha cannot spill into the next channel.
    EXPECT_EQ(GrColorsRGBA::toColor(0x01FF0000), 0x01FF0000u);
    // Premultiplying then un-premultiplying loses at most 256 / a + 1 per
    // channel (the >> 8 of the model).
    for (uint32_t a = 1; a < 256; a += 7) {
        for (uint32_t v = 0; v < 256; v += 5) {
            const GrColor back = GrColorsRGBA::toColor(GrColorsRGBA::toPixel(v | (a << 24)));
            EXPECT_EQ(back >> 24, a);
            // The bound loosens as alpha falls: 2 at alpha 253, 33 at alpha 8. The subtraction is
            // unsigned, so a channel that came back too large would wrap round and fail here as
            // well.
            EXPECT_LE(v - (back & 255), 256 / a + 1) << v << " at alpha " << a;
            EXPECT_LE(back & 255, v);
        }
    }
}

// Conversion round trip through each image context: every colour of a small
// grid reads back as the model's own quantisation of it.
TEST(GrColors, ContextsRoundTripEveryDepth) {
    struct Case {
        const char* format;
        // A plain function pointer is enough because the lambdas below capture nothing.
        GrColor (*expect)(GrColor);
    };
    const Case cases[] = {
        {"d4", [](GrColor c) { return GrColors4::toColor(GrColors4::toPixel(c)); }},
        {"d8", [](GrColor c) { return GrColors8::toColor(GrColors8::toPixel(c)); }},
        {"d15", [](GrColor c) { return c & 0xF8F8F8; }},
        {"d16", [](GrColor c) { return c & 0xF8FCF8; }},
        {"d24", [](GrColor c) { return c & 0xFFFFFF; }},
        {"d24x32", [](GrColor c) { return c & 0xFFFFFF; }},
        {"rgb", [](GrColor c) { return c; }},
        {"rgba", [](GrColor c) { return GrColorsRGBA::toColor(GrColorsRGBA::toPixel(c)); }},
    };
    for (const Case& k : cases) {
        const GrTest::Format* f = nullptr;
        for (const auto& ff : GrTest::AllFormats())
            if (std::string(ff.name) == k.format) f = &ff;
        // An unknown format name must end the test here, before f is dereferenced.
        ASSERT_NE(f, nullptr);
        auto img = GrTest::MakeImage(*f, 1, 1);
        auto ctx = GrTest::MakeContext(*img);
        ASSERT_NE(ctx, nullptr) << k.format;
        // The steps 17, 51 and 85 divide 255, so every channel reaches both 0 and 255: 16 x 6 x 4
        // = 384 colours per format.
        for (uint32_t r = 0; r < 256; r += 17)
            for (uint32_t g = 0; g < 256; g += 51)
                for (uint32_t b = 0; b < 256; b += 85) {
                    // The top byte 0xC0 must survive in rgb, scale the channels in rgba and vanish
                    // in the other formats.
                    const GrColor c = r | (g << 8) | (b << 16) | 0xC0000000u;
                    ctx->setForeground(c);
                    ctx->drawPoint(0, 0);
                    EXPECT_EQ(ctx->readPixel(0, 0), k.expect(c))
                        << k.format << " " << std::hex << c;
                }
    }
}

// Runs of every length up to 9 (and long ones through the vector stores) at
// every byte alignment against the one-pixel operations, with guard bytes on
// both sides.
template <class Store>
void CheckRuns(typename Store::Pixel value) {
    // Bytes per pixel, which turns pixel positions into the byte offsets used below.
    constexpr int32_t N = Store::kBytes;
    for (int32_t shift = 0; shift < 4; ++shift) {
        for (int32_t x = 0; x < 4; ++x) {
            for (int32_t count : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 32, 33, 47, 48, 70}) {
                // A run needs its own bytes, the shift and 8 guard bytes inside the 400; the
                // largest case is (3 + 70) x 4 + 3 + 8 = 303. Enlarge the buffers before adding
                // much longer runs.
                if ((x + count) * N + shift + 8 > 400) continue;
                // Aligned to 16, so that shift really sets the misalignment the run operations
                // see.
                alignas(16) uint8_t fill[400], want[400], inv[400], wantInv[400];
                // All four buffers start alike. As 37 is odd, any 256 bytes in a row are distinct,
                // so a write at a wrong offset shows up.
                for (int32_t i = 0; i < 400; ++i)
                    fill[i] = want[i] = inv[i] = wantInv[i] = uint8_t(i * 37 + 5);
                uint8_t* row = fill + shift;
                Store::fillRun(row, x, count, value);
                Store::invertRun(inv + shift, x, count);
                // With count 0 this loop does nothing, so the run operations must then leave the
                // buffers untouched.
                for (int32_t i = 0; i < count; ++i) {
                    Store::setPixel(want + shift, x + i, value);
                    Store::invertPixel(wantInv + shift, x + i);
                }
                // A failed ASSERT returns from CheckRuns only, so the stores after this one are
                // still checked.
                ASSERT_EQ(std::memcmp(fill, want, 400), 0)
                    << N << "-byte fill, shift " << shift << " x " << x << " count " << count;
                ASSERT_EQ(std::memcmp(inv, wantInv, 400), 0)
                    << N << "-byte invert, shift " << shift << " x " << x << " count " << count;
                uint8_t copy[400];
                std::memset(copy, 0xEE, 400);
                // Unlike fillRun, copyRun is given addresses already advanced to pixel x. The
                // source has the same alignment as the target.
                Store::copyRun(copy + shift + x * N, want + shift + x * N, count);
                for (int32_t i = 0; i < 400; ++i) {
                    // The end is exclusive: with 3-byte pixels, shift 1, x 2 and count 2 the run
                    // is bytes 7 to 12, and the rest must keep 0xEE.
                    const bool inside = i >= shift + x * N && i < shift + (x + count) * N;
                    ASSERT_EQ(copy[i], inside ? want[i] : 0xEE) << N << "-byte copy";
                }
            }
        }
    }
}

// The bytes within each multi-byte value differ, so a run that stored them in the wrong order
// would not match.
TEST(GrSurface, RunsMatchSinglePixelsAtEveryAlignment) {
    CheckRuns<GrSurface8>(0xA5);
    CheckRuns<GrSurface16>(0xA55A);
    CheckRuns<GrSurface24>(0x00C3B2A1);
    CheckRuns<GrSurface32>(0xD4C3B2A1);
}

TEST(GrSurface, InvertingTwentyFourBitPixelChangesExactlyItsBytes) {
    uint8_t mem[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Pixel 1 takes bytes 3 to 5, and its neighbours on both sides must stay as they are.
    GrSurface24::invertPixel(mem, 1);
    // The casts are needed because ~4 is the int -5, which a braced uint8_t array does not accept.
    const uint8_t want[9] = {1, 2, 3, uint8_t(~4), uint8_t(~5), uint8_t(~6), 7, 8, 9};
    EXPECT_EQ(std::memcmp(mem, want, 9), 0);
    EXPECT_EQ(GrSurface16::getPixel((const uint8_t[]){0x34, 0x12}, 0), 0x1234);  // little endian
}

}  // namespace
