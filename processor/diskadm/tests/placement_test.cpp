// Placement of a planned partition: the free region, the aligned full range,
// the smallest and largest size and the letter, over free regions and
// geometries of layouts made with sfdisk and sgdisk, with the partition
// processor's estimates answered by a recording double.
#include <gtest/gtest.h>

#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_placement.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"

using namespace DaProcessor;
using namespace DaProcessor::Placement;
using namespace TestSupport;
namespace P = DaParam;

namespace {

// The partition processor's estimates: the smallest size is fixed, the
// largest is the room or the file system's own limit. Every request is
// recorded.
struct EstimateDouble {
    uint64_t smallest = 4096;
    uint64_t largest_cap = UINT64_MAX;
    bool fail = false;
    struct Call {
        bool minimum;
        uint64_t begin, room;
    };
    std::vector<Call> calls;
    Estimator Fn() {
        return [this](bool minimum, uint64_t begin, uint64_t room) -> std::optional<uint64_t> {
            calls.push_back({minimum, begin, room});
            if (fail) return std::nullopt;
            return minimum ? smallest : std::min(room, largest_cap);
        };
    }
};

uint64_t Up(uint64_t n, uint64_t unit) {
    return (n + unit - 1) / unit * unit;
}
uint64_t Down(uint64_t n, uint64_t unit) {
    return n / unit * unit;
}

class ProcessorDouble : public PartitionProcessor {
public:
    Common::Error Run(ProcessorRequest& r) override {
        requests.push_back({r.mode, r.computing_minimum, r.target->firstSector,
                            r.target->partitionSectors, r.target->type});
        if (fail) return Common::Error(0, 0x70008);
        r.size = r.computing_minimum ? smallest : r.target->partitionSectors;
        return {};
    }
    struct Request {
        uint32_t mode;
        bool minimum;
        uint64_t begin, room;
        uint32_t fs;
    };
    std::vector<Request> requests;
    uint64_t smallest = 2048;
    bool fail = false;
};

}  // namespace

TEST(Placement, CasesOverBothGeometries) {
    struct Case {
        const char* what;
        uint32_t heads;
        std::vector<FreeRegion> regions;
        Wanted want;
        uint32_t error;
        uint64_t free_begin, full_begin, full_size, working_begin;
    };
    const uint64_t c255 = 255 * 63, c16 = 16 * 63;
    const Case cases[] = {
        {"two equal regions: the one nearer the end",
         255,
         {{63, 40 * c255, true, true}, {50 * c255, 40 * c255, true, true}},
         {0, 0, true},
         0,
         50 * c255,
         50 * c255,
         40 * c255,
         50 * c255},
        {"logical: one track after a cylinder start",
         255,
         {{10 * c255 + 5, 30 * c255, false, true}},
         {0, 0, false},
         0,
         Up(10 * c255 + 5, 63),
         11 * c255,
         Down(40 * c255 + 5, c255) - 11 * c255,
         11 * c255 + 63},
        {"logical on 16 heads",
         16,
         {{1000 * c16 + 70, 500 * c16, true, true}},
         {0, 0, false},
         0,
         1000 * c16 + 126,
         1001 * c16,
         Down(1500 * c16 + 70, c16) - 1001 * c16,
         1001 * c16 + 63},
        {"a size past the region is cut and its start moved back",
         255,
         {{100 * c255, 20 * c255, true, true}},
         {110 * c255, 30 * c255, true},
         0,
         100 * c255,
         100 * c255,
         20 * c255,
         100 * c255},
        {"a wanted begin and size inside the region",
         16,
         {{63, 3000 * c16, true, true}},
         {200 * c16 + 17, 100 * c16, true},
         0,
         63,
         200 * c16,
         100 * c16,
         200 * c16},
        {"a size that would end past the region keeps inside it",
         255,
         {{100 * c255, 20 * c255 + 500, true, true}},
         {105 * c255, 15 * c255 + 400, true},
         0,
         100 * c255,
         105 * c255,
         15 * c255,
         105 * c255},
        {"no free region", 255, {}, {0, 0, true}, kNoRegion, 0, 0, 0, 0},
        {"a primary where only a logical fits",
         255,
         {{10 * c255, 30 * c255, false, true}},
         {0, 0, true},
         kKindNotAllowed,
         10 * c255,
         0,
         0,
         0},
        {"undelete: a start outside the region",
         255,
         {{10 * c255, 30 * c255, true, true}},
         {5 * c255, 0, true, 1},
         kNoRegion,
         0,
         0,
         0,
         0},
        {"undelete: a logical one track into a cylinder",
         255,
         {{10 * c255, 30 * c255, true, true}},
         {12 * c255 + 63, 0, false, 1},
         0,
         10 * c255,
         12 * c255,
         40 * c255 - 12 * c255,
         12 * c255 + 63},
    };
    for (const Case& c : cases) {
        EstimateDouble est;
        const Result r = Place(c.regions, FromChs(63, c.heads), c.want, est.Fn());
        EXPECT_EQ(r.error, c.error) << c.what;
        if (c.error == kNoRegion && c.free_begin == 0) {
            EXPECT_FALSE(r.free_valid) << c.what;
            continue;
        }
        EXPECT_EQ(r.free_begin, c.free_begin) << c.what;
        if (c.error) {
            EXPECT_FALSE(r.filled) << c.what;
            continue;
        }
        EXPECT_EQ(r.full_begin, c.full_begin) << c.what;
        EXPECT_EQ(r.full_size, c.full_size) << c.what;
        EXPECT_EQ(r.working_begin, c.working_begin) << c.what;
        EXPECT_EQ(r.working_size, r.full_size - (r.working_begin - r.full_begin)) << c.what;
        EXPECT_TRUE(r.filled) << c.what;
        EXPECT_TRUE(r.full_valid) << c.what;
    }
}

TEST(Placement, BoundsComeFromTheEstimatesAndAreAligned) {
    const Geometry g = FromChs(63, 255);
    const uint64_t cyl = 255 * 63;
    const std::vector<FreeRegion> regions = {{63, 100 * cyl, true, true}};
    EstimateDouble est;
    est.smallest = 5000;
    est.largest_cap = 50 * cyl + 100;  // the file system's own limit
    const Result r = Place(regions, g, {0, 0, true}, est.Fn());
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(r.minimum, cyl - 63) << "the smallest size ends at a cylinder end";
    EXPECT_EQ(r.maximum, 51 * cyl - 63) << "the largest, aligned up";
    EXPECT_EQ(r.limit, 50 * cyl + 100);
    EXPECT_LE(r.full_begin + r.full_size, 63 + 100 * cyl);
    // Minimum and maximum at the region's start, the second minimum at the
    // first cylinder start, then the largest for the partition itself.
    ASSERT_EQ(est.calls.size(), 4u);
    EXPECT_TRUE(est.calls[0].minimum);
    EXPECT_EQ(est.calls[0].begin, 63u);
    EXPECT_FALSE(est.calls[1].minimum);
    EXPECT_EQ(est.calls[2].begin, cyl);
    EXPECT_EQ(est.calls[3].begin, r.working_begin);

    EstimateDouble failing;
    failing.fail = true;
    EXPECT_EQ(Place(regions, g, {0, 0, true}, failing.Fn()).error, kBoundsFailed);
}

// An existing partition off the cylinder grid (2048 + 40960, the next one
// at 43008; the free region is cut to the cylinder below it): a change that
// keeps its start and size keeps its extent sector for sector, one that keeps
// only its start keeps the start and ends on a cylinder, and without the
// marks the start is aligned down (which moves its data).
TEST(Placement, AnUnchangedStartAndExtentAreKept) {
    const Geometry g = FromChs(63, 16);
    const uint64_t cyl = 16 * 63;
    const std::vector<FreeRegion> regions = {{1, Down(43008, cyl) - 1, true, true}};
    struct Case {
        const char* what;
        uint64_t size;
        bool keep_begin, keep_size;
        uint64_t begin, end;  // 0: aligned to a cylinder, checked below
    };
    const Case cases[] = {
        {"same extent", 40960, true, true, 2048, 43008},
        {"start kept, shrunk", 20000, true, false, 2048, 0},
        {"nothing kept", 40960, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EstimateDouble est;
        Wanted w;
        w.begin = 2048;
        w.size = c.size;
        w.keep_begin = c.keep_begin;
        w.keep_size = c.keep_size;
        const Result r = Place(regions, g, w, est.Fn());
        ASSERT_EQ(r.error, 0u);
        ASSERT_TRUE(r.filled);
        const uint64_t end = r.working_begin + r.working_size;
        if (c.begin) {
            EXPECT_EQ(r.working_begin, c.begin);
        } else {
            EXPECT_EQ(r.working_begin % cyl, 0u);
            EXPECT_NE(r.working_begin, 2048u);
        }
        if (c.end) {
            EXPECT_EQ(end, c.end);
        } else {
            EXPECT_EQ(end % cyl, 0u);
            EXPECT_LE(end, 43008u);
        }
    }
}

// A logical partition whose start is kept keeps its record where it is
// (2048 sectors in front, as sfdisk lays them out): placed anew on the
// cylinders, its file system would have to move. A record that would lie
// before the free region is not kept.
TEST(Placement, ALogicalPartitionKeepsItsStartAndRecord) {
    const Geometry g = FromChs(63, 16);
    const uint64_t cyl = 16 * 63;
    struct Case {
        const char* what;
        uint64_t region_begin, gap, size;
        bool kept;
    };
    const Case cases[] = {
        {"grown", 63, 2048, 80000, true},
        {"shrunk", 63, 2048, 20000, true},
        {"its record outside the region", 3000, 2048, 20000, false},
        {"no record known", 63, 0, 20000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<FreeRegion> regions = {
            {c.region_begin, Down(131072, cyl) - c.region_begin, true, true}};
        EstimateDouble est;
        Wanted w;
        w.begin = 4096;
        w.size = c.size;
        w.primary = false;
        w.keep_begin = true;
        w.keep_gap = c.gap;
        const Result r = Place(regions, g, w, est.Fn());
        ASSERT_EQ(r.error, 0u);
        ASSERT_TRUE(r.filled);
        EXPECT_FALSE(r.primary);
        const uint64_t end = r.working_begin + r.working_size;
        EXPECT_LE(end, Down(131072, cyl));
        if (c.kept) {
            EXPECT_EQ(r.working_begin, 4096u);
            EXPECT_EQ(r.gap, 2048u);
            EXPECT_GE(r.working_size, c.size);
            EXPECT_EQ(end % cyl, 0u);
        } else {
            EXPECT_EQ(r.full_begin % cyl, 0u);
            EXPECT_EQ(r.gap, 63u);
        }
    }
}

TEST(Placement, FreeSpaceAboveTwoToThe32Sectors) {
    // A 3 TiB disk: the region lies wholly above 2^32 sectors.
    const uint64_t cyl = 255 * 63;
    const uint64_t begin = (uint64_t(1) << 32) + 12345, size = (uint64_t(1) << 31) + 777;
    EstimateDouble est;
    const Result r = Place({{begin, size, true, false}}, FromChs(63, 255), {0, 0, true}, est.Fn());
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(r.free_begin, Up(begin, 63));
    EXPECT_EQ(r.full_begin, Up(begin, 63)) << "below the first cylinder start: the fallback";
    EXPECT_EQ(r.full_begin + r.full_size, Down(begin + size, cyl));
    EXPECT_GT(r.full_size, (uint64_t(1) << 31) - 2 * cyl);
}

// The context over real layouts: the free region and the full range read
// back through the context ids, checked against what sfdisk and sgdisk
// report of the layout and the geometry the layer reads.
class ContextLayout : public LayerTest {
protected:
    void SetUp() override { SetPartitionProcessor(&processor_); }
    void TearDown() override {
        SetPartitionProcessor(nullptr);
        LayerTest::TearDown();
    }
    ProcessorDouble processor_;
};

TEST_F(ContextLayout, NewPartitionInTheLargestFreeRegionOfAnSfdiskLayout) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MakeImage("ctx_mbr.img", 64ull << 20);
    ASSERT_TRUE(Sfdisk(img, "label: dos\n2048,20480,83\n40960,20480,7\n"));
    const std::vector<DumpEntry> dump = SfdiskEntries(img);
    ASSERT_EQ(dump.size(), 2u);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    const uint64_t S = da_get_param(P::kMaxSect);
    const uint64_t heads = da_get_param(P::kMaxHead) + 1;
    ASSERT_GT(S, 0u);
    const uint64_t cyl = S * heads;
    const uint64_t total = (64ull << 20) / 512;
    const uint64_t free_start = dump[1].start + dump[1].size;  // the largest gap

    da_set_param(P::kCreate, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kPrimary, 1);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    EXPECT_EQ(da_get_param(P::kContextOp), uint64_t(P::kCreate));
    EXPECT_EQ(da_get_param(P::kIsContext), 1u);
    EXPECT_EQ(da_get_param(P::kIsContextFilled), 1u);
    EXPECT_EQ(da_get_param(P::kFreeBegin), Up(free_start, S));
    // The disk model uses whole cylinders of an MBR disk.
    EXPECT_EQ(da_get_param(P::kFreeSize), Down(total, cyl) - Up(free_start, S));
    const uint64_t full_begin = da_get_param(P::kFullBegin);
    const uint64_t full_size = da_get_param(P::kFullSize);
    EXPECT_EQ(full_begin, Up(free_start, S)) << "below the first cylinder: at the region start";
    EXPECT_EQ(full_begin + full_size, Down(total, cyl));
    EXPECT_EQ(da_get_param(P::kMinimum), Up(full_begin + 2048, cyl) - full_begin);
    EXPECT_EQ(da_get_param(P::kBegin), full_begin);
    // Every estimate asked for a new FAT16 in that region.
    ASSERT_FALSE(processor_.requests.empty());
    for (const auto& q : processor_.requests) {
        EXPECT_EQ(q.mode, ProcessorMode::kNewFileSystem);
        EXPECT_EQ(q.fs, DaFs::kFat16);
        EXPECT_GE(q.begin, free_start);
        EXPECT_LE(q.begin + q.room, total);
    }

    // A wanted start in the small gap between the two partitions.
    da_set_param(P::kBegin, Up(dump[0].start + dump[0].size, S));
    da_set_param(P::kSize, 8192);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    EXPECT_EQ(da_get_param(P::kFreeBegin), Up(dump[0].start + dump[0].size, S));
    EXPECT_LE(da_get_param(P::kFullBegin) + da_get_param(P::kFullSize), dump[1].start)
        << "never over the next partition";

    // An estimate failure is error 5 and leaves nothing filled.
    processor_.fail = true;
    da_set_param(P::kSize, 4096);
    EXPECT_EQ(da_get_param(P::kError), uint64_t(kBoundsFailed));
    EXPECT_EQ(da_get_param(P::kIsContextFilled), 0u);
    da_set_param(P::kFlush, 0);
    EXPECT_EQ(da_get_param(P::kContextOp), 0u);
    EXPECT_EQ(da_get_param(P::kIsContext), 0u);
}

TEST_F(ContextLayout, LettersOfThePlannedPartitionAreGivenBackOnce) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MakeImage("ctx_letters.img", 32ull << 20);
    ASSERT_TRUE(Sfdisk(img, "label: dos\n2048,8192,6\n"));
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    const int32_t computer = int32_t(da_get_param(P::kComputer));
    ManageLetters(computer, 0xFFFFFF & ~1u);  // 'C' is in use
    da_set_param(P::kCreate, 0);
    da_set_param(P::kPrimary, 1);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    EXPECT_EQ(da_get_param(P::kLetter), uint64_t('D')) << "automatic: the lowest free";
    EXPECT_EQ(*LetterSetOf(computer), 0xFFFFFFu & ~1u & ~2u);
    da_set_param(P::kLetter, 'K');
    EXPECT_EQ(da_get_param(P::kLetter), uint64_t('K'));
    EXPECT_EQ(*LetterSetOf(computer), 0xFFFFFFu & ~1u & ~(1u << ('K' - 'C')))
        << "D was given back when K was taken";
    da_set_param(P::kLetter, 'C');
    EXPECT_EQ(da_get_param(P::kLetter), 0u) << "a chosen letter in use gives none";
    da_set_param(P::kFlush, 0);
    da_set_param(P::kFlush, 0);
    EXPECT_EQ(*LetterSetOf(computer), 0xFFFFFFu & ~1u) << "the set is as it was";
}

// A new partition is logical where the disk takes logical ones, except on
// the first BIOS disk (the emulated computer numbers its first disk 0x80)
// while it has no FAT or NTFS primary to start from: there it is primary.
TEST_F(ContextLayout, ANewPartitionsKindFollowsTheDiskAndItsBiosNumber) {
    REQUIRE_TOOL("sfdisk");
    struct Case {
        const char* name;
        const char* layout;
        bool primary_on_first;   // BIOS disk 0x80
        bool primary_on_second;  // BIOS disk 0x81
    };
    const Case cases[] = {
        {"linux_and_extended", "label: dos\n2048,8192,83\n16384,32768,5\n18432,8192,83\n", true,
         false},
        {"fat_and_extended", "label: dos\n2048,8192,6\n16384,32768,5\n18432,8192,83\n", false,
         false},
        {"linux_alone", "label: dos\n2048,8192,83\n", true, false},
        {"ntfs_alone", "label: dos\n2048,8192,7\n", false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> images;
        for (const char* n : {"_1.img", "_2.img"}) {
            images.push_back(MakeImage(std::string("kind_") + k.name + n, 64ull << 20));
            ASSERT_TRUE(Sfdisk(images.back(), k.layout));
        }
        ASSERT_TRUE(Open(images));
        // A copy keeps the plain rule: its current disk is the source's,
        // whose boot-disk rule says nothing about where the copy goes.
        ASSERT_TRUE(SelectDisk(1));
        ASSERT_FALSE(PartitionIds().empty());
        da_set_param(P::kId, PartitionIds().front());
        da_set_param(P::kCopy, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        EXPECT_EQ(da_get_param(P::kPrimary), 0u) << "every layout here takes logical partitions";
        // Dropped: the layout stays as sfdisk made it for the cases below.
        DiscardContext();
        for (uint32_t disk : {1u, 2u}) {
            SCOPED_TRACE(disk);
            ASSERT_TRUE(SelectDisk(disk));
            const uint64_t track = da_get_param(P::kMaxSect);
            da_set_param(P::kCreate, 0);
            ASSERT_EQ(da_get_param(P::kError), 0u);
            ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
            const bool want = disk == 1 ? k.primary_on_first : k.primary_on_second;
            EXPECT_EQ(da_get_param(P::kPrimary), uint64_t(want));
            // A logical partition lies one track after the start of its
            // full range (its record's track); a primary one at it.
            EXPECT_EQ(da_get_param(P::kBegin) - da_get_param(P::kFullBegin), want ? 0u : track);
            da_set_param(P::kFlush, 0);
            ASSERT_EQ(da_get_param(P::kError), 0u);
        }
        da_shutdown();
    }
}

TEST(PlacementGpt, FreeSpaceAboveTwoToThe32SectorsOfAnSgdiskLayout) {
    REQUIRE_TOOL("sgdisk");
    const uint64_t total = (3ull << 40) / 512;  // 3 TiB, sparse
    const std::string img = MakeImage("ctx_gpt.img", total * 512);
    ASSERT_FALSE(
        TestSupport::RunOutput({"sgdisk", "-n", "1:2048:+2400G", "-t", "1:0700", img}).empty());
    // What sgdisk reports: the end of partition 1 and the last usable sector.
    const std::string info = TestSupport::RunOutput({"sgdisk", "-i", "1", img});
    const size_t at = info.find("Last sector: ");
    ASSERT_NE(at, std::string::npos);
    const uint64_t last1 = std::stoull(info.substr(at + 13));
    const std::string usable = TestSupport::RunOutput({"sgdisk", "-E", img});
    ASSERT_FALSE(usable.empty());
    const uint64_t last_usable = std::stoull(usable.substr(usable.find_first_of("0123456789")));
    ASSERT_GT(last1, uint64_t(1) << 32);
    const std::vector<FreeRegion> regions = {{last1 + 1, last_usable - last1, true, false}};
    const Geometry g = FromChs(63, 255);
    const uint64_t cyl = 255 * 63;

    struct Case {
        uint64_t begin, size;
        uint64_t full_begin, full_end;
    } cases[] = {
        // The whole free space, from its first track start to its last
        // cylinder end.
        {0, 0, Up(last1 + 1, 63), Down(last_usable + 1, cyl)},
        // A wanted start and size above 2^32, on cylinder limits.
        {Up(last1 + 1, cyl) + 10 * cyl + 7, 1000 * cyl, Up(last1 + 1, cyl) + 10 * cyl,
         Up(last1 + 1, cyl) + 1010 * cyl},
        // A size past the end: cut, the start moved back to end there.
        {Down(last_usable, cyl) - 5 * cyl, 50 * cyl, Down(last_usable + 1, cyl) - 50 * cyl,
         Down(last_usable + 1, cyl)},
    };
    for (const Case& c : cases) {
        EstimateDouble est;
        const Result r = Place(regions, g, {c.begin, c.size, true}, est.Fn());
        ASSERT_EQ(r.error, 0u) << c.begin;
        EXPECT_EQ(r.free_begin, Up(last1 + 1, 63));
        EXPECT_EQ(r.free_size, last_usable + 1 - Up(last1 + 1, 63));
        EXPECT_EQ(r.full_begin, c.full_begin) << c.begin;
        EXPECT_EQ(r.full_begin + r.full_size, c.full_end) << c.begin;
        for (const auto& call : est.calls) EXPECT_GT(call.begin, uint64_t(1) << 32);
    }
}
