// The MD driver over partitions whose members were laid on image files:
// array contents read through the volume plexes against data computed
// here, which members carry data, which portions are hidden, and the
// driver's other operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fdisk/ver2/dm/compound_disk.h"
#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/gpt_location.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/md/md_partition_extent.h"
#include "fdisk/ver2/md/ps_md_driver.h"
#include "fdisk/ver2/md/standin/md_kernel_standin.h"
#include "fdisk/ver2/md/tests/array_kit.h"
#include "fdisk/ver2/md/tests/fixture_root.h"
#include "fdisk/ver2/md_live_location.h"
#include "fdisk/ver2/md_location.h"
#include "fdisk/ver2/ps_driver_factory.h"
#include "fdisk/ver2/raw_location.h"
#include "fdisk/ver2/scheme_registry.h"
#include "fdisk/ver2/tests/pm_fixture.h"
#include "processor/byte_order.h"
#include "processor/platform.h"

using namespace Processor::Bytes;

namespace Fdisk {
namespace {

using namespace TestSupport;
using MD::MDSuper1Wrapper;
using MD::MDSuper90Wrapper;

// An empty platform root: no running arrays.
using QuietKernel = FixtureRoot;

// Gathers the arrays found through superblocks; running arrays have a location type of their own
// and are not collected here.
struct Arrays : LocationVisitor {
    using LocationVisitor::Visit;
    void Visit(MDLocation& l) override { found.push_back(&l); }
    std::vector<MDLocation*> found;
};

// The result points into the portions passed in, so the map must outlive it.
std::vector<MDLocation*> ArraysOf(const PortionMap& portions) {
    Arrays a;
    for (const auto& [id, p] : portions) p.GetLocation().Accept(a);
    return a.found;
}

// Portions are found again by id later on, so a test keeps the PSPortion it passes in when it
// wants to ask about it afterwards.
PortionMap Map(std::vector<PSPortion> portions) {
    PortionMap m;
    for (PSPortion& p : portions) InsertPortion(m, p);
    return m;
}

// One pass of a fresh driver over the given partitions, with an empty raw layer. The arrays point
// into the driver's own portions, so they must not be used after the run is gone.
struct DriverRun {
    explicit DriverRun(const PortionMap& input) {
        EXPECT_FALSE(driver.ProcessDisks(PortionMap(), input).Failed());
        arrays = ArraysOf(driver.GetPortions());
    }
    // A portion the driver passes on keeps its id, so looking up the id tells passed from hidden.
    bool Passed(uint32_t id) const { return driver.GetPortions().count(id) != 0; }
    PSMDDriver driver;
    std::vector<MDLocation*> arrays;
};

// Reads each array from end to end and compares it with contents computed without the driver, so
// an error in chunk order, parity position or data offset shows as a wrong sector.
TEST(MDDriverTest, ArrayContentsThroughThePlexes) {
    struct Case {
        const MDVersion* version;
        int32_t level;
        uint32_t disks;
        uint32_t layout;
    };
    // Covers the four superblock versions, RAID-0, 1, 4 and 5, and for RAID-5 the layouts 0 to 3,
    // with member counts from two to five.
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
        // The comparison below reads this many sectors, so a device of another size ends the test
        // here.
        ASSERT_EQ(l.GetDisk()->SectorCount(), array.ArraySize());
        EXPECT_EQ(FirstWrongSector(*l.GetDisk(), array.ArraySize(), 1), -1);
    }
}

// Writes new contents over the whole array, then checks three things: the superblocks are byte for
// byte the same, the data reads back, and it also reads back with a member left out.
TEST(MDDriverTest, WritesThroughTheArrayKeepEverySuperblock) {
    QuietKernel quiet;
    for (const MDVersion* version : {&Version90(), &Version10(), &Version11(), &Version12()}) {
        SCOPED_TRACE(version->name);
        LaidArray array(quiet.Dir(), {version, 5, 3, 2}, 1);
        std::vector<std::vector<uint8_t>> supers;
        for (uint32_t i = 0; i < 3; ++i) {
            const uint64_t at = *version->factory().Place().Locate(array.Shape().member_sectors);
            // Taken before the first write; 4096 bytes from the superblock's start are compared
            // later.
            supers.push_back(array.Disk(i).ReadBytes((kPartStart + at) * 512, 4096));
        }
        const PortionMap parts = Map({array.Portion(0), array.Portion(1), array.Portion(2)});
        {
            // The block ends this run before the next pass, so the later reads go through new
            // drivers and new devices.
            DriverRun run(parts);
            ASSERT_EQ(run.arrays.size(), 1u);
            SimpleDisk& device = *run.arrays[0]->GetDisk();
            // Requests of 96 sectors: none lines up with a 128-sector chunk.
            constexpr uint64_t kStep = 96;
            std::vector<uint8_t> block(kStep * 512);
            for (uint64_t s = 0; s < array.ArraySize(); s += kStep) {
                // The last request is cut to what is left, as the array size need not be a
                // multiple of 96.
                const uint64_t count = std::min(kStep, array.ArraySize() - s);
                // Seed 42 differs from the seed 1 the array was laid with, so a sector the write
                // missed still holds old data and fails the comparison.
                for (uint64_t i = 0; i < count; ++i) FillSector(s + i, 42, block.data() + i * 512);
                ASSERT_FALSE(device.Write(s, block.data(), count).Failed()) << s;
            }
        }
        for (uint32_t i = 0; i < 3; ++i) {
            const uint64_t at = *version->factory().Place().Locate(array.Shape().member_sectors);
            EXPECT_EQ(array.Disk(i).ReadBytes((kPartStart + at) * 512, 4096), supers[i]) << i;
        }
        // A new pass reads what was written, also without a member: the
        // parity was kept.
        DriverRun again(parts);
        ASSERT_EQ(again.arrays.size(), 1u);
        EXPECT_EQ(FirstWrongSector(*again.arrays[0]->GetDisk(), array.ArraySize(), 42), -1);
        // Position 1 is absent, so its data chunks come from the XOR of the other two members.
        // Stale parity after the writes would show up here as wrong data.
        DriverRun degraded(Map({array.Portion(0), array.Portion(2)}));
        ASSERT_EQ(degraded.arrays.size(), 1u);
        EXPECT_EQ(FirstWrongSector(*degraded.arrays[0]->GetDisk(), array.ArraySize(), 42), -1);
    }
}

TEST(MDDriverTest, StripesOf090MembersUseAllBeforeTheSuperblock) {
    // The kernel lays a 0.90 stripe over all of each member before the
    // superblock; the size field may be left 0 for stripes.
    QuietKernel quiet;
    LaidArray array(quiet.Dir(), {&Version90(), 0, 3}, 1);
    std::vector<PSPortion> parts;
    for (uint32_t i = 0; i < 3; ++i) {
        // Only the superblock changes. The data stays where the constructor laid it, so
        // ArraySize() is still the right answer.
        array.Member(i).description.data_size = 0;
        array.Relay(i);
        parts.push_back(array.Portion(i));
    }
    DriverRun run(Map(parts));
    ASSERT_EQ(run.arrays.size(), 1u);
    EXPECT_EQ(run.arrays[0]->GetSize(), array.ArraySize());
    EXPECT_EQ(FirstWrongSector(*run.arrays[0]->GetDisk(), array.ArraySize(), 1), -1);
}

// Checks that neither an outdated member nor a spare is read, even though both carry a superblock
// of the array, and that both are still hidden as belonging to it.
TEST(MDDriverTest, DataOnlyFromCurrentInSyncMembers) {
    QuietKernel quiet;
    // RAID-5 of three: position 1 was replaced while its old disk was away;
    // the old one (older count, junk data) and a spare (junk) are there too.
    LaidArray array(quiet.Dir(), {&Version12(), 5, 3, 2}, 1);
    // The uuid tag is left at 0, as in the first array, so both count as the same array; seed 9
    // gives different data. The ids from 11 keep the image files apart.
    LaidArray stale(quiet.Dir(), {&Version12(), 5, 3, 2, 8192, 9}, 11);
    // The lower event count is what marks this member as out of date against the others.
    stale.Member(1).description.events = array.Member(1).description.events - 3;
    stale.Relay(1);
    stale.Scribble(1);
    LaidArray spare(quiet.Dir(), {&Version12(), 5, 3, 2, 8192, 9}, 21);
    // Number 3 lies outside the positions 0 to 2 of a three-member array.
    spare.Member(2).description.self.number = 3;
    spare.Member(2).description.self.state = 0;  // spare
    spare.Relay(2);
    spare.Scribble(2);

    // Kept in variables because their ids are needed after the run.
    const PSPortion old_member = stale.Portion(1);
    const PSPortion spare_member = spare.Portion(2);
    DriverRun run(
        Map({old_member, array.Portion(0), spare_member, array.Portion(1), array.Portion(2)}));
    ASSERT_EQ(run.arrays.size(), 1u);
    MDLocation& l = *run.arrays[0];
    // Five partitions go in, but only the three current ones in sync become members of the layout.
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
    // Position 1 stays empty rather than being filled by the outdated member.
    EXPECT_EQ(degraded.arrays[0]->GetMembers().size(), 2u);
    EXPECT_EQ(FirstWrongSector(*degraded.arrays[0]->GetDisk(), array.ArraySize(), 1), -1);
}

// In a mirror an outdated member would give wrong data without any error, so it must not become a
// plex at all.
TEST(MDDriverTest, StaleMirrorIsNoPlex) {
    QuietKernel quiet;
    LaidArray array(quiet.Dir(), {&Version90(), 1, 2}, 1);
    LaidArray stale(quiet.Dir(), {&Version90(), 1, 2, 0, 8192, 5}, 11);
    // A difference of a single event is enough to be out of date.
    stale.Member(0).description.events = array.Member(0).description.events - 1;
    stale.Relay(0);
    // Handed over first, so that a plex of it would be read first.
    DriverRun run(Map({stale.Portion(0), array.Portion(0), array.Portion(1)}));
    ASSERT_EQ(run.arrays.size(), 1u);
    MDLocation& l = *run.arrays[0];
    auto& plexes = static_cast<CompoundDisk*>(l.GetDisk())->Mapper().GetPlextor().GetPlexes();
    // Counting the plexes catches an outdated one even if the reads below happen to be served by
    // the others.
    EXPECT_EQ(plexes.size(), 2u);
    EXPECT_EQ(FirstWrongSector(*l.GetDisk(), array.ArraySize(), 1), -1);
}

// Two arrays of different superblock versions are handled in one pass, and the store location must
// list the superblock sectors of each member under its portion id.
TEST(MDDriverTest, StoreLayerRecordsMembersAndAllTheirSuperblockSectors) {
    QuietKernel quiet;
    LaidArray a90(quiet.Dir(), {&Version90(), 1, 2}, 1);
    // The tag 0x40 changes the UUID; without it the members of both arrays could be taken for one
    // array.
    LaidArray a12(quiet.Dir(), {&Version12(), 1, 2, 0, 8192, 2, 0x40}, 11);
    const PSPortion m90 = a90.Portion(0), m12 = a12.Portion(1);
    DriverRun run(Map({m90, a90.Portion(1), m12, a12.Portion(0)}));
    EXPECT_EQ(run.arrays.size(), 2u);
    const auto sectors = run.driver.GetStoreLocation()->GetStoreSectors();
    // The 0.90 superblock lies in the last whole 64 KiB block of the member, 128 sectors each:
    // 8192 is already a multiple of 128, so it starts at 8192 - 128 = 8064.
    const uint64_t at90 = (8192 & ~uint64_t(127)) - 128;
    std::vector<uint64_t> want90, want12;
    // A superblock takes 4096 bytes, eight sectors: 8064 to 8071 for 0.90 and 8 to 15 for 1.2.
    // They count from the start of the partition, not of the disk.
    for (uint64_t i = 0; i < 8; ++i) {
        want90.push_back(at90 + i);
        want12.push_back(8 + i);
    }
    EXPECT_EQ(sectors.at(m90.GetId()), want90);
    EXPECT_EQ(sectors.at(m12.GetId()), want12);
    // Two members of each of the two arrays.
    EXPECT_EQ(run.driver.GetStoreLocation()->GetStorePortions().size(), 4u);
}

// Mixes partitions that form arrays with four that must be passed on: two with a good superblock
// but another partition type, one marked without a superblock, and one whose superblock gives no
// usable layout.
TEST(MDDriverTest, WhichPartitionsAreProbedAndHidden) {
    QuietKernel quiet;
    LaidArray mbr(quiet.Dir(), {&Version12(), 1, 2}, 1);
    LaidArray gpt(quiet.Dir(), {&Version11(), 0, 2, 0, 8192, 3, 0x20}, 11);
    LaidArray linux_typed(quiet.Dir(), {&Version12(), 1, 2, 0, 8192, 4, 0x30}, 21);
    // A partition marked as a member that carries no superblock.
    LaidArray blank(quiet.Dir(), {&Version12(), 1, 1, 0, 8192, 5, 0x50}, 31);
    // Zeroes the eight sectors from sector 8 of the partition, where the 1.2 superblock was.
    blank.Disk(0).WriteBytes((kPartStart + 8) * 512, std::vector<uint8_t>(4096).data(), 4096);
    // A RAID-5 member with a chunk of 0: no layout can be made of it.
    LaidArray chunkless(quiet.Dir(), {&Version12(), 5, 3, 2, 8192, 6, 0x60}, 41);
    auto block = MemberBlock(Version12(), chunkless.Member(0).description);
    PutLe32(block.data() + MDSuper1Wrapper::kOffChunkSize, 0);
    // The checksum is redone after the change, so the member is turned down for its chunk size and
    // not for a bad sum.
    Resum(Version12(), block.data());
    chunkless.Disk(0).WriteBytes((kPartStart + 8) * 512, block.data(), block.size());

    Guid other;
    // One byte is enough to make a type GUID that is neither empty nor the RAID type.
    other.bytes[0] = 0xAF;
    const PSPortion g0 = gpt.GptPortion(0, MD::kGptRaidType),
                    g1 = gpt.GptPortion(1, MD::kGptRaidType);
    // Both belong to a complete mirror with valid superblocks; the partition type alone keeps them
    // from becoming an array.
    const PSPortion l0 = linux_typed.Portion(0, 0x83), l1 = linux_typed.GptPortion(1, other);
    const PSPortion b0 = blank.Portion(0), c0 = chunkless.Portion(0);
    DriverRun run(Map({mbr.Portion(0), mbr.Portion(1), g0, g1, l0, l1, b0, c0}));
    ASSERT_EQ(run.arrays.size(), 2u);
    // The sum does not depend on the order in which the two arrays come out.
    EXPECT_EQ(run.arrays[0]->GetLevel() + run.arrays[1]->GetLevel(), 1u);  // RAID-1 and RAID-0
    for (MDLocation* l : run.arrays) {
        // Each array has its own seed, 3 for the stripes and 1 for the mirror, so mixing up their
        // members would be noticed.
        const uint64_t size = l->GetLevel() == 0 ? gpt.ArraySize() : mbr.ArraySize();
        EXPECT_EQ(FirstWrongSector(*l->GetDisk(), size, l->GetLevel() == 0 ? 3 : 1), -1);
    }
    EXPECT_FALSE(run.Passed(g0.GetId()));
    EXPECT_FALSE(run.Passed(g1.GetId()));
    for (const PSPortion* p : {&l0, &l1, &b0, &c0}) EXPECT_TRUE(run.Passed(p->GetId()));
    // Two arrays and the four partitions passed on.
    EXPECT_EQ(run.driver.GetPortions().size(), 6u);
}

// RAID-6 and RAID-10 arrays must appear with the right size, while reads through them fail instead
// of returning data from a wrong layout.
TEST(MDDriverTest, LevelsWithoutPlexIoStillBecomePortions) {
    QuietKernel quiet;
    struct Case {
        int32_t level;
        uint32_t disks;
        uint32_t layout;
        uint64_t size_in_members;  // array size in members' data areas
    };
    // With four members RAID-6 loses two to parity, 4 - 2 = 2, and this RAID-10 keeps two copies,
    // 4 / 2 = 2.
    for (Case c : {Case{6, 4, 2, 2}, Case{10, 4, 0x102, 2}}) {
        SCOPED_TRACE(c.level);
        // Laid as RAID-1 because the kit has no layout for these levels. The descriptions are
        // rewritten below; the contents do not matter, as no read is meant to succeed.
        LaidArray array(quiet.Dir(), {&Version12(), 1, c.disks, 0, 8192, 1, uint8_t(c.level)}, 1);
        std::vector<PSPortion> parts;
        for (uint32_t i = 0; i < c.disks; ++i) {
            array.Member(i).description.level = c.level;
            array.Member(i).description.layout = c.layout;
            // The RAID-1 description has chunk 0, which these striped levels cannot use.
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

// The driver has not processed any disks here, so these refusals need no earlier pass and there is
// no store location yet.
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

namespace Fdisk {
namespace {

using namespace TestSupport;

// Sorts the portions of a layer into running arrays and MBR partitions. Other kinds are left out,
// and the pointers last only as long as the visited portions.
struct PortionsOfKind : LocationVisitor {
    using LocationVisitor::Visit;
    void Visit(MDLiveLocation& l) override { live.push_back(&l); }
    void Visit(MbrLocation& l) override { mbr.push_back(&l); }
    std::vector<MDLiveLocation*> live;
    std::vector<MbrLocation*> mbr;
};

// The device is only borrowed, so it must outlive the portion.
PSPortion MbrPortion(uint32_t disk_id, uint64_t start, uint64_t size, uint32_t type,
                     SimpleDisk* device) {
    return PSPortion(kPartitionDriver,
                     std::make_unique<MbrLocation>(disk_id, start, size, size, start, type, device),
                     false, 0);
}

// Running arrays come from the kernel's answers and not from superblocks. Members are hidden by
// matching the extents the kernel reports with the partitions of the layer, so the disks' contents
// play no part.
TEST(MDDriverTest, RunningArraysHideTheirMembers) {
    FixtureRoot root;
    // Sizes here are in KiB: 65536 blocks match the 65536 * 2 sectors of the test disks below.
    root.Write("/proc/partitions",
               "major minor  #blocks  name\n\n   8 16 65536 sdb\n   8 17 1000 sdb1\n"
               "   8 32 65536 sdc\n   8 33 1000 sdc1\n   3 64 65536 hdb\n   3 65 1000 hdb1\n"
               "   9 0 2000 md0\n   9 1 1000 md1\n");
    root.Write("/dev/md0",
               "level 5\nsize 1000\nraid_disks 3\nnr_disks 3\nmd_minor 0\nlayout 2\n"
               "chunk_size 65536\ndisk 0 8 17 0 6\ndisk 1 8 33 1 6\ndisk 2 3 65 2 6\n");
    // An array that reports no members, so it has nothing to hide.
    root.Write("/dev/md1", "level 1\nsize 1000\nraid_disks 1\nnr_disks 0\nmd_minor 1\n");
    // Gives the extent of each member of md0. First sector and count equal those of m0, m1 and m2
    // below.
    root.Write(
        "/dev/snapctl",
        "member 8 17 8 17 2048 2000\nmember 8 33 8 33 4096 2000\nmember 3 65 3 65 2048 2000\n");
    MD::StandIn::ScopedKernel kernel;

    TestSupport::MasterScope master;
    TestSupport::TestDisk& sdb = master.AddDisk(1, 65536 * 2);
    TestSupport::TestDisk& sdc = master.AddDisk(2, 65536 * 2);
    TestSupport::TestDisk& hdb = master.AddDisk(3, 65536 * 2);  // no device numbers: an image
    // These numbers are the link between a disk named by the kernel and a disk of the partition
    // manager.
    sdb.Properties().Set(Keys::Major, 8);
    sdb.Properties().Set(Keys::Minor, 16);
    sdc.Properties().Set(Keys::Major, 8);
    sdc.Properties().Set(Keys::Minor, 32);
    PortionMap raw;
    // The raw layer holds one portion for each whole disk; this is where the driver looks up
    // device numbers.
    for (TestSupport::TestDisk* d : {&sdb, &sdc, &hdb}) {
        PSPortion p(0, std::make_unique<RawLocation>(d->GetId(), d->GetSimpleDisk()), false, 0);
        InsertPortion(raw, p);
    }
    const PSPortion m0 = MbrPortion(1, 2048, 2000, 0xFD, sdb.GetSimpleDisk());
    const PSPortion m1 = MbrPortion(2, 4096, 2000, 0xFD, sdc.GetSimpleDisk());
    const PSPortion m2 = MbrPortion(3, 2048, 2000, 0xFD, hdb.GetSimpleDisk());
    // Marked 0xFD but part of no running array, and without a superblock: the mark alone must not
    // hide it.
    const PSPortion blank = MbrPortion(1, 8192, 2000, 0xFD, sdb.GetSimpleDisk());
    const PSPortion data = MbrPortion(2, 8192, 2000, 0x83, sdc.GetSimpleDisk());
    // md1 is already a portion of the layer.
    const PSPortion md1(kPartitionDriver,
                        std::make_unique<MDLiveLocation>(1, 2000, 0, 1, 512, 0, 9, 1), false, 0);

    PSMDDriver driver;
    driver.Properties().Set(Keys::StageID, master.stage_id);
    driver.Properties().Set(Keys::ComputerID, master.computer_id);
    ASSERT_FALSE(driver.ProcessDisks(raw, Map({m0, m1, m2, blank, data, md1})).Failed());
    // Each device the driver opened has been closed again by the end of the pass.
    EXPECT_EQ(kernel.kernel.OpenCount(), 0u);

    const PortionMap& out = driver.GetPortions();
    PortionsOfKind kinds;
    for (const auto& [id, p] : out) p.GetLocation().Accept(kinds);
    ASSERT_EQ(kinds.live.size(), 2u);  // md1 once
    // The order of the two arrays is not fixed, so md0 is picked by its minor number.
    MDLiveLocation* md0 = kinds.live[0]->GetMinor() == 0 ? kinds.live[0] : kinds.live[1];
    // The kernel's size of 1000 KiB is 2000 sectors a member, rounded down to whole chunks of 128:
    // 15 * 128 = 1920. Two of the three members' worth is data, so 3840.
    EXPECT_EQ(md0->GetSize(), 2u * 1920);
    // The 65536 bytes of the fixture in sectors of 512.
    EXPECT_EQ(md0->GetChunk(), 128u);
    EXPECT_EQ(md0->GetLevel(), 5u);
    EXPECT_EQ(md0->GetDiskCount(), 3u);
    EXPECT_EQ(md0->GetLayout(), 2u);
    EXPECT_EQ(md0->GetMajor(), 9u);
    EXPECT_FALSE(out.count(m0.GetId()));
    EXPECT_FALSE(out.count(m1.GetId()));
    // The member on a disk without device numbers is not hidden; the
    // partitions that are no members are passed on, marked or not.
    for (const PSPortion* p : {&m2, &blank, &data, &md1}) EXPECT_TRUE(out.count(p->GetId()));
    // md0, md1, m2, blank and data.
    EXPECT_EQ(out.size(), 5u);
}

// A driver that owns partitions and records the changes asked of it.
class RecordingDriver final : public PSDriver {
public:
    void Accept(PSDriverVisitor&) override {}
    const PortionMap& GetPortions() const override { return portions_; }
    CreateResult CreatePortion(const NamedVars::VarContainer&) override { return {}; }
    Common::Error DeletePortion(const NamedVars::VarContainer&) override { return {}; }
    Common::Error ChangePortion(const NamedVars::VarContainer& request) override {
        // Noted before the failure is decided, so a refused change is in the list as well.
        changes.emplace_back(request.Get(Keys::PortionID), request.Get(Keys::Type));
        // With 0 no change fails; with N the Nth and those after it do, until the list is cleared.
        if (fail_after && changes.size() >= fail_after)
            return Common::Error(COMMON_HERE, Err::ChangeFailed);
        return {};
    }
    Common::Error Commit() override { return {}; }
    std::vector<std::pair<uint32_t, uint32_t>> changes;
    size_t fail_after = 0;

private:
    PortionMap portions_;
};

// Deploy and Remove change nothing themselves but send a type change to the driver that owns each
// partition, so the test looks at what that driver was asked.
TEST(MDDriverTest, DeployAndRemoveRetypeMbrPartitionsOnly) {
    TestSupport::MasterScope master;
    RecordingDriver* mbr = nullptr;
    // The maker runs when the factory creates its drivers and leaves a plain pointer behind; the
    // factory owns the driver, so the pointer is good only while the factory keeps it.
    ScopedSchemeDriver registration("MBR", [&] {
        auto d = std::make_unique<RecordingDriver>();
        mbr = d.get();
        return d;
    });
    PSDriverFactory& factory = master.computer().GetDriverFactory();
    factory.CreateDrivers();
    ASSERT_NE(mbr, nullptr);
    TestSupport::MemDisk disk(65536);
    // The portion carries the recording driver's id, which is how the change finds its way to it.
    const PSPortion a(mbr->GetId(),
                      std::make_unique<MbrLocation>(1, 2048, 100, 100, 2048, 0x83, &disk), false,
                      0);
    const PSPortion b(mbr->GetId(),
                      std::make_unique<MbrLocation>(1, 4096, 100, 100, 4096, 0x83, &disk), false,
                      0);
    // Owned by the same driver as the MBR partitions, so only its kind of location can keep it out
    // of the changes.
    const PSPortion g(mbr->GetId(),
                      std::make_unique<GptLocation>(1, 8192, 100, Guid(), Guid(), &disk), false, 0);
    const PortionMap portions = Map({a, g, b});
    PSMDDriver md;
    EXPECT_FALSE(md.Deploy(factory, PortionMap(), portions, {}).Failed());
    using Changes = std::vector<std::pair<uint32_t, uint32_t>>;
    // Two changes for three portions, in the order a, b; the GPT one between them is skipped
    // without an error.
    EXPECT_EQ(mbr->changes, (Changes{{a.GetId(), 0xFD}, {b.GetId(), 0xFD}}));
    mbr->changes.clear();
    EXPECT_FALSE(md.Remove(factory, PortionMap(), portions, {}).Failed());
    EXPECT_EQ(mbr->changes, (Changes{{a.GetId(), 0x83}, {b.GetId(), 0x83}}));

    // The first refusal stops: the partitions before it stay changed.
    mbr->changes.clear();
    mbr->fail_after = 1;
    // The refusal comes out as an exception and not as a returned error, so a caller has to be
    // ready for both.
    EXPECT_THROW(md.Deploy(factory, PortionMap(), portions, {}), Fdisk::Error);
    // b was never asked.
    EXPECT_EQ(mbr->changes, (Changes{{a.GetId(), 0xFD}}));
}

}  // namespace
}  // namespace Fdisk

namespace Fdisk {
namespace {

using namespace TestSupport;

// A partition-manager disk over a member's image file.
class ImageBackedDisk final : public Fdisk::Disk {
public:
    // The image is borrowed and must outlive the disk.
    ImageBackedDisk(uint32_t id, ImageDisk& image) : image_(image) {
        SetId(id);
        Properties().Set(Keys::SectorSize, 512u);
    }
    void Accept(DiskVisitor&) override {}
    SimpleDisk* GetSimpleDisk() override { return &image_; }
    Common::Error Lock() override { return {}; }
    Common::Error Unlock() override { return {}; }

private:
    ImageDisk& image_;
};

// Runs the driver inside a real refresh of the partition manager, after a scripted MBR driver, to
// check that the top layer shows the array and the unrelated partition but no members.
TEST(MDDriverTest, AFullRefreshShowsTheArrayInPlaceOfItsMembers) {
    FixtureRoot quiet;
    // Declared before the master scope, so the images outlive the disks that refer to them.
    LaidArray array(quiet.Dir(), {&Version12(), 5, 3, 2}, 1);
    TestSupport::MasterScope master;
    for (uint32_t i = 0; i < 3; ++i)
        master.computer().AddDisk(std::make_unique<ImageBackedDisk>(i + 1, array.Disk(i)));
    // An MBR stand-in: one member partition per whole disk, and a second
    // partition of type 0x83 on disk 1.
    TestSupport::ScriptedDriver::Script mbr;
    // Replaces each raw disk of the head layer with its partitions. It holds the array by
    // reference, which is alive throughout the refresh.
    mbr.process = [&](uint32_t driver_id, const PortionMap&, const PortionMap& head) {
        PortionMap out;
        for (const auto& [id, p] : head) {
            GetRawLocationVisitor raw;
            p.GetLocation().Accept(raw);
            // Portions that are no whole disks are not this driver's to split and go on unchanged.
            if (!raw.found) {
                out.emplace(id, p);
                continue;
            }
            SimpleDisk* device = p.GetLocation().GetDisk();
            const uint64_t n = array.Shape().member_sectors;
            InsertPortion(out, PSPortion(driver_id,
                                         std::make_unique<MbrLocation>(raw.disk_id, kPartStart, n,
                                                                       n, kPartStart, 0xFD, device),
                                         false, 0));
            // Starts right behind the member at sector 2048 + 8192 = 10240 and still fits, as the
            // image has 2048 sectors after the member.
            if (raw.disk_id == 1)
                InsertPortion(out,
                              PSPortion(driver_id,
                                        std::make_unique<MbrLocation>(1, kPartStart + n, 64, 64,
                                                                      kPartStart + n, 0x83, device),
                                        false, 0));
        }
        return out;
    };
    TestSupport::ScriptedScheme mbr_scheme("MBR", mbr);
    ScopedSchemeDriver md("MD", [] { return std::make_unique<PSMDDriver>(); });

    master.manager().Refresh(PSManager::kFullRefresh);
    const PortionMap& head = master.manager().GetHeadLayer();
    PortionsOfKind kinds;
    for (const auto& [id, p] : head) p.GetLocation().Accept(kinds);
    // Four MBR partitions went in; the three members are hidden and only the one of type 0x83 is
    // left.
    ASSERT_EQ(kinds.mbr.size(), 1u);
    EXPECT_EQ(kinds.mbr[0]->GetType(), 0x83u);
    const auto arrays = ArraysOf(head);
    ASSERT_EQ(arrays.size(), 1u);
    EXPECT_EQ(FirstWrongSector(*arrays[0]->GetDisk(), array.ArraySize(), 1), -1);
    // Users read through the portion's own view of the array.
    int viewed = 0;
    // The check above read the location's device; this one reads the device the portion itself
    // hands out, which must show the same contents.
    for (const auto& [id, p] : head) {
        Arrays one;
        p.GetLocation().Accept(one);
        if (one.found.empty()) continue;
        ++viewed;
        EXPECT_EQ(FirstWrongSector(*p.GetDisk(), array.ArraySize(), 1), -1);
    }
    // Without this count the loop would also succeed if it had found no array to read.
    EXPECT_EQ(viewed, 1);
}

// Contains must hold only when the given extent covers the whole partition on the same disk, since
// a partial overlap does not make the partition a member.
TEST(MDDriverTest, CandidateContainsOnlyExtentsAroundIt) {
    FixtureRoot quiet;
    LaidArray array(quiet.Dir(), {&Version12(), 1, 1}, 4);
    MD::MDPartitionInfo info;
    info.disk_id = 4;
    info.first_sector = kPartStart;
    info.sector_count = 8192;
    // The portion is a temporary that ends with this statement, so the candidate gets a clone of
    // its location.
    info.location = std::shared_ptr<PSPortion::Location>(array.Portion(0).GetLocation().Clone());
    MD::MDCandidateDisk candidate(MD::MDFactory120::Create(), info);
    EXPECT_TRUE(candidate.IsValid());
    EXPECT_EQ(candidate.Locate(), 8u);
    struct Case {
        uint32_t disk;
        uint64_t first, count;
        bool contains;
    };
    // The partition spans sectors 2048 to 10239. An equal extent contains it; one starting a
    // sector later, or ending a sector early, does not. In the last case first + count wraps past
    // 64 bits to 9 and must not count as covering.
    for (Case c : {Case{4, 0, 20000, true}, Case{4, kPartStart, 8192, true},
                   Case{4, kPartStart + 1, 8192, false}, Case{4, 0, kPartStart + 8191, false},
                   Case{5, 0, 20000, false}, Case{4, ~uint64_t(0) - 10, 20, false}})
        EXPECT_EQ(candidate.Contains(c.disk, c.first, c.count), c.contains)
            << c.disk << " " << c.first << " " << c.count;
}

}  // namespace
}  // namespace Fdisk
