// The bytes a database store puts down: slot headers and emptied slots,
// the VMDB and header fields, the copy into a longer area, the members that
// receive nothing, and the writes whose failure ends the store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_format.h"
#include "fdisk/ver2/ldm/ldm_operations.h"
#include "fdisk/ver2/ldm/ldm_store.h"
#include "fdisk/ver2/ldm/ldm_volume_rules.h"
#include "fdisk/ver2/ldm/tests/machine_kit.h"
#include "processor/byte_order.h"

using namespace Processor::Bytes;

namespace {

using namespace LdmTest;
using Fdisk::LdmDisk;
using Fdisk::LdmDiskGroup;
using Fdisk::LdmRecord;
using Processor::Bytes::GetBe16;
using Processor::Bytes::GetBe32;
using Processor::Bytes::GetBe64;
namespace RT = Fdisk::LdmRecordType;

// The GUIDs differ in the last digit alone. Both go into the disk records of each member, and the
// builder's disk_guid tells which of the two that disk is.
const char* kGuidA = "01234567-89ab-cdef-0123-00000000000a";
const char* kGuidB = "01234567-89ab-cdef-0123-00000000000b";

// Disks A and B of one group, a simple volume on A: slots 4 to 9.
DiskBuilder Member(const char* guid) {
    DiskBuilder b;
    b.disk_guid = guid;
    b.Add(GroupRecord(1, "TestDg0", b.group_guid))
        .Add(DiskRecord(0x10, "Disk1", kGuidA))
        .Add(DiskRecord(0x11, "Disk2", kGuidB))
        .Add(VolumeRecord(0x20, "Volume1", 5, 0x800, 1))
        .Add(PlexRecord(0x21, "Volume1-01", 0x20, 2, 1))
        .Add(SubdiskRecord(0x22, "Disk1-01", 0x21, 0x10, 0x100, 0x800));
    return b;
}

struct Pair : Machine {
    Pair() {
        Add(1, Member(kGuidA));
        Add(2, Member(kGuidB));
        Load();
    }
    LdmDiskGroup& G() { return OnlyGroup(); }
    LdmDisk& Primary() { return *G().primary; }
    // Which member becomes primary is left to the load, so the tests ask for it and take the other
    // of IDs 1 and 2.
    LdmDisk& Other() { return Disk(Primary().DiskId() == 1 ? 2 : 1); }
    const uint8_t* Slot(LdmDisk& d, uint32_t slot) {
        // A 512-byte sector holds four slots of 128 bytes, counted from the start of the area.
        // Slot 6 is in sector config_start + 1, at byte 2 * 128 = 256.
        return Mem(d.DiskId()).Sector(d.config_start + slot / 4) + (slot % 4) * 128;
    }
    LdmRecord* Find(const std::string& name) { return G().FindRecordByName(name); }
};

// An emptied slot keeps its signature and its own index; the other 120 bytes must be zero. The
// ASSERT in the loop leaves this helper at the first wrong byte, but the calling test goes on.
void ExpectEmptySlot(const uint8_t* s, uint32_t index) {
    EXPECT_EQ(std::memcmp(s, "VBLK", 4), 0);
    EXPECT_EQ(GetBe32(s + 4), index);
    for (int i = 8; i < 128; ++i) ASSERT_EQ(s[i], 0) << "slot " << index << " byte " << i;
}

TEST(LdmStoreLayout, RecordsTakeConsecutiveSlotsAndFreedSlotsAreEmptied) {
    Pair m;
    // Deleting the volume takes its plex and sub-disk along, so of six records the group and two
    // disks remain, in slots 4 to 6.
    ASSERT_FALSE(Fdisk::Ldm::DeleteVolume(m.G(), *m.Find("Volume1"), 0).Failed());
    ASSERT_FALSE(Fdisk::Ldm::FlushDiskGroup(m.G()).Failed());
    for (uint32_t slot = 4; slot <= 6; ++slot) {
        const uint8_t* s = m.Slot(m.Primary(), slot);
        EXPECT_EQ(std::memcmp(s, "VBLK", 4), 0);
        EXPECT_EQ(GetBe32(s + 4), slot);
        // Group numbers start at 1 in slot 4, hence slot - 3.
        EXPECT_EQ(GetBe32(s + 8), slot - 3) << "group number";
        EXPECT_EQ(GetBe16(s + 12), 0);
        EXPECT_EQ(GetBe16(s + 14), 1);
    }
    // These slots held the volume, plex and sub-disk records before the flush.
    for (uint32_t slot = 7; slot <= 9; ++slot) ExpectEmptySlot(m.Slot(m.Primary(), slot), slot);
    // The other member holds the same area, sector for sector.
    for (uint64_t s = 0; s < m.Primary().config_size; ++s)
        ASSERT_EQ(std::memcmp(m.Mem(m.Primary().DiskId()).Sector(m.Primary().config_start + s),
                              m.Mem(m.Other().DiskId()).Sector(m.Other().config_start + s), 512),
                  0)
            << "sector " << s;
    m.Load();
    EXPECT_EQ(m.G().records.size(), 3u);
    EXPECT_EQ(m.Count(RT::kVolume), 0);
}

TEST(LdmStoreLayout, ARecordOfSeveralSlotsKeepsOneGroupNumber) {
    Pair m;
    // A hint of 200 characters cannot fit in one slot of 128 bytes, which forces the volume record
    // to spread over several.
    Fdisk::Ldm::SetDriveHint(*m.Find("Volume1"), std::string(200, 'h').c_str());
    ASSERT_FALSE(Fdisk::Ldm::FlushDiskGroup(m.G()).Failed());
    // The one record of several slots: consecutive slots, one group
    // number, fragment numbers from 0, the count in each.
    uint32_t first = 0;
    // Zero can mean "not found" because records start at slot 4. The search relies on the fragment
    // count at byte 14, which is 1 for a record that fits in one slot.
    for (uint32_t slot = 4; slot <= 12 && !first; ++slot)
        if (GetBe16(m.Slot(m.Primary(), slot) + 14) > 1) first = slot;
    ASSERT_NE(first, 0u);
    const uint16_t n = GetBe16(m.Slot(m.Primary(), first) + 14);
    const uint32_t group = GetBe32(m.Slot(m.Primary(), first) + 8);
    for (uint16_t k = 0; k < n; ++k) {
        const uint8_t* s = m.Slot(m.Primary(), first + k);
        EXPECT_EQ(GetBe32(s + 4), first + k);
        EXPECT_EQ(GetBe32(s + 8), group);
        EXPECT_EQ(GetBe16(s + 12), k);
        EXPECT_EQ(GetBe16(s + 14), n);
    }
    // The slot after the last fragment belongs to the next record, whose group number is one
    // higher however many slots the long record took.
    EXPECT_EQ(GetBe32(m.Slot(m.Primary(), first + n) + 8), group + 1);
    m.Load();
    EXPECT_EQ(m.Find("Volume1")->volume.nt_mnt_name, std::string(200, 'h'));
}

TEST(LdmStoreLayout, VmdbAndHeadersFollowTheStore) {
    DiskBuilder a = Member(kGuidA), b = Member(kGuidB);
    Machine m;
    m.Add(1, a);
    m.Add(2, b);
    // A pending disk count the store must keep.
    for (uint32_t id : {1u, 2u}) PutBe32(m.Mem(id).Sector(a.layout.config()) + 0xAD, 9);
    m.Load();
    LdmDiskGroup& g = m.OnlyGroup();
    const uint64_t commit = g.LargestCommitId();
    ASSERT_FALSE(Fdisk::Ldm::FlushDiskGroup(g).Failed());
    const uint8_t* v = m.Mem(g.primary->DiskId()).Sector(g.primary->config_start);
    EXPECT_EQ(GetBe16(v + 0x10), 1);
    EXPECT_EQ(GetBe64(v + 0x75), commit);
    EXPECT_EQ(GetBe64(v + 0x7D), commit);
    // A row names two offsets that must agree, and the count expected at both. The group has one
    // volume with one plex and one sub-disk.
    const uint32_t counts[][3] = {{0x85, 0xA1, 1}, {0x89, 0xA5, 1}, {0x8D, 0xA9, 1}};
    for (const auto& c : counts) {
        EXPECT_EQ(GetBe32(v + c[0]), c[2]);
        EXPECT_EQ(GetBe32(v + c[1]), c[2]);
    }
    EXPECT_EQ(GetBe32(v + 0x91), 2u);
    EXPECT_EQ(GetBe32(v + 0xAD), 9u);
    EXPECT_GT(GetBe64(v + 0xBD), a.vmdb_timestamp);
    // Both disks: every PRIVHEAD copy and TOCBLOCK carries the loaded
    // sequence number + 1 under a valid checksum, the KLOG the commit id.
    const Layout& l = a.layout;
    for (uint32_t id : {1u, 2u}) {
        MemDisk& d = m.Mem(id);
        for (uint64_t s : {uint64_t(6), l.priv + 0x740, l.priv + 0x7FF}) {
            EXPECT_EQ(GetBe64(d.Sector(s) + 0x18), 8u) << "disk " << id << " sector " << s;
            EXPECT_EQ(GetBe16(d.Sector(s) + 0x0A), Fdisk::Ldm::HeaderChecksum(d.Sector(s)));
        }
        for (uint64_t off : {1, 2, 2045, 2046}) {
            EXPECT_EQ(GetBe64(d.Sector(l.priv + off) + 0x0C), 8u);
            EXPECT_EQ(GetBe16(d.Sector(l.priv + off) + 0x0A),
                      Fdisk::Ldm::HeaderChecksum(d.Sector(l.priv + off)));
        }
        EXPECT_EQ(GetBe64(d.Sector(l.log()) + 0x21), commit);
    }
}

// The first failure ends the store; a primary not written whole is never
// copied to the other member.
TEST(LdmStoreLayout, AFailedStoreIsReportedAndNotReplicated) {
    struct Case {
        const char* what;
        // The database area starts at 0x11 with the VMDB. Two sectors further on lie slots 8 to
        // 11, and slots 8 and 9 are in use here.
        uint64_t offset;  // relative to the private region start
    } cases[] = {
        {"a VBLK sector", 0x11 + 2},
        {"the VMDB", 0x11},
        {"a PRIVHEAD copy", 0x7FF},
        {"a TOCBLOCK", 0x7FD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh pair for each case, since a failing sector stays in the set of its disk.
        Pair m;
        m.Mem(m.Primary().DiskId()).failing_writes.insert(m.Primary().private_start + c.offset);
        m.ResetWrites();
        EXPECT_TRUE(Fdisk::Ldm::FlushDiskGroup(m.G()).Failed());
        EXPECT_EQ(m.Mem(m.Other().DiskId()).writes, 0);
    }
}

TEST(LdmStoreLayout, ALongerTargetAreaGetsEmptySlotsBeyondThePrimarysArea) {
    Pair m;
    // Shortening the primary's area in memory leaves the other member's area 16 sectors, or 64
    // slots, longer. The copy has to fill that tail itself, and the slot indexes there must go on
    // counting from the start of the target's area.
    m.Primary().config_size -= 16;
    ASSERT_FALSE(Fdisk::Ldm::FlushDiskGroup(m.G()).Failed());
    LdmDisk& t = m.Other();
    for (uint64_t s = t.config_size - 16; s < t.config_size; ++s)
        for (uint32_t k = 0; k < 4; ++k)
            ExpectEmptySlot(m.Mem(t.DiskId()).Sector(t.config_start + s) + k * 128,
                            uint32_t(s * 4 + k));
    m.Load();
    EXPECT_EQ(m.Count(RT::kVolume), 1);
}

TEST(LdmStoreLayout, OnlyDynamicMembersOtherThanThePrimaryReceiveTheDatabase) {
    Pair m;
    m.ResetWrites();
    // Naming the primary as its own target succeeds without a write.
    EXPECT_FALSE(Fdisk::Ldm::ReplicateDB(m.G(), m.Primary()).Failed());
    EXPECT_EQ(m.Writes(), 0);
    // Asking for a stalled member by name is an error, while the flush below passes over it and
    // still succeeds. The write counts tell that the primary alone was written.
    m.Other().type = Fdisk::LdmDiskType::kStalled;
    EXPECT_EQ(Fdisk::Ldm::ReplicateDB(m.G(), m.Other()).Code(), Fdisk::LdmErr::kNotDynamicTarget);
    EXPECT_FALSE(Fdisk::Ldm::FlushDiskGroup(m.G()).Failed());
    EXPECT_EQ(m.Mem(m.Other().DiskId()).writes, 0);
    EXPECT_GT(m.Mem(m.Primary().DiskId()).writes, 0);
}

}  // namespace
