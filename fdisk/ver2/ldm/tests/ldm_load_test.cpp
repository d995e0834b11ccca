// Loading whole databases from disks built by the fixture: grouping,
// primary selection, record linking, placeholders for absent members,
// free space, and the damage the loader must survive without writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_guid.h"
#include "fdisk/ver2/ldm/ldm_load.h"
#include "fdisk/ver2/ldm/ldm_volume_state.h"
#include "fdisk/ver2/ldm/tests/ldm_fixture.h"
#include "processor/trace.h"

namespace {

using namespace LdmTest;
using Fdisk::LdmDisk;
using Fdisk::LdmDiskGroup;
namespace DT = Fdisk::LdmDiskType;

// Disks A and B are both named by the disk records that Member writes. C is not, so a disk built
// with kGuidC carries the group's database without being listed in it.
const char* kGuidA = "01234567-89ab-cdef-0123-00000000000a";
const char* kGuidB = "01234567-89ab-cdef-0123-00000000000b";
const char* kGuidC = "01234567-89ab-cdef-0123-00000000000c";

// One simulated computer: the disks, the partition list and the result of the load. The disks are
// owned here, while map holds plain pointers to them, so a Machine has to outlive every use of
// what Load has filled in.
struct Machine {
    std::vector<std::unique_ptr<TestDisk>> owned;
    Fdisk::Ldm::DiskMap map;
    Fdisk::Ldm::PortionMap portions;
    Fdisk::LdmComputer computer;

    // Builds the disk image at once, so changes made to the builder afterwards do not reach the
    // disk; later damage goes through Mem() of the returned reference. That reference stays good
    // when more disks are added, because the vector moves its unique_ptrs and not the disks.
    TestDisk& Add(uint32_t id, const DiskBuilder& b) {
        owned.push_back(std::make_unique<TestDisk>(id, b.Build()));
        map[id] = owned.back().get();
        // Disk 1 gets portion key 10 and disk 2 key 20, which leaves keys such as 98 and 99 free
        // for tests that add portions by hand.
        portions[id * 10] = b.Portion(id);
        return *owned.back();
    }
    // ASSERT_FALSE leaves just this function, so the calling test runs on after a failed load. It
    // also needs a function that returns void, which is why nothing is handed back.
    void Load() { ASSERT_FALSE(Fdisk::LoadLdmDatabase(map, portions, computer).Failed()); }
    // Valid after Load, for an id that was given to Add. The result is dereferenced, so a test
    // that expects no such disk has to ask computer.FindDisk itself.
    LdmDisk& Disk(uint32_t id) {
        LdmDisk* d = computer.FindDisk(id);
        EXPECT_NE(d, nullptr);
        return *d;
    }
    // For tests whose disks all land in one group; it needs at least one group to exist, as it
    // returns the front one.
    LdmDiskGroup& OnlyGroup() {
        EXPECT_EQ(computer.groups.size(), 1u);
        return *computer.groups.front();
    }
    // Sums the write counters of the disks, so a single write to any disk of the machine shows up
    // as a result other than 0.
    int Writes() const {
        int n = 0;
        for (const auto& d : owned) n += d->Mem().writes;
        return n;
    }
};

// The records of a group of disks A and B with one simple volume on A.
DiskBuilder Member(const char* guid, uint64_t timestamp) {
    // Two disks made here differ in disk GUID and timestamp and otherwise carry the same database.
    // They keep the builder's default group GUID, which the group record repeats, and so they are
    // loaded as one group.
    DiskBuilder b;
    b.disk_guid = guid;
    b.vmdb_timestamp = timestamp;
    // Ids tie the records together: sub-disk 0x22 names plex 0x21 and disk 0x10, and plex 0x21
    // names volume 0x20. The last argument of the volume and plex records counts their children,
    // so it has to agree with the records added beneath them.
    b.Add(GroupRecord(1, "TestDg0", b.group_guid))
        .Add(DiskRecord(0x10, "Disk1", kGuidA))
        .Add(DiskRecord(0x11, "Disk2", kGuidB))
        .Add(VolumeRecord(0x20, "Volume1", 5, 0x800, 1))
        .Add(PlexRecord(0x21, "Volume1-01", 0x20, 2, 1))
        .Add(SubdiskRecord(0x22, "Disk1-01", 0x21, 0x10, 0x100, 0x800));
    return b;
}

TEST(LdmLoad, OneGroupOfTwoDisksWithASimpleVolume) {
    Machine m;
    m.Add(1, Member(kGuidA, 100));
    m.Add(2, Member(kGuidB, 100));
    m.Load();
    LdmDiskGroup& g = m.OnlyGroup();
    EXPECT_EQ(g.name, "TestDg0");
    EXPECT_EQ(g.disks.size(), 2u);
    EXPECT_TRUE(g.Writable());
    EXPECT_EQ(g.records.size(), 6u);
    // One past the highest record id in use, 0x22, so that a new record cannot collide with a
    // loaded one.
    EXPECT_EQ(g.next_rid, 0x23u);
    EXPECT_EQ(g.next_log_commit_id, 0x20u);
    EXPECT_EQ(g.dirty_mark, 9u);  // six one-slot records from slot 4
    LdmDisk& a = m.Disk(1);
    EXPECT_EQ(a.type, DT::kDynamic);
    // The member id comes from the disk record whose GUID equals the disk's own: A matches record
    // 0x10 and B matches 0x11.
    EXPECT_EQ(a.rid, 0x10u);
    EXPECT_EQ(m.Disk(2).rid, 0x11u);
    EXPECT_EQ(a.public_start, 63u);
    ASSERT_EQ(m.computer.volume_infos.size(), 1u);
    const Fdisk::LdmVolumeInfo& v = *m.computer.volume_infos.front();
    EXPECT_EQ(v.name, "Volume1");
    EXPECT_EQ(v.layout, Fdisk::LdmLayout::kSimpleRestricted);
    EXPECT_EQ(v.state, Fdisk::LdmVolumeState::kHealthy);
    EXPECT_EQ(v.size, 0x800u);
    EXPECT_EQ(v.number, 0u);
    // Free space of A: its public region less the sub-disk.
    EXPECT_EQ(a.TotalFreeSpace(), a.public_size - 0x800);
    // Sub-disk offsets count from the public region, while free regions are looked up by absolute
    // sector. The sub-disk therefore ends at 63 + 0x100 + 0x800 = 2367, and what follows is the
    // public size less 0x900. The 0x100 sectors before it make up the rest of the total checked
    // above.
    EXPECT_EQ(a.FreeRegionAt(63 + 0x100 + 0x800)->size, a.public_size - 0x900);
    // No sub-disk lies on the second disk, so its whole public region is free.
    EXPECT_EQ(m.Disk(2).TotalFreeSpace(), m.Disk(2).public_size);
    EXPECT_EQ(m.Writes(), 0);
}

TEST(LdmLoad, NewestDatabaseIsPrimaryAndOlderOnesAreStalled) {
    struct Case {
        uint64_t ts[3];
        // Zero-based, while disk ids start at 1. Among equally new databases the first disk wins:
        // timestamps 100, 200, 200 give index 1, and three equal ones give index 0.
        int primary;  // index of the disk chosen
        uint32_t types[3];
    } cases[] = {
        // The first disk is checked first and only later found older.
        {{100, 200, 200}, 1, {DT::kStalled, DT::kDynamic, DT::kDynamic}},
        {{300, 200, 100}, 0, {DT::kDynamic, DT::kStalled, DT::kStalled}},
        {{100, 100, 100}, 0, {DT::kDynamic, DT::kDynamic, DT::kDynamic}},
        // A valid database with a zero timestamp is still read.
        {{0, 0, 0}, 0, {DT::kDynamic, DT::kDynamic, DT::kDynamic}},
    };
    for (const Case& c : cases) {
        Machine m;
        const char* guids[3] = {kGuidA, kGuidB, kGuidC};
        for (int i = 0; i < 3; ++i) m.Add(uint32_t(i + 1), Member(guids[i], c.ts[i]));
        m.Load();
        LdmDiskGroup& g = m.OnlyGroup();
        ASSERT_NE(g.primary, nullptr);
        EXPECT_EQ(g.primary, &m.Disk(uint32_t(c.primary + 1))) << c.ts[0] << c.ts[1] << c.ts[2];
        for (int i = 0; i < 3; ++i) EXPECT_EQ(m.Disk(uint32_t(i + 1)).type, c.types[i]) << i;
        // The records come from one database and are not added up: three disks with six records
        // each still give 6, not 18.
        EXPECT_EQ(g.records.size(), 6u);
    }
}

TEST(LdmLoad, AbsentMemberBecomesAMissingPlaceholder) {
    Machine m;
    DiskBuilder b = Member(kGuidA, 1);
    // Volume2 has one plex on each disk, and Volume3 lies wholly on the second disk, which is
    // never added. Together with Volume1 on the first disk this gives one volume for each outcome
    // of a lost disk.
    b.Add(VolumeRecord(0x30, "Volume2", 6, 0x400, 2))
        .Add(PlexRecord(0x31, "Volume2-01", 0x30, 2, 1))
        .Add(PlexRecord(0x32, "Volume2-02", 0x30, 2, 1))
        .Add(SubdiskRecord(0x33, "Disk1-02", 0x31, 0x10, 0x1000, 0x400))
        .Add(SubdiskRecord(0x34, "Disk2-01", 0x32, 0x11, 0x1000, 0x400))
        .Add(VolumeRecord(0x40, "Volume3", 7, 0x100, 1))
        .Add(PlexRecord(0x41, "Volume3-01", 0x40, 2, 1))
        .Add(SubdiskRecord(0x42, "Disk2-02", 0x41, 0x11, 0x2000, 0x100));
    m.Add(1, b);
    m.Load();
    LdmDiskGroup& g = m.OnlyGroup();
    ASSERT_EQ(g.disks.size(), 2u);
    // Looked up by the id of the disk record, since there is no physical disk to go by. The
    // placeholder takes its GUID from that record too.
    LdmDisk* missing = g.FindMember(0x11);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->type, DT::kMissing);
    EXPECT_EQ(missing->disk_guid, kGuidB);
    EXPECT_EQ(missing->group, &g);
    // The placeholder is listed with the computer's disks as well as in its group, and can be
    // found by a disk id of its own.
    EXPECT_EQ(m.computer.disks.size(), 2u);
    EXPECT_EQ(m.computer.FindDisk(missing->DiskId()), missing);
    std::map<std::string, uint32_t> state;
    for (const auto& v : m.computer.volume_infos) state[v->name] = v->state;
    // Volume1 does not touch the lost disk, Volume2 still has its plex on the first disk, and
    // Volume3 has no plex left.
    EXPECT_EQ(state["Volume1"], Fdisk::LdmVolumeState::kHealthy);
    EXPECT_EQ(state["Volume2"], Fdisk::LdmVolumeState::kFailedRedundancy);
    EXPECT_EQ(state["Volume3"], Fdisk::LdmVolumeState::kFailed);
}

TEST(LdmLoad, RevisionFourDiskRecordsAreMatchedToMembers) {
    // These disk records hold the GUID as 16 bytes, whereas the disk's own header holds it as
    // text. The loader has to bring the two to one form before it can match them.
    uint8_t bin_a[16], bin_b[16];
    ASSERT_TRUE(Fdisk::Ldm::ParseStoredOrderGuidText(kGuidA, bin_a));
    ASSERT_TRUE(Fdisk::Ldm::ParseStoredOrderGuidText(kGuidB, bin_b));
    auto build = [&](const char* guid) {
        DiskBuilder b;
        b.disk_guid = guid;
        // The PRIVHEAD may hold the text in capitals.
        for (char& ch : b.disk_guid) ch = char(toupper(ch));
        // The two sub-disks share one plex and lie end to end in the volume: the first covers
        // sectors 0 to 0x3FF, the second starts at volume offset 0x400 and ends at 0x7FF. That
        // fills the 0x800 sectors of the volume and makes it spanned.
        b.Add(DiskRecord4(0x10, "Disk1", bin_a))
            .Add(DiskRecord4(0x11, "Disk2", bin_b))
            .Add(VolumeRecord(0x20, "Volume1", 5, 0x800, 1))
            .Add(PlexRecord(0x21, "Volume1-01", 0x20, 2, 2))
            .Add(SubdiskRecord(0x22, "Disk1-01", 0x21, 0x10, 0x100, 0x400))
            .Add(SubdiskRecord(0x23, "Disk2-01", 0x21, 0x11, 0x100, 0x400, 0x400));
        return b;
    };
    Machine m;
    m.Add(1, build(kGuidA));
    m.Add(2, build(kGuidB));
    m.Load();
    LdmDiskGroup& g = m.OnlyGroup();
    EXPECT_EQ(g.disks.size(), 2u);
    EXPECT_EQ(m.Disk(1).rid, 0x10u);
    EXPECT_EQ(m.Disk(2).rid, 0x11u);
    ASSERT_EQ(m.computer.volume_infos.size(), 1u);
    EXPECT_EQ(m.computer.volume_infos.front()->layout, Fdisk::LdmLayout::kSpanned);
    EXPECT_EQ(m.computer.volume_infos.front()->state, Fdisk::LdmVolumeState::kHealthy);
}

// A volume record of two fragments (its drive hint is long).
LdmTest::Record TwoFragmentVolume() {
    // The 120-character hint does not fit in one 128-byte slot together with the other fields, so
    // the record takes two slots, 256 bytes. The tests that reach for its second fragment depend
    // on this, hence the check. It has no plexes, and its child count is 0 to match.
    LdmTest::Record r = VolumeRecord(0x50, "Volume9", 9, 0x10, 0, false, std::string(120, 'h'));
    EXPECT_EQ(r.fragments.size(), 256u);
    return r;
}

TEST(LdmLoad, RecordWithAMissingFragmentIsDroppedAlone) {
    Machine m;
    DiskBuilder b = Member(kGuidA, 1);
    b.Add(TwoFragmentVolume());
    TestDisk& disk = m.Add(1, b);
    // Slot 11 holds the record's second fragment (six records before it).
    uint8_t* second = b.SlotIn(disk.Mem(), 11);
    // Guards the slot arithmetic: Member's records fill slots 4 to 9, so this record's fragments
    // are in 10 and 11. If Member gains a record, this fails here instead of damaging the wrong
    // slot.
    ASSERT_EQ(second[0x0D], 1);       // fragment index 1
    second[0x0E] = second[0x0F] = 0;  // the fragment is gone
    m.Load();
    LdmDiskGroup& g = m.OnlyGroup();
    // The six intact records stay usable, but the group becomes read-only because part of its
    // database could not be understood.
    EXPECT_EQ(g.records.size(), 6u);
    EXPECT_EQ(g.FindRecord(0x50), nullptr);
    EXPECT_NE(g.FindRecord(0x20), nullptr);
    EXPECT_FALSE(g.Writable());
}

TEST(LdmLoad, MultiFragmentRecordIsAssembledFromAnySlot) {
    Machine m;
    DiskBuilder b = Member(kGuidA, 1);
    b.Add(TwoFragmentVolume());
    // Raises the slot limit from the builder's default so that slot 0x40 counts as part of the
    // database; it has to be set before Add builds the image.
    b.last_slot = 0x40;
    TestDisk& disk = m.Add(1, b);
    // Move the second fragment to the last slot of the database.
    std::memcpy(b.SlotIn(disk.Mem(), 0x40), b.SlotIn(disk.Mem(), 11), 128);
    // Clearing comes after the copy and leaves one instance of the fragment, now far from its
    // first half. The copied slot keeps its fragment header, by which the loader can still pair
    // the two.
    std::memset(b.SlotIn(disk.Mem(), 11), 0, 128);
    m.Load();
    LdmDiskGroup& g = m.OnlyGroup();
    Fdisk::LdmRecord* v = g.FindRecord(0x50);
    ASSERT_NE(v, nullptr);
    // The hint is longer than one fragment can carry with its header, so the full 120 characters
    // show that both halves were joined in order.
    EXPECT_EQ(v->volume.nt_mnt_name, std::string(120, 'h'));
    EXPECT_TRUE(g.Writable());
}

TEST(LdmLoad, DamagedDatabasesAreClassifiedAndNothingIsWritten) {
    struct Case {
        const char* what;
        // Changes the builder before the image is made, for damage that should be written
        // consistently. poke instead alters sectors of the finished image.
        void (*damage)(DiskBuilder&);
        void (*poke)(const DiskBuilder&, MemDisk&);
        uint32_t type;
        bool has_primary;
    };
    // Lambdas without captures, so they convert to the plain function pointers that Case holds.
    auto none = [](DiskBuilder&) {};
    auto nopoke = [](const DiskBuilder&, MemDisk&) {};
    Case cases[] = {
        {"TOCBLOCKs of sequence 0",
         [](DiskBuilder& b) {
             for (auto& s : b.toc_sequence) s = 0;
         },
         nopoke, DT::kCorrupted, false},
        {"VMDB of version 4.11", [](DiskBuilder& b) { b.vmdb_minor = 11; }, nopoke,
         DT::kIncompatible, false},
        {"PRIVHEAD of version 2.10", [](DiskBuilder& b) { b.version_minor = 10; }, nopoke,
         DT::kIncompatible, false},
        {"inconsistent VMDB", [](DiskBuilder& b) { b.consistency = 2; }, nopoke, DT::kDynamic,
         false},
        {"private region beyond the disk", none,
         [](const DiskBuilder& b, MemDisk& d) {
             // Sector 6 and the last sector of the private region each hold a PRIVHEAD. Both are
             // changed, so that no good copy is left to fall back on, and the checksum is made
             // anew so that the bad range itself is what gets tested.
             for (uint64_t s : {uint64_t(6), b.layout.priv + 0x7FF}) {
                 Be(d.Sector(s) + 0x133, 0x100000, 8);
                 Checksum(d.Sector(s));
             }
         },
         DT::kCorrupted, false},
        {"public region over the database", none,
         [](const DiskBuilder& b, MemDisk& d) {
             for (uint64_t s : {uint64_t(6), b.layout.priv + 0x7FF})
                 Be(d.Sector(s) + 0x123, b.layout.priv, 8);
         },
         DT::kCorrupted, false},
        {"end PRIVHEAD without magic", none,
         [](const DiskBuilder& b, MemDisk& d) { d.Sector(b.layout.priv + 0x7FF)[0] = 'X'; },
         DT::kCorrupted, false},
        {"config area beyond the private region", none,
         [](const DiskBuilder& b, MemDisk& d) {
             // All four TOCBLOCK copies are changed, two near each end of the private region. The
             // private region is itself 0x800 sectors long, so an area of that length fits only if
             // it starts at the region's very first sector.
             for (uint64_t t : {1, 2, 2045, 2046}) Be(d.Sector(b.layout.priv + t) + 0x36, 0x800, 8);
         },
         DT::kCorrupted, false},
        {"log entry missing", none,
         [](const DiskBuilder& b, MemDisk& d) {
             // One changed byte is enough to hide the entry, and it is changed in all four copies
             // so that none can stand in for another.
             for (uint64_t t : {1, 2, 2045, 2046}) d.Sector(b.layout.priv + t)[0x46] = 'x';
         },
         DT::kCorrupted, false},
        {"VMDB without magic", none,
         [](const DiskBuilder& b, MemDisk& d) { d.Sector(b.layout.config())[0] = 0; },
         DT::kCorrupted, false},
        {"unreadable VMDB", none,
         [](const DiskBuilder& b, MemDisk& d) { d.failing_reads.insert(b.layout.config()); },
         DT::kCorrupted, false},
    };
    for (const Case& c : cases) {
        Machine m;
        DiskBuilder b = Member(kGuidA, 1);
        c.damage(b);
        // The order matters: damage runs before Add builds the image, and poke between Add and
        // Load.
        TestDisk& t = m.Add(1, b);
        c.poke(b, t.Mem());
        m.Load();
        EXPECT_EQ(m.Disk(1).type, c.type) << c.what;
        for (const auto& g : m.computer.groups) {
            // Checked for whatever groups exist, so a case may also leave none. The inconsistent
            // VMDB is the case where the disk itself still counts as dynamic, yet its database is
            // not used and the group stays without a primary.
            EXPECT_EQ(g->primary != nullptr, c.has_primary) << c.what;
            EXPECT_TRUE(g->records.empty()) << c.what;
            EXPECT_FALSE(g->Writable()) << c.what;
        }
        EXPECT_TRUE(m.computer.volume_infos.empty()) << c.what;
        EXPECT_EQ(m.Writes(), 0) << c.what;
    }
}

TEST(LdmLoad, TocSelectionTakesTheHighestSequenceAndSkipsBrokenCopies) {
    Machine m;
    DiskBuilder b = Member(kGuidA, 1);
    b.toc_sequence[0] = 0;
    b.toc_sequence[1] = 9;
    b.toc_sequence[2] = 9;
    b.toc_sequence[3] = 12;
    TestDisk& t = m.Add(1, b);
    // The newest copy points its config area elsewhere; the one before it
    // is unreadable, so the newest is taken.
    Be(t.Mem().Sector(b.layout.priv + 2045) + 0x2E, 0x20, 8);
    // The redirected config area needs a VMDB in its first sector to be accepted. That one sector
    // is all that is copied, so the test checks the config start and the primary, not the records.
    std::memcpy(t.Mem().Sector(b.layout.priv + 0x20), t.Mem().Sector(b.layout.config()), 512);
    t.Mem().failing_reads.insert(b.layout.priv + 1);
    m.Load();
    EXPECT_EQ(m.Disk(1).config_start, b.layout.priv + 0x20);
    EXPECT_EQ(m.OnlyGroup().primary, &m.Disk(1));
}

TEST(LdmLoad, LastSlotIsBoundedByTheConfigArea) {
    Machine m;
    DiskBuilder b = Member(kGuidA, 1);
    b.last_slot = 0xFFFFFFF0;
    m.Add(1, b);
    m.Load();
    LdmDiskGroup& g = m.OnlyGroup();
    // Four 128-byte slots fit in a sector, so 0x5C9 (1481) sectors hold slots 0 to 5923. The far
    // larger limit claimed by the database is cut down to that, which keeps the scan inside the
    // config area.
    EXPECT_EQ(g.LastSlot(), 0x5C9u * 4 - 1);
    EXPECT_EQ(g.records.size(), 6u);
    EXPECT_FALSE(g.Writable());
}

TEST(LdmLoad, DiskClassification) {
    struct Case {
        const char* what;
        void (*poke)(MemDisk&);
        // When false, the partition list is emptied although the disk's contents stay the same.
        // The first case shows that sector 0 is judged before the partitions: without a boot
        // signature the disk is uninitialized even with a dynamic partition listed.
        bool portion;
        uint32_t type;
    } cases[] = {
        {"no boot signature", [](MemDisk& d) { d.Sector(0)[510] = 0; }, true, DT::kUninitialized},
        {"no 0x42 partition", [](MemDisk&) {}, false, DT::kBasic},
        {"dynamic", [](MemDisk&) {}, true, DT::kDynamic},
        {"0x42 partition without PRIVHEAD", [](MemDisk& d) { d.Sector(6)[0] = 0; }, true,
         DT::kCorrupted},
        {"sector 0 unreadable", [](MemDisk& d) { d.failing_reads.insert(0); }, true, DT::kUnknown},
    };
    for (const Case& c : cases) {
        Machine m;
        TestDisk& t = m.Add(1, Member(kGuidA, 1));
        if (!c.portion) m.portions.clear();
        c.poke(t.Mem());
        m.Load();
        EXPECT_EQ(m.Disk(1).type, c.type) << c.what;
    }
}

TEST(LdmLoad, GptDiskFindsItsPrivateRegionThroughItsMetadataPartition) {
    // A GPT disk: protective MBR; the LDM metadata partition is the private
    // region, its last sector the first PRIVHEAD copy.
    DiskBuilder b = Member(kGuidA, 1);
    Machine m;
    TestDisk& t = m.Add(1, b);
    MemDisk& d = t.Mem();
    // Offset 0x1C2 is the type byte of the first MBR partition entry, and type 0xEE marks a
    // protective MBR.
    d.Sector(0)[0x1C2] = 0xEE;
    // Removes the PRIVHEAD an MBR disk would be read from, so the load can succeed only by way of
    // the metadata partition.
    std::memset(d.Sector(6), 0, 512);
    Fdisk::Ldm::LowerPortion meta;
    meta.disk_id = 1;
    meta.kind = Fdisk::Ldm::LocationKind::kGpt;
    Fdisk::Ldm::ParseGuidText("5808C8AA-7E8F-42E0-85D2-E1E90434CFB3", meta.gpt_type);
    meta.start = b.layout.priv;
    meta.size = 2048;
    // Copied for the disk id and the location kind; the type GUID, start and size are then
    // replaced.
    Fdisk::Ldm::LowerPortion data = meta;
    Fdisk::Ldm::ParseGuidText("AF9B60A0-1431-4F62-BC68-3311714A69AD", data.gpt_type);
    data.start = 63;
    data.size = 0x1000;
    // Replaces the whole list, including the MBR portion that Add entered under key 10.
    m.portions = {{1, meta}, {2, data}};
    m.Load();
    LdmDisk& disk = m.Disk(1);
    EXPECT_EQ(disk.type, DT::kDynamic);
    EXPECT_TRUE(disk.gpt);
    // The last sector of the metadata partition: start + 2048 - 1.
    EXPECT_EQ(disk.privhead_sector, b.layout.priv + 2047);
    // Only the LDM data partition counts as partitional area.
    ASSERT_EQ(disk.partitional.Regions().size(), 1u);
    EXPECT_EQ(disk.partitional.Regions().front(), (Fdisk::LdmRegion{63, 0x1000}));
}

TEST(LdmLoad, PartitionalAreaIsClippedToThePublicRegion) {
    Machine m;
    DiskBuilder b = Member(kGuidA, 1);
    m.Add(1, b);
    // Starts as a copy of the disk's own dynamic portion, so it belongs to the same disk and
    // differs in the type and start set below.
    Fdisk::Ldm::LowerPortion other = b.Portion(1);
    other.mbr_type = 0x07;  // a basic partition left on the disk does not count
    other.start = 10;
    m.portions[99] = other;
    Fdisk::Ldm::LowerPortion free_space = b.Portion(1);
    free_space.empty = true;
    free_space.mbr_type = 0;
    free_space.start = 1;
    // Covers sectors 1 to 62, and the public region begins at 63, so clipping leaves nothing of
    // it.
    free_space.size = 62;  // wholly before the public region
    m.portions[98] = free_space;
    m.Load();
    LdmDisk& d = m.Disk(1);
    ASSERT_EQ(d.partitional.Regions().size(), 1u);
    // The dynamic portion alone remains, cut to run from sector 63 up to the start of the private
    // region.
    EXPECT_EQ(d.partitional.Regions().front(), (Fdisk::LdmRegion{63, b.layout.priv - 63}));
}

TEST(LdmLoad, TwoGroupsAreToldApartByHostGuidAndName) {
    Machine m;
    DiskBuilder a = Member(kGuidA, 1);
    DiskBuilder b = Member(kGuidB, 1);
    // Both disks keep the same default GUIDs for host and group, so the name is all that separates
    // them here.
    b.group_name = "OtherDg0";
    m.Add(1, a);
    m.Add(2, b);
    m.Load();
    ASSERT_EQ(m.computer.groups.size(), 2u);
    EXPECT_NE(m.Disk(1).group, m.Disk(2).group);
    // Each group knows the other's disk only as a missing member.
    EXPECT_EQ(m.Disk(1).group->FindMember(0x11)->type, DT::kMissing);
    // The sum accepts the ordinals 1 and 2 whichever disk's group was numbered first.
    EXPECT_EQ(m.Disk(2).group->ordinal + m.Disk(1).group->ordinal, 3u);
}

}  // namespace

namespace {

// The sink is a plain function and is registered without context, so the test hands it its vector
// through this pointer. While it is null, Capture ignores what it receives.
std::vector<std::string>* g_lines = nullptr;
void Capture(int32_t, uint32_t module, uint32_t, const char16_t* text) {
    if (!g_lines || module != 12) return;
    std::string s;
    // Narrows each UTF-16 unit to a char, which is enough for the ASCII lines compared here.
    for (const char16_t* p = text; *p; ++p) s.push_back(char(*p));
    g_lines->push_back(s);
}

TEST(LdmLoad, LogLinesOfALoadAreDroppedButItsSummaryIsSent) {
    std::vector<std::string> lines;
    g_lines = &lines;
    // The trace level is shared by the whole process, so it is saved here and put back below for
    // the tests that follow.
    int32_t level = Processor::Trace::getLevel();
    Processor::Trace::setLevel(Processor::Trace::Level::Debug);
    Processor::Trace::addSink(Capture, nullptr, nullptr);
    Machine m;
    m.Add(1, Member(kGuidA, 1));
    m.Load();
    Fdisk::LdmRegionList l;
    l.AddHead(0, 10);
    Fdisk::CutRegion(l, 2, 2);
    // The sink goes before the vector does: lines is local, and a later trace line must not reach
    // it through g_lines.
    Processor::Trace::removeSink(Capture);
    Processor::Trace::setLevel(level);
    g_lines = nullptr;
    // Compares whole lines, so a changed prefix or a number printed differently counts as absent.
    auto has = [&](const std::string& t) {
        return std::find(lines.begin(), lines.end(), t) != lines.end();
    };
    // These are absent even though the level is Debug, so it is the load that holds them back and
    // not the level.
    EXPECT_FALSE(has("LDM start init"));
    EXPECT_FALSE(has("Scan Dg = 'TestDg0'"));
    EXPECT_TRUE(has("------ Volumes Objects ------"));
    EXPECT_TRUE(has("VOLUME: 00000000: 20 'Volume1'"));
    EXPECT_TRUE(has("LDM initialization complete"));
    // Between loads the lines are on.
    EXPECT_TRUE(has("CutRegion: Before subdisk"));
    EXPECT_TRUE(has("CutRegion: After subdisk"));
}

}  // namespace
