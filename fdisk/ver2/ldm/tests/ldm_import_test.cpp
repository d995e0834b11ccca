// Importing disks of a foreign group: the volumes that use them come
// along with their sub-disks where they were, members left behind become
// placeholder records, and the disks' PRIVHEADs name the new group.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_format.h"
#include "fdisk/ver2/ldm/ldm_import.h"
#include "fdisk/ver2/ldm/ldm_store.h"
#include "fdisk/ver2/ldm/tests/import_groups.h"
#include "fdisk/ver2/ldm/tests/machine_kit.h"
#include "processor/byte_order.h"

using namespace Processor::Bytes;

namespace {

using namespace LdmTest;
using Fdisk::LdmDisk;
using Fdisk::LdmDiskGroup;
using Fdisk::LdmRecord;

// The foreign group: disks X and Y, a volume spanned over both, one on Y
// only and one on X whose GUID the target already holds.
DiskBuilder Foreign(const char* guid) {
    DiskBuilder b;
    b.disk_guid = guid;
    b.group_guid = kForeignGuid;
    b.group_name = "ForeignDg";
    b.Add(GroupRecord(1, "ForeignDg", kForeignGuid))
        .Add(DiskRecord(0x10, "Disk1", kX))
        .Add(DiskRecord(0x11, "Disk2", kY))
        .Add(VolumeRecord(0x30, "Volume1", 5, 0x1000, 1))
        .Add(PlexRecord(0x31, "Volume1-01", 0x30, 2, 2))
        .Add(SubdiskRecord(0x32, "Disk1-01", 0x31, 0x10, 0x100, 0x800, 0))
        .Add(SubdiskRecord(0x33, "Disk2-01", 0x31, 0x11, 0x200, 0x800, 0x800))
        .Add(VolumeRecord(0x40, "Volume2", 6, 0x400, 1))
        .Add(PlexRecord(0x41, "Volume2-01", 0x40, 2, 1))
        .Add(SubdiskRecord(0x42, "Disk2-02", 0x41, 0x11, 0xC00, 0x400))
        .Add(VolumeRecord(0x20, "Volume3", 7, 0x400, 1))
        .Add(PlexRecord(0x21, "Volume3-01", 0x20, 2, 1))
        .Add(SubdiskRecord(0x22, "Disk1-02", 0x21, 0x10, 0xC00, 0x400));
    return b;
}

struct Import : Machine {
    Import() {
        Add(1, Target());
        Add(2, Foreign(kX));
        Add(3, Foreign(kY));
        Load();
    }
    LdmDiskGroup& Group(const std::string& name) {
        for (auto& g : computer->groups)
            if (g->name == name) return *g;
        ADD_FAILURE() << "no group " << name;
        return *computer->groups.front();
    }
    LdmDiskGroup& T() { return Group("TargetDg"); }
    LdmDiskGroup& F() { return Group("ForeignDg"); }
    const LdmRecord* ForeignVolume(uint64_t rid) { return F().FindRecord(rid); }
    int Count(LdmDiskGroup& g, uint8_t type) {
        return int(std::count_if(g.records.begin(), g.records.end(),
                                 [&](const auto& r) { return r->type == type; }));
    }
    static bool Member(const LdmDiskGroup& g, const LdmDisk* d) {
        return std::find(g.disks.begin(), g.disks.end(), d) != g.disks.end();
    }
};

TEST(LdmImport, OneDiskOfASpannedVolumeBringsItAlongWithAPlaceholderForTheOther) {
    Import m;
    LdmDisk& x = m.Disk(2);
    ASSERT_FALSE(Fdisk::Ldm::ImportForeignDisks(m.T(), m.F(), {&x}).Failed());

    const LdmRecord* foreign = m.ForeignVolume(0x30);
    ASSERT_TRUE(foreign);
    LdmRecord* copy = m.T().FindVolumeByGuid(foreign->volume.guid);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name, "Volume2");
    EXPECT_NE(copy->rid, foreign->rid);
    ASSERT_EQ(copy->children.size(), 1u);
    const LdmRecord& plex = *copy->children.front();
    ASSERT_EQ(plex.children.size(), 2u);
    for (const LdmRecord* sd : plex.children) {
        ASSERT_TRUE(sd->disk_record);
        const bool on_x = sd->disk_record->disk.guid_text == kX;
        EXPECT_EQ(sd->disk_record->disk.flags, on_x ? 0u : Fdisk::Ldm::kPlaceholderDiskFlags);
        EXPECT_EQ(sd->disk_record->disk.guid_text, on_x ? kX : kY);
        EXPECT_EQ(sd->subdisk.start, on_x ? 0x100u : 0x200u);
        EXPECT_EQ(sd->subdisk.vol_off, on_x ? 0u : 0x800u);
        EXPECT_EQ(sd->subdisk.size, 0x800u);
    }
    // The volume on Y alone stays behind; the one whose GUID the target
    // holds is not copied a second time.
    EXPECT_EQ(m.Count(m.T(), Fdisk::LdmRecordType::kVolume), 2);

    EXPECT_TRUE(Import::Member(m.T(), &x));
    EXPECT_FALSE(Import::Member(m.F(), &x));
    EXPECT_EQ(x.group, &m.T());
    EXPECT_EQ(m.T().FindRecord(x.rid)->disk.guid_text, kX);
    const Layout l = Foreign(kX).layout;
    for (uint64_t s : {uint64_t(6), l.priv + 0x740, l.priv + 0x7FF}) {
        Fdisk::Ldm::PrivHead h;
        ASSERT_FALSE(Fdisk::Ldm::DecodePrivHead(m.Mem(2).Sector(s), h).Failed());
        EXPECT_EQ(h.group_guid, kTargetGuid);
        EXPECT_EQ(h.group_name, "TargetDg");
        EXPECT_EQ(Fdisk::Ldm::HeaderChecksum(m.Mem(2).Sector(s)), GetBe16(m.Mem(2).Sector(s) + 10));
    }

    // Written back, the target loads with both disks and the copied volume.
    uint8_t guid[16];
    std::memcpy(guid, foreign->volume.guid, 16);
    ASSERT_FALSE(Fdisk::Ldm::FlushDiskGroup(m.T()).Failed());
    ASSERT_FALSE(Fdisk::Ldm::FlushDiskGroup(m.F()).Failed());
    m.Load();
    EXPECT_TRUE(Import::Member(m.T(), &m.Disk(2)));
    EXPECT_TRUE(Import::Member(m.T(), &m.Disk(1)));
    EXPECT_TRUE(m.T().FindVolumeByGuid(guid));
    EXPECT_EQ(m.Count(m.T(), Fdisk::LdmRecordType::kVolume), 2);
}

TEST(LdmImport, TheSecondDiskReusesItsPlaceholderRecord) {
    Import m;
    ASSERT_FALSE(Fdisk::Ldm::ImportForeignDisks(m.T(), m.F(), {&m.Disk(2)}).Failed());
    const int disks = m.Count(m.T(), Fdisk::LdmRecordType::kDisk);
    LdmRecord* placeholder = m.T().FindDiskRecord(kY);
    ASSERT_TRUE(placeholder);
    LdmDisk& y = m.Disk(3);
    ASSERT_FALSE(Fdisk::Ldm::ImportForeignDisks(m.T(), m.F(), {&y}).Failed());
    EXPECT_EQ(m.Count(m.T(), Fdisk::LdmRecordType::kDisk), disks);
    EXPECT_EQ(y.rid, placeholder->rid);
    EXPECT_EQ(placeholder->disk.flags, 0u);
    // Now the volume on Y alone comes too; the spanned one is there already.
    EXPECT_TRUE(m.T().FindVolumeByGuid(m.ForeignVolume(0x40)->volume.guid));
    EXPECT_EQ(m.Count(m.T(), Fdisk::LdmRecordType::kVolume), 3);
    // The foreign group has no disk left: its flush has nothing to write,
    // and the import's flushes succeed.
    EXPECT_TRUE(m.F().disks.empty());
    EXPECT_FALSE(Fdisk::Ldm::FlushDiskGroup(m.F()).Failed());
    EXPECT_FALSE(Fdisk::Ldm::FlushDiskGroup(m.T()).Failed());
}

TEST(LdmImport, ImportingTheForeignPrimaryMovesItToAnotherMember) {
    Import m;
    LdmDisk* primary = m.F().primary;
    ASSERT_TRUE(primary);
    ASSERT_FALSE(Fdisk::Ldm::ImportForeignDisks(m.T(), m.F(), {primary}).Failed());
    ASSERT_TRUE(m.F().primary);
    EXPECT_NE(m.F().primary, primary);
    EXPECT_TRUE(Import::Member(m.F(), m.F().primary));
}

TEST(LdmImport, ADiskOutsideTheForeignGroupIsRefusedBeforeAnyChange) {
    Import m;
    const size_t records = m.T().records.size();
    m.ResetWrites();
    EXPECT_EQ(Fdisk::Ldm::ImportForeignDisks(m.T(), m.F(), {&m.Disk(2), &m.Disk(1)}).Code(),
              Fdisk::LdmErr::kNoSuchDisk);
    EXPECT_EQ(m.T().records.size(), records);
    EXPECT_EQ(m.Writes(), 0);
    EXPECT_TRUE(Import::Member(m.F(), &m.Disk(2)));
}

}  // namespace
