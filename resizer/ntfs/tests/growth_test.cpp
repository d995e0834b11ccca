// Grouping an attribute's VCNs for larger clusters and inflating
// compression units, on runs and units built in memory, hostile ones
// included.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "file/filesys/ntfs/lznt1.h"
#include "processor/byte_order.h"
#include "resizer/ntfs/ntfs_growth.h"
#include "resizer/ntfs/ntfs_processor.h"
#include "testkit/thrown.h"

namespace {

using namespace resizer;
using Ntfs::GrowthRun;
using Processor::Bytes::PutLe16;

TEST(NtfsGrowth, SparseGroupsCountOnlyWholeGroupsInsideTheHole) {
    struct Case {
        uint64_t start, length;
        uint32_t g;
        uint64_t groups;
    } cases[] = {
        {2, 8, 4, 1},  // VCN 2..9: only group 1 (VCN 4..7) is wholly a hole
        {0, 8, 4, 2},  // aligned at both ends
        {4, 3, 4, 0},  // shorter than a group
        {1, 3, 4, 0},  // ends on a boundary, starts off it
        {3, 9, 4, 2},  // VCN 3..11: groups 1 and 2
        {5, 1, 1, 1},  // no growth: every cluster is its own group
        {UINT64_MAX - 7, 7, 8, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ntfs::GrowthSparseGroups(c.start, c.length, c.g), c.groups)
            << c.start << "+" << c.length << "/" << c.g;
    EXPECT_EQ(TestSupport::ThrownCode([] { Ntfs::GrowthSparseGroups(UINT64_MAX, 2, 4); }),
              Err::FileRecordCorrupted);
}

TEST(NtfsGrowth, GroupedRunsCoverExactlyTheFile) {
    struct Case {
        const char* name;
        std::vector<GrowthRun> runs;
        uint32_t g;
        std::vector<GrowthRun> grouped;
    } cases[] = {
        {"hole off the ratio at both ends",
         {{0, 2, false}, {2, 8, true}, {10, 6, false}},
         4,
         {{0, 1, false}, {1, 1, true}, {2, 2, false}}},
        {"hole at the start", {{0, 8, true}, {8, 3, false}}, 4, {{0, 2, true}, {2, 1, false}}},
        {"hole at the end", {{0, 5, false}, {5, 11, true}}, 4, {{0, 2, false}, {2, 2, true}}},
        {"hole shorter than a group",
         {{0, 4, false}, {4, 3, true}, {7, 1, false}},
         4,
         {{0, 2, false}}},
        {"two holes sharing a group",
         {{0, 6, true}, {6, 1, false}, {7, 9, true}},
         4,
         {{0, 1, true}, {1, 1, false}, {2, 2, true}}},
        {"two holes meeting inside a group",
         {{0, 4, false}, {4, 6, true}, {10, 4, true}, {14, 2, false}},
         4,
         {{0, 1, false}, {1, 2, true}, {3, 1, false}}},
        // A hole running to the end takes the last partial group too.
        {"whole file a hole", {{0, 13, true}}, 4, {{0, 4, true}}},
        {"hole to an end off the ratio",
         {{0, 6, false}, {6, 7, true}},
         4,
         {{0, 2, false}, {2, 2, true}}},
        {"short hole at an end off the ratio", {{0, 6, false}, {6, 1, true}}, 4, {{0, 2, false}}},
    };
    for (const Case& c : cases) {
        const std::vector<GrowthRun> out = Ntfs::GroupGrowthRuns(c.runs, c.g);
        EXPECT_EQ(out, c.grouped) << c.name;
        uint64_t end = 0, covered = 0;
        for (const GrowthRun& r : c.runs) end = r.vcn + r.length;
        for (const GrowthRun& r : out) {
            EXPECT_EQ(r.vcn, covered) << c.name;
            covered += r.length;
        }
        EXPECT_EQ(covered, (end + c.g - 1) / c.g) << c.name;
    }
}

TEST(NtfsGrowth, DamagedRunListsAreRefused) {
    const std::vector<std::vector<GrowthRun>> bad = {
        {{0, 4, false}, {5, 4, true}},           // a gap
        {{1, 4, false}},                         // not from VCN 0
        {{0, 0, false}},                         // empty run
        {{0, 4, false}, {4, UINT64_MAX, true}},  // past the end of VCNs
    };
    for (const auto& runs : bad)
        EXPECT_EQ(TestSupport::ThrownCode([&] { Ntfs::GroupGrowthRuns(runs, 4); }),
                  Err::FileRecordCorrupted);
}

// A compressed chunk of "abc" and a back-reference of 20 bytes 3 back.
std::vector<uint8_t> AbcChunk(uint16_t token = 0x2011) {
    std::vector<uint8_t> c = {0, 0, 0x08, 'a', 'b', 'c', 0, 0};
    PutLe16(c.data() + 6, token);
    PutLe16(c.data(), uint16_t(0xB000 | (c.size() - 3)));
    return c;
}

std::vector<uint8_t> Unit(const std::vector<std::vector<uint8_t>>& chunks, size_t unit_bytes) {
    std::vector<uint8_t> u;
    for (const auto& c : chunks) u.insert(u.end(), c.begin(), c.end());
    u.resize(unit_bytes, 0);
    return u;
}

TEST(NtfsGrowth, DecompressUnitInflatesStoredAndCompressedChunks) {
    std::vector<uint8_t> stored(2 + 4096);
    PutLe16(stored.data(), 0x3FFF);
    for (size_t i = 0; i < 4096; ++i) stored[2 + i] = uint8_t(i * 7 + 1);
    const std::vector<uint8_t> abc = AbcChunk();
    std::vector<uint8_t> unit = Unit({stored, abc}, 16384);
    const size_t in = stored.size() + abc.size();
    std::vector<uint8_t> reference(16384);
    ntfs::Lznt1DecompressUnit(unit.data(), in, reference.data(), reference.size());
    Ntfs::DecompressUnit(unit.data(), in, unit.size());
    EXPECT_EQ(unit, reference);
    EXPECT_EQ(std::memcmp(unit.data(), stored.data() + 2, 4096), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(unit.data()) + 4096, 23),
              "abcabcabcabcabcabcabcab");
    for (size_t i = 4096 + 23; i < unit.size(); ++i) ASSERT_EQ(unit[i], 0) << i;
}

TEST(NtfsGrowth, HostileUnitsAreFileRecordCorrupted) {
    struct Case {
        const char* name;
        std::vector<uint8_t> unit;
        size_t in;
    };
    std::vector<Case> cases;
    {
        // The back-reference reaches 4 bytes back after 3 made.
        std::vector<uint8_t> u = Unit({AbcChunk(0x3011)}, 8192);
        cases.push_back({"reference before the output", u, 8});
    }
    {
        // The header claims more data than the input holds.
        std::vector<uint8_t> u = Unit({AbcChunk()}, 8192);
        PutLe16(u.data(), 0xB0FF);
        cases.push_back({"chunk past the input", u, 8});
    }
    {
        // Three chunks of 4 KiB each for an 8 KiB unit.
        const std::vector<uint8_t> c = AbcChunk();
        cases.push_back({"output past the unit", Unit({c, c, c}, 8192), 3 * c.size()});
    }
    {
        // A back-reference longer than the chunk's 4096 bytes.
        std::vector<uint8_t> c = {0, 0, 0x02, 'a', 0xff, 0x0f};
        PutLe16(c.data(), uint16_t(0xB000 | (c.size() - 3)));
        cases.push_back({"reference past the chunk", Unit({c}, 8192), c.size()});
    }
    {
        // A stored chunk shorter than 4096 bytes.
        std::vector<uint8_t> c = {0, 0, 'x', 'y'};
        PutLe16(c.data(), 0x3001);
        cases.push_back({"short stored chunk", Unit({c}, 8192), c.size()});
    }
    for (Case& c : cases) {
        std::vector<uint8_t> before = c.unit;
        EXPECT_EQ(TestSupport::ThrownCode(
                      [&] { Ntfs::DecompressUnit(c.unit.data(), c.in, c.unit.size()); }),
                  Err::FileRecordCorrupted)
            << c.name;
        EXPECT_EQ(c.unit, before) << c.name << ": the buffer changed on failure";
    }
    std::vector<uint8_t> u(8192, 0);
    EXPECT_EQ(TestSupport::ThrownCode([&] { Ntfs::DecompressUnit(u.data(), 100, 4096); }),
              Err::Internal);
    EXPECT_EQ(TestSupport::ThrownCode([&] { Ntfs::DecompressUnit(u.data(), 8193, 8192); }),
              Err::FileRecordCorrupted);
}

// The virtual sequence of a copy onto larger clusters, on a used-cluster
// vector whose set bits are exactly what the attributes name.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Common::Error& e) {
        std::string out;
        e.Describe().toUTF8String(out);
        return out;
    }
    return "";
}

using Layout = Ntfs::GrowthLayout;
using Source = Ntfs::GrowthSourceRun;
constexpr int64_t H = Layout::kGrowthHole;
constexpr int64_t T = Layout::kGrowthTail;

Source Data(uint64_t lcn, uint64_t length) {
    return {lcn, length, false};
}
Source Hole(uint64_t length) {
    return {0, length, true};
}

TEST(NtfsGrowthLayout, GroupsHoldOneAttributesVcnsOfOneGroup) {
    struct Case {
        const char* name;
        std::vector<Source> runs;
        std::vector<int64_t> positions;  // ordinals among the used clusters
    } cases[] = {
        // Clusters 1001.. are ordinals 0..5: VCN 0-3 share the first group,
        // whatever their source clusters; the last group is padded.
        {"off-grid start", {Data(1001, 6)}, {0, 1, 2, 3, 4, 5, T, T}},
        // A hole of 3 inside groups becomes zero-filled positions.
        {"short hole", {Data(20, 2), Hole(3), Data(30, 3)}, {0, 1, H, H, H, 2, 3, 4}},
        // VCN 2-9 a hole: only group 1 (VCN 4-7) stays sparse, and the data
        // after the hole keeps position mod 4 = VCN mod 4.
        {"long hole", {Data(20, 2), Hole(8), Data(30, 2)}, {0, 1, H, H, H, H, 2, 3}},
        {"leading hole", {Hole(5), Data(40, 3)}, {H, 0, 1, 2}},
        // The group after the data is wholly hole or past the end: sparse.
        {"trailing hole", {Data(40, 4), Hole(2)}, {0, 1, 2, 3}},
        {"runs out of order", {Data(50, 2), Data(10, 2)}, {2, 3, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap used(2048);
        for (const Source& r : c.runs)
            if (!r.sparse) used.SetRange(r.lcn, r.lcn + r.length, true);
        Layout layout(used, 4);
        layout.AddAttribute(c.runs, false);
        EXPECT_EQ(layout.Positions(), c.positions);
        EXPECT_EQ(layout.Groups(), c.positions.size() / 4);
        EXPECT_EQ(MessageOf([&] { layout.Finish(); }), "");
    }
}

TEST(NtfsGrowthLayout, AttributesFollowEachOtherOnGroupBoundaries) {
    Bitmap used(64);
    used.SetRange(0, 3, true);
    used.SetRange(8, 9, true);
    Layout layout(used, 2);
    layout.AddAttribute({Data(0, 3)}, false);
    layout.AddAttribute({Hole(1), Data(8, 1)}, false);
    EXPECT_EQ(layout.Positions(), (std::vector<int64_t>{0, 1, 2, T, H, 3}));
    EXPECT_EQ(layout.Groups(), 3u);
    EXPECT_EQ(MessageOf([&] { layout.Finish(); }), "");
}

TEST(NtfsGrowthLayout, RunsAgainstTheBitmapAreRefusedAndLeaveNothingLaid) {
    Bitmap used(64);
    used.SetRange(0, 8, true);
    used.SetRange(20, 24, true);
    Layout layout(used, 4);
    layout.AddAttribute({Data(0, 4)}, false);
    const std::vector<int64_t> before = layout.Positions();
    struct Case {
        const char* name;
        std::vector<Source> runs;
        bool compressed;
        const char* says;
        uint32_t code;
    } cases[] = {
        {"free cluster",
         {Data(6, 4)},
         false,
         "Internal error: runlist and bitmap not match",
         Err::Internal},
        {"past the volume",
         {Data(60, 8)},
         false,
         "Internal error: runlist and bitmap not match",
         Err::Internal},
        {"named by another attribute",
         {Data(4, 2), Data(2, 2)},
         false,
         "Internal error: block referenced twice",
         Err::Internal},
        {"named twice in one attribute",
         {Data(4, 2), Data(5, 2)},
         false,
         "Internal error: block referenced twice",
         Err::Internal},
        {"compressed unit across a hole",
         {Data(20, 2), Hole(2), Data(22, 2)},
         true,
         "",
         Err::ResizeImpossible},
        {"empty run", {Data(4, 0)}, false, "", Err::FileRecordCorrupted},
        {"VCNs that wrap",
         {Data(20, 1), Hole(UINT64_MAX - 4), Data(21, 1)},
         false,
         "",
         Err::FileRecordCorrupted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TestSupport::ThrownCode([&] { layout.AddAttribute(c.runs, c.compressed); }),
                  c.code);
        if (*c.says) {
            EXPECT_EQ(MessageOf([&] { layout.AddAttribute(c.runs, c.compressed); }), c.says);
        }
        EXPECT_EQ(layout.Positions(), before);
    }
    // Nothing a refused attribute named stays referenced: the clusters can
    // still be laid out, and then every used cluster is named.
    EXPECT_EQ(MessageOf([&] { layout.Finish(); }), "Internal error: found unrefernced blocks");
    layout.AddAttribute({Data(4, 4)}, false);
    layout.AddAttribute({Data(20, 2), Hole(2), Data(22, 2)}, false);
    EXPECT_EQ(layout.Positions(),
              (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, H, H, 10, 11, T, T}));
    EXPECT_EQ(MessageOf([&] { layout.Finish(); }), "");
}

// The groups laid out are exactly the target groups holding data.
TEST(NtfsGrowthLayout, AgreesWithTheGroupedRuns) {
    uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) % 9 + 1; };
    for (uint32_t g : {2u, 4u, 8u}) {
        for (int round = 0; round < 50; ++round) {
            std::vector<Source> runs;
            std::vector<GrowthRun> vcns;
            Bitmap used(4096);
            uint64_t lcn = 0, vcn = 0;
            for (int i = 0; i < 6; ++i) {
                const uint64_t length = next();
                const bool sparse = (next() % 3) == 0;
                runs.push_back({sparse ? 0 : lcn, length, sparse});
                vcns.push_back({vcn, length, sparse});
                if (!sparse) used.SetRange(lcn, lcn + length, true), lcn += length + next();
                vcn += length;
            }
            Layout layout(used, g);
            layout.AddAttribute(runs, false);
            uint64_t data_groups = 0;
            for (const GrowthRun& r : Ntfs::GroupGrowthRuns(vcns, g))
                if (!r.sparse) data_groups += r.length;
            EXPECT_EQ(layout.Groups(), data_groups);
            // Ordinals appear once each, in the order of the runs.
            int64_t last = -1;
            for (int64_t p : layout.Positions())
                if (p >= 0) {
                    EXPECT_EQ(p, ++last);
                }
            EXPECT_EQ(uint64_t(last + 1), used.CountSet(0));
        }
    }
}

// Target runs from the layout and a block map: each attribute's groups at
// their target clusters, whole-group holes kept, neighbours joined.
TEST(NtfsGrowthLayout, TargetRunsFollowTheBlockMap) {
    Bitmap used(256);
    used.SetRange(0, 8, true);
    used.SetRange(100, 112, true);
    Layout layout(used, 4);
    const std::vector<Source> a = {Data(100, 6), Hole(10), Data(0, 8)};
    const std::vector<Source> b = {Data(106, 6)};
    EXPECT_EQ(layout.AddAttribute(b, false), 0u);
    EXPECT_EQ(layout.AddAttribute(a, false), 2u);
    layout.Finish();
    // b takes layout groups 0-1; a takes 2-5: its VCN 0-7 and 16-23,
    // VCN 8-15 being wholly a hole.
    const std::vector<GrowthRun> grouped =
        Ntfs::GroupGrowthRuns({{0, 6, false}, {6, 10, true}, {16, 8, false}}, 4);
    ASSERT_EQ(grouped, (std::vector<GrowthRun>{{0, 2, false}, {2, 2, true}, {4, 2, false}}));
    ASSERT_EQ(layout.Groups(), 6u);
    const std::vector<uint64_t> map = {40, 41, 7, 8, 9, 12};
    const std::vector<Source> runs = Ntfs::GrowthTargetRuns(grouped, 2, map);
    ASSERT_EQ(runs.size(), 4u);
    const std::vector<std::tuple<uint64_t, uint64_t, bool>> want = {
        {7, 2, false}, {0, 2, true}, {9, 1, false}, {12, 1, false}};
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].length, std::get<1>(want[i])) << i;
        EXPECT_EQ(runs[i].sparse, std::get<2>(want[i])) << i;
        if (!runs[i].sparse) {
            EXPECT_EQ(runs[i].lcn, std::get<0>(want[i])) << i;
        }
    }
    // A block map shorter than the layout is a planning fault.
    EXPECT_EQ(MessageOf([&] { Ntfs::GrowthTargetRuns(grouped, 3, map); }),
              "Internal error: not enough blocks while filling block map");
}

// Compressed attributes stored uncompressed on larger clusters: blocks of
// max(unit, g) VCNs, a block without data sparse, every other block laid
// whole with its holes as zero positions, and each unit that mixes data
// and holes (LZNT1 data) marked for expansion over its positions.
TEST(NtfsGrowthLayout, CompressedUnitsAreLaidWholeAndMarkedForExpansion) {
    using Inflation = Layout::Inflation;
    struct Case {
        const char* name;
        uint32_t g;
        std::vector<Source> runs;
        std::vector<int64_t> positions;
        std::vector<Inflation> inflations;
        std::vector<GrowthRun> grouped;
    } cases[] = {
        {"compressed unit, then a sparse one",
         2,
         {Data(100, 5), Hole(11), Hole(16)},
         {0, 1, 2, 3, 4, H, H, H, H, H, H, H, H, H, H, H},
         {{0, 16, 16}},
         {{0, 8, false}, {8, 8, true}}},
        {"unit stored as it is",
         2,
         {Data(100, 16)},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         {},
         {{0, 8, false}}},
        // The last unit is cut short by the attribute's end, not by a hole.
        {"short last unit of data",
         2,
         {Data(100, 16), Data(200, 3)},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, T},
         {},
         {{0, 10, false}}},
        {"two compressed units",
         4,
         {Data(100, 4), Hole(12), Data(200, 6), Hole(10)},
         {0, 1, 2, 3, H, H, H, H, H, H, H, H, H, H, H, H,
          4, 5, 6, 7, 8, 9, H, H, H, H, H, H, H, H, H, H},
         {{0, 16, 16}, {16, 16, 16}},
         {{0, 8, false}}},
        // A target cluster larger than a unit holds two units.
        {"two units in one target cluster",
         32,
         {Data(100, 3), Hole(13), Data(200, 16)},
         {0, 1, 2, H, H, H, H, H,  H,  H,  H,  H,  H,  H,  H,  H,
          3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
         {{0, 16, 16}},
         {{0, 1, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap used(512);
        for (const Source& r : c.runs)
            if (!r.sparse) used.SetRange(r.lcn, r.lcn + r.length, true);
        Layout layout(used, c.g);
        std::vector<GrowthRun> grouped;
        EXPECT_EQ(layout.AddInflatedAttribute(c.runs, 16, grouped), 0u);
        EXPECT_EQ(layout.Positions(), c.positions);
        EXPECT_EQ(layout.Inflations(), c.inflations);
        EXPECT_EQ(grouped, c.grouped);
        EXPECT_EQ(MessageOf([&] { layout.Finish(); }), "");
    }
    // A unit that is no power of two is refused, nothing laid or named.
    Bitmap used(64);
    used.SetRange(0, 4, true);
    Layout layout(used, 2);
    std::vector<GrowthRun> grouped;
    EXPECT_EQ(MessageOf([&] { layout.AddInflatedAttribute({Data(0, 4)}, 12, grouped); }),
              "Internal error: invalid compression method");
    EXPECT_TRUE(layout.Positions().empty());
    EXPECT_EQ(MessageOf([&] { layout.AddInflatedAttribute({Data(0, 4)}, 16, grouped); }), "");
}

}  // namespace

namespace {

// Positions kept as runs read back as one entry each, in order through a
// cursor, at random through a search, and joined only where they follow.
TEST(NtfsGrowthPositions, RunsReadBackEntryByEntry) {
    const int64_t H = Ntfs::GrowthLayout::kGrowthHole, T = Ntfs::GrowthLayout::kGrowthTail;
    struct Case {
        const char* name;
        std::vector<int64_t> values;
        size_t runs;
    } cases[] = {
        {"empty", {}, 0},
        {"one ordinal run", {5, 6, 7, 8}, 1},
        {"a jump starts a run", {5, 6, 9, 10}, 2},
        {"ordinals going back", {3, 2, 1}, 3},
        {"holes and tails apart", {0, 1, H, H, T, T, 2, 3}, 4},
        {"an ordinal after a hole does not join the run before it", {0, 1, H, 2}, 3},
        {"one entry each", {H, T, H, 7, T}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ntfs::GrowthPositions p;
        for (int64_t v : c.values) p.Append(v);
        EXPECT_EQ(p.Size(), c.values.size());
        EXPECT_EQ(p.RunCount(), c.runs);
        EXPECT_EQ(p.Expand(), c.values);
        Ntfs::GrowthPositions::Cursor cursor(p);
        for (size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(cursor(i), c.values[i]) << i;
            EXPECT_EQ(p.At(c.values.size() - 1 - i), c.values[c.values.size() - 1 - i]);
        }
        // Backwards through the cursor too.
        for (size_t i = c.values.size(); i-- > 0;) EXPECT_EQ(cursor(i), c.values[i]) << i;
        EXPECT_EQ(TestSupport::ThrownCode([&] { p.At(c.values.size()); }), Err::Internal);
        // Appended to another layout, runs that follow each other join.
        Ntfs::GrowthPositions joined;
        joined.Append(4);
        joined.Append(p);
        std::vector<int64_t> expected{4};
        expected.insert(expected.end(), c.values.begin(), c.values.end());
        EXPECT_EQ(joined.Expand(), expected);
        EXPECT_EQ(joined.RunCount(), c.runs + (c.values.empty() || c.values[0] != 5 ? 1 : 0));
    }
}

// The map of groups onto target clusters, kept as runs, reads back group
// by group (in order through a cursor, backwards, at random), joins only
// groups that follow each other onto clusters that follow each other with
// the same flag, and gives the same target runs as the per-group form.
TEST(NtfsGrowthGroupMap, RunsReadBackGroupByGroup) {
    struct Group {
        uint32_t target;
        bool kept;
    };
    struct Case {
        const char* name;
        std::vector<Group> groups;
        size_t runs;
    } cases[] = {
        {"empty", {}, 0},
        {"packed", {{0, false}, {1, false}, {2, false}, {3, false}}, 1},
        {"kept and moved apart", {{0, true}, {1, true}, {2, false}, {3, false}}, 2},
        {"a jump starts a run", {{0, false}, {1, false}, {7, false}, {8, false}}, 2},
        {"targets going back", {{9, false}, {8, false}, {7, true}}, 3},
        {"the last cluster", {{UINT32_MAX - 1, false}, {UINT32_MAX, false}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ntfs::GrowthGroupMap m;
        std::vector<uint64_t> plain;
        uint64_t kept = 0;
        for (const Group& g : c.groups) {
            m.Append(g.target, g.kept);
            plain.push_back(g.target);
            kept += g.kept;
        }
        EXPECT_EQ(m.Size(), c.groups.size());
        EXPECT_EQ(m.RunCount(), c.runs);
        EXPECT_EQ(m.KeptGroups(), kept);
        Ntfs::GrowthGroupMap::Cursor cursor(m);
        for (size_t i = 0; i < c.groups.size(); ++i) {
            EXPECT_EQ(cursor.Target(i), c.groups[i].target) << i;
            EXPECT_EQ(cursor.Kept(i), c.groups[i].kept) << i;
            const size_t j = c.groups.size() - 1 - i;
            EXPECT_EQ(m.Target(j), c.groups[j].target) << j;
            EXPECT_EQ(m.Kept(j), c.groups[j].kept) << j;
        }
        for (size_t i = c.groups.size(); i-- > 0;) EXPECT_EQ(cursor.Target(i), c.groups[i].target);
        EXPECT_EQ(TestSupport::ThrownCode([&] { m.Target(c.groups.size()); }), Err::Internal);
        if (c.groups.empty()) continue;
        const std::vector<GrowthRun> grouped = {
            {0, 1, false}, {1, 2, true}, {3, c.groups.size() - 1, false}};
        const std::vector<Source> a = Ntfs::GrowthTargetRuns(grouped, 0, m);
        const std::vector<Source> b = Ntfs::GrowthTargetRuns(grouped, 0, plain);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].lcn, b[i].lcn) << i;
            EXPECT_EQ(a[i].length, b[i].length) << i;
            EXPECT_EQ(a[i].sparse, b[i].sparse) << i;
        }
    }
    // A run of groups past the last target cluster is a planning fault.
    Ntfs::GrowthGroupMap m;
    EXPECT_EQ(TestSupport::ThrownCode([&] { m.AppendRun(UINT32_MAX, 2, false); }), Err::Internal);
    // Packing a volume of a billion target clusters takes one run.
    m.AppendRun(0, uint64_t(1) << 30, false);
    EXPECT_EQ(m.RunCount(), 1u);
    EXPECT_EQ(m.Target((uint64_t(1) << 30) - 1), (1u << 30) - 1);
}

// A contiguous attribute of many clusters takes one run, however long.
TEST(NtfsGrowthPositions, LayoutMemoryFollowsFragmentsNotClusters) {
    Bitmap used(1 << 20);
    used.SetRange(0, 1 << 20, true);
    Ntfs::GrowthLayout layout(used, 4);
    layout.AddAttribute({{0, (1 << 20) - 1, false}}, false);
    EXPECT_EQ(layout.Groups(), uint64_t(1) << 18);
    // The data, and the tail of its last group.
    EXPECT_EQ(layout.PositionRuns().RunCount(), 2u);
    EXPECT_EQ(layout.PositionRuns().At((1 << 20) - 2), (1 << 20) - 2);
    EXPECT_EQ(layout.PositionRuns().At((1 << 20) - 1), Ntfs::GrowthLayout::kGrowthTail);
}

}  // namespace
