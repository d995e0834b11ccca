// Free-region lists: cutting sub-disks out, best fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fdisk/ver2/ldm/ldm_regions.h"

namespace {

using Fdisk::LdmRegion;
using Fdisk::LdmRegionList;

// Orders the regions by start so that tests compare what a list contains, not the order in which
// cutting happened to leave the pieces.
std::vector<LdmRegion> Sorted(const LdmRegionList& l) {
    std::vector<LdmRegion> v(l.Regions().begin(), l.Regions().end());
    std::sort(v.begin(), v.end(),
              [](const LdmRegion& a, const LdmRegion& b) { return a.start < b.start; });
    return v;
}

TEST(LdmRegions, CutRegion) {
    // Regions are start and size, with the end exclusive. For "middle", 100 to 199 less 120 to 129
    // leaves 20 sectors at 100 and 70 at 130. Cuts that merely touch a region leave it whole.
    struct Case {
        const char* what;
        std::vector<LdmRegion> before;
        uint64_t start, size;
        std::vector<LdmRegion> after;
    } cases[] = {
        {"middle", {{100, 100}}, 120, 10, {{100, 20}, {130, 70}}},
        {"head", {{100, 100}}, 100, 10, {{110, 90}}},
        {"tail", {{100, 100}}, 190, 10, {{100, 90}}},
        {"whole", {{100, 100}}, 100, 100, {}},
        {"over the whole", {{100, 100}}, 50, 500, {}},
        {"touching before", {{100, 100}}, 90, 10, {{100, 100}}},
        {"touching after", {{100, 100}}, 200, 10, {{100, 100}}},
        {"across two", {{100, 100}, {300, 100}}, 150, 200, {{100, 50}, {350, 50}}},
        {"empty cut", {{100, 100}}, 150, 0, {{100, 100}}},
        {"to the top of the range", {{100, 100}}, 150, UINT64_MAX, {{100, 50}}},
    };
    for (const Case& c : cases) {
        LdmRegionList l;
        for (const LdmRegion& r : c.before) l.AddHead(r.start, r.size);
        // A cut may reach past the 64-bit range: 150 + UINT64_MAX would wrap to 149, so the end
        // has to be limited for the last row to leave 50 sectors at 100.
        Fdisk::CutRegion(l, c.start, c.size);
        EXPECT_EQ(Sorted(l), c.after) << c.what;
    }
}

TEST(LdmRegions, BestFitAndTotals) {
    LdmRegionList l;
    EXPECT_EQ(l.BestFit(10), nullptr);
    // Head-first: the list order is 50@500, 30@300, 30@200, 10@100.
    l.AddHead(100, 10);
    l.AddHead(200, 30);
    l.AddHead(300, 30);
    l.AddHead(500, 50);
    struct Case {
        uint64_t want, start;
    } cases[] = {{5, 100}, {10, 100}, {11, 300}, {30, 300}, {31, 500}, {50, 500}, {51, 500}};
    // The smallest region that is large enough wins, and of the two with 30 sectors the one nearer
    // the head, at 300. A request for 51 fits nowhere and still gets the largest region, so a
    // result that is not null does not prove that the space suffices.
    for (const Case& c : cases) EXPECT_EQ(l.BestFit(c.want)->start, c.start) << c.want;
    EXPECT_EQ(l.Total(), 120u);
    EXPECT_EQ(l.StartingAt(300)->size, 30u);
    // Only an exact start matches, although sector 301 lies inside the region at 300.
    EXPECT_EQ(l.StartingAt(301), nullptr);
    EXPECT_EQ(l.First()->start, 500u);
    LdmRegionList copy = l.Copy();
    // The copy holds the same regions in reverse order, so its head is the original's tail.
    EXPECT_EQ(copy.First()->start, 100u);
    EXPECT_EQ(Sorted(copy), Sorted(l));
}

}  // namespace
