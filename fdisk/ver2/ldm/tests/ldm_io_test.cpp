// Rewriting the headers of a loaded disk, and the VBLK slot accessors:
// what is written, and that nothing is written where a read or a check
// failed.
#include <gtest/gtest.h>

#include <cstring>

#include "fdisk/ver2/ldm/ldm_bytes.h"
#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_format.h"
#include "fdisk/ver2/ldm/ldm_io.h"
#include "fdisk/ver2/ldm/ldm_load.h"
#include "fdisk/ver2/ldm/tests/ldm_fixture.h"
#include "processor/byte_order.h"

using namespace Processor::Bytes;

namespace {

using namespace LdmTest;
using namespace Fdisk::Ldm;

// Exercises the low-level LDM writes on one small disk held in memory. Loaded builds the disk,
// loads its database and sets the write counter to zero; each test then calls one of the update or
// slot functions and looks at the raw sectors, the cached PRIVHEAD and the number of writes.
// Failures are set up by marking sectors as failing in MemDisk or by spoiling bytes after the
// load, so the database itself has loaded from an intact disk. Tests that need a fresh start
// create another Loaded or reset the counter.
const char* kGuid = "01234567-89ab-cdef-0123-00000000000a";

// One loaded disk with a group of three records.
struct Loaded {
    DiskBuilder builder;
    // Declared before computer, whose disk objects refer to it, so it is destroyed after them.
    std::unique_ptr<TestDisk> disk;
    Fdisk::LdmComputer computer;

    Loaded() {
        builder.disk_guid = kGuid;
        // A small last slot keeps the upper bound easy to test: 40 is valid and 41 is not.
        builder.last_slot = 40;
        // The builder fills slots from 4, so the group record is in slot 4 and the disk record in
        // slot 5, with group numbers 1 and 2.
        builder.Add(GroupRecord(1, "TestDg0", builder.group_guid))
            .Add(DiskRecord(2, "Disk1", kGuid));
        disk = std::make_unique<TestDisk>(1, builder.Build());
        DiskMap map{{1, disk.get()}};
        PortionMap portions{{10, builder.Portion(1)}};
        Fdisk::LoadLdmDatabase(map, portions, computer);
        // The tests compare exact write counts, so counting starts after the load.
        mem().writes = 0;
    }
    MemDisk& mem() { return disk->Mem(); }
    Fdisk::LdmDisk& ldisk() { return *computer.FindDisk(1); }
    Fdisk::LdmDiskGroup& group() { return *computer.groups.front(); }
    const Layout& layout() const { return builder.layout; }
    // Reads straight from the disk memory, not from the cached header; 0x10 is the timestamp and
    // 0x18 the sequence.
    uint64_t PrivHeadAt(uint64_t sector, size_t offset) {
        return GetBe64(mem().Sector(sector) + offset);
    }
};

bool ChecksumOk(const uint8_t* s) {
    return GetBe16(s + 0x0A) == HeaderChecksum(s);
}

TEST(LdmIo, TimestampUpdateRewritesEveryPrivHeadCopy) {
    Loaded l;
    const uint64_t copies[3] = {6, l.layout().priv + 0x740, l.layout().priv + 0x7FF};
    // The header stores these places relative to the private region, but the loaded disk holds
    // absolute sectors: with priv at 6141, copy 0 is at 8188 and copy 1 at 7997.
    EXPECT_EQ(l.ldisk().privhead_copy0, l.layout().priv + 0x7FF);
    EXPECT_EQ(l.ldisk().privhead_copy1, l.layout().priv + 0x740);
    ASSERT_FALSE(UpdatePrivHeadTimestamp(l.ldisk(), 0x1234, 8).Failed());
    for (uint64_t s : copies) {
        EXPECT_EQ(l.PrivHeadAt(s, 0x10), 0x1234u) << s;
        EXPECT_EQ(l.PrivHeadAt(s, 0x18), 8u) << s;
        EXPECT_TRUE(ChecksumOk(l.mem().Sector(s))) << s;
    }
    EXPECT_EQ(l.mem().writes, 3);
    // The copy cached in the disk object must follow the disk, or later users of it would see the
    // old sequence.
    EXPECT_EQ(GetBe64(l.ldisk().privhead + 0x18), 8u);
    // Zero asks for the current time.
    ASSERT_FALSE(UpdatePrivHeadTimestamp(l.ldisk(), 0, 9).Failed());
    // The bound is the timestamp the builder wrote, so a value left unchanged, or the 0x1234 from
    // before, would fail.
    EXPECT_GT(l.PrivHeadAt(6, 0x10), 0x01d0000000000000ull);
}

TEST(LdmIo, UpdatesSkipCopiesThatCannotBeReadAndSayNotWritten) {
    struct Case {
        const char* what;
        void (*damage)(Loaded&);
        int writes;
    } cases[] = {
        {"copy 1 unreadable",
         [](Loaded& l) { l.mem().failing_reads.insert(l.layout().priv + 0x740); }, 2},
        {"copy 1 not a PRIVHEAD", [](Loaded& l) { l.mem().Sector(l.layout().priv + 0x740)[0] = 0; },
         2},
        {"copy 0 outside the private region", [](Loaded& l) { l.ldisk().privhead_copy0 = 100; }, 2},
        {"copy 2 write fails", [](Loaded& l) { l.mem().failing_writes.insert(6); }, 3},
    };
    for (const Case& c : cases) {
        Loaded l;
        c.damage(l);
        uint8_t sector100[512];
        // Sector 100 is where the misplaced copy 0 points. It lies before the private region, so
        // it must come through unchanged.
        std::memcpy(sector100, l.mem().Sector(100), 512);
        Common::Error e = UpdatePrivHeadTimestamp(l.ldisk(), 0x55, 8);
        ASSERT_TRUE(e.Failed()) << c.what;
        EXPECT_EQ(e.Code(), Fdisk::LdmErr::kIo) << c.what;
        // A copy skipped after its read or check costs no write, which leaves 2; a write that
        // fails is still counted as an attempt, which gives 3.
        EXPECT_EQ(l.mem().writes, c.writes) << c.what;
        EXPECT_EQ(0, std::memcmp(sector100, l.mem().Sector(100), 512)) << c.what;
    }
}

TEST(LdmIo, TocAndKlogUpdates) {
    Loaded l;
    ASSERT_FALSE(UpdateTocBlocks(l.ldisk(), 0x77).Failed());
    // The offsets are relative to the private region, unlike the sectors kept for the PRIVHEAD
    // copies.
    for (uint64_t t : kTocOffsets) {
        const uint8_t* s = l.mem().Sector(l.layout().priv + t);
        EXPECT_EQ(GetBe64(s + 0x0C), 0x77u);
        EXPECT_TRUE(ChecksumOk(s));
        // The sector is rewritten with its other fields kept; the zero padding after the name ends
        // the string.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + 0x24)), "config");
    }
    // Leftover bytes past the commit ids must be cleared by the update, which the check at 0x40
    // below shows.
    for (int i = 0; i < 2; ++i) std::memset(l.mem().Sector(l.layout().log() + i) + 0x40, 0xEE, 16);
    ASSERT_FALSE(UpdateKlog(l.ldisk(), 0x30).Failed());
    for (int i = 0; i < 2; ++i) {
        const uint8_t* k = l.mem().Sector(l.layout().log() + i);
        EXPECT_EQ(std::memcmp(k, "KLOG", 4), 0);
        EXPECT_EQ(GetBe32(k + 0x10), 2u);  // kept
        EXPECT_EQ(k[0x18], 3);
        EXPECT_EQ(GetBe64(k + 0x19), 0x2Fu);
        EXPECT_EQ(GetBe64(k + 0x21), 0x30u);
        EXPECT_EQ(k[0x40], 0);
    }
    // A TOCBLOCK place that holds something else is left alone.
    Loaded m;
    std::memset(m.mem().Sector(m.layout().priv + 2045), 0x11, 512);
    EXPECT_TRUE(UpdateTocBlocks(m.ldisk(), 0x78).Failed());
    // One bad TOCBLOCK does not stop the other three from being written, though the call as a
    // whole reports failure.
    EXPECT_EQ(m.mem().writes, 3);
    EXPECT_EQ(m.mem().Sector(m.layout().priv + 2045)[0], 0x11);
}

TEST(LdmIo, ForeignImportRenamesTheGroupOnEveryCopy) {
    Loaded l;
    Fdisk::LdmDiskGroup target(&l.computer);
    target.host_guid = "cccccccc-bbbb-cccc-dddd-000000000001";
    target.group_guid = "dddddddd-8888-7777-6666-000000000001";
    target.name = "NewDg0";
    ASSERT_FALSE(FinalImportForeignDisk(target, l.ldisk()).Failed());
    for (uint64_t s : {uint64_t(6), l.layout().priv + 0x740, l.layout().priv + 0x7FF}) {
        PrivHead p;
        ASSERT_FALSE(DecodePrivHead(l.mem().Sector(s), p).Failed());
        EXPECT_EQ(p.host_guid, target.host_guid);
        EXPECT_EQ(p.group_guid, target.group_guid);
        EXPECT_EQ(p.group_name, "NewDg0");
        // Only the host and group identity change; the disk keeps its own GUID.
        EXPECT_EQ(p.disk_guid, kGuid);
        EXPECT_TRUE(ChecksumOk(l.mem().Sector(s)));
    }
    EXPECT_EQ(GetText(l.ldisk().privhead + 0xF0, 31), "NewDg0");
    // One lock and one unlock for the whole call, not a pair for each copy.
    EXPECT_EQ(l.disk->locks, 1);
    EXPECT_EQ(l.disk->unlocks, 1);

    // The name field has room for 31 bytes. The name must be refused before the first copy is
    // written, or the copies would disagree about the group.
    target.name = std::string(32, 'n');
    l.mem().writes = 0;
    Common::Error e = FinalImportForeignDisk(target, l.ldisk());
    ASSERT_TRUE(e.Failed());
    EXPECT_EQ(l.mem().writes, 0);
}

TEST(LdmIo, SlotAccessIsBoundedAndReadModifyWrite) {
    Loaded l;
    Fdisk::LdmDiskGroup& g = l.group();
    ASSERT_TRUE(g.Writable());
    EXPECT_EQ(g.LastSlot(), 40u);
    uint8_t slot[128];
    // Slots 0 to 3 are the sector that holds the VMDB, so a write there would destroy the database
    // header. The largest value checks that the range test does not wrap.
    for (uint32_t bad : {0u, 3u, 41u, 0xFFFFFFFFu}) {
        EXPECT_EQ(ReadVBLK(g, bad, slot).Code(), Fdisk::LdmErr::kSlotRange) << bad;
        EXPECT_EQ(WriteVBLK(g, bad, slot).Code(), Fdisk::LdmErr::kSlotRange) << bad;
    }
    EXPECT_EQ(l.mem().writes, 0);
    // The last slot is inclusive.
    ASSERT_FALSE(ReadVBLK(g, 40, slot).Failed());

    // Slot 5 (the disk record) shares its sector with slots 4, 6 and 7.
    uint8_t neighbours[512];
    std::memcpy(neighbours, l.mem().Sector(l.layout().config() + 1), 512);
    uint8_t mine[128];
    std::memset(mine, 0xAB, sizeof mine);
    // Slot 6 is in sector 6 / 4 = 1 of the config area, at byte 6 % 4 * 128 = 256; the other three
    // quarters must survive the write.
    ASSERT_FALSE(WriteVBLK(g, 6, mine).Failed());
    const uint8_t* s = l.mem().Sector(l.layout().config() + 1);
    EXPECT_EQ(0, std::memcmp(s + 256, mine, 128));
    EXPECT_EQ(0, std::memcmp(s, neighbours, 256));
    EXPECT_EQ(0, std::memcmp(s + 384, neighbours + 384, 128));

    // The search goes by group number and fragment index, and returns the slot, or -1 when no slot
    // matches.
    EXPECT_EQ(FindVBLK(g, 2, 0), 5);
    EXPECT_EQ(FindVBLK(g, 9, 0), -1);
    // The last slot is searched too.
    uint8_t last[128] = {'V', 'B', 'L', 'K'};
    // Group number 9 at byte 8 and a fragment count of 1 at byte 14; the fragment index stays
    // zero.
    PutBe32(last + 8, 9);
    PutBe16(last + 0x0E, 1);
    ASSERT_FALSE(WriteVBLK(g, 40, last).Failed());
    EXPECT_EQ(FindVBLK(g, 9, 0), 40);

    // A database not read in full is not written.
    g.MarkIncomplete("test");
    l.mem().writes = 0;
    // Slot 6 was accepted earlier, so the refusal comes from the incomplete mark and not from the
    // range.
    EXPECT_EQ(WriteVBLK(g, 6, mine).Code(), Fdisk::LdmErr::kDatabaseCorrupted);
    EXPECT_EQ(l.mem().writes, 0);
}

TEST(LdmIo, SectorTransfers) {
    Loaded l;
    uint8_t buf[4 * 512];
    l.mem().failing_reads.insert(20);
    // Sectors 18 to 21 include the failing one. A transfer of several sectors reports kIo with the
    // device error as its cause, while a single sector returns the device error itself.
    Common::Error many = ReadLdmSectors(l.ldisk(), 18, buf, 4);
    ASSERT_TRUE(many.Failed());
    EXPECT_EQ(many.Code(), Fdisk::LdmErr::kIo);
    EXPECT_EQ(many.GetCause().Code(), 0x40001u);
    Common::Error one = ReadLdmSectors(l.ldisk(), 20, buf, 1);
    EXPECT_EQ(one.Code(), 0x40001u);
    EXPECT_FALSE(ReadLdmSectors(l.ldisk(), 0, buf, 4).Failed());
    // The 0x55 of the MBR signature shows that sector 0 landed at the start of the buffer.
    EXPECT_EQ(buf[510], 0x55);

    // Databases of disks with other sector sizes are not read into a
    // buffer made for 512-byte sectors.
    TestDisk big(2, std::make_unique<MemDisk>(64, 4096));
    Fdisk::LdmComputer c;
    Fdisk::LdmDisk* d = c.NewDisk(&big);
    // One sector of this disk is 4096 bytes, twice the size of buf, so the read must fail and not
    // fill it.
    Common::Error e = ReadLdmSectors(*d, 0, buf, 1);
    ASSERT_TRUE(e.Failed());
    EXPECT_EQ(e.Code(), Fdisk::LdmErr::kIo);
}

}  // namespace
