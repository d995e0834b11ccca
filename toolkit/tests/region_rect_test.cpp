// Regions judged pixel by pixel against a plain grid of booleans, and the
// rectangle helper's edge cases.
#include <gtest/gtest.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <vector>

#include "toolkit/fx_region.h"
#include "toolkit/fx_stream.h"

namespace {

// Random rectangles reach at most 27 + 19 = 46, so none is cut by the grid's edge.
constexpr int32_t kSide = 48;
using Grid = std::bitset<kSide * kSide>;

struct Rect {
    int32_t x, y, w, h;
};

// Marks the covered cells, with cell (3, 2) at bit 2 * 48 + 3 = 99. A width or height of 0 or less
// marks nothing, and cells outside the grid are dropped.
Grid GridOf(const Rect& r) {
    Grid g;
    for (int32_t y = r.y; y < r.y + r.h; ++y)
        for (int32_t x = r.x; x < r.x + r.w; ++x)
            if (x >= 0 && y >= 0 && x < kSide && y < kSide) g.set(size_t(y * kSide + x));
    return g;
}

// Compares every cell and gathers the covering box on the same walk. The walk goes two cells past
// each side to catch a region that spills over. A failed ASSERT leaves this helper only, and the
// calling test goes on.
void ExpectSame(const FXRegion& region, const Grid& grid) {
    // The box starts inside out, so the first set cell fixes all four sides. The far sides are
    // exclusive: a lone cell (5, 7) gives x1 = 5, x2 = 6 and width 1.
    int32_t x1 = kSide, y1 = kSide, x2 = 0, y2 = 0;
    for (int32_t y = -2; y < kSide + 2; ++y)
        for (int32_t x = -2; x < kSide + 2; ++x) {
            const bool want =
                x >= 0 && y >= 0 && x < kSide && y < kSide && grid.test(size_t(y * kSide + x));
            ASSERT_EQ(region.contains(x, y), want) << "at " << x << "," << y;
            if (want) {
                x1 = std::min(x1, x), y1 = std::min(y1, y);
                x2 = std::max(x2, x + 1), y2 = std::max(y2, y + 1);
            }
        }
    EXPECT_EQ(region.empty(), grid.none());
    const FXRectangle b = region.bounds();
    // With no cell set the box is still inside out and would give a width of -48, so empty needs
    // its own expectation.
    if (grid.none()) {
        EXPECT_EQ(b, FXRectangle(0, 0, 0, 0));
    } else {
        EXPECT_EQ(b, FXRectangle(int16_t(x1), int16_t(y1), int16_t(x2 - x1), int16_t(y2 - y1)));
    }
}

// A fixed generator repeats the same rectangles on every run, so a failing round can be
// reproduced. From seed 7 the first result is 19564, which RandomRect turns into x = 20.
uint32_t Next(uint32_t& s) {
    s = s * 1103515245u + 12345u;
    return (s >> 16) & 0x7FFF;
}

// The braces evaluate left to right, so the four draws go to x, y, w and h in that order.
Rect RandomRect(uint32_t& s) {
    // Inside the grid; widths and heights of 0 and below are empty.
    return Rect{int32_t(Next(s) % 28), int32_t(Next(s) % 28), int32_t(Next(s) % 22) - 2,
                int32_t(Next(s) % 22) - 2};
}

TEST(FXRegionTest, SetOperationsMatchPixelGrid) {
    uint32_t seed = 7;
    for (int32_t round = 0; round < 60; ++round) {
        FXRegion a, b;
        Grid ga, gb;
        for (int32_t i = 0; i < 4; ++i) {
            const Rect ra = RandomRect(seed), rb = RandomRect(seed);
            // One region grows in place and the other through operator+, so both ways of uniting
            // are checked against the grid.
            a.unite(FXRegion(ra.x, ra.y, ra.w, ra.h));
            ga |= GridOf(ra);
            b = b + FXRegion(rb.x, rb.y, rb.w, rb.h);
            gb |= GridOf(rb);
        }
        ExpectSame(a, ga);
        ExpectSame(a + b, ga | gb);
        ExpectSame(a * b, ga & gb);
        ExpectSame(a - b, ga & ~gb);
        ExpectSame(a ^ b, ga ^ gb);
        FXRegion moved(a);
        moved.offset(3, -2);
        FXRegion back(moved);
        back.offset(-3, 2);
        EXPECT_TRUE(back == a);
        // The two differences share no pixel, so they are equal only when both are empty. The
        // grids have to agree with the regions on that.
        EXPECT_EQ((a - b) == (b - a), (ga & ~gb) == (gb & ~ga));
    }
}

TEST(FXRegionTest, HalfOpenEdgesSelfOperationsAndCopies) {
    FXRegion r(10, 20, 5, 3);
    EXPECT_TRUE(r.contains(10, 20));
    EXPECT_TRUE(r.contains(14, 22));
    EXPECT_FALSE(r.contains(15, 22));
    EXPECT_FALSE(r.contains(14, 23));
    EXPECT_TRUE(FXRegion(0, 0, 0, 5).empty());
    EXPECT_TRUE(FXRegion(0, 0, 5, -1).empty());
    // A 16-bit rectangle is widened before x + w is formed.
    FXRegion wide(FXRectangle(32000, 0, 767, 1));
    // The right edge is 32000 + 767 = 32767, which makes 32766 the last column inside.
    EXPECT_TRUE(wide.contains(32766, 0));
    EXPECT_TRUE(wide.contains(32700, 0));

    FXRegion self(r);
    // Source and destination are the same object, so the operation must not lose its input while
    // writing the result.
    self.subtract(self);
    EXPECT_TRUE(self.empty());
    FXRegion x(r);
    x.exclusiveOr(x);
    EXPECT_TRUE(x.empty());
    FXRegion copy(r);
    copy = copy;
    EXPECT_TRUE(copy == r);
    copy.offset(1, 0);
    EXPECT_FALSE(copy == r);
    EXPECT_TRUE(r.contains(10, 20));  // copies never share the list

    // The area test: the far corner is outside any half-open rectangle.
    EXPECT_TRUE(r.contains(10, 20, 5, 3));
    EXPECT_FALSE(r.contains(10, 20, 6, 3));
    EXPECT_TRUE(r.contains(11, 21, 0, 0));
}

TEST(FXRectangleTest, UniteIntersectGrowShrinkAndStream) {
    FXRectangle a(0, 0, 10, 10);
    a.intersect(FXRectangle(10, 0, 5, 5));  // only touching
    EXPECT_EQ(a, FXRectangle(0, 0, 0, 0));
    FXRectangle e;
    e.unite(FXRectangle(3, 4, 5, 6));
    EXPECT_EQ(e, FXRectangle(3, 4, 5, 6));
    FXRectangle f(3, 4, 5, 6);
    f.unite(FXRectangle(1, 1, 0, 9));  // empty operand
    EXPECT_EQ(f, FXRectangle(3, 4, 5, 6));
    f.unite(FXRectangle(10, 0, 2, 2));
    EXPECT_EQ(f, FXRectangle(3, 0, 9, 10));
    // A negative width is the gap between the rectangles: the nearer right edge 4 minus the
    // farther left edge 6.
    EXPECT_EQ(FXRectangle::overlap(FXRectangle(0, 0, 4, 4), FXRectangle(6, 0, 4, 4)).w, -2);
    FXRectangle g(5, 5, 10, 10);
    // The amounts are left, right, top and bottom: x = 5 - 1, w = 10 + 1 + 2, y = 5 - 3, h = 10 +
    // 3 + 4.
    g.grow(1, 2, 3, 4);
    EXPECT_EQ(g, FXRectangle(4, 2, 13, 17));
    g.shrink(1, 2, 3, 4);
    EXPECT_EQ(g, FXRectangle(5, 5, 10, 10));
    g.grow(2);
    EXPECT_EQ(g, FXRectangle(3, 3, 14, 14));

    // Four 16-bit fields fill the eight bytes exactly, so any extra byte written would not fit.
    uint8_t bytes[8] = {};
    FXMemoryStream out;
    ASSERT_TRUE(out.open(bytes, sizeof bytes, FXStreamSave));
    FXRectangle(-1, 2, 300, -4).save(out);
    EXPECT_EQ(out.status(), FXStreamOK);
    out.close();
    FXMemoryStream in;
    ASSERT_TRUE(in.open(bytes, sizeof bytes, FXStreamLoad));
    FXRectangle back;
    back.load(in);
    EXPECT_EQ(back, FXRectangle(-1, 2, 300, -4));
}

}  // namespace

// Bounds are the smallest covering rectangle, (0, 0, 0, 0) when empty; a
// region united with or cut to itself stays what it was.
TEST(FXRegionTest, BoundsAndOperationsWithItself) {
    struct Case {
        const char* what;
        FXRegion region;
        FXRectangle bounds;
    };
    // For the two rectangles apart, x runs from -4 to 15 and y from 20 to 42, hence 19 by 22. A
    // hole leaves the bounds alone, while cutting off a whole side moves them.
    const Case cases[] = {
        {"empty", FXRegion(), FXRectangle(0, 0, 0, 0)},
        {"empty rectangle", FXRegion(5, 5, 0, 4), FXRectangle(0, 0, 0, 0)},
        {"one", FXRegion(10, 20, 5, 3), FXRectangle(10, 20, 5, 3)},
        {"two apart", FXRegion(10, 20, 5, 3) + FXRegion(-4, 40, 2, 2), FXRectangle(-4, 20, 19, 22)},
        {"hole", FXRegion(0, 0, 10, 10) - FXRegion(2, 2, 3, 3), FXRectangle(0, 0, 10, 10)},
        {"frame edge left", FXRegion(0, 0, 10, 10) - FXRegion(0, 0, 4, 10),
         FXRectangle(4, 0, 6, 10)},
        {"nothing shared", FXRegion(0, 0, 4, 4) * FXRegion(4, 0, 4, 4), FXRectangle(0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.region.bounds(), c.bounds) << c.what;
        EXPECT_EQ(c.region.empty(), c.bounds.empty()) << c.what;
        FXRegion u(c.region);
        u.unite(u);
        EXPECT_TRUE(u == c.region) << c.what;
        FXRegion i(c.region);
        i.intersect(i);
        EXPECT_TRUE(i == c.region) << c.what;
        // The shift is made on a temporary copy, as the table is const, and offset() returns the
        // region so that it can be compared at once.
        EXPECT_TRUE(FXRegion(c.region).offset(0, 0) == c.region) << c.what;
    }
}
