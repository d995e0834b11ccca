/*
 * Draws with a graphics context into in-memory images, reads the pixels back and compares them
 * with what the drawing rules predict. Small cases list the expected points by hand; larger ones
 * come from simple integer reference versions of the line and the convex polygon, turned into
 * pictures of the same size. Most single-format tests share a canvas that starts white and draws
 * black, so the drawn pixels are simply the black ones. Tests that loop over all pixel formats
 * compare against values read back from the same image, so a format that cannot hold a colour
 * exactly does not upset them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using GrTest::AllFormats;
using GrTest::Format;
using Points = std::set<std::pair<int32_t, int32_t>>;

constexpr GrColor kWhite = 0xFFFFFF, kBlack = 0;

// A 32-bit RGB canvas cleared to white, drawn black.
struct Canvas {
    // The context is declared after the image, so it is destroyed first, while the image it was
    // made on still exists. Keep this order.
    std::unique_ptr<GrImage> img;
    std::unique_ptr<GrContextI> ctx;
    Canvas(int32_t w, int32_t h, const Format& f = AllFormats()[6]) {
        img = GrTest::MakeImage(f, w, h);
        ctx = GrTest::MakeContext(*img);
        ctx->setForeground(kWhite);
        ctx->fillRegion(GrRegion({0, 0, w, h}));
        ctx->setForeground(kBlack);
    }
    // The top byte is masked off, so only the 24 colour bits decide. In invert mode this also
    // finds the touched pixels, since inverted white is black.
    Points black() {
        Points out;
        auto c = GrTest::Colours(*img);
        for (int32_t y = 0; y < img->height; ++y)
            for (int32_t x = 0; x < img->width; ++x)
                if ((c[size_t(y) * img->width + x] & 0xFFFFFF) == 0) out.insert({x, y});
        return out;
    }
    std::vector<GrColor> picture() { return GrTest::Colours(*img); }
};

std::vector<GrColor> PictureOf(const Points& p, int32_t w, int32_t h) {
    std::vector<GrColor> out(size_t(w) * h, kWhite);
    // Points outside the canvas are dropped here, because the reference shapes are not clipped:
    // the line from (-10, -5) to (50, 45) starts and ends off a 40 x 40 picture.
    for (auto [x, y] : p)
        if (x >= 0 && y >= 0 && x < w && y < h) out[size_t(y) * w + x] = kBlack;
    return out;
}

// Reference line: pixel k lies at floor(k * minor / major) along the minor
// axis, from the end with the smaller y.
Points ReferenceLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (y2 < y1) std::swap(x1, x2), std::swap(y1, y2);
    const int32_t step = x2 < x1 ? -1 : 1;
    const int32_t dx = std::abs(x2 - x1) + 1, dy = y2 - y1 + 1;
    Points p;
    if (dx < dy) {
        for (int32_t k = 0; k < dy; ++k) p.insert({x1 + step * (k * dx / dy), y1 + k});
    } else {
        for (int32_t k = 0; k < dx; ++k) p.insert({x1 + step * k, y1 + k * dy / dx});
    }
    return p;
}

// The first blocks pin the rounding, the single-pixel line and the reversed horizontal by hand,
// without relying on the reference. The table then covers steep, flat, vertical and diagonal
// lines, a reversed pair, and two lines that run off the canvas, where clipping must not shift the
// pixels that remain.
TEST(GrDrawLine, ExamplesAndReferenceLines) {
    {
        Canvas c(12, 12);
        c.ctx->drawLine(0, 0, 3, 1);
        EXPECT_EQ(c.black(), (Points{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
    }
    {
        Canvas c(12, 12);
        c.ctx->drawLine(0, 0, 4, 1);
        EXPECT_EQ(c.black(), (Points{{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}}));
    }
    {
        Canvas c(12, 12);
        c.ctx->drawLine(5, 5, 5, 5);
        EXPECT_EQ(c.black(), (Points{{5, 5}}));
    }
    {
        Canvas a(12, 12), b(12, 12);
        a.ctx->drawLine(9, 0, 0, 0);
        b.ctx->drawLine(0, 0, 9, 0);
        EXPECT_EQ(a.black(), b.black());
        EXPECT_EQ(a.black().size(), 10u);
    }
    const int32_t lines[][4] = {{2, 3, 37, 11},    {37, 11, 2, 3},   {5, 1, 9, 38},  {30, 2, 4, 35},
                                {0, 20, 39, 20},   {13, 0, 13, 39},  {3, 3, 30, 30}, {39, 0, 0, 39},
                                {-10, -5, 50, 45}, {20, -30, 25, 70}};
    for (const auto& l : lines) {
        Canvas c(40, 40);
        c.ctx->drawLine(l[0], l[1], l[2], l[3]);
        const std::string name = "line_" + std::to_string(l[0]) + "_" + std::to_string(l[1]) + "_" +
                                 std::to_string(l[2]) + "_" + std::to_string(l[3]);
        EXPECT_TRUE(GrTest::SamePicture(name, 40, 40, c.picture(),
                                        PictureOf(ReferenceLine(l[0], l[1], l[2], l[3]), 40, 40)));
    }
}

TEST(GrDrawLine, InvertModeTwiceRestoresEveryFormat) {
    for (const Format& f : AllFormats()) {
        auto img = GrTest::MakeImage(f, 31, 23);
        auto ctx = GrTest::MakeContext(*img);
        for (int32_t y = 0; y < 23; ++y)
            for (int32_t x = 0; x < 31; ++x) {
                // Gives neighbouring pixels different colours. The third byte can overflow: at x +
                // y = 52 it is 260, or 0x104, but the extra bit lands in the top byte, which is
                // already all ones.
                ctx->setForeground(GrColor(x * 8 | (y * 11 << 8) | ((x + y) * 5 << 16)) |
                                   0xFF000000);
                ctx->drawPoint(x, y);
            }
        const auto before = GrTest::Colours(*img);
        ctx->setRasterOp(kRasterInvert);
        // The lines cross, so a pixel may flip more than once per pass: (7, 5) lies on all three
        // and flips three times. Two identical passes still make every count even, here six, which
        // restores the picture.
        for (int32_t pass = 0; pass < 2; ++pass) {
            ctx->drawLine(1, 2, 29, 19);
            ctx->drawLine(0, 5, 30, 5);
            ctx->drawLine(7, 0, 7, 22);
            // Without this check an invert mode that drew nothing would also pass the final
            // comparison.
            if (pass == 0) {
                EXPECT_NE(GrTest::Colours(*img), before) << f.name;
            }
        }
        EXPECT_TRUE(GrTest::SamePicture(std::string("invert_") + f.name, 31, 23,
                                        GrTest::Colours(*img), before));
    }
}

// Inverting ignores the foreground and background colours, so the stipple only decides which
// pixels flip. An opaque stipple flips clear bits as well as set ones; a transparent one leaves
// the clear bits alone, so row 1 stays white.
TEST(GrDrawLine, StippleWithInvertOpaqueAndTransparent) {
    const uint8_t rows[8] = {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0};
    for (bool transparent : {false, true}) {
        Canvas c(16, 4);
        c.ctx->setStipple(rows, 0, 0, transparent);
        c.ctx->setRasterOp(kRasterInvert);
        c.ctx->drawLine(0, 1, 15, 1);  // a row whose stipple bits are all clear
        c.ctx->drawLine(0, 2, 15, 2);  // all set
        Points want;
        for (int32_t x = 0; x < 16; ++x) {
            if (!transparent) want.insert({x, 1});
            want.insert({x, 2});
        }
        EXPECT_EQ(c.black(), want) << transparent;
    }
}

TEST(GrContext, OriginClipAndReadPixel) {
    Canvas c(40, 30);
    c.ctx->setOrigin(10, 5);
    c.ctx->drawPoint(0, 0);
    EXPECT_EQ(c.black(), (Points{{10, 5}}));
    GrRect box;
    c.ctx->getClipBox(box);
    // The clip box is reported in context coordinates: the 40 x 30 target seen from origin (10, 5)
    // starts at (-10, -5) and ends at (40 - 10, 30 - 5).
    EXPECT_EQ(box, (GrRect{-10, -5, 30, 25}));
    int32_t ox, oy;
    c.ctx->getOrigin(ox, oy);
    EXPECT_EQ(ox, 10);
    EXPECT_EQ(oy, 5);

    // A clip larger than the target stays the visible region.
    c.ctx->setOrigin(0, 0);
    c.ctx->setClipRegion(GrRegion({-100, -100, 100, 100}));
    c.ctx->getClipBox(box);
    EXPECT_EQ(box, (GrRect{0, 0, 40, 30}));

    // Outside the clip readPixel is 0 even over white.
    c.ctx->setClipRegion(GrRegion({0, 0, 5, 5}));
    EXPECT_EQ(c.ctx->readPixel(20, 20), 0u);
    EXPECT_EQ(c.ctx->readPixel(1, 1) & 0xFFFFFF, kWhite);
    c.ctx->excludeClipRectangle({0, 0, 2, 2});
    EXPECT_EQ(c.ctx->readPixel(1, 1), 0u);
    c.ctx->resetClip();
    EXPECT_EQ(c.ctx->readPixel(20, 20) & 0xFFFFFF, kWhite);

    // Regions in and out of the clip are in context coordinates.
    c.ctx->setOrigin(2, 1);
    GrRegion hole({0, 0, 3, 3});
    c.ctx->excludeClipRegion(hole);
    GrRegion clip;
    c.ctx->getClipRegion(clip);
    EXPECT_FALSE(clip.contains(0, 0));
    EXPECT_FALSE(clip.contains(2, 2));
    EXPECT_TRUE(clip.contains(3, 0));
    // With the origin at (2, 1), context point (-2, -1) is the target's first pixel, and one step
    // further left is off the target.
    EXPECT_TRUE(clip.contains(-2, -1));
    EXPECT_FALSE(clip.contains(-3, -1));
    c.ctx->resetClip();
    c.ctx->setOrigin(0, 0);

    // A device offset moves context coordinate (0, 0) and the visible region.
    c.ctx->setDeviceOffset(3, 4);
    c.ctx->setVisibleRegion(GrRegion({0, 0, 5, 5}));
    c.ctx->drawPoint(1, 1);
    c.ctx->drawPoint(6, 1);  // outside the visible region
    // Point (10, 5) is left over from the first draw. Point (4, 5) is (1, 1) plus the offset; it
    // would miss a visible region taken as 0 to 4 in device rows, so the region must move with the
    // offset too.
    EXPECT_EQ(c.black(), (Points{{10, 5}, {4, 5}}));
}

TEST(GrFillRegion, StippleCheckerAnchoredAtTheOrigin) {
    // The lowest bit is the leftmost pixel: 0x55 sets even x on even rows and 0xAA odd x on odd
    // rows, so set bits fall where x + y is even.
    const uint8_t checker[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
    const uint8_t corner[8] = {0x01, 0, 0, 0, 0, 0, 0, 0};
    for (bool transparent : {false, true}) {
        Canvas c(16, 16);
        c.ctx->setBackground(0x0000FF);
        c.ctx->setStipple(checker, 0, 0, transparent);
        c.ctx->fillRegion(GrRegion({0, 0, 16, 16}));
        auto pic = c.picture();
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x) {
                const GrColor want =
                    ((x + y) % 2 == 0) ? kBlack : (transparent ? kWhite : 0x0000FF);
                ASSERT_EQ(pic[y * 16 + x] & 0xFFFFFF, want) << x << "," << y << " " << transparent;
            }
    }
    // Pattern row 0, bit 0 falls on x = ox, y = oy modulo 8, also at negative
    // positions.
    // The context's origin does not move the pattern of an image context.
    for (auto [ox, oy] : {std::pair{3, 5}, std::pair{-2, 9}, std::pair{0, 0}}) {
        Canvas c(16, 16);
        c.ctx->setOrigin(5, 2);
        c.ctx->setStipple(corner, ox, oy, true);
        // From origin (5, 2) this region covers exactly the 16 x 16 image. For the anchor (-2, 9)
        // the dots land at x 6 and 14, y 1 and 9, with no shift from the origin.
        c.ctx->fillRegion(GrRegion({-5, -2, 11, 14}));
        c.ctx->setOrigin(0, 0);
        Points want;
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x)
                if (((x - ox) & 7) == 0 && ((y - oy) & 7) == 0) want.insert({x, y});
        EXPECT_EQ(c.black(), want) << ox << "," << oy;
    }
}

TEST(GrFillRegion, OutsideTheClipDrawsNothingInsideWritesForeground) {
    for (const Format& f : AllFormats()) {
        auto img = GrTest::MakeImage(f, 20, 20);
        auto ctx = GrTest::MakeContext(*img);
        ctx->setForeground(0xFF00FF00);
        ctx->setClipRegion(GrRegion({0, 0, 10, 10}));
        ctx->fillRegion(GrRegion({12, 12, 18, 18}));
        GrRegion l({2, 2, 8, 4});
        l.uniteRect({2, 4, 4, 9});
        ctx->fillRegion(l);
        ctx->resetClip();
        // The reference value is read from inside the L-shape, so it has already been through the
        // format's own rounding. Every pixel outside must differ from it, including the square at
        // 12 to 17 that the clip cut away entirely.
        const GrColor green = ctx->readPixel(3, 3);
        EXPECT_NE(green, 0u) << f.name;
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 20; ++x)
                ASSERT_EQ(ctx->readPixel(x, y) == green, l.contains(x, y))
                    << f.name << " " << x << "," << y;
    }
}

// Reference convex fill: each row between the top and the bottom gets the
// span between the two edges walked downwards from the top vertex, x at row
// y0 + k being x0 + ceil(k dx / dy); the right column and the bottom row of
// the bounding box are left out.
Points ReferencePolygon(const std::vector<std::pair<int32_t, int32_t>>& v) {
    int32_t maxx = INT32_MIN, maxy = INT32_MIN, miny = INT32_MAX;
    for (auto [x, y] : v)
        maxx = std::max(maxx, x), maxy = std::max(maxy, y), miny = std::min(miny, y);
    // Integer division truncates towards zero, so each sign needs its own form: 7 / 2 gives 4 and
    // -7 / 2 gives -3. The divisor must be positive, which the caller ensures by ordering each
    // edge downwards and skipping flat ones.
    auto ceilDiv = [](int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); };
    Points p;
    for (int32_t y = miny; y < maxy; ++y) {
        std::vector<int32_t> xs;
        for (size_t i = 0; i < v.size(); ++i) {
            auto a = v[i], b = v[(i + 1) % v.size()];
            if (a.second > b.second) std::swap(a, b);
            // An edge owns its top row but not its bottom row. A vertex joining two edges on one
            // side is therefore counted once, and a convex shape has two crossings per row. In the
            // triangle from (20, 2), row 3 gets 20 + ceil(17 / 28) = 21 and 20 + ceil(-17 / 23) =
            // 20, so only x = 20 is filled.
            if (a.second == b.second || y < a.second || y >= b.second) continue;
            xs.push_back(int32_t(a.first + ceilDiv(int64_t(y - a.second) * (b.first - a.first),
                                                   b.second - a.second)));
        }
        if (xs.size() != 2) continue;
        for (int32_t x = std::min(xs[0], xs[1]); x < std::max(xs[0], xs[1]) && x < maxx; ++x)
            p.insert({x, y});
    }
    return p;
}

TEST(GrFillPolygon, ConvexShapesMatchTheReference) {
    const std::vector<std::vector<std::pair<int32_t, int32_t>>> shapes = {
        {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
        {{20, 2}, {37, 30}, {3, 25}},
        {{5, 5}, {30, 8}, {35, 30}, {12, 36}, {2, 20}},
        {{18, 1}, {38, 18}, {18, 38}, {1, 18}},
        {{3, 30}, {36, 4}, {38, 9}},
    };
    int32_t n = 0;
    for (const auto& s : shapes) {
        Canvas c(40, 40);
        std::vector<int16_t> pts;
        for (auto [x, y] : s) pts.push_back(int16_t(x)), pts.push_back(int16_t(y));
        c.ctx->fillPolygon(reinterpret_cast<const int16_t(*)[2]>(pts.data()), uint32_t(s.size()));
        EXPECT_TRUE(GrTest::SamePicture("polygon_" + std::to_string(n++), 40, 40, c.picture(),
                                        PictureOf(ReferencePolygon(s), 40, 40)));
    }
    Canvas sq(12, 12);
    const int16_t square[4][2] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    sq.ctx->fillPolygon(square, 4);
    // Rows 0 to 9 and columns 0 to 9 make 100 pixels; (10, 5) lies on the excluded right edge.
    EXPECT_EQ(sq.black().size(), 100u);
    EXPECT_FALSE(sq.black().count({10, 5}));

    Canvas two(12, 12);
    two.ctx->fillPolygon(square, 2);
    EXPECT_TRUE(two.black().empty());

    // A shape that is not convex, or degenerate on one row, ends.
    Canvas odd(40, 40);
    const int16_t zig[6][2] = {{0, 0}, {30, 30}, {0, 30}, {30, 0}, {15, 15}, {15, 15}};
    odd.ctx->fillPolygon(zig, 6);
    const int16_t flat[3][2] = {{0, 5}, {10, 5}, {20, 5}};
    odd.ctx->fillPolygon(flat, 3);
}

TEST(GrBlendRegion, BlendsTheWholeBoundingBox) {
    Canvas c(20, 10);
    GrRegion two({0, 0, 4, 4});
    two.uniteRect({10, 6, 14, 10});
    c.ctx->setForeground(0xFF000000);
    c.ctx->blendRegion(two, 128);  // 0 + 255 x 127 / 256 = 126
    auto pic = c.picture();
    // The two squares touch only opposite corners of their bounding box, {0, 0, 14, 10}. It spans
    // all ten rows, so x alone tells blended pixels from white ones, and the gap between the
    // squares must be blended too.
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 20; ++x)
            ASSERT_EQ(pic[y * 20 + x] & 0xFFFFFF, x < 14 ? 0x7E7E7Eu : kWhite) << x << "," << y;
}

}  // namespace
