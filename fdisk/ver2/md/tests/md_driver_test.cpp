// The MD driver over partitions whose members were laid on image files:
// array contents read through the volume plexes against data computed
// here, which members carry data, which portions are hidden, and the
// driver's other operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fdisk/ver2/compound_disk.h"
#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/md/md_bytes.h"
#include "fdisk/ver2/md/md_partition_extent.h"
#include "fdisk/ver2/md/ps_md_driver.h"
#include "fdisk/ver2/md/tests/array_kit.h"
#include "fdisk/ver2/md_location.h"
#include "processor/platform.h"

namespace Fdisk {
namespace {

using namespace TestSupport;
using MD::MDSuper1Wrapper;
using MD::MDSuper90Wrapper;

// An empty platform root: no running arrays.
class QuietKernel {
public:
    QuietKernel() : previous_(Platform::Root()) { Platform::SetRoot(dir_.Path()); }
    ~QuietKernel() { Platform::SetRoot(previous_); }
    const TempDir& Dir() const { return dir_; }

private:
    TempDir dir_;
    std::string previous_;
};

struct Arrays : LocationVisitor {
    using LocationVisitor::Visit;
    void Visit(MDLocation& l) override { found.push_back(&l); }
    std::vector<MDLocation*> found;
};

std::vector<MDLocation*> ArraysOf(const PortionMap& portions) {
    Arrays a;
    for (const auto& [id, p] : portions) p.GetLocation().Accept(a);
    return a.found;
}

PortionMap Map(std::vector<PSPortion> portions) {
    PortionMap m;
    for (PSPortion& p : portions) InsertPortion(m, p);
    return m;
}

struct DriverRun {
    explicit DriverRun(const PortionMap& input) {
        EXPECT_FALSE(driver.ProcessDisks(PortionMap(), input).Failed());
        arrays = ArraysOf(driver.GetPortions());
    }
    bool Passed(uint32_t id) const { return driver.GetPortions().count(id) != 0; }
    PSMDDriver driver;
    std::vector<MDLocation*> arrays;
};

TEST(MDDriverTest, ArrayContentsThroughThePlexes) {
    struct Case {
        const MDVersion* version;
        int32_t level;
        uint32_t disks;
        uint32_t layout;
    };
    const Case cases[] = {
        {&Version90(), 0, 3, 0}, {&Version12(), 0, 2, 0}, {&Version12(), 1, 2, 0},
        {&Version90(), 1, 3, 0}, {&Version11(), 4, 3, 0}, {&Version10(), 5, 3, 0},
        {&Version10(), 5, 3, 1}, {&Version12(), 5, 3, 2}, {&Version12(), 5, 4, 3},
        {&Version90(), 5, 3, 2}, {&Version11(), 5, 5, 0},
    };
    QuietKernel quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version->name) + " level " + std::to_string(c.level) + " of " +
                     std::to_string(c.disks) + " layout " + std::to_string(c.layout));
        LaidArray array(quiet.Dir(), {c.version, c.level, c.disks, c.layout}, 1);
        std::vector<PSPortion> parts;
        // Handed over in another order than their positions.
        for (uint32_t i = c.disks; i-- > 0;) parts.push_back(array.Portion(i));
        DriverRun run(Map(parts));
        ASSERT_EQ(run.arrays.size(), 1u);
        EXPECT_EQ(run.driver.GetPortions().size(), 1u) << "members are hidden";
        MDLocation& l = *run.arrays[0];
        EXPECT_EQ(l.GetLevel(), uint32_t(c.level));
        EXPECT_EQ(l.GetDiskCount(), c.disks);
        EXPECT_EQ(l.GetSize(), array.ArraySize());
        ASSERT_EQ(l.GetDisk()->SectorCount(), array.ArraySize());
        EXPECT_EQ(FirstWrongSector(*l.GetDisk(), array.ArraySize(), 1), -1);
    }
}

TEST(MDDriverTest, DataOnlyFromCurrentInSyncMembers) {
    QuietKernel quiet;
    // RAID-5 of three: position 1 was replaced while its old disk was away;
    // the old one (older count, junk data) and a spare (junk) are there too.
    LaidArray array(quiet.Dir(), {&Version12(), 5, 3, 2}, 1);
    LaidArray stale(quiet.Dir(), {&Version12(), 5, 3, 2, 8192, 9}, 11);
    stale.Member(1).description.events = array.Member(1).description.events - 3;
    stale.Relay(1);
    stale.Scribble(1);
    LaidArray spare(quiet.Dir(), {&Version12(), 5, 3, 2, 8192, 9}, 21);
    spare.Member(2).description.self.number = 3;
    spare.Member(2).description.self.state = 0;  // spare
    spare.Relay(2);
    spare.Scribble(2);

    const PSPortion old_member = stale.Portion(1);
    const PSPortion spare_member = spare.Portion(2);
    DriverRun run(Map({old_member, array.Portion(0), spare_member, array.Portion(1), array.Portion(2)}));
    ASSERT_EQ(run.arrays.size(), 1u);
    MDLocation& l = *run.arrays[0];
    EXPECT_EQ(l.GetMembers().size(), 3u);
    EXPECT_EQ(FirstWrongSector(*l.GetDisk(), array.ArraySize(), 1), -1);
    // Old and spare members belong to the array: hidden, not passed on.
    EXPECT_FALSE(run.Passed(old_member.GetId()));
    EXPECT_FALSE(run.Passed(spare_member.GetId()));
    EXPECT_EQ(run.driver.GetPortions().size(), 1u);

    // Without position 1's current member the stale one still does not
    // serve: the column is rebuilt from parity.
    DriverRun degraded(Map({old_member, array.Portion(0), array.Portion(2)}));
    ASSERT_EQ(degraded.arrays.size(), 1u);
    EXPECT_EQ(degraded.arrays[0]->GetMembers().size(), 2u);
    EXPECT_EQ(FirstWrongSector(*degraded.arrays[0]->GetDisk(), array.ArraySize(), 1), -1);
}

TEST(MDDriverTest, StaleMirrorIsNoPlex) {
    QuietKernel quiet;
    LaidArray array(quiet.Dir(), {&Version90(), 1, 2}, 1);
    LaidArray stale(quiet.Dir(), {&Version90(), 1, 2, 0, 8192, 5}, 11);
    stale.Member(0).description.events = array.Member(0).description.events - 1;
    stale.Relay(0);
    // Handed over first, so that a plex of it would be read first.
    DriverRun run(Map({stale.Portion(0), array.Portion(0), array.Portion(1)}));
    ASSERT_EQ(run.arrays.size(), 1u);
    MDLocation& l = *run.arrays[0];
    auto& plexes = static_cast<CompoundDisk*>(l.GetDisk())->Mapper().GetPlextor().GetPlexes();
    EXPECT_EQ(plexes.size(), 2u);
    EXPECT_EQ(FirstWrongSector(*l.GetDisk(), array.ArraySize(), 1), -1);
}

TEST(MDDriverTest, StoreLayerRecordsMembersAndAllTheirSuperblockSectors) {
    QuietKernel quiet;
    LaidArray a90(quiet.Dir(), {&Version90(), 1, 2}, 1);
    LaidArray a12(quiet.Dir(), {&Version12(), 1, 2, 0, 8192, 2, 0x40}, 11);
    const PSPortion m90 = a90.Portion(0), m12 = a12.Portion(1);
    DriverRun run(Map({m90, a90.Portion(1), m12, a12.Portion(0)}));
    EXPECT_EQ(run.arrays.size(), 2u);
    const auto sectors = run.driver.GetStoreLocation()->GetStoreSectors();
    const uint64_t at90 = (8192 & ~uint64_t(127)) - 128;
    std::vector<uint64_t> want90, want12;
    for (uint64_t i = 0; i < 8; ++i) {
        want90.push_back(at90 + i);
        want12.push_back(8 + i);
    }
    EXPECT_EQ(sectors.at(m90.GetId()), want90);
    EXPECT_EQ(sectors.at(m12.GetId()), want12);
    EXPECT_EQ(run.driver.GetStoreLocation()->GetStorePortions().size(), 4u);
}

TEST(MDDriverTest, WhichPartitionsAreProbedAndHidden) {
    QuietKernel quiet;
    LaidArray mbr(quiet.Dir(), {&Version12(), 1, 2}, 1);
    LaidArray gpt(quiet.Dir(), {&Version11(), 0, 2, 0, 8192, 3, 0x20}, 11);
    LaidArray linux_typed(quiet.Dir(), {&Version12(), 1, 2, 0, 8192, 4, 0x30}, 21);
    // A partition marked as a member that carries no superblock.
    LaidArray blank(quiet.Dir(), {&Version12(), 1, 1, 0, 8192, 5, 0x50}, 31);
    blank.Disk(0).WriteBytes((kPartStart + 8) * 512, std::vector<uint8_t>(4096).data(), 4096);
    // A RAID-5 member with a chunk of 0: no layout can be made of it.
    LaidArray chunkless(quiet.Dir(), {&Version12(), 5, 3, 2, 8192, 6, 0x60}, 41);
    auto block = MemberBlock(Version12(), chunkless.Member(0).description);
    MD::Bytes::Put32(block.data(), MDSuper1Wrapper::kOffChunkSize, 0);
    Resum(Version12(), block.data());
    chunkless.Disk(0).WriteBytes((kPartStart + 8) * 512, block.data(), block.size());

    Guid other;
    other.bytes[0] = 0xAF;
    const PSPortion g0 = gpt.GptPortion(0, MD::kGptRaidType), g1 = gpt.GptPortion(1, MD::kGptRaidType);
    const PSPortion l0 = linux_typed.Portion(0, 0x83), l1 = linux_typed.GptPortion(1, other);
    const PSPortion b0 = blank.Portion(0), c0 = chunkless.Portion(0);
    DriverRun run(Map({mbr.Portion(0), mbr.Portion(1), g0, g1, l0, l1, b0, c0}));
    ASSERT_EQ(run.arrays.size(), 2u);
    EXPECT_EQ(run.arrays[0]->GetLevel() + run.arrays[1]->GetLevel(), 1u);  // RAID-1 and RAID-0
    for (MDLocation* l : run.arrays) {
        const uint64_t size = l->GetLevel() == 0 ? gpt.ArraySize() : mbr.ArraySize();
        EXPECT_EQ(FirstWrongSector(*l->GetDisk(), size, l->GetLevel() == 0 ? 3 : 1), -1);
    }
    EXPECT_FALSE(run.Passed(g0.GetId()));
    EXPECT_FALSE(run.Passed(g1.GetId()));
    for (const PSPortion* p : {&l0, &l1, &b0, &c0}) EXPECT_TRUE(run.Passed(p->GetId()));
    EXPECT_EQ(run.driver.GetPortions().size(), 6u);
}

TEST(MDDriverTest, LevelsWithoutPlexIoStillBecomePortions) {
    QuietKernel quiet;
    struct Case {
        int32_t level;
        uint32_t disks;
        uint32_t layout;
        uint64_t size_in_members;  // array size in members' data areas
    };
    for (Case c : {Case{6, 4, 2, 2}, Case{10, 4, 0x102, 2}}) {
        SCOPED_TRACE(c.level);
        LaidArray array(quiet.Dir(), {&Version12(), 1, c.disks, 0, 8192, 1, uint8_t(c.level)}, 1);
        std::vector<PSPortion> parts;
        for (uint32_t i = 0; i < c.disks; ++i) {
            array.Member(i).description.level = c.level;
            array.Member(i).description.layout = c.layout;
            array.Member(i).description.chunk_bytes = kChunkSectors * 512;
            array.Relay(i);
            parts.push_back(array.Portion(i));
        }
        DriverRun run(Map(parts));
        ASSERT_EQ(run.arrays.size(), 1u);
        EXPECT_EQ(run.arrays[0]->GetSize(), c.size_in_members * array.DataSize());
        std::vector<uint8_t> sector(512);
        EXPECT_TRUE(run.arrays[0]->GetDisk()->Read(0, sector.data(), 1).Failed());
    }
}

TEST(MDDriverTest, RequestsAreRefused) {
    PSMDDriver driver;
    NamedVars::VarContainer request;
    const auto created = driver.CreatePortion(request);
    EXPECT_EQ(created.error.Code(), Err::NotSupported);
    EXPECT_EQ(created.portion_id, 0u);
    EXPECT_EQ(driver.DeletePortion(request).Code(), Err::NotSupported);
    EXPECT_EQ(driver.ChangePortion(request).Code(), Err::NotSupported);
    EXPECT_EQ(driver.Commit().Code(), Err::NotSupported);
    EXPECT_EQ(driver.GetStoreLocation(), nullptr);
}

}  // namespace
}  // namespace Fdisk
