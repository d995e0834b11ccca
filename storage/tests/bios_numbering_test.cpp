/*
 * Checks how disks get their BIOS drive numbers and geometry. A memory image supplies a table of
 * records and the kernel command line supplies a list of checksums; the two are paired by
 * position, and a disk takes the record whose checksum equals that of its first 512 bytes.
 * Separate tests infer a geometry from the CHS fields of partition entries and read drive numbers
 * from device map files. Tests that read through the platform root redirect it to their own
 * temporary directory and restore it when they end.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "processor/byte_order.h"
#include "processor/platform.h"
#include "storage/bios_numbering.h"
#include "storage/chs.h"
#include "storage/standin/bios_table.h"
#include "storage/tests/kit/disk_kit.h"
#include "testkit/tools.h"

using namespace Processor::Bytes;

namespace {

// The initializer of old runs before the constructor body, so it saves the previous root before
// SetRoot replaces it. The destructor restores it even when a failed ASSERT returns early from the
// test.
struct RootGuard {
    std::string old = Platform::Root();
    explicit RootGuard(const std::string& root) { Platform::SetRoot(root); }
    ~RootGuard() { Platform::SetRoot(old); }
};

using Owner = TestSupport::mem_disk_owner;

// A partition entry with the CHS of its start and end in a geometry.
void PutEntry(uint8_t* e, uint8_t type, uint32_t lba, uint32_t count, const Fdisk::Geometry& g) {
    e[4] = type;
    PutLe32(e + 8, lba);
    PutLe32(e + 12, count);
    Chs::Pack(Chs::FromSector(g, lba), e + 1);
    // The end address is that of the last sector inside the partition, hence the - 1. A count of 0
    // would put the end before the start.
    Chs::Pack(Chs::FromSector(g, lba + count - 1), e + 5);
}

uint32_t Crc(const uint8_t* p, size_t n) {
    return uint32_t(crc32(crc32(0L, Z_NULL, 0), p, uInt(n)));
}

}  // namespace

TEST(BiosTable, LengthIsNineBytesAndFiftyThreePerRecord) {
    const std::string dir = TestSupport::SharedTempDir() + "/bios-len";
    std::filesystem::create_directories(dir);
    auto table = StandIn::BiosTable({{}, {}});
    ASSERT_EQ(table.size(), 9u + 2 * 53);
    StandIn::WriteMemImage(dir + "/mem", table);
    EXPECT_EQ(Bios::ReadTable(dir + "/mem"), table);

    // A table whose stored checksum is wrong, or that ends early, is dropped.
    auto bad = table;
    // Flips one bit past the first nine bytes and leaves the stored checksum alone, so the two no
    // longer agree.
    bad[9 + 1] ^= 1;
    StandIn::WriteMemImage(dir + "/mem", bad);
    EXPECT_TRUE(Bios::ReadTable(dir + "/mem").empty());
    // This is the intact table again, cut from 115 bytes to 114, so only its length is at fault.
    table.resize(table.size() - 1);
    StandIn::WriteMemImage(dir + "/mem", table);
    EXPECT_TRUE(Bios::ReadTable(dir + "/mem").empty());
    EXPECT_TRUE(Bios::ReadTable(dir + "/missing").empty());
}

TEST(BiosCommandLine, ChecksumListsAgainstTheTable) {
    const std::string dir = TestSupport::SharedTempDir() + "/bios-cmd";
    std::filesystem::create_directories(dir + "/dev");
    struct Case {
        size_t records;
        std::string line;
        std::vector<uint32_t> expected;
        bool key;
    };
    // The list always comes out as long as the table when the key is found: two checksums against
    // one record keep only the first, and one checksum against two records is padded with 0. The
    // key matches in either case but needs its "=". The four digits "dead" yield 0, not 0xdead,
    // though the key still counts as found.
    const Case cases[] = {
        {2, "root=/dev/ram0 MBRCRCS=0000abcd,12345678 quiet", {0xabcd, 0x12345678}, true},
        {1, "MBRCRCS=0000abcd,12345678", {0xabcd}, true},
        {2, "mbrcrcs=deadbeef", {0xdeadbeef, 0}, true},
        {2, "MBRCRCS deadbeef", {}, false},
        {2, "MBRCRCS=dead", {0, 0}, true},
        {1, "initrd=x.gz", {}, false},
    };
    for (const Case& c : cases) {
        // The image goes to the full path under dir, while the parser is given "/dev/mem" and
        // reaches the same file through the root set below.
        StandIn::WriteMemImage(dir + "/dev/mem",
                               StandIn::BiosTable(std::vector<StandIn::bios_disk>(c.records)));
        RootGuard root(dir);
        Bios::boot_data d = Bios::ParseCommandLine(c.line, "/dev/mem");
        EXPECT_EQ(d.key_found, c.key) << c.line;
        EXPECT_EQ(d.checksums, c.expected) << c.line;
        EXPECT_EQ(d.held(), c.key) << c.line;
    }
}

TEST(BiosCommandLine, ReadThroughThePlatformRoot) {
    const std::string dir = TestSupport::SharedTempDir() + "/bios-proc";
    std::filesystem::create_directories(dir + "/proc");
    std::filesystem::create_directories(dir + "/dev");
    StandIn::WriteMemImage(dir + "/dev/mem", StandIn::BiosTable({{}}));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before ReadBootData reads it.
    std::ofstream(dir + "/proc/cmdline") << "quiet MBRCRCS=00000001\n";
    RootGuard root(dir);
    Bios::boot_data d = Bios::ReadBootData();
    ASSERT_TRUE(d.held());
    EXPECT_EQ(d.checksums, std::vector<uint32_t>{1});
}

TEST(BiosMatch, DisksTakeTheFirstRecordWithTheirChecksum) {
    Owner o;
    TestSupport::mem_disk* a = o.add(100000);
    TestSupport::mem_disk* b = o.add(100000);
    TestSupport::mem_disk* other = o.add(100000);
    TestSupport::mem_disk* big = o.add(100000 / 8, 4096);
    for (TestSupport::mem_disk* d : {a, b}) std::memset(d->data.data(), 0x11, 512);
    std::memset(other->data.data(), 0x22, 512);
    Bios::boot_data data;
    StandIn::bios_disk g1{32, 63, 300, true, 200000, 512};
    StandIn::bios_disk g2{63, 15, 99, false, 0, 0};
    // Record 0 has the checksum 0x99, which none of the disks has; records 1 and 2 share that of a
    // and b. The first match is index 1, so the number is 0x80 + 1 = 0x81.
    data.table = StandIn::BiosTable({g2, g1, g1});
    const uint32_t crc_a = Crc(a->data.data(), 512);
    data.checksums = {0x99, crc_a, crc_a};

    EXPECT_TRUE(Bios::MatchDisk(a, data));
    EXPECT_TRUE(Bios::MatchDisk(b, data));
    EXPECT_EQ(a->bios_number, 0x81) << "identical MBRs both take the first matching record";
    EXPECT_EQ(b->bios_number, 0x81);
    EXPECT_EQ(a->GetGeometry().sectors_per_track, 32);
    EXPECT_EQ(a->GetGeometry().max_head, 63);
    EXPECT_EQ(a->LastSector(), 199999u) << "the drive parameters may make the disk larger";
    EXPECT_EQ(a->bios_ext.size(), 33u);
    EXPECT_FALSE(Bios::MatchDisk(other, data));
    EXPECT_EQ(other->has_bios_number, 0);
    // With the same first 512 bytes the checksum now matches too, leaving the 4096-byte sectors as
    // the only reason to refuse.
    std::memcpy(big->data.data(), a->data.data(), 512);
    EXPECT_FALSE(Bios::MatchDisk(big, data)) << "disks with other sector sizes are not matched";
}

TEST(BiosMatch, ARecordWithoutSectorsPerTrackKeepsTheOldGeometry) {
    Owner o;
    TestSupport::mem_disk* a = o.add(5000);
    a->set_geometry(17, 3);
    Bios::boot_data data;
    StandIn::bios_disk g{0, 7, 10, false, 0, 0};
    data.table = StandIn::BiosTable({g});
    // The checksum does match here, so the refusal comes from the record's 0 sectors per track.
    data.checksums = {Crc(a->data.data(), 512)};
    EXPECT_FALSE(Bios::MatchDisk(a, data));
    EXPECT_EQ(a->GetGeometry().sectors_per_track, 17);
    EXPECT_EQ(a->GetGeometry().max_head, 3);
    EXPECT_EQ(a->has_bios_number, 0);
}

TEST(BiosGeometry, InferredFromThePartitionEntries) {
    // The second field is the highest head number, so 254 here corresponds to the 255 heads
    // expected below.
    const Fdisk::Geometry g255{63, 254, 0};
    const Fdisk::Geometry g16{32, 15, 0};
    struct Case {
        const char* what;
        std::vector<std::tuple<uint32_t, uint32_t>> parts;
        Fdisk::Geometry g;
        bool ok;
        uint8_t spt;
        uint32_t heads;
    };
    // A cylinder holds 255 * 63 = 16065 sectors in the first layout and 16 * 32 = 512 in the
    // second, so those partitions end on a cylinder's last sector. The third entry covers sectors
    // 1 to 40; sector 40 is head 0, sector 41, which gives 41 sectors per track and 1 head.
    const Case cases[] = {
        {"classic 255/63 layout",
         {{63, 16065 * 10 - 63}, {16065 * 10, 16065 * 5}},
         g255,
         true,
         63,
         255},
        {"16 heads, 32 sectors", {{32, 512 * 20 - 32}}, g16, true, 32, 16},
        // Starts and ends in cylinder 0: D is 0 and must not divide.
        {"entry inside cylinder 0: its end address", {{1, 40}}, g255, true, 41, 1},
        {"no entries", {}, g255, false, 0, 0},
    };
    for (const Case& c : cases) {
        uint8_t entries[64] = {};
        for (size_t i = 0; i < c.parts.size(); ++i)
            PutEntry(entries + 16 * i, 0x83, std::get<0>(c.parts[i]), std::get<1>(c.parts[i]), c.g);
        uint8_t spt = 0;
        uint32_t heads = 0;
        EXPECT_EQ(Bios::InferGeometry(entries, &spt, &heads), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(spt, c.spt) << c.what;
            EXPECT_EQ(heads, c.heads) << c.what;
        }
    }
    // Two entries that disagree stop the inference.
    uint8_t mixed[64] = {};
    // Each entry is consistent on its own, but they are packed with 63 sectors and 255 heads
    // against 32 and 16.
    PutEntry(mixed, 0x83, 63, 16065 * 4, g255);
    PutEntry(mixed + 16, 0x83, 512 * 40, 512 * 4, g16);
    uint8_t spt = 0;
    uint32_t heads = 0;
    EXPECT_FALSE(Bios::InferGeometry(mixed, &spt, &heads));
}

TEST(BiosGeometry, SfdiskLayoutGivesItsGeometry) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = TestSupport::MakeImage("geo.img", 64ull << 20);
    ASSERT_TRUE(TestSupport::SfdiskOwnGeometry(
        img, "label: dos\nstart=2048, size=20480, type=83\nstart=22528, type=7\n"));
    Owner o;
    TestSupport::mem_disk* d = o.add((64ull << 20) / 512);
    auto bytes = TestSupport::ReadFile(img);
    // Only the first sector is copied, as it holds the partition entries the inference needs.
    std::memcpy(d->data.data(), bytes.data(), 512);
    ASSERT_TRUE(Bios::InferGeometryFromMbr(d));
    // sfdisk writes CHS in the 255-head, 63-sector translation.
    EXPECT_EQ(d->GetGeometry().sectors_per_track, 63);
    // This is the highest head number, one less than the 255 heads.
    EXPECT_EQ(d->GetGeometry().max_head, 254);
}

TEST(BiosDeviceMaps, OwnGrubAndLiloFiles) {
    const std::string dir = TestSupport::SharedTempDir() + "/maps";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/own") << "0x80 /dev/sdb\n# comment\n129 /dev/sda\n";
    // The expected list maps (hdN) to 0x80 + N and leaves out the floppy entry (fd0); a tab
    // separates as well as a space.
    std::ofstream(dir + "/grub") << "(fd0) /dev/fd0\n(hd0) /dev/sda\n(hd1)\t/dev/sdb\n";
    std::ofstream(dir + "/lilo") << "boot=/dev/sda\nbios=0x82\ndisk=/dev/sdc\n  bios=0x81\n"
                                    "disk=/dev/sdd\n";
    using V = std::vector<std::pair<std::string, uint8_t>>;
    RootGuard root(dir);
    EXPECT_EQ(Bios::ReadOwnDeviceMap("/own"), (V{{"/dev/sdb", 0x80}, {"/dev/sda", 0x81}}));
    EXPECT_EQ(Bios::ReadGrubDeviceMap("/grub"), (V{{"/dev/sda", 0x80}, {"/dev/sdb", 0x81}}));
    EXPECT_EQ(Bios::ReadLiloConf("/lilo"), (V{{"/dev/sdc", 0x81}}))
        << "a bios= line before any disk= line and a disk= line alone assign nothing";
}
