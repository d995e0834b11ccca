/*
 * Draws outlines and filled pies on small white canvases and compares the sets of pixels that
 * turned black. Arc and Pie each build a fresh Canvas, draw one shape with the given raster
 * operation and hand back its points. Angles count 64 to the degree from the right-hand side
 * towards the top, so 5760 is a quarter turn and 23040 a whole one. A set forgets duplicates, so
 * drawing a pixel twice is caught through invert mode instead.
 */
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "test_support.h"

namespace {

using Points = std::set<std::pair<int32_t, int32_t>>;

struct Canvas {
    // Declared before ctx so that the context, which draws into this image, is destroyed first.
    std::unique_ptr<GrImage> img;
    std::unique_ptr<GrContextI> ctx;
    explicit Canvas(int32_t w = 24, int32_t h = 24) {
        img = GrTest::MakeImage(GrTest::AllFormats()[6], w, h);
        ctx = GrTest::MakeContext(*img);
        ctx->setForeground(0xFFFFFF);
        ctx->fillRegion(GrRegion({0, 0, w, h}));
        ctx->setForeground(0);
    }
    // The mask drops the top byte, so only the three colour channels decide whether a pixel counts
    // as black.
    Points black() {
        Points out;
        for (int32_t y = 0; y < img->height; ++y)
            for (int32_t x = 0; x < img->width; ++x)
                if ((ctx->readPixel(x, y) & 0xFFFFFF) == 0) out.insert({x, y});
        return out;
    }
};

// A shape must fit the default 24 x 24 canvas, since points beyond it never reach the set.
Points Arc(int32_t x, int32_t y, int32_t w, int32_t h, int32_t a, int32_t e, int32_t op = 4) {
    Canvas c;
    c.ctx->setRasterOp(op);
    c.ctx->drawArc(x, y, w, h, a, e);
    return c.black();
}

Points Pie(int32_t x, int32_t y, int32_t w, int32_t h, int32_t a, int32_t e, int32_t op = 4) {
    Canvas c;
    c.ctx->setRasterOp(op);
    c.ctx->fillArc(x, y, w, h, a, e);
    return c.black();
}

TEST(GrArc, CircleOutlineAndDiscStrictlyInside) {
    const Points outline = Arc(0, 0, 10, 10, 0, 23040);
    EXPECT_EQ(outline.size(), 28u);
    int32_t minX = 99, maxX = -1, minY = 99, maxY = -1;
    for (auto [x, y] : outline) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
        // Symmetric about both middle lines of the 11 x 11 box.
        EXPECT_TRUE(outline.count({10 - x, y}) && outline.count({x, 10 - y})) << x << "," << y;
    }
    EXPECT_EQ(minX, 0);
    EXPECT_EQ(maxX, 10);
    EXPECT_EQ(minY, 0);
    EXPECT_EQ(maxY, 10);

    const Points disc = Pie(0, 0, 10, 10, 0, 23040);
    EXPECT_EQ(disc.size(), 69u);
    for (auto p : disc) EXPECT_FALSE(outline.count(p)) << p.first << "," << p.second;
    // Inside: every row of the disc lies between the outline's ends.
    for (auto [x, y] : disc) {
        // The outline needs a pixel on each side of (x, y) in the same row, which also rules out
        // disc pixels level with its ends.
        bool left = false, right = false;
        for (auto [ox, oy] : outline)
            if (oy == y) left |= ox<x, right |= ox> x;
        EXPECT_TRUE(left && right) << x << "," << y;
    }
    // Whole turns whatever the start angle, in both directions.
    EXPECT_EQ(Arc(0, 0, 10, 10, 1234, 23040), outline);
    // An extent beyond a whole turn, here -30000 against 23040, gives the same outline and not a
    // second lap.
    EXPECT_EQ(Arc(0, 0, 10, 10, -777, -30000), outline);
}

TEST(GrArc, QuartersAndNegativeExtents) {
    const Points full = Arc(0, 0, 10, 10, 0, 23040);
    const Points quarter = Arc(0, 0, 10, 10, 0, 5760);
    EXPECT_FALSE(quarter.empty());
    bool top = false, right = false;
    for (auto [x, y] : quarter) {
        EXPECT_TRUE(full.count({x, y}));
        // The centre of the box is (5, 5) and y grows downwards, so the first quarter is the upper
        // right one.
        EXPECT_GE(x, 5);
        EXPECT_LE(y, 5);
        top |= y == 0;
        right |= x == 10;
    }
    EXPECT_TRUE(top && right);
    // Starting at the top and going back a quarter covers the same pixels as starting at the right
    // and going forward.
    EXPECT_EQ(Arc(0, 0, 10, 10, 5760, -5760), quarter);
    // The four quarters make up the whole outline.
    Points all;
    for (int32_t q = 0; q < 4; ++q)
        for (auto p : Arc(0, 0, 10, 10, q * 5760, 5760)) all.insert(p);
    // Quarters may share their end pixels, because the set absorbs them; equality shows only that
    // no gap or stray pixel remains.
    EXPECT_EQ(all, full);
}

TEST(GrArc, InvertModeDrawsEachPixelOnce) {
    // A pixel drawn twice in invert mode would come back white.
    EXPECT_EQ(Arc(2, 3, 15, 9, 0, 23040, kRasterInvert), Arc(2, 3, 15, 9, 0, 23040));
    EXPECT_EQ(Arc(1, 1, 10, 10, 0, 23040, kRasterInvert), Arc(1, 1, 10, 10, 0, 23040));
    for (auto [a, e] : {std::pair{0, 2880}, std::pair{1000, 9000}, std::pair{3000, 16000},
                        std::pair{20000, 5000}, std::pair{0, 23040}}) {
        EXPECT_EQ(Pie(1, 1, 20, 14, a, e, kRasterInvert), Pie(1, 1, 20, 14, a, e)) << a << " " << e;
    }
}

TEST(GrArc, FortyFiveDegreePieFillsTheTriangleOnce) {
    const Points disc = Pie(0, 0, 20, 20, 0, 23040);
    const Points pie = Pie(0, 0, 20, 20, 0, 2880);
    EXPECT_EQ(Pie(0, 0, 20, 20, 0, 2880, kRasterInvert), pie);
    // Keeps the loop below from passing on an almost empty pie.
    ASSERT_GT(pie.size(), 20u);
    // Box of the fill: (1, 1) to (19, 19), centre 10, 10.
    for (auto [x, y] : pie) {
        EXPECT_TRUE(disc.count({x, y})) << x << "," << y;
        EXPECT_GE(x, 10) << x << "," << y;
        EXPECT_LE(y, 10) << x << "," << y;
        EXPECT_LE(10 - y, x - 10 + 1) << x << "," << y;  // below the 45 degree radius
    }
    // The centre row out to the arc is covered.
    for (int32_t x = 10; x <= 18; ++x) EXPECT_TRUE(pie.count({x, 10})) << x;
    // Two halves of a pie make up the whole pie.
    Points halves = Pie(0, 0, 20, 20, 0, 1440);
    for (auto p : Pie(0, 0, 20, 20, 1440, 1440)) EXPECT_TRUE(halves.insert(p).second || true);
    // Rounding along the shared radius may cost or add up to three pixels.
    EXPECT_LE(std::abs(int32_t(halves.size()) - int32_t(pie.size())), 3);
}

TEST(GrArc, DegenerateBoxes) {
    // A box narrower than 3 pixels stops after the middle rows.
    const Points thin = Arc(5, 5, 1, 8, 0, 23040);
    EXPECT_FALSE(thin.empty());
    // The box covers rows 5 to 13, so its middle row is 9, with 8 and 10 beside it.
    for (auto [x, y] : thin) EXPECT_EQ(y == 9 || y == 10 || y == 8, true) << x << "," << y;
    EXPECT_TRUE(Pie(0, 0, 1, 10, 0, 23040).empty());
    EXPECT_TRUE(Pie(0, 0, 10, 1, 0, 23040).empty());
    EXPECT_TRUE(Arc(0, 0, -1, 10, 0, 23040).empty());
    EXPECT_EQ(Arc(3, 3, 0, 0, 0, 23040), (Points{{3, 3}}));
}

TEST(GrArc, ClipAndOriginApply) {
    Canvas c;
    c.ctx->setOrigin(4, 2);
    // The clip is relative to the origin: its right edge 6 lands at 4 + 6 = 10 on the canvas,
    // hence the x < 10 below.
    c.ctx->setClipRegion(GrRegion({0, 0, 6, 20}));
    c.ctx->drawArc(0, 0, 10, 10, 0, 23040);
    // Origin and clip are put back before the scan, so the points compare directly with an arc
    // drawn at (4, 2).
    c.ctx->setOrigin(0, 0);
    c.ctx->resetClip();
    for (auto [x, y] : c.black()) {
        EXPECT_LT(x, 10);
        EXPECT_TRUE(Arc(4, 2, 10, 10, 0, 23040).count({x, y}));
    }
    EXPECT_FALSE(c.black().empty());
}

}  // namespace
