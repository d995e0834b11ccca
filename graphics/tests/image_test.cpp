/*
 * Checks the image buffers, context selection and pixel import and export of the graphics library
 * against exact values. An image is sized by init, its flags and the current screen format decide
 * depth and buffers, and a context created from it does the drawing and conversion. The screen
 * format is shared global state, so the tests that set it first take a ScreenGuard. Expected
 * colours hold red in the low byte, then green, then blue.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/errors_graphics.h"
#include "processor/error.h"
#include "test_support.h"

namespace {

using GrTest::AllFormats;
using GrTest::Format;

// Throws on an unknown name, so a misspelt format fails the calling test instead of running it
// against some other format.
const Format& F(const char* name) {
    for (const Format& f : AllFormats())
        if (std::string(f.name) == name) return f;
    throw std::runtime_error(name);
}

TEST(GrImage, BuffersFollowTheFlags) {
    GrTest::ScreenGuard guard;
    ASSERT_TRUE(GrScreenFormat::set(16, 2));
    GrImage none;
    none.init(0, 5, kGrImageNoDither);
    EXPECT_EQ(none.pixels, nullptr);
    EXPECT_EQ(none.alpha, nullptr);
    EXPECT_EQ(none.flags, kGrImageNoDither);
    EXPECT_EQ(none.depth, 16);

    GrImage alpha;
    alpha.init(3, 2, kGrImageAlpha);
    // Asking for alpha alone brings in RGB as well, which is why the depth is 32 here although the
    // screen is 16 bits deep.
    EXPECT_EQ(alpha.flags, kGrImageAlpha | kGrImageRGB);
    EXPECT_EQ(alpha.depth, 32);
    EXPECT_EQ(alpha.bytesPerPixel, 4);
    ASSERT_NE(alpha.pixels, nullptr);
    ASSERT_NE(alpha.alpha, nullptr);
    // 3 x 2 pixels at 4 bytes each make 24 bytes; init has to hand them out zeroed.
    for (int32_t i = 0; i < 24; ++i) EXPECT_EQ(alpha.pixels[i], 0);

    GrImage only;
    only.init(3, 2, kGrImageAlpha | kGrImageAlphaOnly);
    EXPECT_EQ(only.pixels, nullptr);
    ASSERT_NE(only.alpha, nullptr);
    // Its context fills the alpha plane on import and draws nowhere.
    const uint8_t rgba[24] = {1, 2, 3, 40, 5, 6, 7, 80};
    // The source step is 4 bytes, so the alpha values sit at offsets 3 and 7, giving 40 and 80 for
    // the first two pixels.
    only.importPixels(rgba, 4);
    EXPECT_EQ(only.alpha[0], 40);
    EXPECT_EQ(only.alpha[1], 80);
    std::unique_ptr<GrContextI> onlyCtx(only.createImageContext());
    onlyCtx->fillRegion(GrRegion({0, 0, 3, 2}));
    onlyCtx->drawLine(0, 0, 2, 1);
    onlyCtx->setVisibleRegion(GrRegion({0, 0, 3, 2}));
    onlyCtx->drawPoint(1, 1);
    EXPECT_EQ(onlyCtx->readPixel(1, 1), 0u);

    GrImage screen;
    screen.init(3, 2, 0);
    EXPECT_EQ(screen.bytesPerPixel, 2);
    // Alpha is dropped from the request while the blend option sticks: setOptions cannot claim a
    // plane that init did not allocate.
    screen.setOptions(kGrImageBlendBackground | kGrImageAlpha);
    EXPECT_EQ(screen.flags, kGrImageBlendBackground);

    GrBitmap bm;
    bm.init(10, 3);
    EXPECT_EQ(bm.pitch(), 2);
    // Rows are padded to whole bytes, so 10 bits take 2 bytes, and the lowest bit is the leftmost
    // pixel. 0x02 in byte 1 is therefore x = 9 of row 0, and 0x80 in byte 4 is x = 7 of row 2.
    const uint8_t bits[6] = {0x01, 0x02, 0, 0, 0x80, 0};
    bm.setBits(bits);
    EXPECT_TRUE(bm.bit(0, 0));
    EXPECT_TRUE(bm.bit(9, 0));
    EXPECT_TRUE(bm.bit(7, 2));
    EXPECT_FALSE(bm.bit(1, 0));
}

// Sizes come from files: a size whose buffer wraps in 32 bits is refused,
// and so is one above the limit, before anything is allocated.
TEST(GrImage, OversizedPicturesAreRefused) {
    GrTest::ScreenGuard guard;
    ASSERT_TRUE(GrScreenFormat::set(24, 4));
    struct Case {
        int32_t w, h;
        uint32_t flags;
    };
    // The last two cases do not wrap: 8192 x 8193 alpha bytes is just over 2^26, and 5000 x 5000 x
    // 4 is 100,000,000. Only the size limit can refuse them.
    const Case cases[] = {
        {65536, 16384, kGrImageRGB},  // 2^32 bytes: 0 in 32 bits
        {32768, 32769, 0},            // wraps to 128 KiB in 32 bits
        {8192, 8193, kGrImageAlpha | kGrImageAlphaOnly},
        {5000, 5000, 0},
    };
    for (const Case& c : cases) {
        GrImage img;
        try {
            img.init(c.w, c.h, c.flags);
            ADD_FAILURE() << c.w << "x" << c.h << " accepted";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), Graphics::Err::ImageTooLarge);
        }
        // A refused init must leave the image without a buffer, not half set up.
        EXPECT_EQ(img.pixels, nullptr);
    }
    GrBitmap bm;
    // The row takes 2^28 bytes, and 2^28 x 8192 is 2^41, which is 0 in 32 bits. Rounding the width
    // up to whole bytes would already overflow a signed 32-bit int.
    EXPECT_THROW(bm.init(2147483647, 8192), Common::Error);
    EXPECT_EQ(bm.bits, nullptr);
    GrImage fine;
    fine.init(2048, 2048, kGrImageAlpha);
    EXPECT_NE(fine.pixels, nullptr);
}

TEST(GrImage, ContextFactoryFollowsFlagsDepthAndScreen) {
    GrTest::ScreenGuard guard;
    GrScreenFormat::current() = GrScreenFormat{};
    GrImage unknown;
    unknown.init(2, 2, 0);
    EXPECT_EQ(unknown.createContext(), nullptr);  // no screen format known yet

    ASSERT_TRUE(GrScreenFormat::set(24, 4));
    // A rejected format must not disturb the one in force: the image made next still gets 4 bytes
    // per pixel.
    EXPECT_FALSE(GrScreenFormat::set(24, 2));
    GrImage img;
    img.init(2, 2, 0);
    EXPECT_EQ(img.bytesPerPixel, 4);
    std::unique_ptr<GrContext> ctx(img.createContext());
    EXPECT_NE(dynamic_cast<GrImageContext24x32*>(ctx.get()), nullptr);

    GrImage rgb;
    rgb.init(2, 2, kGrImageRGB);
    ctx.reset(rgb.createContext());
    EXPECT_NE(dynamic_cast<GrImageContextRGB*>(ctx.get()), nullptr);
    const uint8_t data[12] = {};
    // The import changes which context the image gets. The same image yields the RGB type before
    // it and the RGBA type after it, so the choice is made at each createContext call and not
    // fixed by init.
    rgb.importPixels(data, 3);
    ctx.reset(rgb.createContext());
    EXPECT_NE(dynamic_cast<GrImageContextRGBA*>(ctx.get()), nullptr);

    // An image of another depth than the screen's gets its own member.
    auto d15 = GrTest::MakeImage(F("d15"), 2, 2);
    ctx.reset(d15->createContext());
    EXPECT_NE(dynamic_cast<GrImageContext15*>(ctx.get()), nullptr);
    auto d4 = GrTest::MakeImage(F("d4"), 2, 2);
    ctx.reset(d4->createContext());
    EXPECT_NE(dynamic_cast<GrImageContext4*>(ctx.get()), nullptr);
}

// Builds a packed 3-byte picture of one grey. Callers pass data() of the temporary, which lives
// until the end of the full expression and so outlasts the import call.
std::vector<uint8_t> Flat(int32_t w, int32_t h, uint8_t grey) {
    return std::vector<uint8_t>(size_t(w) * h * 3, grey);
}

// Grey 0x80 (128) lies between the cube levels 0x66 (102) and 0x99 (153), so dithering alternates
// the two by the parity of x + y.
TEST(GrImport, DitheredGreyIsACheckerboardOfCubeLevels) {
    auto img = GrTest::MakeImage(F("d8"), 8, 6);
    img->importPixels(Flat(8, 6, 0x80).data(), 3);
    auto c = GrTest::Colours(*img);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 8; ++x)
            ASSERT_EQ(c[y * 8 + x], (x + y) % 2 == 0 ? 0x999999u : 0x666666u) << x << "," << y;

    auto flat = GrTest::MakeImage(F("d8"), 8, 6, kGrImageNoDither);
    flat->importPixels(Flat(8, 6, 0x80).data(), 3);
    // Without dithering the nearest level wins: 153 is 25 away from 128, while 102 is 26 away.
    for (GrColor v : GrTest::Colours(*flat)) ASSERT_EQ(v, 0x999999u);

    // 24-bit images never dither, whatever the flag.
    auto d24 = GrTest::MakeImage(F("d24"), 8, 6);
    d24->importPixels(Flat(8, 6, 0x80).data(), 3);
    for (GrColor v : GrTest::Colours(*d24)) ASSERT_EQ(v, 0x808080u);
}

TEST(GrImport, MaskedDitherLeavesUnmaskedPixels) {
    auto img = GrTest::MakeImage(F("d16"), 4, 2);
    auto ctx = GrTest::MakeContext(*img);
    ctx->setForeground(0x0000FF);
    ctx->fillRegion(GrRegion({0, 0, 4, 2}));
    // Only 255 counts as set. The values 254 and 1 are there to show that a partial mask value
    // leaves the pixel alone.
    const uint8_t mask[8] = {255, 0, 254, 255, 255, 255, 1, 255};
    ctx->importPixelsDithered(Flat(4, 2, 0xFF).data(), mask, 3);
    auto c = GrTest::Colours(*img);
    // White comes back as 0xF8FCF8 and the red fill as 0x0000F8, because 16-bit pixels keep 5, 6
    // and 5 bits per channel.
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(c[i], mask[i] == 255 ? 0xF8FCF8u : 0x0000F8u) << i;
}

TEST(GrImport, RgbaPremultipliesAndOpaqueSourcesStayExact) {
    auto img = GrTest::MakeImage(F("rgb"), 2, 1, kGrImageAlpha);
    const uint8_t px[8] = {0xFF, 0, 0, 0x80, 0x10, 0x20, 0x30, 0xFF};
    img->importPixels(px, 4);
    uint32_t w0, w1;
    std::memcpy(&w0, img->pixels, 4);
    std::memcpy(&w1, img->pixels + 4, 4);
    // Alpha is the top byte and red the lowest. Red 255 at alpha 128 gives 255 x 128 / 256 =
    // 127.5, cut to 0x7F; dividing by 255 would give 0x80 and fail here.
    EXPECT_EQ(w0, 0x8000007Fu);
    EXPECT_EQ(img->alpha[0], 0x80);
    EXPECT_EQ(img->alpha[1], 0xFF);
    EXPECT_EQ(w1 >> 24, 0xFFu);

    // Without an alpha plane the picture is opaque: its colours survive (the
    // premultiplied member would otherwise turn every pixel to 0).
    auto opaque = GrTest::MakeImage(F("rgb"), 2, 1);
    const uint8_t rgb[6] = {0x12, 0x34, 0x56, 0xFE, 0x80, 0x01};
    opaque->importPixels(rgb, 3);
    EXPECT_EQ(GrTest::Colours(*opaque), (std::vector<GrColor>{0xFF563412u, 0xFF0180FEu}));
}

TEST(GrExport, LastPixelWritesThreeBytesAndEmptyImagesNothing) {
    for (const Format& f : AllFormats()) {
        auto one = GrTest::MakeImage(f, 1, 1);
        uint8_t out[8];
        std::memset(out, 0xAB, sizeof out);
        // With a step of 4, the byte after the last pixel's three may lie outside the caller's
        // buffer, so it must stay untouched. The zero in out[0] shows that a fresh image reads as
        // black.
        one->exportPixels(out, 4);
        EXPECT_EQ(out[3], 0xAB) << f.name;
        EXPECT_EQ(out[0], 0) << f.name;

        auto three = GrTest::MakeImage(f, 3, 1);
        std::vector<uint8_t> buf(2 * 4 + 3 + 4, 0xCD);
        three->exportPixels(buf.data(), 4);
        // Pixels start at 0, 4 and 8, so the last byte written is 10 and everything from 11 on
        // must keep its fill.
        for (size_t i = 11; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xCD) << f.name;

        // Zero width with a non-zero height: the row count alone must not cause any access.
        auto empty = GrTest::MakeImage(f, 0, 4);
        std::memset(out, 0xAB, sizeof out);
        empty->exportPixels(out, 4);
        empty->importPixels(out, 4);
        EXPECT_EQ(out[0], 0xAB);
    }
}

// Export after import gives back each model's own quantisation.
TEST(GrExport, ImportExportRoundTripPerDepth) {
    std::vector<uint8_t> src;
    for (int32_t i = 0; i < 64; ++i) {
        src.push_back(uint8_t(i * 4));
        src.push_back(uint8_t(255 - i * 3));
        // The product passes 255 from i = 7 (259 becomes 3), so blue jumps about while red and
        // green move in steady ramps.
        src.push_back(uint8_t(i * 37));
    }
    for (const Format& f : AllFormats()) {
        // Dithering would make the result depend on a pixel's position, and the per-colour
        // expectation below would no longer hold.
        auto img = GrTest::MakeImage(f, 8, 8, kGrImageNoDither);
        img->importPixels(src.data(), 3);
        std::vector<uint8_t> out(src.size());
        img->exportPixels(out.data(), 3);
        auto want = GrTest::MakeImage(F("rgb"), 1, 1);
        for (int32_t i = 0; i < 64; ++i) {
            const GrColor c = src[3 * i] | (src[3 * i + 1] << 8) | (src[3 * i + 2] << 16);
            // Formats not named below must return the colour exactly. For i = 1 the source is
            // 0x25FC04, which becomes 0x20F800 in d15 and 0x20FC00 in d16, where green keeps one
            // bit more.
            GrColor q = c;
            const std::string n = f.name;
            if (n == "d4") q = GrColors4::toColor(GrColors4::toPixel(c));
            if (n == "d8") q = GrColors8::toColor(GrColors8::toPixel(c));
            if (n == "d15") q = c & 0xF8F8F8;
            if (n == "d16") q = c & 0xF8FCF8;
            const GrColor got = out[3 * i] | (out[3 * i + 1] << 8) | (out[3 * i + 2] << 16);
            ASSERT_EQ(got, q) << f.name << " pixel " << i;
        }
    }
}

}  // namespace
