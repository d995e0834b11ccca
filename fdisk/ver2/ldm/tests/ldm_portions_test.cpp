// What the driver makes of a loaded computer: volume and free-space
// portions, placeholders, pass-through rules, metadata sectors and groups.
#include <gtest/gtest.h>

#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_guid.h"
#include "fdisk/ver2/ldm/ldm_portions.h"
#include "fdisk/ver2/ldm/tests/volume_kit.h"

namespace {

using namespace Fdisk;
using LdmTest::VolumeKit;
namespace DT = LdmDiskType;

// The result points into the given list and is valid only as long as that list is; null means no
// portion has the id.
const Ldm::VolumePortion* ById(const Ldm::VolumePortions& ps, uint32_t id) {
    for (const auto& p : ps)
        if (p.portion_id == id) return &p;
    return nullptr;
}

// A group of a healthy simple volume, a mirror with a plex on a stalled
// disk, and a spanned volume over a missing disk; disk 1 also has free
// space.
struct Scene {
    VolumeKit k;
    // These point at records that belong to the group in k, so they live as long as the scene
    // does.
    LdmRecord *simple, *mirror, *spanned;
    Scene() {
        // One disk of each state, so that the three volumes end up healthy, degraded and failed
        // depending on where their sub-disks lie.
        k.Disk(1), k.Disk(2, DT::kStalled), k.Disk(3, DT::kMissing);
        simple = k.Volume(10, "Volume1", 5, 30);
        k.Plex(11, "Volume1-01", 10, 2);
        k.Subdisk(12, 11, 1, 0, 30);
        mirror = k.Volume(20, "Volume2", 6, 40);
        k.Plex(21, "Volume2-01", 20, 2);
        k.Plex(22, "Volume2-02", 20, 2);
        k.Subdisk(23, 21, 1, 100, 40);
        k.Subdisk(24, 22, 2, 0, 40);
        spanned = k.Volume(30, "Volume3", 7, 50);
        k.Plex(31, "Volume3-01", 30, 2);
        k.Subdisk(32, 31, 1, 200, 25);
        // The second half of the spanned volume, at plex offset 25, lies on the missing disk 3, so
        // only the first 25 of its 50 sectors can be reached.
        k.Subdisk(33, 31, 3, 0, 25, 25);
        k.Link();
        for (LdmRecord* v : {simple, mirror, spanned}) {
            v->object_id = IdObject().GetId();
            // Sixteen consecutive values from the volume number times 16: 80 to 95 for volume 5,
            // 96 to 111 for volume 6, 112 to 127 for volume 7. No two GUIDs share a byte.
            for (int i = 0; i < 16; ++i) v->volume.guid[i] = uint8_t(v->volume.vol_num * 16 + i);
            k.computer.NewVolumeInfo(k.group, v);
        }
        // Runs after the sub-disks exist, so that the free regions leave them out.
        k.group->RefreshFreeSpace();
    }
    Ldm::VolumePortions Build() {
        return Ldm::BuildVolumePortions(k.computer, k.Finder(), k.missing_map);
    }
};

// State and access go together: healthy gets full access, lost redundancy gets degraded access,
// and lost data gets none. Even the failed volume keeps a device and its size; it is the access
// mode that shuts it off.
TEST(LdmPortions, EveryVolumeGetsAPortionWithTheAccessItsStateAllows) {
    Scene s;
    Ldm::VolumePortions ps = s.Build();
    struct Want {
        LdmRecord* volume;
        uint32_t layout, state, access;
    } wants[] = {
        {s.simple, LdmLayout::kSimpleRestricted, LdmVolumeState::kHealthy, Ldm::kAccessFull},
        {s.mirror, LdmLayout::kMirrored, LdmVolumeState::kFailedRedundancy, Ldm::kAccessDegraded},
        {s.spanned, LdmLayout::kSpanned, LdmVolumeState::kFailed, Ldm::kAccessNone},
    };
    Guid group_guid;
    ASSERT_TRUE(s.k.group->GuidValue(group_guid));
    for (const Want& w : wants) {
        const Ldm::VolumePortion* p = ById(ps, w.volume->object_id);
        ASSERT_TRUE(p) << w.volume->name;
        EXPECT_FALSE(p->empty);
        EXPECT_EQ(p->layout_code, w.layout) << w.volume->name;
        EXPECT_EQ(p->state, w.state) << w.volume->name;
        EXPECT_EQ(p->access_mode, w.access) << w.volume->name;
        EXPECT_EQ(p->size, w.volume->volume.vol_size);
        EXPECT_TRUE(p->device) << w.volume->name;
        EXPECT_EQ(p->volume_guid, Guid::FromBytes(w.volume->volume.guid));
        EXPECT_EQ(p->group_guid, group_guid);
    }
    // The mirror reads from its healthy plex.
    std::vector<uint8_t> data = LdmTest::Pattern(40, 3), back(40 * 512);
    // The pattern goes straight to sector 100 of disk 1, where the first plex of the mirror
    // begins, and not to disk 2. Reading it back through the device therefore proves which plex
    // served.
    std::memcpy(s.k.At(1, 100), data.data(), data.size());
    ASSERT_FALSE(ById(ps, s.mirror->object_id)->device->Read(0, back.data(), 40).Failed());
    EXPECT_EQ(back, data);
}

// Building twice from one scene shows which ids last: a volume's portion id comes from its record
// and stays the same, while a free-space portion gets a new one in each build, so a caller cannot
// hold on to it.
TEST(LdmPortions, FreeSpaceOfEveryDynamicDiskAndIdsAcrossRebuilds) {
    Scene s;
    Ldm::VolumePortions first = s.Build(), second = s.Build();
    std::vector<const Ldm::VolumePortion*> free1, free2;
    for (const auto& p : first)
        if (p.empty) free1.push_back(&p);
    for (const auto& p : second)
        if (p.empty) free2.push_back(&p);
    // Only disk 1 is dynamic: stalled and missing disks offer no space.
    ASSERT_EQ(free1.size(), 1u);
    ASSERT_EQ(free2.size(), 1u);
    EXPECT_NE(free1[0]->portion_id, free2[0]->portion_id);
    EXPECT_FALSE(free1[0]->device);
    // Disk 1 holds 30 + 40 + 25 sectors of volumes in its 512.
    EXPECT_EQ(free1[0]->size, LdmTest::kPubSize - 95);
    uint64_t sum = 0;
    // The gaps on disk 1 are 30 to 99, 140 to 199 and 225 to 511, which is 70 + 60 + 287 = 417
    // sectors, and the extents must add up to the size of the portion.
    for (const auto& [ordinal, x] : free1[0]->extents) {
        EXPECT_EQ(x.disk_id, 101u);
        sum += x.size;
    }
    EXPECT_EQ(sum, free1[0]->size);
    for (LdmRecord* v : {s.simple, s.mirror, s.spanned})
        EXPECT_TRUE(ById(second, v->object_id)) << "a volume keeps its portion id";
}

TEST(LdmPortions, VolumeWhoseLayoutCannotBeReadGetsNoIo) {
    Scene s;
    // A sub-disk naming a disk record the group does not have.
    s.k.Subdisk(40, 31, 77, 0, 10, 50);
    // Linked again so that the added sub-disk hangs below plex 31 and is met when the layout is
    // read.
    s.k.Link();
    Ldm::VolumePortions ps = s.Build();
    const Ldm::VolumePortion* p = ById(ps, s.spanned->object_id);
    ASSERT_TRUE(p);
    // This differs from a volume over a missing disk: there the disk record exists and a device
    // can be made, here the sub-disk cannot be placed at all. The portion is still listed, so the
    // volume does not vanish.
    EXPECT_TRUE(p->extents.empty());
    EXPECT_FALSE(p->device);
    EXPECT_EQ(p->access_mode, Ldm::kAccessNone);
    // The others are untouched.
    EXPECT_TRUE(ById(ps, s.simple->object_id)->device);
}

// Only the missing disk gets a placeholder. The map owns it and the disk merely points at it, so
// the map has to outlive the use of the disk. Through the placeholder the disk answers with an id,
// but reads are refused.
TEST(LdmPortions, PlaceholdersTakeTheIdsOfTheirLdmDisks) {
    LdmTest::GroupKit k;
    LdmDisk* present = k.Member(1);
    LdmDisk* gone = k.Member(2, DT::kMissing);
    Ldm::MissingDiskMap missing;
    Ldm::MakePlaceholders(k.computer, missing);
    ASSERT_EQ(missing.size(), 1u);
    ASSERT_TRUE(missing.count(gone->id));
    EXPECT_EQ(gone->object, missing[gone->id].get());
    EXPECT_EQ(gone->DiskId(), gone->id);
    EXPECT_EQ(present->object, nullptr);
    uint8_t buf[512];
    EXPECT_EQ(gone->Device()->IoOp(SimpleDisk::kRead, 0, buf, 1).Code(), Err::AccessRefused);
    EXPECT_EQ(Ldm::PlaceholderDisks(missing).at(gone->id), gone->object);
}

// The fate depends on where the portion comes from and on the disk below it. Partitions of a
// dynamic disk are hidden, except a GPT partition whose type is not one of the two LDM types.
// Disks that are unknown or could not be read let their portions pass, and a damaged dynamic disk
// has them held.
TEST(LdmPortions, WhatPassesThrough) {
    LdmTest::GroupKit k;
    LdmDisk* dynamic = k.Member(1);
    LdmDisk* basic = k.computer.NewDisk(nullptr);
    basic->type = DT::kBasic;
    LdmDisk* blank = k.computer.NewDisk(nullptr);
    blank->type = DT::kUninitialized;
    LdmDisk* unread = k.computer.NewDisk(nullptr);  // sector 0 could not be read
    LdmDisk* damaged = k.computer.NewDisk(nullptr);
    damaged->type = DT::kCorrupted;
    damaged->damage = "PRIVHEAD signature missing";
    Guid metadata, data, other;
    ASSERT_TRUE(Ldm::ParseGuidText("5808C8AA-7E8F-42E0-85D2-E1E90434CFB3", metadata));
    ASSERT_TRUE(Ldm::ParseGuidText("AF9B60A0-1431-4F62-BC68-3311714A69AD", data));
    // The GPT type of an ordinary data partition, which LDM does not claim.
    ASSERT_TRUE(Ldm::ParseGuidText("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", other));
    using K = Ldm::LocationKind;
    using F = Ldm::LowerFate;
    struct Case {
        const char* what;
        K kind;
        uint32_t disk;
        Guid type;
        Ldm::LowerFate fate;
    } cases[] = {
        {"MBR partition of a basic disk", K::kMbr, basic->DiskId(), {}, F::kPass},
        {"MBR partition of a dynamic disk", K::kMbr, dynamic->DiskId(), {}, F::kHide},
        {"MBR partition of a disk the load did not see", K::kMbr, 9999, {}, F::kPass},
        {"MBR partition of a disk whose sector 0 was unreadable",
         K::kMbr,
         unread->DiskId(),
         {},
         F::kPass},
        {"MBR partition of a damaged dynamic disk",
         K::kMbr,
         damaged->DiskId(),
         {},
         F::kHoldDamaged},
        {"raw disk, basic", K::kRaw, basic->DiskId(), {}, F::kPass},
        {"raw disk, blank", K::kRaw, blank->DiskId(), {}, F::kPass},
        {"raw disk, dynamic", K::kRaw, dynamic->DiskId(), {}, F::kHide},
        {"SF, dynamic", K::kSf, dynamic->DiskId(), {}, F::kHide},
        {"Apple map, basic", K::kApple, basic->DiskId(), {}, F::kPass},
        {"Apple map without a boot signature", K::kApple, blank->DiskId(), {}, F::kPass},
        {"GPT data partition of a dynamic disk", K::kGpt, dynamic->DiskId(), other, F::kPass},
        {"GPT LDM metadata", K::kGpt, dynamic->DiskId(), metadata, F::kHide},
        {"GPT LDM data", K::kGpt, dynamic->DiskId(), data, F::kHide},
        {"GPT LDM metadata of a damaged disk", K::kGpt, damaged->DiskId(), metadata,
         F::kHoldDamaged},
        {"GPT of an unseen disk", K::kGpt, 9999, other, F::kPass},
        {"MD array", K::kMd, 9999, {}, F::kPass},
        {"LDM volume", K::kLdm, 9999, {}, F::kPass},
        {"no location", K::kNone, 9999, {}, F::kPass},
    };
    for (const Case& c : cases) {
        Ldm::LowerPortion p;
        p.kind = c.kind;
        p.disk_id = c.disk;
        p.gpt_type = c.type;
        EXPECT_EQ(Ldm::FateOf(k.computer, p), c.fate) << c.what;
        // Held portions count as passing through here; kHide is the only fate that stops one.
        EXPECT_EQ(Ldm::PassesThrough(k.computer, p), c.fate != F::kHide) << c.what;
    }
}

TEST(LdmPortions, ADamagedDynamicDiskSaysWhyAndGetsNoFreeSpace) {
    LdmTest::GroupKit k;
    LdmDisk* fine = k.Member(1);
    LdmDisk* corrupt = k.computer.NewDisk(nullptr);
    corrupt->type = DT::kCorrupted;
    corrupt->damage = "PRIVHEAD private region lies outside the disk";
    LdmDisk* old = k.computer.NewDisk(nullptr);
    old->type = DT::kIncompatible;
    EXPECT_EQ(Ldm::DamageOf(*fine), "");
    EXPECT_EQ(Ldm::DamageOf(*corrupt), "PRIVHEAD private region lies outside the disk");
    // No damage text was set on this disk, so the reason must come from its type.
    EXPECT_NE(Ldm::DamageOf(*old), "");

    // A group whose members hold no valid database shows no volume: its
    // members are damaged and get no free-space portion; once the group
    // has a database read, they are its members again.
    LdmDiskGroup* lost = k.computer.NewGroup();
    LdmDisk* member = k.computer.NewDisk(nullptr);
    // The type alone says dynamic; it is the group without a loaded database that makes this
    // member count as damaged and keeps it from getting free space.
    member->type = DT::kDynamic;
    member->damage = "no disk of its group holds a valid database";
    lost->AddMember(member);
    EXPECT_EQ(Ldm::DamageOf(*member), member->damage);
    int free = 0;
    for (const auto& p : Ldm::BuildVolumePortions(k.computer, [](uint32_t) { return nullptr; }, {}))
        free += p.empty;
    EXPECT_EQ(free, 1) << "only the healthy dynamic disk has free space";
    // With a primary and a loaded database the text left in member->damage no longer counts, and
    // the answer is empty.
    lost->primary = member;
    lost->vmdb_loaded = true;
    EXPECT_EQ(Ldm::DamageOf(*member), "");
}

TEST(LdmPortions, MetadataSectorsAndGroups) {
    LdmTest::GroupKit k;
    LdmDisk* mbr = k.Member(1);
    mbr->private_start = 1000;
    mbr->private_size = 2048;
    LdmDisk* gpt = k.Member(2, DT::kStalled);
    gpt->gpt = true;
    gpt->private_start = 34;
    gpt->private_size = 2048;
    LdmDisk* gone = k.Member(3, DT::kMissing);
    gone->private_size = 2048;

    // On an MBR disk this is sector 6 plus the private region, 1000 to 3047: 1 + 2048 = 2049
    // sectors. A GPT disk has the region alone, and a missing disk has none even though a size is
    // recorded for it.
    std::set<uint64_t> m = Ldm::MetadataSectors(*mbr);
    EXPECT_EQ(m.size(), 2049u);
    EXPECT_TRUE(m.count(6) && m.count(1000) && m.count(3047) && !m.count(3048));
    std::set<uint64_t> g = Ldm::MetadataSectors(*gpt);
    EXPECT_EQ(g.size(), 2048u);
    EXPECT_FALSE(g.count(6));
    EXPECT_TRUE(Ldm::MetadataSectors(*gone).empty());

    auto groups = Ldm::DiskGroups(k.computer);
    ASSERT_EQ(groups.size(), 1u);
    // Both lists are sorted before they are compared, so the order of the members does not matter.
    // The missing disk is left out, while the stalled one belongs.
    std::list<uint32_t> ids = groups.begin()->second;
    ids.sort();
    std::list<uint32_t> want{mbr->DiskId(), gpt->DiskId()};
    want.sort();
    EXPECT_EQ(ids, want);
    // The key of a group is new on each call, so it cannot be used to find the group in a later
    // result.
    EXPECT_NE(Ldm::DiskGroups(k.computer).begin()->first, groups.begin()->first);
}

}  // namespace
