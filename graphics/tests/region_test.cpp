/*
 * Checks GrRegion in two ways: against hand-written band lists and against a bitmap that is
 * painted with the same operations. Shape copies a region into plain values so whole lists can be
 * compared, while WellFormed walks the bands and reports the first broken structural rule. The
 * hand-written cases pin down edge behaviour such as spanless bands, self operands and exclusive
 * edges, and the randomised case uses WellFormed and the bitmap together. The tests share no
 * state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "graphics/region.h"

namespace {

GrRegion Rect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return GrRegion({x1, y1, x2, y2});
}

// Owns its spans, whereas GrBand gives a pointer and a count. A shape therefore outlives changes
// to the region, and the defaulted comparison looks at span contents, not addresses.
struct BandShape {
    int32_t y1, y2;
    std::vector<GrSpan> spans;
    bool operator==(const BandShape&) const = default;
};

std::vector<BandShape> Shape(const GrRegion& r) {
    std::vector<BandShape> out;
    for (int32_t i = 0; i < r.bandCount(); ++i) {
        const GrBand& b = r.band(i);
        out.push_back({b.y1, b.y2, std::vector<GrSpan>(b.spans, b.spans + b.count)});
    }
    return out;
}

// The invariants every operation keeps: sorted, touching bands, sorted
// non-overlapping spans, no two neighbouring bands alike.
::testing::AssertionResult WellFormed(const GrRegion& r) {
    for (int32_t i = 0; i < r.bandCount(); ++i) {
        const GrBand& b = r.band(i);
        if (b.y1 >= b.y2) return ::testing::AssertionFailure() << "empty rows in band " << i;
        if (i > 0) {
            const GrBand& p = r.band(i - 1);
            // Uncovered rows between two bands must be a band without spans, so y2 of one band
            // equals y1 of the next even across a hole.
            if (p.y2 != b.y1) return ::testing::AssertionFailure() << "gap before band " << i;
            if (p.count == b.count &&
                std::equal(p.spans, p.spans + p.count, b.spans, b.spans + b.count))
                return ::testing::AssertionFailure()
                       << "bands " << i - 1 << " and " << i << " not coalesced";
        }
        for (int32_t j = 0; j < b.count; ++j) {
            if (b.spans[j].x1 >= b.spans[j].x2)
                return ::testing::AssertionFailure() << "empty span in band " << i;
            // The strict comparison lets touching spans pass: {0, 10} and {10, 20} give 10 > 10,
            // which is false. As empty spans are rejected first, checking just the previous span
            // also proves the sorting.
            if (j > 0 && b.spans[j - 1].x2 > b.spans[j].x1)
                return ::testing::AssertionFailure() << "overlapping spans in band " << i;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(GrRegion, EmptyBandsAreKeptAndIntersectionKeepsTheGap) {
    GrRegion r = Rect(0, 0, 10, 10);
    r.uniteRect({0, 20, 10, 30});
    const std::vector<BandShape> want = {{0, 10, {{0, 10}}}, {10, 20, {}}, {20, 30, {{0, 10}}}};
    EXPECT_EQ(Shape(r), want);
    // The rectangle encloses the whole region, so the spanless middle band must survive and rows
    // 30 to 100 must add no band.
    r.intersectRect({0, 0, 100, 100});
    EXPECT_EQ(Shape(r), want);
    EXPECT_FALSE(r.contains(5, 15));
}

TEST(GrRegion, TouchingBandsCoalesceTouchingSpansStaySeparate) {
    GrRegion r = Rect(0, 0, 10, 10);
    r.uniteRect({0, 10, 10, 20});
    EXPECT_EQ(Shape(r), (std::vector<BandShape>{{0, 20, {{0, 10}}}}));

    GrRegion s = Rect(0, 0, 10, 5);
    s.uniteRect({10, 0, 20, 5});
    EXPECT_EQ(Shape(s), (std::vector<BandShape>{{0, 5, {{0, 10}, {10, 20}}}}));
    // An overlapping span joins both.
    s.uniteRect({5, 0, 15, 5});
    EXPECT_EQ(Shape(s), (std::vector<BandShape>{{0, 5, {{0, 20}}}}));
}

TEST(GrRegion, SelfOperationsAndEmptyOperands) {
    GrRegion r = Rect(2, 3, 40, 50);
    r.subtractRect({10, 10, 20, 20});
    GrRegion copy(r);
    // Rows 10 to 20 hold two spans, {2, 10} and {20, 40}, so more than one span per band has to
    // cancel.
    r.subtract(copy);
    EXPECT_FALSE(r.notEmpty());

    GrRegion s = Rect(2, 3, 40, 50);
    // Target and operand are one object here, so the operation must not overwrite bands it has yet
    // to read.
    s.subtract(s);
    EXPECT_FALSE(s.notEmpty());
    GrRegion t = Rect(2, 3, 40, 50);
    t.intersect(t);
    t.unite(t);
    EXPECT_EQ(Shape(t), (std::vector<BandShape>{{3, 50, {{2, 40}}}}));

    GrRegion empty;
    empty.intersectRect({0, 0, 10, 10});
    EXPECT_FALSE(empty.notEmpty());
    empty.unite(t);
    EXPECT_EQ(Shape(empty), Shape(t));
    // An empty rectangle: union and difference unchanged, intersection empty.
    t.uniteRect({5, 5, 5, 9});
    // An inverted rectangle, with x1 = 5 and x2 = 4, counts as empty just like the zero-width one.
    t.subtractRect({5, 5, 4, 9});
    EXPECT_EQ(Shape(t), (std::vector<BandShape>{{3, 50, {{2, 40}}}}));
    t.intersectRect({5, 5, 5, 9});
    EXPECT_FALSE(t.notEmpty());
}

TEST(GrRegion, BoundsContainsOffsetAndFirstPoint) {
    GrRegion r = Rect(0, 0, 10, 10);
    r.uniteRect({0, 20, 30, 30});
    r.subtractRect({0, 0, 10, 10});  // first band now empty
    // Rows 0 to 20 hold no spans any more, so bounds and firstPoint must both skip them and start
    // at row 20.
    EXPECT_EQ(r.bounds(), (GrRect{0, 20, 30, 30}));
    int32_t x = -1, y = -1;
    r.firstPoint(x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 20);

    GrRegion one = Rect(3, 4, 8, 9);
    EXPECT_TRUE(one.contains(3, 4));
    EXPECT_TRUE(one.contains(7, 8));
    EXPECT_FALSE(one.contains(8, 5));  // right edge exclusive
    EXPECT_FALSE(one.contains(5, 9));
    EXPECT_EQ(one.bandAt(9), nullptr);
    ASSERT_NE(one.bandAt(4), nullptr);

    GrRegion moved(one);
    moved.offset(0, 0);
    EXPECT_EQ(Shape(moved), Shape(one));
    moved.offset(-3, 2);
    // 3 - 3 = 0, 4 + 2 = 6, 8 - 3 = 5 and 9 + 2 = 11.
    EXPECT_EQ(moved.bounds(), (GrRect{0, 6, 5, 11}));

    GrRegion empty;
    EXPECT_EQ(empty.bounds(), (GrRect{0, 0, 0, 0}));
    // y still holds 20 from the earlier call, so the zero shows that firstPoint writes its outputs
    // for an empty region too.
    empty.firstPoint(x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

// Random unions, intersections and differences against a per-pixel set.
TEST(GrRegion, RandomOperationsMatchPerPixelReference) {
    constexpr int32_t kLo = -4, kHi = 44, kSide = kHi - kLo;
    // (-4, -4) maps to 0 and (43, 43) to 47 * 48 + 47 = 2303, the last cell. Other coordinates
    // must be ruled out before the call.
    auto index = [](int32_t x, int32_t y) { return size_t(y - kLo) * kSide + size_t(x - kLo); };
    std::mt19937 rng(20261226);
    // Includes kHi, although no pixel has that coordinate, because it can be an exclusive right or
    // bottom edge.
    std::uniform_int_distribution<int32_t> coord(kLo, kHi);
    std::uniform_int_distribution<int32_t> opPick(0, 2);
    auto randomRect = [&] {
        // Two equal draws give an empty rectangle, which is wanted: paint then loops zero times
        // and the region must not change.
        int32_t a = coord(rng), b = coord(rng), c = coord(rng), d = coord(rng);
        return GrRect{std::min(a, b), std::min(c, d), std::max(a, b), std::max(c, d)};
    };
    auto paint = [&](std::vector<bool>& set, const GrRect& r, bool v) {
        for (int32_t y = std::max(r.y1, kLo); y < std::min(r.y2, kHi); ++y)
            for (int32_t x = std::max(r.x1, kLo); x < std::min(r.x2, kHi); ++x)
                set[index(x, y)] = v;
    };
    for (int32_t round = 0; round < 300; ++round) {
        GrRegion a, b;
        std::vector<bool> setA(size_t(kSide) * kSide), setB(size_t(kSide) * kSide);
        // na cycles through 1 to 6 and nb moves on every six rounds, so 30 rounds cover each pair
        // of counts once.
        const int32_t na = 1 + round % 6, nb = 1 + (round / 6) % 5;
        for (int32_t i = 0; i < na; ++i) {
            GrRect r = randomRect();
            a.uniteRect(r);
            paint(setA, r, true);
        }
        for (int32_t i = 0; i < nb; ++i) {
            GrRect r = randomRect();
            // The second operand is built with differences as well.
            if (i > 0 && i % 3 == 2) {
                // nb is at most 5, so this branch is reached for i = 2 alone.
                b.subtractRect(r);
                paint(setB, r, false);
            } else {
                b.uniteRect(r);
                paint(setB, r, true);
            }
        }
        ASSERT_TRUE(WellFormed(a));
        ASSERT_TRUE(WellFormed(b));
        const int32_t op = opPick(rng);
        GrRegion result(a);
        if (op == 0) result.unite(b);
        if (op == 1) result.intersect(b);
        if (op == 2) result.subtract(b);
        ASSERT_TRUE(WellFormed(result)) << "round " << round << " op " << op;
        GrRect box = result.bounds();
        int32_t minX = kHi, minY = kHi, maxX = kLo, maxY = kLo;
        // Probes two pixels beyond the grid on each side, where the answer must be false. The
        // range check below has to come before the bitmap lookup.
        for (int32_t y = kLo - 2; y < kHi + 2; ++y) {
            for (int32_t x = kLo - 2; x < kHi + 2; ++x) {
                bool in = false;
                if (x >= kLo && x < kHi && y >= kLo && y < kHi) {
                    const bool pa = setA[index(x, y)], pb = setB[index(x, y)];
                    in = op == 0 ? (pa || pb) : op == 1 ? (pa && pb) : (pa && !pb);
                }
                ASSERT_EQ(result.contains(x, y), in)
                    << "round " << round << " op " << op << " at " << x << "," << y;
                if (in) {
                    minX = std::min(minX, x), minY = std::min(minY, y);
                    maxX = std::max(maxX, x + 1), maxY = std::max(maxY, y + 1);
                }
            }
        }
        // For an empty result the minima stay at 44 and the maxima at -4, which is not the zero
        // rectangle that bounds gives.
        if (result.notEmpty()) {
            EXPECT_EQ(box, (GrRect{minX, minY, maxX, maxY})) << "round " << round;
        }
    }
}

TEST(GrRegion, CopiesAreIndependentValues) {
    GrRegion a = Rect(0, 0, 10, 10);
    GrRegion b(a);
    // Band storage shared between the copies would clear (1, 1) in a as well.
    b.subtractRect({0, 0, 5, 5});
    EXPECT_TRUE(a.contains(1, 1));
    EXPECT_FALSE(b.contains(1, 1));
    GrRegion c;
    c = std::move(b);
    EXPECT_FALSE(c.contains(1, 1));
    EXPECT_TRUE(c.contains(6, 1));
    a = c;
    EXPECT_EQ(Shape(a), Shape(c));
}

}  // namespace
