/*
 * Checks one-bit bitmaps, text drawing and the PNG helpers by reading pixels back. Canvas starts
 * out white, and with() collects the points of exactly one colour, so each test can state its
 * picture as a list of coordinates. TestFont supplies two tiny glyphs, a gap and one kerning pair,
 * which makes pen positions and line boxes easy to work out by hand. The last test sends a drawn
 * image through a file and compares it with the original.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "graphics/font.h"
#include "test_support.h"

namespace {

using Points = std::set<std::pair<int32_t, int32_t>>;
// Red is the lowest byte of a colour and blue the third, so 0x0000FF is red.
constexpr GrColor kWhite = 0xFFFFFF, kRed = 0x0000FF, kBlue = 0xFF0000;

struct Canvas {
    std::unique_ptr<GrImage> img;
    std::unique_ptr<GrContextI> ctx;
    explicit Canvas(int32_t w = 16, int32_t h = 10) {
        img = GrTest::MakeImage(GrTest::AllFormats()[6], w, h);
        ctx = GrTest::MakeContext(*img);
        ctx->setForeground(kWhite);
        ctx->fillRegion(GrRegion({0, 0, w, h}));
    }
    // The match is exact over the three channels, so a blended in-between shade belongs to no set.
    Points with(GrColor c) {
        Points out;
        for (int32_t y = 0; y < img->height; ++y)
            for (int32_t x = 0; x < img->width; ++x)
                if ((ctx->readPixel(x, y) & 0xFFFFFF) == c) out.insert({x, y});
        return out;
    }
};

TEST(GrBitmapDraw, LeastSignificantBitIsLeftmostAndRasterOpIsIgnored) {
    GrBitmap b;
    // Ten pixels take two bytes a row, so the four bytes below are two rows, and bit 1 of a row's
    // second byte is x = 8 + 1 = 9.
    b.init(10, 2);
    const uint8_t bits[4] = {0x01, 0x02, 0x80, 0x00};  // (0,0), (9,0), (7,1)
    b.setBits(bits);
    Canvas c;
    c.ctx->setForeground(kRed);
    c.ctx->setBackground(kBlue);
    // Were the operation applied, the set bits would not come out in the plain foreground colour.
    c.ctx->setRasterOp(kRasterInvert);
    c.ctx->drawBitmap(2, 3, &b);
    // Each set bit moves by (2, 3): (9, 0) lands on (11, 3) and (7, 1) on (9, 4).
    EXPECT_EQ(c.with(kRed), (Points{{2, 3}, {11, 3}, {9, 4}}));
    // The clear bits are painted too: 10 x 2 pixels less the three set ones take the background.
    EXPECT_EQ(c.with(kBlue).size(), 20u - 3u);
}

TEST(GrBitmapDraw, MaskInvertsExactlyTheSetBits) {
    GrBitmap b;
    b.init(10, 2);
    const uint8_t bits[4] = {0x81, 0x02, 0x10, 0x00};
    b.setBits(bits);
    Canvas c;
    c.ctx->setRasterOp(kRasterInvert);
    c.ctx->drawMask(0, 0, &b);
    // Inverting white gives black, while the clear bits leave the canvas alone.
    EXPECT_EQ(c.with(0), (Points{{0, 0}, {7, 0}, {9, 0}, {4, 1}}));
    c.ctx->setRasterOp(kRasterCopy);
    c.ctx->setForeground(kRed);
    c.ctx->drawMask(0, 5, &b);
    EXPECT_EQ(c.with(kRed), (Points{{0, 5}, {7, 5}, {9, 5}, {4, 6}}));
}

// A small font: 'A' a 3 x 3 monochrome box outline, 'B' a 2 x 2 coverage
// glyph, 'C' missing; 'B' after 'C' is kerned one pixel right.
class TestFont : public GrFont {
public:
    bool isUsable() const override { return usable; }
    int32_t height() const override { return 6; }
    int32_t ascent() const override { return 4; }
    int32_t weight() const override { return 400; }
    // The width is one unit per character, not the sum of the glyph advances.
    int32_t textWidth(const uint8_t*, uint32_t length) override { return int32_t(length); }
    int32_t textWidth16(const uint16_t*, uint32_t length) override { return int32_t(length); }
    bool getGlyph(uint32_t code, GrGlyph& g) override {
        // Static, because the glyph refers to these bytes after the call returns. The top three
        // bits of the rows read 111, 101, 111.
        static const uint8_t box[3] = {0xE0, 0xA0, 0xE0};  // most significant bit first
        static const uint8_t cover[4] = {255, 0, 0, 255};
        if (code == 'A') {
            // The third value is the advance: after 'A' the pen goes from 1 to 5, while the 3 of
            // 'B' takes it from 1 to 4.
            g = {3, 0, 4, 3, 3, 1, 1, box};
            return true;
        }
        if (code == 'B') {
            g = {2, 0, 3, 2, 2, 0, 8, cover};
            return true;
        }
        return false;
    }
    bool getKerning(int32_t out[2], uint32_t code, uint32_t previous) override {
        // A character without a glyph still counts as the previous one, which is what this pair
        // brings out.
        if (code == 'B' && previous == 'C') {
            out[0] = 1, out[1] = 0;
            return true;
        }
        return false;
    }
    bool usable = true;
};

TEST(GrText, TransparentTextDrawsOnlyGlyphPixels) {
    TestFont font;
    Canvas c;
    c.ctx->setForeground(kRed);
    c.ctx->drawText(1, 5, "AB", 2, &font, true);
    // 'A' at pen 1, rows 2..4; 'B' at pen 5, rows 3..4, coverage on its diagonal.
    EXPECT_EQ(
        c.with(kRed),
        (Points{{1, 2}, {2, 2}, {3, 2}, {1, 3}, {3, 3}, {1, 4}, {2, 4}, {3, 4}, {5, 3}, {6, 4}}));
    // The canvas has 16 x 10 = 160 pixels and the two glyphs cover 8 + 2 of them.
    EXPECT_EQ(c.with(kWhite).size(), 160u - 10u);
}

TEST(GrText, MissingGlyphKernsTheNextAndOpaqueTextPaintsTheLine) {
    TestFont font;
    Canvas c;
    c.ctx->setForeground(kRed);
    c.ctx->setBackground(kBlue);
    c.ctx->drawText(1, 5, "CB", 2, &font, false);
    // 'C' neither draws nor advances; 'B' is moved right by the kerning.
    Points red = c.with(kRed);
    // Kerning shifts 'B' from pen 1 to 2, and full coverage on its diagonal gives these two
    // points.
    EXPECT_EQ(red, (Points{{2, 3}, {3, 4}}));
    // Background: the line box from pen 1 to the final pen 4 over rows 1..6,
    // plus the glyph box beyond it; the glyph's clear coverage blends to the
    // background as well.
    Points blue = c.with(kBlue);
    // The line box starts at 5 - ascent 4 = row 1 and is 6 rows high, so it ends before row 7.
    for (int32_t y = 1; y < 7; ++y)
        for (int32_t x = 1; x < 4; ++x)
            if (!red.count({x, y})) {
                EXPECT_TRUE(blue.count({x, y})) << x << "," << y;
            }
    // The final pen position is exclusive, so column 4 stays white.
    EXPECT_FALSE(blue.count({4, 1}));
    EXPECT_FALSE(blue.count({0, 3}));

    Canvas empty;
    empty.ctx->setBackground(kBlue);
    // Neither an empty string nor null text with a length of 3 may paint, even in opaque mode.
    empty.ctx->drawText(1, 5, "", 0, &font, false);
    empty.ctx->drawText16(1, 5, nullptr, 3, &font, false);
    EXPECT_TRUE(empty.with(kBlue).empty());

    font.usable = false;
    Canvas unusable;
    unusable.ctx->setForeground(kRed);
    // 'A' has a glyph, so only the usable flag can keep the canvas free of red.
    unusable.ctx->drawText(1, 5, "AAA", 3, &font, true);
    EXPECT_TRUE(unusable.with(kRed).empty());
}

TEST(GrText, SixteenBitCodesAreLittleEndianCharacters) {
    TestFont font;
    Canvas a, b;
    a.ctx->setForeground(kRed);
    b.ctx->setForeground(kRed);
    const uint16_t text[2] = {'A', 'B'};
    a.ctx->drawText16(1, 5, text, 2, &font, false);
    b.ctx->drawText(1, 5, "AB", 2, &font, false);
    // Comparing whole pictures covers the opaque background as well as the glyphs.
    EXPECT_EQ(GrTest::Colours(*a.img), GrTest::Colours(*b.img));
}

// The pictures failing comparisons leave behind are read back by libpng as
// the very colours that were drawn.
TEST(GrPng, SavedPicturesReadBackThroughLibpng) {
    // A row is 33 x 3 = 99 bytes, not a multiple of four, so a mistake about row padding would
    // shift the picture.
    auto img = GrTest::MakeImage(GrTest::AllFormats()[4], 33, 17);
    auto ctx = GrTest::MakeContext(*img);
    ctx->setForeground(0x204060);
    ctx->fillRegion(GrRegion({0, 0, 33, 17}));
    ctx->setForeground(0xFFFFFF);
    ctx->fillArc(2, 2, 20, 12, 0, 23040);
    ctx->setForeground(0x0000FF);
    ctx->drawLine(0, 16, 32, 0);
    std::vector<uint8_t> rgb(33 * 17 * 3);
    // The export gives three bytes per pixel, red first; the loop below packs them so that 0x60,
    // 0x40, 0x20 becomes 0x204060 again.
    img->exportPixels(rgb.data(), 3);
    std::vector<GrColor> colours(33 * 17);
    for (size_t i = 0; i < colours.size(); ++i)
        colours[i] = rgb[3 * i] | (rgb[3 * i + 1] << 8) | (rgb[3 * i + 2] << 16);
    const std::string path = GrTest::OutputDir() + "/png_round_trip.png";
    ASSERT_TRUE(GrTest::WritePng(path, 33, 17, colours));
    int32_t w = 0, h = 0;
    std::vector<GrColor> back;
    ASSERT_TRUE(GrTest::ReadPng(path, w, h, back));
    EXPECT_EQ(w, 33);
    EXPECT_EQ(h, 17);
    EXPECT_EQ(back, colours);
    // Also checks the packing above against the helper's own reading of the image.
    EXPECT_EQ(back, GrTest::Colours(*img));
    std::filesystem::remove(path);
}

}  // namespace
