// The arithmetic of a scaled layout, as tables of entries.
#include <gtest/gtest.h>

#include <vector>

#include "products/imager/wizards/clone/layout_scaling.h"

namespace {

// The new size starts equal to the original, so shrinkOneStep can be tried on a table that was
// never scaled.
LayoutEntry Entry(uint64_t orig, uint64_t minSize, uint64_t maxSize, bool fixed = false) {
    LayoutEntry e;
    e.holderId = 1;
    e.origSize = e.newSize = orig;
    e.minSize = minSize;
    e.maxSize = maxSize;
    e.fixed = fixed;
    return e;
}

std::vector<uint64_t> Sizes(const std::vector<LayoutEntry>& t) {
    std::vector<uint64_t> out;
    for (const LayoutEntry& e : t) out.push_back(e.newSize);
    return out;
}

}  // namespace

TEST(LayoutScaling, ThePartitionsShareTheSpaceInCylinders) {
    // A 100000-sector destination, one fixed 10000-sector swap partition
    // and two of 30000 and 10000 sectors, cylinders of 16065.
    std::vector<LayoutEntry> t = {Entry(10000, 10000, 10000, true), Entry(30000, 1000, 100000),
                                  Entry(10000, 1000, 100000)};
    // The fixed entry keeps its 10000, which the caller has already taken off the 100000. The
    // others share 90000 by 30000 to 10000: 67500 holds 4 whole cylinders, 64260, and 22500 holds
    // one, 16065. The 9675 sectors left over go to no entry.
    EXPECT_TRUE(scaleSizes(t, 90000, 16065));
    EXPECT_EQ(Sizes(t), (std::vector<uint64_t>{10000, 64260, 16065}));
}

TEST(LayoutScaling, AShareOutsideItsBoundsFixesTheEntryAtTheBound) {
    struct Case {
        const char* what;
        uint64_t minSize, maxSize;
        uint64_t expected;
    } cases[] = {
        {"below the minimum", 70000, 200000, 70000},
        {"above the maximum", 1000, 40000, 40000},
    };
    for (const Case& c : cases) {
        std::vector<LayoutEntry> t = {Entry(30000, c.minSize, c.maxSize), Entry(10000, 1, 90000)};
        // The plain share is 90000 * 30000 / 40000 = 67500, under a minimum of 70000 in one row
        // and over a maximum of 40000 in the other. False tells the caller that an entry was fixed
        // and the rest must be scaled again over the space that remains.
        EXPECT_FALSE(scaleSizes(t, 90000, 100)) << c.what;
        EXPECT_TRUE(t[0].fixed) << c.what;
        EXPECT_EQ(t[0].newSize, c.expected) << c.what;
        // Asked again over the rest, the other takes what is left.
        EXPECT_TRUE(scaleSizes(t, 90000 - c.expected, 100)) << c.what;
        EXPECT_EQ(t[1].newSize, (90000 - c.expected) / 100 * 100) << c.what;
    }
}

TEST(LayoutScaling, ADiskWithoutGeometryAlignsToOneSector) {
    EXPECT_EQ(LayoutCylinder(0, 0), 1u);
    // The second argument is the highest head number, not a count: 63 * (254 + 1) = 16065.
    EXPECT_EQ(LayoutCylinder(63, 254), 16065u);
    std::vector<LayoutEntry> t = {Entry(3, 1, 100), Entry(1, 1, 100)};
    // A cylinder of 0 works as 1. The exact shares are 5.25 and 1.75, and the results 5 and 2 use
    // up all 7 sectors.
    EXPECT_TRUE(scaleSizes(t, 7, 0));
    EXPECT_EQ(Sizes(t), (std::vector<uint64_t>{5, 2}));
}

TEST(LayoutScaling, SizesPastFourGibiSectorsScaleExactly) {
    const uint64_t tib = 1ull << 31;  // sectors of a TiB
    std::vector<LayoutEntry> t = {Entry(tib, 1, 8 * tib), Entry(tib, 1, 8 * tib)};
    // Size times space is 2^31 * 6 * 2^31 = 1.5 * 2^64, which overflows a 64-bit product, and each
    // result is itself past 32 bits.
    EXPECT_TRUE(scaleSizes(t, 6 * tib, 2048));
    EXPECT_EQ(Sizes(t), (std::vector<uint64_t>{3 * tib, 3 * tib}));
}

TEST(LayoutScaling, ShrinkingTakesOneCylinderAndNeverGoesBelowTheMinimum) {
    struct Case {
        const char* what;
        std::vector<LayoutEntry> table;
        // Index where the search starts; one equal to the table's size starts again at entry 0.
        int64_t position;
        // Index after the entry that gave the cylinder, or -1 when none could. A search begun in
        // the middle does not come back to earlier entries.
        int64_t next;
        std::vector<uint64_t> sizes;
        std::vector<bool> fixed;
    } cases[] = {
        {"the first resizable entry gives a cylinder",
         {Entry(500, 100, 900, true), Entry(500, 100, 900)},
         0,
         2,
         {500, 400},
         {true, false}},
        {"at the end it starts over",
         {Entry(500, 100, 900), Entry(500, 100, 900)},
         2,
         1,
         {400, 500},
         {false, false}},
        {"an entry at its minimum is fixed and the next gives",
         {Entry(150, 100, 900), Entry(500, 100, 900)},
         0,
         2,
         {150, 400},
         {true, false}},
        {"an entry smaller than a cylinder is fixed, never wrapped",
         {Entry(40, 0, 900)},
         0,
         -1,
         {40},
         {true}},
        {"nothing resizable after the position",
         {Entry(500, 100, 900), Entry(500, 500, 500, true)},
         1,
         -1,
         {500, 500},
         {false, true}},
        {"an entry outside its bounds is passed over",
         {Entry(1000, 100, 900), Entry(500, 100, 900)},
         0,
         2,
         {1000, 400},
         {false, false}},
    };
    // Not const, as shrinkOneStep changes the sizes and fixed marks in place. With a cylinder of
    // 100, an entry of 150 with minimum 100 cannot give one, since 50 would be left.
    for (Case& c : cases) {
        EXPECT_EQ(shrinkOneStep(c.table, c.position, 100), c.next) << c.what;
        EXPECT_EQ(Sizes(c.table), c.sizes) << c.what;
        for (size_t i = 0; i < c.fixed.size(); ++i)
            EXPECT_EQ(bool(c.table[i].fixed), c.fixed[i]) << c.what << " entry " << i;
    }
}
