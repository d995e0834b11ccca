// Growing and shrinking volumes and taking a disk out of them: the data
// already there stays where it was, the new size is readable and writable,
// refused requests change nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_operations.h"
#include "fdisk/ver2/ldm/ldm_volume_rules.h"
#include "fdisk/ver2/ldm/tests/ops_kit.h"

namespace {

using namespace Fdisk;
using LdmTest::Group;
using LdmTest::Pattern;
using LdmTest::Records;
namespace L = LdmLayout;

// A volume made by CreateVolume, its copies taken as in sync, holding a
// pattern.
struct Filled {
    // The group owns the records; v points into it and is valid only as long as the volume stays
    // in the group.
    Group g;
    LdmRecord* v = nullptr;
    std::vector<uint8_t> data;
    // Checks with EXPECT because the ASSERT macros cannot be used in a constructor. A failed
    // creation therefore does not stop here, and the code goes on to look up the volume.
    Filled(int disks, uint32_t kind, uint64_t size, std::vector<uint64_t> space) : g(disks) {
        uint32_t id;
        Common::Error e = g.Create(kind, size, g.Space(space), id);
        EXPECT_FALSE(e.Failed());
        v = g.k.group->FindVolumeByPortion(id);
        // Starting from cleared flags also means that a flag found on a sub-disk after a growth
        // was set by that growth.
        for (LdmRecord* p : v->children) {
            p->plex.plx_flags = 0;
            for (LdmRecord* sd : p->children) sd->subdisk.flags = 0;
        }
        // Sizes are in sectors of 512 bytes, while the pattern is a byte buffer. The seed 3
        // differs from the one CheckGrown writes with, so old contents cannot pass for new.
        data = Pattern(size, 3);
        EXPECT_FALSE(g.k.Device(*v)->Write(0, data.data(), size).Failed());
    }
    // The old data is still in the first sectors and the whole new size
    // reads back what is written.
    void CheckGrown(const char* what) {
        const uint64_t size = v->volume.vol_size;
        // The device is built again from the volume's present layout, so reads and writes go
        // through the sub-disks as they are after the growth.
        SharedPtr<SimpleDisk> dev = g.k.Device(*v);
        ASSERT_TRUE(dev) << what;
        ASSERT_EQ(dev->SectorCount(), size) << what;
        std::vector<uint8_t> back(data.size());
        // The old data must be read first, since the write below covers the whole volume, old part
        // included.
        ASSERT_FALSE(dev->Read(0, back.data(), data.size() / 512).Failed()) << what;
        EXPECT_EQ(back, data) << what;
        std::vector<uint8_t> all = Pattern(size, 9), again(size * 512);
        ASSERT_FALSE(dev->Write(0, all.data(), size).Failed()) << what;
        ASSERT_FALSE(dev->Read(0, again.data(), size).Failed()) << what;
        EXPECT_EQ(again, all) << what;
    }
};

// A volume, its plexes and sub-disks as a caller holds them: after a
// refused or failed operation the same objects are still the group's
// records, linked as before.
struct HeldRecords {
    // Remembers each record's address together with the RID it has now. Comparing addresses
    // catches a rollback that puts equal copies in place of the originals, which would leave a
    // caller's pointers dangling.
    explicit HeldRecords(LdmRecord& volume) : volume(&volume) {
        for (LdmRecord* p : volume.children) {
            plexes.push_back({p, p->rid});
            for (LdmRecord* sd : p->children) subdisks.push_back({sd, sd->rid});
        }
        rid = volume.rid;
    }
    // Looks up by the remembered RIDs, not by what the records say now, so a changed RID is
    // noticed too.
    void ExpectStillTheGroups(const LdmDiskGroup& g, const char* what) const {
        EXPECT_EQ(g.FindRecord(rid), volume) << what;
        for (const auto& [p, prid] : plexes) {
            EXPECT_EQ(g.FindRecord(prid), p) << what;
            EXPECT_EQ(p->parent, volume) << what;
        }
        for (const auto& [sd, sdrid] : subdisks) EXPECT_EQ(g.FindRecord(sdrid), sd) << what;
    }
    LdmRecord* volume;
    uint64_t rid = 0;
    std::vector<std::pair<LdmRecord*, uint64_t>> plexes, subdisks;
};

TEST(LdmGrowVolume, EveryKindGrowsAndKeepsItsData) {
    struct Case {
        const char* what;
        int disks;
        uint32_t kind;
        uint64_t size;
        std::vector<uint64_t> space;
        uint64_t grown;
        // A request names a disk, a number of sectors and a plex index. The index is used for
        // mirrors, whose plexes count from 1. For the striped kinds the sectors are 0 and the
        // growth works out the share itself: 96 to 120 sectors over three columns adds 8 to each.
        Ldm::SpaceRequests grow;
        // Growth can change the kind: a simple volume stays what it is on its own disk but becomes
        // spanned once a second disk holds part of it.
        uint32_t kind_after;
    } cases[] = {
        {"simple restricted, in place",
         1,
         L::kSimpleRestricted,
         100,
         {100},
         150,
         {{1, 50, 0}},
         L::kSimpleRestricted},
        {"simple onto another disk", 2, L::kSimple, 100, {100}, 150, {{2, 50, 0}}, L::kSpanned},
        {"spanned", 2, L::kSpanned, 100, {60, 40}, 160, {{2, 60, 0}}, L::kSpanned},
        {"striped",
         3,
         L::kStriped,
         96,
         {0, 0, 0},
         120,
         {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}},
         L::kStriped},
        {"mirrored", 2, L::kMirrored, 80, {80, 80}, 100, {{1, 20, 1}, {2, 20, 2}}, L::kMirrored},
        {"RAID-5", 3, L::kRaid5, 64, {0, 0, 0}, 96, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, L::kRaid5},
    };
    for (const Case& c : cases) {
        Filled f(c.disks, c.kind, c.size, c.space);
        ASSERT_FALSE(Ldm::GrowVolume(*f.g.k.group, *f.v, c.grown, c.grow, true, 0).Failed())
            << c.what;
        EXPECT_EQ(f.v->volume.vol_size, c.grown) << c.what;
        EXPECT_EQ(Ldm::LayoutCode(*f.v), c.kind_after) << c.what;
        f.CheckGrown(c.what);
    }
    // A parity volume's new rows have no parity yet: the last column's new
    // space waits for its rebuild.
    Filled raid(3, L::kRaid5, 64, {0, 0, 0});
    ASSERT_FALSE(
        Ldm::GrowVolume(*raid.g.k.group, *raid.v, 96, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, true, 0)
            .Failed());
    // The columns are numbered from 0, so 2 is the last of three. The test only asks for at least
    // one marked sub-disk and does not fix how many pieces the new space is made of.
    int marked = 0;
    for (const LdmRecord* sd : raid.v->children.front()->children)
        if (sd->subdisk.flags & 0x08) {
            EXPECT_EQ(sd->subdisk.plex_idx, 2u);
            ++marked;
        }
    EXPECT_GT(marked, 0);

    // In place means one sub-disk, now longer.
    Filled f(1, L::kSimpleRestricted, 100, {100});
    // Remembered because extending in place gives the longer sub-disk a new RID, as the last check
    // shows. Code that kept the old RID must look the sub-disk up again through its plex.
    uint64_t rid = f.v->children.front()->children.front()->rid;
    // Passing false forbids a change of kind. Extending on the same disk needs none, so the growth
    // is still allowed.
    ASSERT_FALSE(Ldm::GrowVolume(*f.g.k.group, *f.v, 150, {{1, 50, 0}}, false, 0).Failed());
    ASSERT_EQ(f.v->children.front()->children.size(), 1u);
    EXPECT_EQ(f.v->children.front()->children.front()->subdisk.size, 150u);
    EXPECT_NE(f.v->children.front()->children.front()->rid, rid);
}

TEST(LdmGrowVolume, RefusedGrowthChangesNothing) {
    struct Case {
        const char* what;
        int disks;
        uint32_t kind;
        std::vector<uint64_t> space;
        uint64_t grown;
        // The rows break one rule each. The mirror row, for example, swaps the disks so that each
        // plex would grow onto the disk of the other, and the copies would no longer be on
        // separate disks.
        Ldm::SpaceRequests grow;
        // In the first row this works together with kNoExtendInPlace: the new space would need a
        // second sub-disk, that would make the volume spanned, and this flag forbids it. The
        // result is kNoSpace although the disk has room.
        bool may_change;
        uint32_t options;
        uint32_t error;
    } cases[] = {
        {"simple restricted may not become spanned",
         1,
         L::kSimpleRestricted,
         {100},
         150,
         {{1, 50, 0}},
         false,
         Ldm::kNoExtendInPlace,
         LdmErr::kNoSpace},
        {"more than the disk holds",
         1,
         L::kSimple,
         {100},
         2000,
         {{1, 1900, 0}},
         true,
         0,
         LdmErr::kNoSpace},
        {"a stripe disk left out",
         3,
         L::kStriped,
         {0, 0, 0},
         120,
         {{1, 0, 0}, {2, 0, 0}},
         true,
         0,
         LdmErr::kParameter},
        {"a disk that holds no column",
         3,
         L::kStriped,
         {0, 0, 0},
         120,
         {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}},
         true,
         0,
         LdmErr::kParameter},
        {"a plex grown onto its mirror's disk",
         2,
         L::kMirrored,
         {80, 80},
         100,
         {{2, 20, 1}, {1, 20, 2}},
         true,
         0,
         LdmErr::kParameter},
        {"no space named", 1, L::kSimple, {100}, 150, {}, true, 0, LdmErr::kParameter},
    };
    for (const Case& c : cases) {
        // The one row that names a disk without a column gets a fourth disk, so that the disk
        // exists and only its lack of a column is wrong. The row is found by its text, so
        // rewording it in the table alone would take the extra disk away. Striped rows have 0 as
        // their space, hence the fixed size of 96.
        Filled f(c.disks + (std::string(c.what) == "a disk that holds no column"), c.kind,
                 c.kind == L::kStriped ? 96 : c.space[0], c.space);
        std::string before = Records(*f.g.k.group);
        uint64_t size = f.v->volume.vol_size;
        // Taken before the call, as is the text of the records. The text shows changed contents,
        // the held pointers show replaced objects.
        const HeldRecords held(*f.v);
        EXPECT_EQ(
            Ldm::GrowVolume(*f.g.k.group, *f.v, c.grown, c.grow, c.may_change, c.options).Code(),
            c.error)
            << c.what;
        EXPECT_EQ(Records(*f.g.k.group), before) << c.what;
        held.ExpectStillTheGroups(*f.g.k.group, c.what);
        EXPECT_EQ(f.v->volume.vol_size, size) << c.what;
    }
}

// Turns the error's description into UTF-8 so that it can be compared with the literal texts of
// the table.
std::string TextOf(const Common::Error& e) {
    std::string out;
    e.Describe().toUTF8String(out);
    return out;
}

TEST(LdmGrowVolume, StripedKindsRefuseWithTheirOwnErrors) {
    namespace DT = LdmDiskType;
    struct Case {
        const char* what;
        int disks;
        uint32_t kind;
        uint64_t stalled;  // member made stalled after creation, 0 none
        uint64_t grown;
        Ldm::SpaceRequests grow;
        uint32_t error;
        // Compared byte for byte. Several kinds word the same refusal differently, such as the two
        // texts for lack of space, so a row's text belongs to its kind and cannot be shared with
        // another.
        const char* text;
    } cases[] = {
        {"RAID-5 on a stalled disk",
         3,
         L::kRaid5,
         2,
         96,
         {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}},
         LdmErr::kStalledDisk,
         "can't grow RAID-5 volume on stalled disk"},
        {"RAID 0+1 on a stalled disk",
         4,
         L::kRaid01,
         3,
         96,
         {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}},
         LdmErr::kStalledDisk,
         "Can't grow RAID0+1 volume on stalled disk"},
        {"RAID 0+1 with a column disk left out",
         4,
         L::kRaid01,
         0,
         96,
         {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}},
         LdmErr::kParameter,
         "No such disk in LDM database"},
        {"RAID 0+1 beyond the free space",
         4,
         L::kRaid01,
         0,
         4000,
         {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}},
         LdmErr::kNoSpace,
         "No enough free space"},
        {"RAID-5 beyond the free space",
         3,
         L::kRaid5,
         0,
         4000,
         {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}},
         LdmErr::kNoSpace,
         "Not enough free space on disk"},
        {"striped with a column disk left out",
         3,
         L::kStriped,
         0,
         120,
         {{1, 0, 0}, {3, 0, 0}},
         LdmErr::kParameter,
         "Not all stripe disks present in request"},
        // A column left out is found before a disk that holds none.
        {"striped: left out and one too many",
         4,
         L::kStriped,
         0,
         120,
         {{1, 0, 0}, {2, 0, 0}, {4, 0, 0}},
         LdmErr::kParameter,
         "Not all stripe disks present in request"},
        {"striped with a disk that holds no column",
         4,
         L::kStriped,
         0,
         120,
         {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}},
         LdmErr::kParameter,
         "Not stripe member disk present in request"},
    };
    for (const Case& c : cases) {
        // Striped volumes get three columns even when the group has four disks, which leaves disk
        // 4 as a member that holds no column. The other kinds use every disk.
        const int columns = c.kind == L::kStriped ? 3 : c.disks;
        Filled f(c.disks, c.kind, 64, std::vector<uint64_t>(columns, 0));
        // Done after creation, so the volume can be made normally, and before the snapshots, so
        // the change itself cannot appear as a difference.
        if (c.stalled) f.g.k.group->FindMember(c.stalled)->type = DT::kStalled;
        std::string before = Records(*f.g.k.group);
        const HeldRecords held(*f.v);
        Common::Error e = Ldm::GrowVolume(*f.g.k.group, *f.v, c.grown, c.grow, true, 0);
        EXPECT_EQ(e.Code(), c.error) << c.what;
        EXPECT_EQ(TextOf(e), c.text) << c.what;
        EXPECT_EQ(Records(*f.g.k.group), before) << c.what;
        held.ExpectStillTheGroups(*f.g.k.group, c.what);
        EXPECT_EQ(f.v->volume.vol_size, 64u) << c.what;
    }
}

// Growing a striped or RAID-5 volume stores the new column size in checkpnt, while RAID 0+1 leaves
// the field as creation set it. RAID-5 has two data columns, so 96 sectors give 48 for each
// column. RAID 0+1 also reaches 48 per column, yet its field stays at 64.
TEST(LdmGrowVolume, ColumnSizeIsKeptForStripesButNotForRaid01) {
    struct Case {
        const char* what;
        int disks;
        uint32_t kind;
        uint64_t size, grown;
        uint64_t checkpnt;  // after the growth
        uint64_t column;    // sectors of every column of every plex after it
    } cases[] = {
        // 3 columns: 96 -> 121 sectors is ceil(121 / 3) = 41 per column.
        {"striped", 3, L::kStriped, 96, 121, 41, 41},
        {"RAID-5", 3, L::kRaid5, 64, 96, 48, 48},
        // Two striped plexes of two columns; creation set the size there.
        {"RAID 0+1", 4, L::kRaid01, 64, 96, 64, 48},
    };
    for (const Case& c : cases) {
        Filled f(c.disks, c.kind, c.size, std::vector<uint64_t>(c.disks, 0));
        Ldm::SpaceRequests all;
        // Every disk is named with 0 sectors, since a striped kind refuses a request that leaves
        // out a column's disk.
        for (int i = 1; i <= c.disks; ++i) all.push_back({uint64_t(i), 0, 0});
        ASSERT_FALSE(Ldm::GrowVolume(*f.g.k.group, *f.v, c.grown, all, true, 0).Failed()) << c.what;
        EXPECT_EQ(f.v->volume.checkpnt, c.checkpnt) << c.what;
        for (const LdmRecord* p : f.v->children) {
            // Adds up by column because one column may consist of several sub-disks after a
            // growth. The index is used unchecked, so each plex_idx must be below num_col.
            std::vector<uint64_t> sum(p->plex.num_col, 0);
            for (const LdmRecord* sd : p->children) sum[sd->subdisk.plex_idx] += sd->subdisk.size;
            for (uint64_t s : sum) EXPECT_EQ(s, c.column) << c.what;
        }
        f.CheckGrown(c.what);
    }
}

// Provokes an error in the second plex after the first has already taken its new space, so the
// operation has real changes to undo, unlike the requests that are refused up front.
TEST(LdmGrowVolume, FailureHalfWayRestoresTheRecords) {
    Filled f(3, L::kMirrored, 80, {80, 80});
    // Plex 2 moves onto disk 3 for its growth, but disk 3 lost its record:
    // plex 1 has grown by then.
    LdmDiskGroup& g = *f.g.k.group;
    // Only the stored RID is changed here. The links between records are derived from such
    // numbers, which is why LinkRecords has to follow before the group is used again.
    for (LdmRecord* sd : Ldm::PlexByIndex(*f.v, 2)->children) sd->subdisk.disk_rid = 3;
    g.LinkRecords();
    // The disk's record goes, while the member stays in the group and is given RID 3 again, the
    // number the sub-disks of plex 2 now carry. The request can then name disk 3, and the missing
    // record surfaces as kInternal instead of kParameter.
    g.RemoveRecord(g.FindRecord(3));
    g.FindMember(3)->rid = 3;
    std::string before = Records(g);
    // Free space is checked apart from the records: the 20 sectors plex 1 took on disk 1 must be
    // given back as well.
    uint64_t free1 = g.FindMember(1)->TotalFreeSpace();
    const HeldRecords held(*f.v);
    // The first request grows plex 1 on disk 1 and the second grows plex 2 on disk 3, where it
    // fails.
    EXPECT_EQ(Ldm::GrowVolume(g, *f.v, 100, {{1, 20, 1}, {3, 20, 2}}, true, 0).Code(),
              LdmErr::kInternal);
    EXPECT_EQ(Records(g), before);
    held.ExpectStillTheGroups(g, "half-way failure");
    EXPECT_EQ(f.v->volume.vol_size, 80u);
    EXPECT_EQ(g.FindMember(1)->TotalFreeSpace(), free1);
}

TEST(LdmShrinkVolume, ColumnsAreCutAtWhatTheNewSizeNeeds) {
    Filled raid(4, L::kRaid5, 96, {0, 0, 0, 0});
    // 3 data columns of 8-sector stripes: 40 sectors need 2 rows.
    ASSERT_FALSE(Ldm::ShrinkVolume(*raid.g.k.group, *raid.v, 40, 0).Failed());
    // Two rows of 8 sectors make 16, down from 96 / 3 = 32. The parity column is cut with the
    // others, so all four sub-disks must agree.
    for (const LdmRecord* sd : raid.v->children.front()->children) EXPECT_EQ(sd->subdisk.size, 16u);
    std::vector<uint8_t> back(40 * 512);
    ASSERT_FALSE(raid.g.k.Device(*raid.v)->Read(0, back.data(), 40).Failed());
    // Compares just the 40 sectors read back. The original pattern is longer, 96 sectors, and its
    // tail went with the cut.
    EXPECT_TRUE(std::equal(back.begin(), back.end(), raid.data.begin()));

    Filled span(2, L::kSpanned, 100, {60, 40});
    // The new end at 50 lies inside the first extent of 60 sectors, so that extent is shortened
    // and the one on disk 2 is dropped whole.
    ASSERT_FALSE(Ldm::ShrinkVolume(*span.g.k.group, *span.v, 50, 0).Failed());
    ASSERT_EQ(span.v->children.front()->children.size(), 1u);
    EXPECT_EQ(span.v->children.front()->children.front()->subdisk.size, 50u);
    // Disk 2 held nothing but the dropped 40 sectors, so its entire public area must be free
    // again.
    EXPECT_EQ(span.g.k.group->FindMember(2)->TotalFreeSpace(), LdmTest::kPubSize);

    // Nothing left, the same size, or larger: refused.
    for (uint64_t size : {uint64_t(0), uint64_t(50), uint64_t(51)})
        EXPECT_EQ(Ldm::ShrinkVolume(*span.g.k.group, *span.v, size, 0).Code(), LdmErr::kParameter)
            << size;
}

TEST(LdmRemoveDiskFromVolumes, VolumesLoseWhatLiesOnTheDisk) {
    // Three volumes share the disks so that losing disk 1 has three outcomes: the RAID-5 volume
    // loses a column, the mirror a plex, and the simple volume everything it has.
    Group g(3);
    uint32_t raid, mirror, simple;
    ASSERT_FALSE(g.Create(L::kRaid5, 32, g.Space({0, 0, 0}), raid).Failed());
    ASSERT_FALSE(g.Create(L::kMirrored, 20, {{1, 20, 0}, {2, 20, 0}}, mirror).Failed());
    ASSERT_FALSE(g.Create(L::kSimple, 20, {{1, 20, 0}}, simple).Failed());
    LdmDiskGroup& grp = *g.k.group;

    ASSERT_FALSE(Ldm::RemoveDiskFromVolumes(grp, *grp.FindMember(1)).Failed());
    // Volumes are looked up again by the id from their creation, since a removal may have deleted
    // the record and a pointer from before could dangle.
    LdmRecord* r = grp.FindVolumeByPortion(raid);
    ASSERT_TRUE(r) << "a parity volume survives the loss of one column";
    EXPECT_EQ(r->children.front()->children.size(), 2u);
    LdmRecord* m = grp.FindVolumeByPortion(mirror);
    ASSERT_TRUE(m);
    // The plex on disk 1 is removed as a whole, and the mirror lives on with its single remaining
    // copy.
    EXPECT_EQ(m->children.size(), 1u);
    EXPECT_EQ(grp.FindVolumeByPortion(simple), nullptr);
    // Goes through all records of the group instead of the volumes' children, so a sub-disk left
    // behind without a parent is found as well.
    for (const auto& rec : grp.records)
        if (rec->IsSubdisk()) {
            EXPECT_NE(rec->subdisk.disk_rid, 1u);
        }

    // The second loss counts on top of the first. The RAID-5 volume would have one column of
    // three, too few to work out the data, and the mirror's last plex was on this disk.
    ASSERT_FALSE(Ldm::RemoveDiskFromVolumes(grp, *grp.FindMember(2)).Failed());
    EXPECT_EQ(grp.FindVolumeByPortion(raid), nullptr) << "two columns lost";
    EXPECT_EQ(grp.FindVolumeByPortion(mirror), nullptr) << "no plex left";
    // Deleting a volume must also remove its entry in the computer's volume list, and with no
    // volume left that list is empty.
    EXPECT_EQ(g.k.computer.volume_infos.size(), 0u);
}

}  // namespace
