// The geometry the FAT processors plan for a new or copied volume: the
// cluster size chosen for a partition, the type limits, forced values,
// minimal volumes and the fixed root, on targets placed without a disk (as
// an operation is planned) and, for the refusals, on an image that must
// stay unwritten.
#include "resizer/fat/tests/fat_fixture.h"
#include "resizer/fs_operation.h"

namespace {

using namespace FatTest;
namespace Err = resizer::Err;

struct Plan {
    uint32_t code = 0;
    uint32_t spc = 0;
    uint64_t clusters = 0;
    uint64_t fsSectors = 0;
    uint64_t freeBlocks = 0;
    uint32_t rootSectors = 0;
    uint32_t reserved = 0;
};

// Plans a target of the type for the partition, from the source or none.
Plan PlanFor(uint32_t type, uint64_t sectors, const resizer::FormatParameters& p,
             resizer::FSProcessor* source = nullptr) {
    auto target = resizer::CreateProcessor(type);
    target->SetPlacement(nullptr, 512, 0, sectors, nullptr, nullptr, nullptr);
    Plan out;
    out.code = RaisedNumber([&] { target->CalculateParameters(p, source); });
    if (out.code) return out;
    resizer::FATProcessor& fat = AsFat(*target);
    out.spc = fat.SectorsPerBlock();
    out.clusters = fat.BlockCount();
    out.fsSectors = fat.FsSectors();
    out.freeBlocks = fat.FreeBlocks();
    out.reserved = fat.ReservedSectors();
    if (type == resizer::kFsFAT16)
        out.rootSectors = static_cast<resizer::FAT16Processor&>(fat).RootDirectorySectors();
    // The plan is a valid volume: it fits, and the FAT holds every cluster.
    EXPECT_LE(out.fsSectors, sectors);
    EXPECT_EQ(fat.FirstDataSector() + out.clusters * out.spc, out.fsSectors);
    EXPECT_GE(fat.SectorsPerFat(), fat.GetFATSectors(out.clusters));
    return out;
}

struct PlanCase {
    const char* name;
    uint32_t type;
    uint64_t sectors;
    uint8_t forced;
    bool allow128;
    uint32_t code;
    uint32_t spc;
    uint64_t clusters;  // 0: not checked
};

const PlanCase kPlans[] = {
    // The smallest cluster whose count stays within 65518.
    {"Fat16HalfMillionSectors", resizer::kFsFAT16, 500000, 0, false, 0, 8, 0},
    // Too large even at 64 sectors: capped, shorter than the partition.
    {"Fat16TwoGiB", resizer::kFsFAT16, 4194304, 0, false, 0, 64, 65518},
    {"Fat16TwoGiBWith128", resizer::kFsFAT16, 4194304, 0, true, 0, 128, 0},
    {"Fat16Forced128NotAllowed", resizer::kFsFAT16, 4194304, 128, false, Err::FormatImpossible, 0,
     0},
    {"ForcedClusterNotAPowerOfTwo", resizer::kFsFAT16, 40000, 3, false, Err::Internal, 0, 0},
    // Fewer than 65536 clusters at every size.
    {"Fat32TooSmall", resizer::kFsFAT32, 60000, 0, false, Err::FormatImpossible, 0, 0},
    // Never below 8 sectors, nor below 64 above 0x200000 clusters...
    {"Fat32LargeAutomatic", resizer::kFsFAT32, 134217728, 0, false, 0, 64, 0},
    {"Fat32MiddleAutomatic", resizer::kFsFAT32, 1048576, 0, false, 0, 8, 0},
    // ...unless forced.
    {"Fat32LargeForcedEight", resizer::kFsFAT32, 134217728, 8, false, 0, 8, 0},
    {"Fat32SmallForcedOne", resizer::kFsFAT32, 140000, 1, false, 0, 1, 0},
    // The FAT12 boundary: 4084 clusters are FAT12, 4085 FAT16; both fill
    // their partition exactly.
    {"Fat12Boundary", resizer::kFsFAT16, 4141, 1, false, 0, 1, 4084},
    {"Fat16Boundary", resizer::kFsFAT16, 4150, 1, false, 0, 1, 4085},
};

class FatPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(FatPlan, ChoosesTheGeometry) {
    const PlanCase& c = GetParam();
    resizer::FormatParameters p;
    p.targetType = c.type;
    p.forcedBlockSize = c.forced;
    p.allowLargeClusters = c.allow128;
    if (c.type == resizer::kFsFAT16 && c.sectors < 5000) p.reservedSectors = 1;
    const Plan plan = PlanFor(c.type, c.sectors, p);
    EXPECT_EQ(plan.code, c.code);
    if (c.code) return;
    EXPECT_EQ(plan.spc, c.spc);
    if (c.clusters) {
        EXPECT_EQ(plan.clusters, c.clusters);
    }
    if (c.type == resizer::kFsFAT16) {
        EXPECT_LE(plan.clusters, 65518u);
        EXPECT_EQ(plan.rootSectors, 32u);
    } else {
        EXPECT_GE(plan.clusters, 65536u);
        EXPECT_EQ(plan.reserved, 32u);
        // The root cluster is the one cluster in use.
        EXPECT_EQ(plan.freeBlocks, plan.clusters - 1);
    }
}

std::string PlanName(const ::testing::TestParamInfo<PlanCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, FatPlan, ::testing::ValuesIn(kPlans), PlanName);

TEST(FatPlanLimits, FatCountAndRootAreChecked) {
    resizer::FormatParameters p;
    p.fatCount = 128;
    EXPECT_EQ(PlanFor(resizer::kFsFAT16, 40000, p).code, Err::FormatImpossible);
    p.fatCount = 1;
    p.rootDirectorySectors = 4096;
    EXPECT_EQ(PlanFor(resizer::kFsFAT16, 40000, p).code, Err::FormatImpossible);
    p.rootDirectorySectors = 100;
    const Plan plan = PlanFor(resizer::kFsFAT16, 40000, p);
    EXPECT_EQ(plan.code, 0u);
    EXPECT_EQ(plan.rootSectors, 100u);
}

// A FAT16 source described by hand: 10000 clusters of 4 sectors holding
// 8000 sectors of data and a root of the given entries.
std::unique_ptr<resizer::FSProcessor> DescribedSource(uint32_t root_entries) {
    resizer::VolumeInfo d;
    d.sectorSize = 512;
    d.type = resizer::kFsFAT16;
    d.sectorsPerBlock = 4;
    d.blockCount = 10000;
    d.freeBlocks = 8000;
    const uint32_t spf = 40, root = (root_entries + 15) / 16;
    d.fsSectors = 1 + 2 * spf + root + 10000 * 4;
    d.layoutWords[resizer::kLayoutA] = 1;
    d.layoutWords[resizer::kLayoutB] = spf;
    d.layoutWords[resizer::kLayoutC] = 2;
    d.layoutWords[resizer::kLayoutD] = root;
    d.layoutWords[5] = root_entries;
    uint64_t s = 8000;
    for (int k = 0; k < 8; ++k, s = (s + 1) / 2) d.typeWords[k] = uint32_t(s);
    auto source = resizer::CreateProcessor(resizer::kFsFAT16);
    source->SetPlacement(nullptr, 512, 0, d.fsSectors, nullptr, nullptr, nullptr);
    source->SetVolumeInfo(d);
    return source;
}

TEST(FatPlanFromSource, MinimalTakesTheSmallestFatPlusData) {
    auto source = DescribedSource(10);
    resizer::FormatParameters p;
    p.targetType = resizer::kFsFAT16;
    p.minimal = true;
    const Plan plan = PlanFor(resizer::kFsFAT16, 100000, p, source.get());
    ASSERT_EQ(plan.code, 0u);
    // Every size needs 8000 sectors of data less the root's cluster; the
    // largest cluster needs the smallest FAT and the fewest clusters.
    EXPECT_EQ(plan.spc, 64u);
    EXPECT_EQ(plan.clusters, 125u - 1);
    EXPECT_EQ(plan.freeBlocks, 0u);
    // A forced size is honoured, still with no cluster to spare.
    p.forcedBlockSize = 4;
    const Plan forced = PlanFor(resizer::kFsFAT16, 100000, p, source.get());
    EXPECT_EQ(forced.spc, 4u);
    EXPECT_EQ(forced.clusters, 2000u - 1);
    EXPECT_EQ(forced.freeBlocks, 0u);
}

TEST(FatPlanFromSource, TheRootGrowsUnlessTheStartIsExact) {
    auto source = DescribedSource(600);
    resizer::FormatParameters p;
    p.targetType = resizer::kFsFAT16;
    p.rootDirectorySectors = 32;
    EXPECT_EQ(PlanFor(resizer::kFsFAT16, 100000, p, source.get()).rootSectors, 38u);
    p.noShift = true;
    EXPECT_EQ(PlanFor(resizer::kFsFAT16, 100000, p, source.get()).code, Err::ResizeImpossible);
}

TEST(FatPlanFromSource, TooSmallForTheDataIsResizeImpossible) {
    auto source = DescribedSource(10);
    resizer::FormatParameters p;
    p.targetType = resizer::kFsFAT16;
    // Room for a format, not for the 8000 sectors of data.
    EXPECT_EQ(PlanFor(resizer::kFsFAT16, 6000, p, source.get()).code, Err::ResizeImpossible);
    // Cluster sizes that do not divide one another cannot happen with
    // powers of two; a FAT32 target with room is planned from it.
    p.targetType = resizer::kFsFAT32;
    const Plan plan = PlanFor(resizer::kFsFAT32, 300000, p, source.get());
    EXPECT_EQ(plan.code, 0u);
    EXPECT_EQ(plan.freeBlocks, plan.clusters - (8000 + plan.spc - 1) / plan.spc);
}

// Refusals of a format come before anything is written.
TEST(FatPlanRefusals, LeaveTheDiskUnwritten) {
    TestSupport::TempDir dir;
    struct Refusal {
        uint32_t type;
        uint64_t sectors;
        uint8_t forced;
    } refusals[] = {
        {resizer::kFsFAT32, 60000, 0}, {resizer::kFsFAT16, 40000, 128}, {resizer::kFsFAT16, 3, 0}};
    for (const Refusal& r : refusals) {
        auto disk = TestSupport::ImageDisk::Create(dir.File("f.img"), r.sectors);
        std::vector<uint8_t> fill(size_t(r.sectors * 512), 0x5A);
        disk.WriteBytes(0, fill.data(), fill.size());
        resizer::VolumeInfo v = Volume(&disk);
        resizer::FormatParameters p;
        p.targetType = r.type;
        p.forcedBlockSize = r.forced;
        EXPECT_TRUE(resizer::FormatVolume(p, v).Failed());
        EXPECT_TRUE(disk.Written().empty());
        EXPECT_EQ(disk.ReadBytes(0, fill.size()), fill);
    }
}

}  // namespace
