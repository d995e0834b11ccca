// The model's queries, naming, counters and copies.
#include <gtest/gtest.h>

#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_volume_rules.h"
#include "fdisk/ver2/ldm/ldm_volume_state.h"
#include "fdisk/ver2/ldm/tests/model_kit.h"

namespace {

using namespace Fdisk;
using LdmTest::GroupKit;
namespace T = LdmRecordType;

// The index is built from the digits behind the first hyphen; other characters there are skipped
// rather than ending the number. So "1a2" gives 12 and "3-4" gives 34. No hyphen or no digit gives
// 0, a sub-disk gives 0 whatever its name, and a number too large for 32 bits stops at UINT32_MAX
// instead of wrapping.
TEST(LdmModel, PlexIndexIsTheNumberAfterTheFirstHyphen) {
    GroupKit k;
    struct Case {
        const char* name;
        uint8_t type;
        uint32_t index;
    } cases[] = {{"Volume1-01", T::kPlex, 1},
                 {"Volume1-1a2", T::kPlex, 12},
                 {"Volume1", T::kPlex, 0},
                 {"Volume1-", T::kPlex, 0},
                 {"Vol-3-4", T::kPlex, 34},
                 {"Disk1-05", T::kSubdisk, 0},
                 {"V-99999999999", T::kPlex, UINT32_MAX}};
    // The cases share one kit, so each record takes a rid of its own.
    uint64_t rid = 1;
    for (const Case& c : cases)
        EXPECT_EQ(Ldm::PlexIndex(*k.Make(c.type, rid++, c.name)), c.index) << c.name;
}

// Names and volume numbers are counted separately, and both fill gaps. The records being named are
// locals that do not enter the group, so naming one does not use its name up for the next call.
TEST(LdmModel, NumbersAndNamesOfNewRecords) {
    GroupKit k;
    k.Volume(1, "Volume1", 5);
    k.Volume(2, "Volume3", 7);
    k.Member(3);
    // Numbers 5 and 7 are taken, so the gap at 6 is found before 8.
    EXPECT_EQ(k.group->FreeVolumeNumber(), 6u);

    LdmRecord v(0), r(0), p(0), s(0), d(0);
    // Volume1 and Volume3 exist, which leaves 2 as the lowest number for this prefix, although the
    // volume numbers are 5 and 7. The packed name has to be filled along with the name.
    ASSERT_FALSE(k.group->NameNewVolume(v, LdmLayout::kSimple).Failed());
    EXPECT_EQ(v.name, "Volume2");
    EXPECT_EQ(v.packed_name, "Volume2");
    // The prefix follows the layout, and its count is its own: no Raid or Stripe name exists yet,
    // so both start at 1. A record can be named again, which replaces the old name; kInvalid is
    // refused.
    ASSERT_FALSE(k.group->NameNewVolume(r, LdmLayout::kRaid5).Failed());
    EXPECT_EQ(r.name, "Raid1");
    ASSERT_FALSE(k.group->NameNewVolume(r, LdmLayout::kRaid01).Failed());
    EXPECT_EQ(r.name, "Stripe1");
    EXPECT_TRUE(k.group->NameNewVolume(r, LdmLayout::kInvalid).Failed());
    ASSERT_FALSE(k.group->NameNewPlex(p, *k.group->FindRecord(1)).Failed());
    EXPECT_EQ(p.name, "Volume1-01");
    // From here the name is held by a record of the group, so the next plex of volume 1 moves on
    // to 02.
    k.Make(T::kPlex, 9, "Volume1-01");
    ASSERT_FALSE(k.group->NameNewPlex(p, *k.group->FindRecord(1)).Failed());
    EXPECT_EQ(p.name, "Volume1-02");
    // A sub-disk is named after the disk record it lies on, not after its plex.
    ASSERT_FALSE(k.group->NameNewSubdisk(s, *k.group->FindRecord(3)).Failed());
    EXPECT_EQ(s.name, "Disk3-01");
    ASSERT_FALSE(k.group->NameNewDiskRecord(d).Failed());
    EXPECT_EQ(d.name, "Disk1");

    LdmRecord longer(0);
    // Thirty letters plus "-01" would make a plex name of 33 characters. The call reports
    // kParameter rather than cutting it; a shortened name could lose the number that PlexIndex
    // reads.
    LdmRecord* big = k.Volume(10, std::string(30, 'v'), 9);
    Common::Error e = k.group->NameNewPlex(longer, *big);
    ASSERT_TRUE(e.Failed());
    EXPECT_EQ(e.Code(), LdmErr::kParameter);
}

// NextLogCommitId steps the counter by 2 and returns the value after the step: 0x10 becomes 0x12,
// then 0x14. The two maximum queries look across record types: rid 0x40 beats 0x30, and the disk
// record's log id 0x120 beats the volume's 0x99.
TEST(LdmModel, CommitIdsAndRids) {
    GroupKit k;
    k.group->next_log_commit_id = 0x10;
    EXPECT_EQ(k.group->NextLogCommitId(), 0x12u);
    EXPECT_EQ(k.group->NextLogCommitId(), 0x14u);
    k.Volume(0x30, "Volume1")->volume.log_com_id = 0x99;
    k.Member(0x40);
    k.group->FindRecord(0x40)->disk.log_id = 0x120;
    EXPECT_EQ(k.group->LargestRid(), 0x40u);
    EXPECT_EQ(k.group->LargestCommitId(), 0x120u);
}

// The size is divided by the columns that carry data. Striped: 1000 / 3 is 334 rounded up and 333
// rounded down. RAID-5 gives up one column to parity, so 1001 over three columns is 1001 / 2, 501
// or 500. A RAID-5 of one column or a stripe of none leaves nothing to divide by and yields no
// value.
TEST(LdmModel, ColumnShare) {
    struct Case {
        uint32_t layout;
        uint64_t size;
        uint32_t columns;
        bool round;
        std::optional<uint64_t> share;
    } cases[] = {
        {LdmLayout::kStriped, 1000, 3, true, 334},
        {LdmLayout::kStriped, 1000, 3, false, 333},
        {LdmLayout::kRaid5, 1001, 3, true, 501},
        {LdmLayout::kRaid5, 1001, 3, false, 500},
        {LdmLayout::kRaid01, 1000, 2, true, 500},
        {LdmLayout::kRaid5, 1000, 1, true, std::nullopt},
        {LdmLayout::kStriped, 1000, 0, true, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ldm::ColumnShare(c.layout, c.size, c.columns, c.round), c.share)
            << c.layout << " " << c.size;
}

// The expected code follows from the linked records: the number of plexes, the plex layout (1
// striped, 2 concatenated, 3 RAID-5) and, for a single concatenated plex, its sub-disks and the
// disks they name. A mirror is recognised without sub-disks, but a lone concatenated plex without
// them is kInvalid. The two parity layouts have the same plex and differ only in the volume's last
// argument.
TEST(LdmModel, LayoutCodes) {
    struct Case {
        const char* what;
        void (*build)(GroupKit&);
        uint32_t layout;
    } cases[] = {
        {"no plex", [](GroupKit& k) { k.Volume(1, "V"); }, LdmLayout::kInvalid},
        {"one sub-disk",
         [](GroupKit& k) { k.Volume(1, "V"), k.Plex(2, "V-01", 1, 2), k.Subdisk(3, 2, 10, 0, 5); },
         LdmLayout::kSimpleRestricted},
        {"two sub-disks, one disk",
         [](GroupKit& k) {
             // Both pieces lie on disk 10, at 0 to 4 and 9 to 13, and follow each other in the
             // plex at offsets 0 and 5. More than one piece on one disk is simple, no longer
             // restricted.
             k.Volume(1, "V"), k.Plex(2, "V-01", 1, 2), k.Subdisk(3, 2, 10, 0, 5),
                 k.Subdisk(4, 2, 10, 9, 5, 5);
         },
         LdmLayout::kSimple},
        {"two disks",
         [](GroupKit& k) {
             // The same plex as above, except that the second piece names disk 11; a second disk
             // is what makes it spanned.
             k.Volume(1, "V"), k.Plex(2, "V-01", 1, 2), k.Subdisk(3, 2, 10, 0, 5),
                 k.Subdisk(4, 2, 11, 0, 5, 5);
         },
         LdmLayout::kSpanned},
        {"empty concatenated plex", [](GroupKit& k) { k.Volume(1, "V"), k.Plex(2, "V-01", 1, 2); },
         LdmLayout::kInvalid},
        {"striped", [](GroupKit& k) { k.Volume(1, "V"), k.Plex(2, "V-01", 1, 1, 128, 2); },
         LdmLayout::kStriped},
        {"mirror",
         [](GroupKit& k) { k.Volume(1, "V"), k.Plex(2, "V-01", 1, 2), k.Plex(3, "V-02", 1, 2); },
         LdmLayout::kMirrored},
        {"RAID 0+1",
         [](GroupKit& k) { k.Volume(1, "V"), k.Plex(2, "V-01", 1, 1), k.Plex(3, "V-02", 1, 1); },
         LdmLayout::kRaid01},
        {"RAID-5", [](GroupKit& k) { k.Volume(1, "V", 5, 10, 0x13), k.Plex(2, "V-01", 1, 3); },
         LdmLayout::kRaid5},
        {"older parity stripe set",
         [](GroupKit& k) { k.Volume(1, "V", 5, 10, 0x900013), k.Plex(2, "V-01", 1, 3); },
         LdmLayout::kStripeSetWithParity},
        {"two RAID-5 plexes",
         [](GroupKit& k) { k.Volume(1, "V"), k.Plex(2, "V-01", 1, 3), k.Plex(3, "V-02", 1, 3); },
         LdmLayout::kInvalid},
    };
    // Each case gets a fresh kit because the cases reuse the same rids. Link has to follow the
    // build, since it hangs the plexes and sub-disks below the volume whose layout is asked for.
    for (const Case& c : cases) {
        GroupKit k;
        c.build(k);
        k.Link();
        EXPECT_EQ(Ldm::LayoutCode(*k.group->FindRecord(1)), c.layout) << c.what;
    }
}

// One flaw at a time: each flag is cleared before the next one is set, so every refusal comes from
// a single cause. A plex flag, a sub-disk flag or a volume state other than the starting one is
// enough to make the whole volume unhealthy.
TEST(LdmModel, HealthRule) {
    GroupKit k;
    LdmRecord* v = k.Volume(1, "V");
    LdmRecord* p = k.Plex(2, "V-01", 1, 2);
    LdmRecord* s = k.Subdisk(3, 2, 10, 0, 5);
    k.Link();
    EXPECT_TRUE(Ldm::IsHealthy(*v));
    p->plex.plx_flags = 0x08;
    EXPECT_FALSE(Ldm::IsHealthy(*v));
    p->plex.plx_flags = 0;
    s->subdisk.flags = 0x08;
    EXPECT_FALSE(Ldm::IsHealthy(*v));
    s->subdisk.flags = 0;
    v->volume.SetStateText("SYNC");
    EXPECT_FALSE(Ldm::IsHealthy(*v));
}

// Plex 1 has 50 sectors in column 0, and 50 + 30 in column 1, where the second piece starts at
// plex offset 50. It is declared with three columns but has sub-disks in two.
TEST(LdmModel, PlexAndColumnQueries) {
    GroupKit k;
    LdmRecord* v = k.Volume(1, "V");
    LdmRecord* p1 = k.Plex(2, "V-01", 1, 1, 128, 3);
    k.Plex(3, "V-02", 1, 1, 128, 3);
    k.Subdisk(10, 2, 100, 0, 50, 0, 0);
    k.Subdisk(11, 2, 101, 0, 50, 0, 1);
    k.Subdisk(12, 2, 101, 80, 30, 50, 1);
    k.Subdisk(13, 3, 102, 0, 60, 0, 0);
    k.Link();
    // The end is the furthest offset plus size, 50 + 30 = 80, not the 130 sectors of all its
    // sub-disks together.
    EXPECT_EQ(Ldm::PlexEnd(*p1), 80u);
    EXPECT_EQ(Ldm::PlexByIndex(*v, 2)->rid, 3u);
    EXPECT_EQ(Ldm::PlexIndexOfDisk(*v, 102), 2u);
    EXPECT_EQ(Ldm::PlexIndexOfDisk(*v, 999), std::nullopt);
    EXPECT_EQ(Ldm::LastSubdisk(*p1)->rid, 12u);
    EXPECT_EQ(Ldm::LastSubdiskOfColumn(*p1, 0)->rid, 10u);
    // The first plex is the head of the child list.
    ASSERT_EQ(v->children.front(), p1);
    // Columns 0 and 1 of the head plex are in use, so the next is 2.
    EXPECT_EQ(Ldm::NextColumnNumber(*v), 2u);
    Ldm::UpdateChildCounts(*v);
    Ldm::UpdateChildCounts(*p1);
    EXPECT_EQ(v->volume.num_child, 2u);
    EXPECT_EQ(p1->plex.num_child, 3u);
}

// The hint is cut to kLongText characters, and a null pointer stores a single space, not an empty
// string.
TEST(LdmModel, DriveHint) {
    LdmRecord v(1);
    v.type = T::kVolume;
    Ldm::SetDriveHint(v, "E:");
    EXPECT_EQ(v.volume.nt_mnt_name, "E:");
    Ldm::SetDriveHint(v, std::string(300, 'x').c_str());
    EXPECT_EQ(v.volume.nt_mnt_name.size(), LdmTextLimit::kLongText);
    Ldm::SetDriveHint(v, nullptr);
    EXPECT_EQ(v.volume.nt_mnt_name, " ");
}

// Records point at each other in both directions, so a removal has to clear the links on the other
// side. Children are not removed with their parent: the sub-disk outlives its plex and stays in
// the list of its disk record.
TEST(LdmModel, RemovingARecordLeavesNoLinkBehind) {
    GroupKit k;
    LdmRecord* v = k.Volume(1, "V");
    LdmRecord* p = k.Plex(2, "V-01", 1, 2);
    LdmRecord* s = k.Subdisk(3, 2, 10, 0, 5);
    k.Member(10);
    k.Link();
    LdmRecord* d = k.group->FindRecord(10);
    ASSERT_EQ(s->disk_record, d);
    auto gone = k.group->RemoveRecord(p);
    ASSERT_EQ(gone.get(), p);
    EXPECT_TRUE(v->children.empty());
    EXPECT_EQ(s->parent, nullptr);
    EXPECT_EQ(d->disk_children.size(), 1u);
    // The returned record is not kept here, so a link left in the sub-disk would point at freed
    // memory.
    k.group->RemoveRecord(d);
    EXPECT_EQ(s->disk_record, nullptr);
    EXPECT_EQ(k.group->records.size(), 2u);
    // Setting the mark removes nothing by itself; DropMarkedRecords then takes the sub-disk out,
    // which leaves the volume.
    s->marked_for_deletion = true;
    k.group->DropMarkedRecords();
    EXPECT_EQ(k.group->records.size(), 1u);
}

// The primary role passes only to a dynamic member: a stalled disk is skipped even when it comes
// first, and with no candidate the primary becomes null. The removed disk stays alive as a basic
// disk with rid 0 and no group, which is why it can still be read after the call.
TEST(LdmModel, RemovingThePrimaryMovesItToAnotherDynamicMember) {
    struct Case {
        uint32_t others[2];
        bool moves;
    } cases[] = {{{LdmDiskType::kStalled, LdmDiskType::kStalled}, false},
                 {{LdmDiskType::kStalled, LdmDiskType::kDynamic}, true}};
    for (const Case& c : cases) {
        GroupKit k;
        LdmDisk* a = k.Member(1);
        LdmDisk* b = k.Member(2, c.others[0]);
        LdmDisk* d = k.Member(3, c.others[1]);
        (void)b;
        k.group->primary = a;
        k.group->RemoveDisk(a);
        EXPECT_EQ(k.group->primary, c.moves ? d : nullptr);
        EXPECT_EQ(a->group, nullptr);
        EXPECT_EQ(a->rid, 0u);
        EXPECT_EQ(a->type, LdmDiskType::kBasic);
        EXPECT_EQ(k.group->disks.size(), 2u);
    }
}

TEST(LdmModel, ComputerLookups) {
    GroupKit k;
    LdmRecord* v = k.Volume(1, "V");
    v->volume.guid[0] = 0x42;
    LdmDisk* d = k.Member(5);
    Guid g;
    ASSERT_TRUE(k.group->GuidValue(g));
    EXPECT_EQ(k.computer.FindGroup(g), k.group);
    EXPECT_EQ(k.computer.GroupOfDisk(*d), k.group);
    EXPECT_EQ(k.computer.FindDisk(d->DiskId()), d);
    EXPECT_EQ(k.computer.FindGroupOfPortion(v->object_id), k.group);
    EXPECT_EQ(k.group->FindVolumeByGuid(v->volume.guid), v);
    EXPECT_EQ(k.group->FindVolumeByGuidText(v->volume.guid), v);
    EXPECT_EQ(k.group->FindVolumeByNumber(5), v);
    EXPECT_EQ(k.group->FindDiskRecord("GUID-5"), k.group->FindRecord(5));
    // Two summaries of one volume are allowed and are numbered from 0. The lookup finds the newer
    // one, and the older one again once that is removed.
    LdmVolumeInfo* a = k.computer.NewVolumeInfo(k.group, v);
    LdmVolumeInfo* b = k.computer.NewVolumeInfo(k.group, v);
    EXPECT_EQ(a->number, 0u);
    EXPECT_EQ(b->number, 1u);
    EXPECT_EQ(k.computer.FindVolumeInfo(k.group, v), b);
    k.computer.RemoveVolumeInfo(b);
    EXPECT_EQ(k.computer.FindVolumeInfo(k.group, v), a);
    EXPECT_EQ(k.group->volume_infos.size(), 1u);
}

// The source mixes a present member, a missing member and a basic disk outside the group, so the
// copy has three disks but two members. Every pointer checked in the copy must lead to an object
// of the copy; one that still led to the source would break when the source changes or goes away.
TEST(LdmModel, DeepCopyIsIndependentAndLinked) {
    GroupKit k;
    LdmRecord* v = k.Volume(1, "V");
    k.Plex(2, "V-01", 1, 2);
    k.Subdisk(3, 2, 10, 0, 5);
    LdmDisk* d = k.Member(10);
    k.Member(11, LdmDiskType::kMissing);
    k.computer.NewDisk(nullptr)->type = LdmDiskType::kBasic;
    k.Link();
    k.group->primary = d;
    k.group->next_rid = 12;
    k.computer.NewVolumeInfo(k.group, v);
    k.computer.portions[4] = Ldm::LowerPortion{};

    auto copy = k.computer.DeepCopy();
    ASSERT_EQ(copy->disks.size(), 3u);
    ASSERT_EQ(copy->groups.size(), 1u);
    LdmDiskGroup& g = *copy->groups.front();
    EXPECT_NE(&g, k.group);
    EXPECT_EQ(g.disks.size(), 2u);
    ASSERT_NE(g.primary, nullptr);
    EXPECT_NE(g.primary, d);
    EXPECT_EQ(g.primary->rid, 10u);
    EXPECT_EQ(g.primary->computer, copy.get());
    EXPECT_EQ(g.primary->DiskId(), d->DiskId());
    EXPECT_EQ(g.next_rid, 12u);
    // The source group's copy pointer is null again once the copying is done.
    EXPECT_EQ(k.group->copy, nullptr);
    // Lists run the other way.
    EXPECT_EQ(copy->disks.back()->DiskId(), k.computer.disks.front()->DiskId());
    EXPECT_EQ(g.records.back()->rid, k.group->records.front()->rid);
    LdmRecord* cv = g.FindRecord(1);
    ASSERT_NE(cv, nullptr);
    EXPECT_NE(cv, v);
    EXPECT_EQ(cv->object_id, v->object_id);
    ASSERT_EQ(cv->children.size(), 1u);
    EXPECT_EQ(cv->children.front(), g.FindRecord(2));
    EXPECT_EQ(g.FindRecord(3)->disk_record, g.FindRecord(10));
    ASSERT_EQ(copy->volume_infos.size(), 1u);
    EXPECT_EQ(copy->volume_infos.front()->volume, cv);
    EXPECT_EQ(copy->volume_infos.front()->group, &g);
    EXPECT_EQ(copy->volume_counter, 1u);
    EXPECT_EQ(copy->portions.size(), 1u);
    // Changing the copy leaves the source alone.
    cv->volume.vol_size = 7;
    EXPECT_EQ(v->volume.vol_size, 1000u);
}

}  // namespace
