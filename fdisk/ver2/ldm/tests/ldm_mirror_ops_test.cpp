// Mirrors and parity columns: new copies are marked until resynchronised,
// the last good copy is never thrown away, a column is moved only on a
// parity volume, and reactivation keeps what is not in sync marked.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_operations.h"
#include "fdisk/ver2/ldm/ldm_volume_rules.h"
#include "fdisk/ver2/ldm/tests/ops_kit.h"

namespace {

using namespace Fdisk;
using LdmTest::Group;
using LdmTest::Pattern;
using LdmTest::Records;
using LdmTest::VolumeKit;
namespace DT = LdmDiskType;
namespace L = LdmLayout;

// A mirror of two plexes on disks 1 and 2, both in sync unless told.
LdmRecord* Mirror(VolumeKit& k, uint32_t second_flags = 0) {
    // The ids are fixed so that tests can name records directly: volume 10, plexes 11 and 12,
    // sub-disks 13 and 14. The caller must have added disks 1 and 2 to the kit beforehand.
    LdmRecord* v = k.Volume(10, "Volume1", 5, 40);
    k.Plex(11, "Volume1-01", 10, 2);
    k.Plex(12, "Volume1-02", 10, 2)->plex.plx_flags = second_flags;
    k.Subdisk(13, 11, 1, 0, 40);
    k.Subdisk(14, 12, 2, 0, 40);
    k.Link();
    // Above every id used in these tests, so records made by an operation cannot clash with those
    // set up by hand.
    k.group->next_rid = 100;
    // Takes the two sub-disks out of the free space; without it a test could not measure what an
    // operation gives back.
    k.group->RefreshFreeSpace();
    return v;
}

TEST(LdmMirrorOps, AddedMirrorWaitsForResynchronisationAndIsNotRead) {
    Group g(3);
    uint32_t id;
    ASSERT_FALSE(g.Create(L::kSimple, 100, g.Space({100}), id).Failed());
    // Create returns a portion id and not a record id, so the volume has to be looked up by
    // portion.
    LdmRecord* v = g.k.group->FindVolumeByPortion(id);
    std::vector<uint8_t> data = Pattern(100, 4);
    ASSERT_FALSE(g.k.Device(*v)->Write(0, data.data(), 100).Failed());

    // The two disks offer 120 sectors for a volume of 100. Requests are used in order: disk 2
    // gives its full 60 and disk 3 the remaining 40.
    Ldm::SpaceRequests req{{2, 60, 0}, {3, 60, 0}};
    ASSERT_FALSE(Ldm::AddMirror(*g.k.group, *v, req, 0).Failed());
    EXPECT_EQ(Ldm::LayoutCode(*v), L::kMirrored);
    // Plex indexes start at 1, so 2 is the new copy.
    LdmRecord* added = Ldm::PlexByIndex(*v, 2);
    ASSERT_TRUE(added);
    // Bit 0x02 marks a plex that waits for resynchronisation. While it is set, reads have to be
    // served by the other plex.
    EXPECT_EQ(added->plex.plx_flags & 0x02, 0x02u);
    uint64_t on2 = 0, on3 = 0;
    // Adds up the sizes for each disk, so the check holds however many sub-disks the space was
    // split into.
    for (const LdmRecord* sd : added->children)
        (sd->subdisk.disk_rid == 2 ? on2 : on3) += sd->subdisk.size;
    EXPECT_EQ(on2, 60u);
    EXPECT_EQ(on3, 40u);
    // The new plex holds garbage; reads still come from the first.
    std::vector<uint8_t> back(data.size());
    ASSERT_FALSE(g.k.Device(*v)->Read(0, back.data(), 100).Failed());
    EXPECT_EQ(back, data);
}

TEST(LdmMirrorOps, RefusedRequestsChangeNothing) {
    struct Case {
        const char* what;
        // Flags for plex 12. With 0x02 that copy is stale, which makes plex 11 the only healthy
        // one: 11 may then not be removed, nor 12 broken off.
        uint32_t second_flags;
        std::function<Common::Error(VolumeKit&, LdmRecord&)> run;
        uint32_t error;
    } cases[] = {
        {"mirror on a disk the volume uses", 0,
         [](VolumeKit& k, LdmRecord& v) {
             return Ldm::AddMirror(*k.group, v, {{1, 40, 0}}, 0);
         },
         LdmErr::kNoSuchDisk},
        {"mirror over too little space", 0,
         [](VolumeKit& k, LdmRecord& v) {
             return Ldm::AddMirror(*k.group, v, {{3, 10, 0}}, 0);
         },
         LdmErr::kNoSpace},
        {"remove the only healthy plex", 0x02,
         [](VolumeKit& k, LdmRecord& v) {
             return Ldm::RemoveMirror(*k.group, v, *k.group->FindRecord(11), 0);
         },
         LdmErr::kStateForbids},
        {"break off a plex waiting for resync", 0x02,
         [](VolumeKit& k, LdmRecord& v) {
             uint32_t id;
             return Ldm::BreakMirror(*k.group, v, *k.group->FindRecord(12), id, 0);
         },
         LdmErr::kStateForbids},
        {"break a plex of another volume", 0,
         [](VolumeKit& k, LdmRecord& v) {
             uint32_t id;
             return Ldm::BreakMirror(*k.group, v, *k.group->FindRecord(30), id, 0);
         },
         LdmErr::kParameter},
        {"move a column of a mirror", 0,
         [](VolumeKit& k, LdmRecord& v) { return Ldm::ReplaceRaid5Column(*k.group, v, 0, 3, 0); },
         LdmErr::kVolumeKind},
    };
    for (const Case& c : cases) {
        VolumeKit k;
        // Disk 3 stays unused by the mirror, so the space and column cases are not refused over a
        // disk already in use.
        k.Disk(1), k.Disk(2), k.Disk(3);
        // A plex whose parent is volume 99, for the case that passes a plex the volume does not
        // own.
        k.Plex(30, "Volume9-01", 99, 2);
        LdmRecord* v = Mirror(k, c.second_flags);
        // Taken after the set-up and before the call, so that any change made by a refused
        // operation shows as a difference in the text.
        std::string before = Records(*k.group);
        EXPECT_EQ(c.run(k, *v).Code(), c.error) << c.what;
        EXPECT_EQ(Records(*k.group), before) << c.what;
        EXPECT_EQ(v->children.size(), 2u) << c.what;
    }
}

std::string TextOf(const Common::Error& e) {
    std::string out;
    e.Describe().toUTF8String(out);
    return out;
}

TEST(LdmMirrorOps, AddMirrorRefusalsNameTheirCause) {
    struct Case {
        const char* what;
        uint32_t kind;
        // Disks 3 and 4 are outside the striped volume, which takes two disks, and disk 4 is
        // outside the RAID-5 volume, which takes three.
        Ldm::SpaceRequests add;
        uint64_t drop_record;  // disk record taken out before the call, 0 none
        // Checked along with the text because two causes share one text: a disk without its record
        // gives kParameter, and a disk the volume already uses gives kNoSuchDisk.
        uint32_t error;
        const char* text;
    } cases[] = {
        {"striped, fewer disks than columns",
         L::kStriped,
         {{3, 0, 0}},
         0,
         LdmErr::kParameter,
         "Too few disks for create mirror"},
        {"striped, a disk without its record",
         L::kStriped,
         {{3, 0, 0}, {4, 0, 0}},
         4,
         LdmErr::kParameter,
         "No such disk in LDM database"},
        {"simple, a disk without its record",
         L::kSimple,
         {{3, 40, 0}},
         3,
         LdmErr::kParameter,
         "No such disk in LDM database"},
        {"simple, a disk of the volume",
         L::kSimple,
         {{1, 40, 0}},
         0,
         LdmErr::kNoSuchDisk,
         "No such disk in LDM database"},
        {"RAID-5 takes no mirror",
         L::kRaid5,
         {{4, 40, 0}},
         0,
         LdmErr::kVolumeKind,
         "Invalid volume type (can't add mirror)"},
    };
    for (const Case& c : cases) {
        Group g(4);
        uint32_t id;
        const Ldm::SpaceRequests made = c.kind == L::kSimple  ? g.Space({32})
                                        : c.kind == L::kRaid5 ? g.Space({0, 0, 0})
                                                              : g.Space({0, 0});
        ASSERT_FALSE(g.Create(c.kind, 32, made, id).Failed()) << c.what;
        LdmRecord* v = g.k.group->FindVolumeByPortion(id);
        // In this kit a disk's record id equals its number, so dropping record 4 unlists disk 4.
        // It is done before the snapshot, or the comparison below would count it as a change.
        if (c.drop_record) g.k.group->RemoveRecord(g.k.group->FindRecord(c.drop_record));
        std::string before = Records(*g.k.group);
        Common::Error e = Ldm::AddMirror(*g.k.group, *v, c.add, 0);
        EXPECT_EQ(e.Code(), c.error) << c.what;
        EXPECT_EQ(TextOf(e), c.text) << c.what;
        EXPECT_EQ(Records(*g.k.group), before) << c.what;
    }
}

TEST(LdmMirrorOps, BrokenRaid01PlexBecomesAStripedVolumeOfTheOldSize) {
    Group g(4);
    uint32_t id = 0, broken = 0;
    ASSERT_FALSE(g.Create(L::kRaid01, 64, g.Space({0, 0, 0, 0}), id).Failed());
    LdmRecord* v = g.k.group->FindVolumeByPortion(id);
    // Taken as resynchronised: only a healthy plex may leave.
    for (LdmRecord* p : v->children) p->plex.plx_flags = 0;
    std::vector<uint8_t> data = Pattern(64, 7), back(64 * 512);
    // Written through the volume before the split, so each plex has to have received the data for
    // the two reads at the end to match.
    ASSERT_FALSE(g.k.Device(*v)->Write(0, data.data(), 64).Failed());
    LdmRecord* second = Ldm::PlexByIndex(*v, 2);
    ASSERT_TRUE(second);
    ASSERT_FALSE(Ldm::BreakMirror(*g.k.group, *v, *second, broken, 0).Failed());
    LdmRecord* nv = g.k.group->FindVolumeByPortion(broken);
    ASSERT_TRUE(nv);
    EXPECT_EQ(nv->name, "Stripe2");  // Stripe1 is the volume it came from
    EXPECT_EQ(Ldm::LayoutCode(*nv), L::kStriped);
    EXPECT_EQ(nv->volume.vol_size, 64u);
    EXPECT_EQ(nv->volume.checkpnt, 64u);
    EXPECT_EQ(nv->volume.vol_num, 6u);
    EXPECT_EQ(Ldm::LayoutCode(*v), L::kStriped);
    // The volume list has to be brought up to date by the operation itself, as the test does not
    // reload.
    ASSERT_EQ(g.k.computer.volume_infos.size(), 2u);
    // Both the split-off copy and what is left read what the volume held.
    for (LdmRecord* vol : {nv, v}) {
        SharedPtr<SimpleDisk> dev = g.k.Device(*vol);
        ASSERT_TRUE(dev) << vol->name;
        ASSERT_FALSE(dev->Read(0, back.data(), 64).Failed()) << vol->name;
        EXPECT_EQ(back, data) << vol->name;
    }
}

TEST(LdmMirrorOps, StaleCopyCanBeRemovedAndAHealthyOneBrokenOff) {
    {
        VolumeKit k;
        k.Disk(1), k.Disk(2);
        LdmRecord* v = Mirror(k, 0x02);
        // Measured while the stale plex still holds its 40 sectors, so removal must raise it by
        // exactly 40.
        uint64_t free2 = k.group->FindMember(2)->TotalFreeSpace();
        ASSERT_FALSE(Ldm::RemoveMirror(*k.group, *v, *k.group->FindRecord(12), 0).Failed());
        EXPECT_EQ(v->children.size(), 1u);
        // The plex takes its sub-disk record with it; one left behind would keep the space
        // occupied.
        EXPECT_EQ(k.group->FindRecord(14), nullptr);
        EXPECT_EQ(k.group->FindMember(2)->TotalFreeSpace(), free2 + 40);
    }
    {
        VolumeKit k;
        k.Disk(1), k.Disk(2);
        LdmRecord* v = Mirror(k);
        uint32_t id = 0;
        ASSERT_FALSE(Ldm::BreakMirror(*k.group, *v, *k.group->FindRecord(12), id, 0).Failed());
        LdmRecord* nv = k.group->FindVolumeByPortion(id);
        ASSERT_TRUE(nv);
        // Volume1 is taken, so the new volume gets the next number.
        EXPECT_EQ(nv->name, "Volume2");
        EXPECT_EQ(nv->volume.vol_size, 40u);
        ASSERT_EQ(nv->children.size(), 1u);
        // The plex record is moved and not copied: it keeps id 12, and its parent changes to the
        // new volume.
        EXPECT_EQ(nv->children.front()->rid, 12u);
        EXPECT_EQ(nv->children.front()->plex.parent, nv->rid);
        EXPECT_EQ(v->children.size(), 1u);
    }
}

TEST(LdmMirrorOps, ReplacedColumnIsRebuiltFromParityNotRead) {
    Group g(4);
    uint32_t id;
    ASSERT_FALSE(g.Create(L::kRaid5, 64, g.Space({0, 0, 0}), id).Failed());
    LdmRecord* v = g.k.group->FindVolumeByPortion(id);
    // As after the rebuild that follows creation: every column in sync.
    for (LdmRecord* sd : v->children.front()->children) sd->subdisk.flags = 0;
    std::vector<uint8_t> data = Pattern(64, 6);
    ASSERT_FALSE(g.k.Device(*v)->Write(0, data.data(), 64).Failed());
    // Fills the spare disk with a known wrong value, so data read straight from the new column
    // could not pass for the volume's own.
    std::memset(g.k.At(4, 0), 0xEE, LdmTest::kPubSize * 512);

    ASSERT_FALSE(Ldm::ReplaceRaid5Column(*g.k.group, *v, 0, 4, 0).Failed());
    // The column is found by its index and not by its place in the list, which the replacement may
    // have changed.
    for (const LdmRecord* sd : v->children.front()->children)
        if (sd->subdisk.plex_idx == 0) {
            EXPECT_EQ(sd->subdisk.disk_rid, 4u);
            // For a column the mark sits on the sub-disk, as bit 0x08; for a mirror copy it is bit
            // 0x02 on the plex.
            EXPECT_EQ(sd->subdisk.flags & 0x08, 0x08u);
        }
    // The new column holds garbage: its data comes from parity.
    std::vector<uint8_t> back(data.size());
    // A marked column is worked out as the XOR of the other two: if those hold 5 and 6 at some
    // byte, the lost one is 3.
    ASSERT_FALSE(g.k.Device(*v)->Read(0, back.data(), 64).Failed());
    EXPECT_EQ(back, data);
}

TEST(LdmMirrorOps, ReactivationBringsStalledDisksBackMarked) {
    VolumeKit k;
    k.Disk(1), k.Disk(2, DT::kStalled);
    // Both plexes start unmarked, so a mark found afterwards was set by the reactivation.
    LdmRecord* v = Mirror(k);
    ASSERT_FALSE(Ldm::ReactivateVolume(*k.group, *v).Failed());
    EXPECT_EQ(k.group->FindMember(2)->type, DT::kDynamic);
    EXPECT_EQ(k.group->FindRecord(12)->plex.plx_flags & 0x02, 0x02u)
        << "the copy on the stalled disk is not trusted until resynchronised";
    EXPECT_EQ(k.group->FindRecord(11)->plex.plx_flags, 0u);

    VolumeKit healthy;
    healthy.Disk(1), healthy.Disk(2);
    LdmRecord* hv = Mirror(healthy);
    std::string before = Records(*healthy.group);
    // With nothing to bring back the call succeeds and leaves the records as they were, so it does
    // not mark copies that are in sync.
    ASSERT_FALSE(Ldm::ReactivateVolume(*healthy.group, *hv).Failed());
    EXPECT_EQ(Records(*healthy.group), before);

    VolumeKit gone;
    gone.Disk(1), gone.Disk(2, DT::kMissing);
    LdmRecord* gv = Mirror(gone, 0x02);
    // A stalled disk is present and can be brought back, but a missing one cannot, so the call
    // fails instead of reporting success.
    EXPECT_EQ(Ldm::ReactivateVolume(*gone.group, *gv).Code(), LdmErr::kMissingDisk);
}

}  // namespace
