// Volume creation and deletion in a group's records: every kind is laid
// out as its rules say and its device reads back what was written; bad
// requests change nothing; a failure half-way leaves the records as they
// were.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_guid.h"
#include "fdisk/ver2/ldm/ldm_operations.h"
#include "fdisk/ver2/ldm/ldm_volume_rules.h"
#include "fdisk/ver2/ldm/ldm_volume_state.h"
#include "fdisk/ver2/ldm/tests/ops_kit.h"

namespace {

using namespace Fdisk;
using LdmTest::Pattern;
using LdmTest::VolumeKit;
namespace DT = LdmDiskType;
namespace L = LdmLayout;

using LdmTest::Group;
using LdmTest::Records;

// Each kind is created from a space request, checked against its records, and then written and
// read through a device built from those same records. A layout that looks right but maps sectors
// wrongly is therefore caught too.
TEST(LdmCreateVolume, EveryKindIsLaidOutByItsRulesAndReadsBack) {
    struct Case {
        const char* what;
        uint32_t kind;
        int disks;
        uint64_t size;
        // One entry per disk. The striped kinds pass 0 and have their share worked out from the
        // volume size; the spanned case offers 180 sectors, of which 150 are used.
        std::vector<uint64_t> space;
        const char* name;
        size_t plexes;
        // With stripes of 8 sectors, 100 sectors over three striped columns need ceil(100 / 24) =
        // 5 stripes each, so 40. RAID-5 over three disks has two data columns: ceil(100 / 16) = 7
        // stripes, so 56. RAID 0+1 over four disks has two columns in each plex and also comes to
        // 56.
        std::vector<uint64_t> column_sizes;  // per column of the first plex
    } cases[] = {
        {"simple restricted", L::kSimpleRestricted, 1, 100, {100}, "Volume1", 1, {100}},
        {"spanned", L::kSpanned, 2, 150, {100, 80}, "Volume1", 1, {150}},
        {"striped: columns rounded up to whole stripes",
         L::kStriped,
         3,
         100,
         {0, 0, 0},
         "Stripe1",
         1,
         {40, 40, 40}},
        {"mirrored", L::kMirrored, 2, 90, {90, 90}, "Volume1", 2, {90}},
        {"RAID-5", L::kRaid5, 3, 100, {0, 0, 0}, "Raid1", 1, {56, 56, 56}},
        {"RAID 0+1", L::kRaid01, 4, 100, {0, 0, 0, 0}, "Stripe1", 2, {56, 56}},
    };
    for (const Case& c : cases) {
        // A new group for each case, so that names start at 1 again and the volume number is 5
        // each time.
        Group g(c.disks);
        uint32_t id = 0;
        ASSERT_FALSE(g.Create(c.kind, c.size, g.Space(c.space), id).Failed()) << c.what;
        LdmRecord* v = g.k.group->FindVolumeByPortion(id);
        ASSERT_TRUE(v) << c.what;
        EXPECT_EQ(Ldm::LayoutCode(*v), c.kind) << c.what;
        EXPECT_EQ(v->name, c.name) << c.what;
        // The volume keeps the requested size although its columns are rounded up: the striped
        // case has 3 * 40 = 120 sectors in sub-disks for a volume of 100.
        EXPECT_EQ(v->volume.vol_size, c.size);
        EXPECT_EQ(v->volume.vol_num, 5u);
        EXPECT_EQ(v->volume.StateText(), "ACTIVE");
        EXPECT_FALSE(Ldm::IsZeroGuid(v->volume.guid)) << c.what;
        ASSERT_EQ(v->children.size(), c.plexes) << c.what;
        // The first plex is picked by the number in its name, so the check does not depend on the
        // order of the child list.
        const LdmRecord* first = nullptr;
        for (const LdmRecord* p : v->children)
            if (Ldm::PlexIndex(*p) == 1) first = p;
        ASSERT_TRUE(first) << c.what;
        // Sizes are summed by column because a column may consist of several sub-disks, as in the
        // spanned case, whose two pieces both count for column 0.
        for (size_t col = 0; col < c.column_sizes.size(); ++col) {
            uint64_t sum = 0;
            for (const LdmRecord* sd : first->children)
                if (sd->subdisk.plex_idx == col) sum += sd->subdisk.size;
            EXPECT_EQ(sum, c.column_sizes[col]) << c.what << " column " << col;
        }
        ASSERT_EQ(g.k.computer.volume_infos.size(), 1u);
        EXPECT_EQ(g.k.computer.volume_infos.front()->volume, v);

        // What was made is a volume the device layer can read and write.
        SharedPtr<SimpleDisk> dev = g.k.Device(*v);
        ASSERT_TRUE(dev) << c.what;
        std::vector<uint8_t> data = Pattern(c.size, 5), back(c.size * 512);
        ASSERT_FALSE(dev->Write(0, data.data(), c.size).Failed()) << c.what;
        ASSERT_FALSE(dev->Read(0, back.data(), c.size).Failed()) << c.what;
        EXPECT_EQ(back, data) << c.what;
        // The disks' free space no longer holds the new sub-disks.
        for (const auto& r : g.k.group->records) {
            if (!r->IsSubdisk()) continue;
            LdmDisk* d = g.k.group->FindMember(r->subdisk.disk_rid);
            // A sub-disk's start counts from the public region while the free regions count from
            // the start of the disk, so public_start is added before they are compared. A free
            // region must end at or before the sub-disk, or begin at or after its end.
            uint64_t at = d->public_start + r->subdisk.start;
            for (const LdmRegion& f : d->free_space.Regions())
                EXPECT_TRUE(f.End() <= at || f.start >= at + r->subdisk.size) << c.what;
        }
    }
}

// The second case checks that the disks are split between the plexes before the columns are sized:
// six disks make two plexes of three, and ceil(100 / (3 * 8)) = 5 stripes of 8 give 40 sectors in
// each column.
TEST(LdmCreateVolume, StripedColumnsAndPlexesFollowTheDiskCount) {
    struct Case {
        const char* what;
        uint32_t kind;
        int disks;
        uint64_t size;
        uint64_t stripe;
        size_t plexes;
        uint32_t columns;      // of each plex
        uint64_t column_size;  // of every column
    } cases[] = {
        // ceil(1000 / (3 * 128)) = 3 stripes of 128 in every column.
        {"striped over 3, stripe 128", L::kStriped, 3, 1000, 128, 1, 3, 384},
        // Six disks: two striped plexes of three columns each.
        {"RAID 0+1 over 6", L::kRaid01, 6, 100, 8, 2, 3, 40},
    };
    for (const Case& c : cases) {
        Group g(c.disks);
        uint32_t id = 0;
        ASSERT_FALSE(
            g.Create(c.kind, c.size, g.Space(std::vector<uint64_t>(c.disks, 0)), id, c.stripe)
                .Failed())
            << c.what;
        LdmRecord* v = g.k.group->FindVolumeByPortion(id);
        ASSERT_TRUE(v) << c.what;
        EXPECT_EQ(v->volume.vol_size, c.size) << c.what;
        ASSERT_EQ(v->children.size(), c.plexes) << c.what;
        std::vector<uint64_t> disks_used;
        for (const LdmRecord* p : v->children) {
            EXPECT_EQ(p->plex.num_col, c.columns) << c.what;
            EXPECT_EQ(p->plex.stripe_siz, c.stripe) << c.what;
            std::vector<uint64_t> sum(c.columns, 0);
            for (const LdmRecord* sd : p->children) {
                // This has to stop the test, not just record a failure, because the column number
                // is the index into sum on the next line.
                ASSERT_LT(sd->subdisk.plex_idx, c.columns) << c.what;
                sum[sd->subdisk.plex_idx] += sd->subdisk.size;
                disks_used.push_back(sd->subdisk.disk_rid);
            }
            for (uint64_t s : sum) EXPECT_EQ(s, c.column_size) << c.what;
        }
        // Every requested disk carries exactly one column.
        std::sort(disks_used.begin(), disks_used.end());
        // std::unique drops only equal neighbours, hence the sort before it. The distance from the
        // beginning to the end it returns is the number of different disks.
        EXPECT_EQ(std::unique(disks_used.begin(), disks_used.end()) - disks_used.begin(), c.disks)
            << c.what;
        SharedPtr<SimpleDisk> dev = g.k.Device(*v);
        ASSERT_TRUE(dev) << c.what;
        std::vector<uint8_t> data = Pattern(c.size, 9), back(c.size * 512);
        ASSERT_FALSE(dev->Write(0, data.data(), c.size).Failed()) << c.what;
        ASSERT_FALSE(dev->Read(0, back.data(), c.size).Failed()) << c.what;
        EXPECT_EQ(back, data) << c.what;
    }
}

// Volumes of 50 and 100 sectors fill the disk from the front, then the first is deleted. A request
// for 40 fits both free regions, the 50 at the front and the 362 at the back; the smaller one must
// be taken, from its first sector.
TEST(LdmCreateVolume, SimpleRestrictedTakesTheStartOfTheBestFittingRegion) {
    Group g(1);
    uint32_t a = 0, b = 0, c = 0;
    ASSERT_FALSE(g.Create(L::kSimpleRestricted, 50, g.Space({50}), a).Failed());
    ASSERT_FALSE(g.Create(L::kSimpleRestricted, 100, g.Space({100}), b).Failed());
    ASSERT_FALSE(Ldm::DeleteVolume(*g.k.group, *g.k.group->FindVolumeByPortion(a), 0).Failed());
    g.k.group->FindMember(1)->GetLdmFreeSpaces();
    // Free now: 50 sectors at the front and 362 behind the second volume.
    ASSERT_FALSE(g.Create(L::kSimpleRestricted, 40, g.Space({40}), c).Failed());
    LdmRecord* v = g.k.group->FindVolumeByPortion(c);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->children.size(), 1u);
    ASSERT_EQ(v->children.front()->children.size(), 1u);
    const LdmRecord* sd = v->children.front()->children.front();
    EXPECT_EQ(sd->subdisk.start, 0u);
    EXPECT_EQ(sd->subdisk.size, 40u);
    // The volume number freed by the deletion is taken again.
    EXPECT_EQ(v->volume.vol_num, 5u);
}

// Disk 2 starts out stalled. Without the option the mirror is refused and the disk keeps its type,
// so the refusal has no side effect; with kReactivateStalled the same request turns the disk
// dynamic and goes through.
TEST(LdmCreateVolume, ReactivationOptionLetsStalledDisksCarryAMirror) {
    Group g(2, 2);
    uint32_t id = 0;
    EXPECT_EQ(g.Create(L::kMirrored, 20, g.Space({20, 20}), id).Code(), LdmErr::kStalledDisk);
    EXPECT_EQ(g.k.group->FindMember(2)->type, DT::kStalled);
    // Called directly, as the kit's Create is used here without options.
    ASSERT_FALSE(Ldm::CreateVolume(*g.k.group, L::kMirrored, 20, 1, 8, g.Space({20, 20}), 7, id,
                                   Ldm::kReactivateStalled)
                     .Failed());
    EXPECT_EQ(g.k.group->FindMember(2)->type, DT::kDynamic);
    LdmRecord* v = g.k.group->FindVolumeByPortion(id);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->children.size(), 2u);
}

// A new mirror or RAID-5 has redundancy that does not match its data yet. In a mirror, the plexes
// other than number 1 get flag 0x02; in a RAID-5 over three disks, the sub-disk in column 2 gets
// flag 0x08, since one column can be rebuilt from the others.
TEST(LdmCreateVolume, CopiesWithoutDataAreMarkedForResynchronisation) {
    {
        Group g(2);
        uint32_t id;
        ASSERT_FALSE(g.Create(L::kMirrored, 50, g.Space({50, 50}), id).Failed());
        LdmRecord* v = g.k.group->FindVolumeByPortion(id);
        for (const LdmRecord* p : v->children)
            EXPECT_EQ(p->plex.plx_flags & 0x02, Ldm::PlexIndex(*p) == 1 ? 0u : 0x02u) << p->name;
        // So the stale copy is never read: only plex 1 serves.
        std::memset(g.k.At(2, 0), 0xEE, 50 * 512);
        std::vector<uint8_t> back(50 * 512), zero(50 * 512, 0);
        ASSERT_FALSE(g.k.Device(*v)->Read(0, back.data(), 50).Failed());
        std::vector<uint8_t> expect(g.k.At(1, 0), g.k.At(1, 0) + 50 * 512);
        EXPECT_EQ(back, expect);
    }
    {
        Group g(3);
        uint32_t id;
        ASSERT_FALSE(g.Create(L::kRaid5, 64, g.Space({0, 0, 0}), id).Failed());
        LdmRecord* v = g.k.group->FindVolumeByPortion(id);
        for (const LdmRecord* sd : v->children.front()->children)
            EXPECT_EQ(sd->subdisk.flags & 0x08, sd->subdisk.plex_idx == 2 ? 0x08u : 0u);
    }
}

// Each request breaks one rule: the number of disks for the kind, a zero size or stripe, the
// space, or the state of a disk. For the space cases, 600 exceeds the 512 sectors of one disk, 40
// + 40 is short of 100, and 2000 is more than two disks hold.
TEST(LdmCreateVolume, RefusedRequestsChangeNothing) {
    struct Case {
        const char* what;
        uint32_t kind;
        int disks;
        // The rid of the disk to make stalled, or 0 for none.
        uint32_t stalled;
        uint64_t size;
        std::vector<uint64_t> space;
        uint64_t stripe;
        uint32_t error;
    } cases[] = {
        {"simple over two disks", L::kSimple, 2, 0, 10, {10, 10}, 8, LdmErr::kVolumeKind},
        {"spanned over one disk", L::kSpanned, 1, 0, 10, {10}, 8, LdmErr::kVolumeKind},
        {"RAID-5 over two disks", L::kRaid5, 2, 0, 10, {0, 0}, 8, LdmErr::kVolumeKind},
        {"RAID 0+1 over five disks", L::kRaid01, 5, 0, 10, {0, 0, 0, 0, 0}, 8, LdmErr::kVolumeKind},
        {"unknown kind", 9, 1, 0, 10, {10}, 8, LdmErr::kVolumeKind},
        {"size 0", L::kSimple, 1, 0, 0, {0}, 8, LdmErr::kParameter},
        {"stripe 0", L::kStriped, 2, 0, 10, {0, 0}, 0, LdmErr::kParameter},
        {"more than the disk holds", L::kSimpleRestricted, 1, 0, 600, {600}, 8, LdmErr::kNoSpace},
        {"spanned entries short of the size",
         L::kSpanned,
         2,
         0,
         100,
         {40, 40},
         8,
         LdmErr::kNoSpace},
        {"mirror on a stalled disk", L::kMirrored, 2, 2, 10, {10, 10}, 8, LdmErr::kStalledDisk},
        {"RAID-5 on a stalled disk", L::kRaid5, 3, 3, 10, {0, 0, 0}, 8, LdmErr::kStalledDisk},
        {"striped beyond the free space", L::kStriped, 2, 0, 2000, {0, 0}, 8, LdmErr::kNoSpace},
    };
    for (const Case& c : cases) {
        Group g(c.disks, c.stalled);
        std::string before = Records(*g.k.group);
        // The rid counter is compared as well as the records: a request that made records and took
        // them back would leave the records equal but the counter advanced.
        uint64_t rid = g.k.group->next_rid;
        // Starts at a value other than 0 to show that a refused call resets the id itself.
        uint32_t id = 99;
        Common::Error e = g.Create(c.kind, c.size, g.Space(c.space), id, c.stripe);
        EXPECT_EQ(e.Code(), c.error) << c.what;
        EXPECT_EQ(id, 0u) << c.what;
        EXPECT_EQ(Records(*g.k.group), before) << c.what;
        EXPECT_EQ(g.k.group->next_rid, rid) << c.what;
        EXPECT_TRUE(g.k.computer.volume_infos.empty()) << c.what;
    }
}

// Every unusable disk type has an error of its own, so the caller can tell a missing disk from a
// corrupted or a basic one. A rid the group does not know is a different error again.
TEST(LdmCreateVolume, SpaceRequestsMustNameUsableDisks) {
    struct Case {
        uint32_t type;
        uint32_t error;
    } cases[] = {
        {DT::kMissing, LdmErr::kMissingDisk},
        {DT::kIncompatible, LdmErr::kIncompatible},
        {DT::kCorrupted, LdmErr::kDatabaseCorrupted},
        {DT::kBasic, LdmErr::kNotDynamic},
    };
    for (const Case& c : cases) {
        Group g(1);
        g.k.group->FindMember(1)->type = c.type;
        uint32_t id;
        EXPECT_EQ(g.Create(L::kSimple, 10, g.Space({10}), id).Code(), c.error);
    }
    Group g(1);
    uint32_t id;
    EXPECT_EQ(g.Create(L::kSimple, 10, Ldm::SpaceRequests{{77, 10, 0}}, id).Code(),
              LdmErr::kNoSuchDisk);
    // With no entries at all it is the disk count of the kind that fails, not the lookup of a
    // disk.
    EXPECT_EQ(g.Create(L::kSimple, 10, Ldm::SpaceRequests{}, id).Code(), LdmErr::kVolumeKind);
}

// The request passes the checks on disks and space, as disk 2 is still a member, and fails only
// when a sub-disk needs the disk record. The earlier volume must come out whole: its records, the
// free space of disk 1 and its summary.
TEST(LdmCreateVolume, FailureAfterTheRecordsWereStartedRollsBack) {
    Group g(2);
    uint32_t id;
    ASSERT_FALSE(g.Create(L::kSimple, 20, g.Space({20}), id).Failed());
    // A plain pointer to the summary, so the checks at the end prove that this same object
    // survives the rollback.
    LdmVolumeInfo* kept = g.k.computer.volume_infos.front().get();
    // Disk 2 lost its record: its sub-disks cannot be made.
    g.k.group->RemoveRecord(g.k.group->FindRecord(2));
    std::string before = Records(*g.k.group);
    uint64_t free1 = g.k.group->FindMember(1)->TotalFreeSpace();
    EXPECT_EQ(g.Create(L::kSpanned, 40, g.Space({20, 20}), id).Code(), LdmErr::kInternal);
    EXPECT_EQ(Records(*g.k.group), before);
    EXPECT_EQ(g.k.group->FindMember(1)->TotalFreeSpace(), free1);
    ASSERT_EQ(g.k.computer.volume_infos.size(), 1u);
    // The summary of the volume that was there points at its restored record.
    EXPECT_EQ(kept->volume, g.k.group->FindRecord(kept->rid));
    // The links are restored along with the records: the volume has its plex again.
    EXPECT_EQ(kept->volume->children.size(), 1u);
}

// The snapshot is taken before the volume exists, so equality afterwards means that the plexes and
// sub-disks went with it, while the disk records stayed.
TEST(LdmDeleteVolume, RemovesEveryRecordAndGivesTheSpaceBack) {
    Group g(2);
    uint64_t free_before = g.k.group->FindMember(1)->TotalFreeSpace();
    std::string before = Records(*g.k.group);
    uint32_t id;
    ASSERT_FALSE(g.Create(L::kMirrored, 30, g.Space({30, 30}), id).Failed());
    LdmRecord* v = g.k.group->FindVolumeByPortion(id);
    // This removes the record v refers to, so nothing below uses v.
    ASSERT_FALSE(Ldm::DeleteVolume(*g.k.group, *v, 0).Failed());
    EXPECT_EQ(Records(*g.k.group), before);
    EXPECT_EQ(g.k.group->FindMember(1)->TotalFreeSpace(), free_before);
    EXPECT_TRUE(g.k.computer.volume_infos.empty());
}

// Two volumes share the stalled disk 2: a mirror with its second plex there, and a RAID-5 with its
// middle column there. Waking the disk makes its contents out of date for both, so both need a
// mark, even though the call names only the mirror.
TEST(LdmReactivation, StalledDiskMarksItsRedundantCopies) {
    VolumeKit k;
    k.Disk(1), k.Disk(2, DT::kStalled), k.Disk(3);
    k.Volume(10, "Volume1", 5, 10);
    k.Plex(11, "Volume1-01", 10, 2);
    k.Plex(12, "Volume1-02", 10, 2);
    k.Subdisk(13, 11, 1, 0, 10);
    k.Subdisk(14, 12, 2, 0, 10);
    k.Volume(20, "Raid1", 6, 16, 0x13);
    k.Plex(21, "Raid1-01", 20, 3, 8, 3);
    // Rids 22, 23 and 24 are columns 0, 1 and 2 on disks 1, 2 and 3, so rid 23 is the one on the
    // stalled disk.
    for (uint32_t c = 0; c < 3; ++c) k.Subdisk(22 + c, 21, 1 + c, 100, 8, 0, c);
    k.Link();
    ASSERT_FALSE(Ldm::ReactivateVolumeDisks(*k.group, *k.group->FindRecord(10)).Failed());
    EXPECT_EQ(k.group->FindMember(2)->type, DT::kDynamic);
    // The mark depends on the kind of redundancy: a mirror marks the whole plex with 0x02, a
    // RAID-5 marks the single sub-disk with 0x08. Parts on disks that were dynamic all along keep
    // flags of 0.
    EXPECT_EQ(k.group->FindRecord(12)->plex.plx_flags, 0x02u);
    EXPECT_EQ(k.group->FindRecord(11)->plex.plx_flags, 0u);
    EXPECT_EQ(k.group->FindRecord(23)->subdisk.flags, 0x08u);
    EXPECT_EQ(k.group->FindRecord(22)->subdisk.flags, 0u);
}

}  // namespace
