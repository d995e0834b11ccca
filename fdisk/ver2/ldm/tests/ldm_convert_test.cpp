// Turning a basic disk into a dynamic one and back: where the private
// region goes, what is written there, what the partition table is asked
// to do, and the disks that are refused before anything is written.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/ldm/ldm_convert.h"
#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_format.h"
#include "fdisk/ver2/ldm/ldm_load.h"
#include "fdisk/ver2/ldm/ldm_store.h"
#include "fdisk/ver2/ldm/tests/convert_kit.h"
#include "fdisk/ver2/ldm/tests/ldm_fixture.h"
#include "fdisk/ver2/ldm/tests/table_kit.h"
#include "processor/byte_order.h"

namespace {

using namespace LdmTest;
using Fdisk::LdmDisk;
using Fdisk::LdmDiskGroup;
using Processor::Bytes::GetBe16;
using Processor::Bytes::GetBe32;
using Processor::Bytes::GetBe64;
namespace DT = Fdisk::LdmDiskType;
namespace K = Fdisk::Keys;

constexpr uint32_t kDiskId = 7;

// A computer with one group (its disk-group record only) and one basic
// disk of the given size and track length.
struct Convert {
    explicit Convert(uint64_t sectors = 100000, uint8_t track = 63)
        : disk(kDiskId, std::make_unique<MemDisk>(sectors)) {
        Fdisk::AdvancedLocus locus;
        locus.Set(track, 254, sectors - 1);
        disk.Properties().Set(K::AdvancedLocusKey, locus);
        group = EmptyGroup(computer, "99999999-8888-7777-6666-000000000001",
                           "aaaaaaaa-bbbb-cccc-dddd-000000000001");
        d = computer.NewDisk(&disk);
        d->type = DT::kBasic;
    }
    // A free region of the MBR, also as the layer beneath shows it.
    void FreeMbr(uint64_t start, uint64_t size) {
        table.Mbr(1000, true, 0, start, size);
        Fdisk::Ldm::LowerPortion p;
        p.disk_id = kDiskId;
        p.kind = Fdisk::Ldm::LocationKind::kMbr;
        p.empty = true;
        p.start = start;
        p.size = size;
        computer.portions[1000] = p;
    }
    Common::Error Init() { return Fdisk::Ldm::InitializeLdmDisk(*group, *d, true, &table); }
    uint8_t* Sector(uint64_t s) { return disk.Mem().Sector(s); }
    void ExpectUntouched() {
        EXPECT_EQ(disk.Mem().writes, 0);
        EXPECT_TRUE(table.calls.empty());
        EXPECT_EQ(d->type, DT::kBasic);
        EXPECT_EQ(d->group, nullptr);
        EXPECT_TRUE(group->disks.empty());
        EXPECT_EQ(group->records.size(), 1u);
    }

    TestDisk disk;
    Fdisk::LdmComputer computer;
    LdmDiskGroup* group = nullptr;
    LdmDisk* d = nullptr;
    FakeTable table;
};

TEST(LdmConvert, DatabaseStartIsTwoThousandSectorsBeforeTheLastWholeTrack) {
    struct Case {
        uint64_t sectors;
        uint32_t track;
        uint64_t start;
    } cases[] = {{100000, 63, 97932}, {100000, 32, 97951}, {100031, 32, 97983}};
    for (const Case& c : cases) {
        uint64_t b = 0;
        ASSERT_TRUE(Fdisk::Ldm::LdmDatabaseStart(c.sectors, c.track, b)) << c.sectors;
        EXPECT_EQ(b, c.start) << c.sectors << "/" << c.track;
        EXPECT_LE(b + 0x800, c.sectors) << "the private region lies on the disk";
    }
    uint64_t b = 0;
    EXPECT_FALSE(Fdisk::Ldm::LdmDatabaseStart(2048, 63, b));
    EXPECT_FALSE(Fdisk::Ldm::LdmDatabaseStart(100000, 0, b));
}

TEST(LdmConvert, AnEmptyMbrDiskGetsItsPrivateRegionAndOnePartitionOfType42) {
    Convert c;
    c.FreeMbr(1, 99999);
    ASSERT_FALSE(c.Init().Failed());
    const uint64_t b = 97932;
    Fdisk::Ldm::PrivHead head;
    for (uint64_t s : {uint64_t(6), uint64_t(99788), uint64_t(99979)}) {
        ASSERT_FALSE(Fdisk::Ldm::DecodePrivHead(c.Sector(s), head).Failed()) << s;
        EXPECT_EQ(Fdisk::Ldm::HeaderChecksum(c.Sector(s)), GetBe16(c.Sector(s) + 10));
        EXPECT_TRUE(head.Compatible());
        EXPECT_EQ(head.private_start, b);
        EXPECT_EQ(head.private_size, 0x800u);
        EXPECT_EQ(head.public_start, 63u);
        EXPECT_EQ(head.public_size, 97869u);
        EXPECT_EQ(head.copy0_offset, 0x7FFu);
        EXPECT_EQ(head.copy1_offset, 0x740u);
        EXPECT_EQ(head.group_name, "Dg0");
        EXPECT_EQ(head.group_guid, c.group->group_guid);
        EXPECT_EQ(head.disk_guid, c.d->disk_guid);
    }
    for (uint64_t s : {97933, 97934, 99977, 99978}) {
        Fdisk::Ldm::TocBlock toc;
        ASSERT_FALSE(Fdisk::Ldm::DecodeTocBlock(c.Sector(s), toc).Failed()) << s;
        EXPECT_EQ(toc.entries[0].start, 0x11u);
        EXPECT_EQ(toc.entries[1].start, 0x5DAu);
    }
    Fdisk::Ldm::Vmdb vmdb;
    ASSERT_FALSE(Fdisk::Ldm::DecodeVmdb(c.Sector(97949), vmdb).Failed());
    EXPECT_EQ(vmdb.last_slot, 0x16B0u);
    EXPECT_TRUE(vmdb.VersionOk());
    EXPECT_EQ(std::memcmp(c.Sector(99430), "KLOG", 4), 0);
    EXPECT_EQ(GetBe32(c.Sector(99431) + 0x14), 1u);

    ASSERT_EQ(c.table.calls.size(), 1u);
    const auto& r = c.table.calls[0].request;
    EXPECT_EQ(c.table.calls[0].op, "create");
    EXPECT_EQ(r.Get(K::Start), 63u);
    EXPECT_EQ(r.Get(K::Size), 100000u - 63);
    EXPECT_EQ(r.Get(K::Type), 0x42u);
    EXPECT_TRUE(r.Get(K::PrimaryFlag));

    // The disk is the group's first member and so its primary; its space
    // is the public region.
    EXPECT_EQ(c.d->type, DT::kDynamic);
    EXPECT_EQ(c.group->primary, c.d);
    EXPECT_EQ(c.d->TotalFreeSpace(), 97869u);
    Fdisk::LdmRecord* rec = c.group->FindRecord(c.d->rid);
    ASSERT_TRUE(rec && rec->IsDisk());
    EXPECT_EQ(rec->name, "Disk1");
    EXPECT_EQ(rec->disk.guid_text, c.d->disk_guid);
}

// What the conversion wrote, with the flush after it and the partition
// the table was asked for, loads as a dynamic disk of the group.
TEST(LdmConvert, AConvertedAndFlushedDiskLoadsAsAMemberOfItsGroup) {
    Convert c;
    c.FreeMbr(1, 99999);
    ASSERT_FALSE(c.Init().Failed());
    ASSERT_FALSE(Fdisk::Ldm::FlushDiskGroup(*c.group).Failed());
    uint8_t* mbr = c.Sector(0);
    mbr[0x1BE + 4] = 0x42;
    Processor::Bytes::PutLe32(mbr + 0x1BE + 8, 63);
    Processor::Bytes::PutLe32(mbr + 0x1BE + 12, 100000 - 63);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    Fdisk::Ldm::PortionMap lower;
    lower[1] = {kDiskId, Fdisk::Ldm::LocationKind::kMbr, false, 0x42, {}, 63, 100000 - 63};
    Fdisk::LdmComputer loaded;
    ASSERT_FALSE(Fdisk::LoadLdmDatabase({{kDiskId, &c.disk}}, lower, loaded).Failed());
    ASSERT_EQ(loaded.groups.size(), 1u);
    LdmDiskGroup& g = *loaded.groups.front();
    EXPECT_EQ(g.name, "Dg0");
    ASSERT_EQ(g.disks.size(), 1u);
    EXPECT_EQ(g.disks.front()->type, DT::kDynamic);
    EXPECT_EQ(g.disks.front()->disk_guid, c.d->disk_guid);
    EXPECT_TRUE(g.FindDiskRecord(c.d->disk_guid));
    EXPECT_EQ(g.records.size(), 2u);
}

// Disks refused before anything is written: the table is not asked for
// anything, the disk stays basic and the group as it was.
TEST(LdmConvert, DisksThatCannotBeConvertedAreRefusedBeforeAnyWrite) {
    struct Case {
        const char* what;
        void (*table)(FakeTable&);
        uint32_t code;
    } cases[] = {
        {"an MBR partition reaching into the private region",
         [](FakeTable& t) { t.Mbr(1, false, 0x07, 63, 99000); }, Fdisk::LdmErr::kNoRoom},
        {"an MBR partition holding data",
         [](FakeTable& t) { t.Mbr(1, false, 0x07, 63, 5000).Mbr(1000, true, 0, 5063, 90000); },
         Fdisk::LdmErr::kDiskNotEmpty},
        {"a GPT basic data partition",
         [](FakeTable& t) {
             t.Gpt(1, false, kMsrType, 34, 0x8000).Gpt(2, false, kBasicDataType, 0x8022, 1000);
         },
         Fdisk::LdmErr::kDiskNotEmpty},
        {"a GPT disk without reserved partition",
         [](FakeTable& t) { t.Gpt(1000, true, nullptr, 34, 90000); }, Fdisk::LdmErr::kNoRoom},
        {"a GPT reserved partition too small",
         [](FakeTable& t) {
             t.Gpt(1, false, kMsrType, 34, 0x800).Gpt(1000, true, nullptr, 0x834, 9000);
         },
         Fdisk::LdmErr::kNoRoom},
        {"no partition table", [](FakeTable&) {}, Fdisk::LdmErr::kParameter},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Convert c;
        k.table(c.table);
        EXPECT_EQ(c.Init().Code(), k.code);
        c.ExpectUntouched();
    }
}

// A write that fails leaves the disk as it was in memory; the partition
// table changes only after the private region was written whole.
TEST(LdmConvert, AFailedWriteOrTableChangeLeavesTheDiskBasic) {
    {
        SCOPED_TRACE("private region write");
        Convert c;
        c.FreeMbr(1, 99999);
        c.disk.Mem().failing_writes.insert(97932 + 0x11);
        EXPECT_TRUE(c.Init().Failed());
        EXPECT_TRUE(c.table.calls.empty());
        EXPECT_EQ(c.d->type, DT::kBasic);
        EXPECT_TRUE(c.group->disks.empty());
        EXPECT_EQ(c.group->records.size(), 1u);
        for (uint64_t s : {uint64_t(6), uint64_t(99788), uint64_t(99979)})
            EXPECT_FALSE(Fdisk::Ldm::HasPrivHeadMagic(c.Sector(s)))
                << "no PRIVHEAD before the database";
    }
    {
        SCOPED_TRACE("table change");
        Convert c;
        c.FreeMbr(1, 99999);
        c.table.fail_at = 0;
        EXPECT_TRUE(c.Init().Failed());
        EXPECT_EQ(c.d->type, DT::kBasic);
        EXPECT_TRUE(c.group->disks.empty());
        EXPECT_EQ(c.group->primary, nullptr);
        EXPECT_EQ(c.group->records.size(), 1u);
    }
}

TEST(LdmConvert, AGptDiskGetsItsPrivateRegionFromTheReservedPartition) {
    Convert c;
    // The gap before the EFI partition stays free: a public region that
    // took it in would take in the private region too.
    c.table.Gpt(1001, true, nullptr, 34, 2014)
        .Gpt(1, false, kEfiType, 2048, 1000)
        .Gpt(2, false, kMsrType, 34 + 3000, 0x8000)
        .Gpt(1000, true, nullptr, 34 + 3000 + 0x8000, 50000);
    ASSERT_FALSE(c.Init().Failed());
    const uint64_t b = 34 + 3000;  // the reserved partition's start
    ASSERT_EQ(c.table.calls.size(), 3u);
    EXPECT_EQ(c.table.calls[0].op, "change");
    EXPECT_EQ(c.table.calls[0].portion_id, 2u);
    EXPECT_EQ(c.table.calls[0].request.Get(K::Start), b + 0x800);
    EXPECT_EQ(c.table.calls[0].request.Get(K::Size), 0x8000u - 0x800);
    EXPECT_EQ(c.table.calls[1].op, "create");
    EXPECT_EQ(c.table.calls[1].request.Get(K::Start), b);
    EXPECT_EQ(c.table.calls[1].request.Get(K::Size), 0x800u);
    EXPECT_EQ(c.table.calls[1].request.Get(K::PartitionType),
              TypeGuid(Fdisk::Ldm::kGptLdmMetadataType));
    EXPECT_EQ(c.table.calls[2].request.Get(K::Start), b + 0x8000);
    EXPECT_EQ(c.table.calls[2].request.Get(K::Size), 50000u);
    EXPECT_EQ(c.table.calls[2].request.Get(K::PartitionType),
              TypeGuid(Fdisk::Ldm::kGptLdmDataType));
    // The PRIVHEAD copies lie at the end of the metadata partition; sector
    // 6, inside the GPT's partition entries, is not written.
    Fdisk::Ldm::PrivHead head;
    for (uint64_t s : {b + 0x7FF, b + 0x740})
        ASSERT_FALSE(Fdisk::Ldm::DecodePrivHead(c.Sector(s), head).Failed());
    EXPECT_EQ(head.public_start, b + 0x8000);
    EXPECT_EQ(head.public_size, 50000u);
    EXPECT_FALSE(Fdisk::Ldm::HasPrivHeadMagic(c.Sector(6)));
    EXPECT_TRUE(c.d->gpt);
    EXPECT_EQ(c.d->private_start, b);
}

// Back to basic: only an empty disk, and only its LDM partitions go.
struct Member : Convert {
    Member() {
        FreeMbr(1, 99999);
        EXPECT_FALSE(Init().Failed());
        table.calls.clear();
        table.portions.clear();
        table.Mbr(1, false, 0x42, 63, 99937).Mbr(2, false, 0x07, 99990, 10);
    }
    Common::Error Back() { return Fdisk::Ldm::ConvertDiskToBasic(*group, *d, &table); }
};

TEST(LdmConvert, AnEmptyDiskBecomesBasicAndLosesOnlyItsLdmPartitions) {
    Member m;
    const uint64_t rid = m.d->rid;
    ASSERT_FALSE(m.Back().Failed());
    ASSERT_EQ(m.table.calls.size(), 1u);
    EXPECT_EQ(m.table.calls[0].op, "delete");
    EXPECT_EQ(m.table.calls[0].portion_id, 1u);
    EXPECT_EQ(m.d->type, DT::kBasic);
    EXPECT_EQ(m.d->group, nullptr);
    EXPECT_EQ(m.group->primary, nullptr);
    EXPECT_EQ(m.group->FindRecord(rid), nullptr);
}

TEST(LdmConvert, ADiskWithVolumesOrAFailedDeleteStaysDynamic) {
    {
        SCOPED_TRACE("a sub-disk on the disk");
        Member m;
        auto sd = std::make_unique<Fdisk::LdmRecord>();
        sd->type = Fdisk::LdmRecordType::kSubdisk;
        sd->subdisk.disk_rid = m.d->rid;
        m.group->AddRecord(std::move(sd));
        EXPECT_EQ(m.Back().Code(), Fdisk::LdmErr::kDiskNotEmpty);
        EXPECT_TRUE(m.table.calls.empty());
        EXPECT_EQ(m.d->group, m.group);
    }
    {
        SCOPED_TRACE("the partition cannot be deleted");
        Member m;
        m.table.fail_at = 0;
        EXPECT_TRUE(m.Back().Failed());
        EXPECT_EQ(m.d->type, DT::kDynamic);
        EXPECT_EQ(m.group->primary, m.d);
        EXPECT_TRUE(m.group->FindRecord(m.d->rid));
    }
}

}  // namespace

namespace {

TEST(LdmConvert, ConvertingThePrimaryHandsItToAnotherDynamicMember) {
    Member m;
    ASSERT_EQ(m.group->primary, m.d);
    LdmDisk* dynamic = m.computer.NewDisk(nullptr);
    dynamic->type = DT::kDynamic;
    m.group->AddMember(dynamic);
    // Ahead of the dynamic one in the list: a stalled member never holds
    // the database that is written.
    LdmDisk* stalled = m.computer.NewDisk(nullptr);
    stalled->type = DT::kStalled;
    m.group->AddMember(stalled);
    ASSERT_FALSE(m.Back().Failed());
    EXPECT_EQ(m.group->primary, dynamic);
    EXPECT_EQ(m.group->disks.size(), 2u);
    EXPECT_EQ(m.d->group, nullptr);
    EXPECT_EQ(m.d->rid, 0u);
}

}  // namespace
