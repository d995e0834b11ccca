// Geometry from hand-made boot sectors: every rule of the boot sector
// refuses a damaged one without a single write.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "fat_image.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/fat/fat_driver.h"
#include "testkit/temp_dir.h"

namespace {

using FatTest::BootParams;

// Builds FAT images from boot-sector parameters, opens them through the driver and checks either a
// refusal or the geometry the driver reports. Opened carries each run: it keeps the image bytes in
// memory, writes them to a temporary file, puts a disk over that file and asks for a driver, which
// stays null when the volume is refused. Its members are destroyed in reverse, so the driver goes
// before the disk it uses, and the temporary directory goes last.
struct Opened {
    TestSupport::TempDir tmp;
    std::string path = tmp.File("fat.img");
    std::unique_ptr<Fdisk::ImageFileDisk> disk;
    std::unique_ptr<FATDriver> driver;
    std::vector<uint8_t> before;

    Opened(const BootParams& p, uint64_t volume_sectors, uint32_t disk_sector_size = 512) {
        before = FatTest::Image(p, volume_sectors);
        FatTest::WriteFile(path, before);
        disk = std::make_unique<Fdisk::ImageFileDisk>(path, disk_sector_size);
        driver.reset(
            FATDriver::TryCreate(disk.get(), 0, before.size() / disk_sector_size, nullptr));
    }
};

// Both table copies shrink and the total drops by the same sectors, so the data area keeps its
// clusters while the table holds fewer. Cut(5000, 17) takes the table from 20 sectors to 17 and
// the total from 5073 to 5067.
BootParams Cut(uint64_t clusters, uint16_t fat_size) {
    BootParams p = FatTest::Fat16Layout(clusters);
    p.total -= 2ull * (p.fat16_size - fat_size);
    p.fat16_size = fat_size;
    return p;
}

struct Refused {
    const char* what;
    std::function<void(BootParams&)> damage;
    int64_t volume_delta = 0;  // sectors added to (or taken from) the volume
    bool fat32 = false;
};

TEST(FatGeometry, DamagedBootSectorsAreRefusedAndNothingIsWritten) {
    // Each case damages one thing in a layout that is otherwise accepted. With 15 table sectors
    // there is room for 15 * 256 - 2 = 3838 clusters, below the 4085 where FAT16 starts, though
    // the data area has 5000. In FAT32 cluster numbers start at 2, so 70002 is the first one past
    // 70000 clusters.
    const Refused cases[] = {
        {"no signature", [](BootParams& p) { p.signature = 0x55AA; }},
        {"no jump", [](BootParams& p) { p.jump = 0x90; }},
        {"3 sectors per cluster", [](BootParams& p) { p.sectors_per_cluster = 3; }},
        {"0 sectors per cluster", [](BootParams& p) { p.sectors_per_cluster = 0; }},
        {"0 reserved", [](BootParams& p) { p.reserved = 0; }},
        {"0 FATs", [](BootParams& p) { p.fats = 0; }},
        {"128 FATs", [](BootParams& p) { p.fats = 128; }},
        {"0 root entries", [](BootParams& p) { p.root_entries = 0; }},
        {"17 root entries", [](BootParams& p) { p.root_entries = 17; }},
        {"data start past the end", [](BootParams& p) { p.total = 40; }},
        {"65526 clusters", [](BootParams& p) { p = FatTest::Fat16Layout(65526); }},
        {"more sectors than the volume", [](BootParams&) {}, -1},
        {"table cut below FAT16", [](BootParams& p) { p = Cut(5000, 15); }},
        {"FAT32 version 1", [](BootParams& p) { p.version = 1; }, 0, true},
        {"FAT32 table size 0", [](BootParams& p) { p.fat32_size = 0; }, 0, true},
        {"FAT32 root cluster 1", [](BootParams& p) { p.root_cluster = 1; }, 0, true},
        {"FAT32 root cluster past the end", [](BootParams& p) { p.root_cluster = 70000 + 2; }, 0,
         true},
        {"FAT32 active FAT 2 of 2", [](BootParams& p) { p.flags = 2; }, 0, true},
        {"FAT32 more sectors than the volume", [](BootParams&) {}, -1, true},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.what);
        BootParams p = c.fat32 ? FatTest::Fat32Layout(70000) : FatTest::Fat16Layout(5000);
        c.damage(p);
        // The floor of 64 sectors leaves room for the case with a total of 40: its volume is
        // larger than the total, so only the data start, sector 73, is out of range. A delta of -1
        // makes the volume one sector shorter than the boot sector claims.
        Opened o(p, uint64_t(int64_t(std::max<uint64_t>(p.total, 64)) + c.volume_delta));
        EXPECT_EQ(o.driver, nullptr);
        // Driver and disk are closed before the file is read back, so a write made on closing
        // would show up too.
        o.driver.reset();
        o.disk.reset();
        EXPECT_EQ(FatTest::ReadFile(o.path), o.before);
    }
}

TEST(FatGeometry, SectorsBelow512AreRefusedBeforeAnyRead) {
    BootParams p = FatTest::Fat16Layout(5000);
    // The image still has 512-byte sectors; only the disk reports 256, so the driver is told of
    // 10146 sectors instead of 5073.
    Opened o(p, p.total, 256);
    EXPECT_EQ(o.driver, nullptr);
}

struct Width {
    const char* what;
    BootParams params;
    FATDriver::Width width;
    uint32_t clusters;
};

TEST(FatGeometry, TheClusterCountDecidesTheWidth) {
    // Both sides of each limit: 4084 is the last FAT12 count and 65525 the last one accepted as
    // FAT16. The cut table lowers the count to 17 * 256 - 2 = 4350, still FAT16. The last case
    // stays FAT32 with only 1000 clusters because its 16-bit table size is 0.
    const Width cases[] = {
        {"1 cluster", FatTest::Fat16Layout(1), FATDriver::Width::Fat12, 1},
        {"4084 clusters", FatTest::Fat16Layout(4084), FATDriver::Width::Fat12, 4084},
        // What the formatters and the kernel call FAT16.
        {"4085 clusters", FatTest::Fat16Layout(4085), FATDriver::Width::Fat16, 4085},
        {"65525 clusters", FatTest::Fat16Layout(65525), FATDriver::Width::Fat16, 65525},
        {"table holds fewer", Cut(5000, 17), FATDriver::Width::Fat16, 17 * 256 - 2},
        {"FAT32", FatTest::Fat32Layout(1000), FATDriver::Width::Fat32, 1000},
    };
    for (const Width& c : cases) {
        SCOPED_TRACE(c.what);
        Opened o(c.params, c.params.total);
        ASSERT_NE(o.driver, nullptr);
        EXPECT_EQ(o.driver->TableWidth(), c.width);
        EXPECT_EQ(o.driver->ClusterCount(), c.clusters);
        uint64_t total = 0, free = 0, avail = 0;
        o.driver->SpaceInfo(&total, &free, &avail);
        // The total includes the sectors ahead of the data, the free space does not: one cluster
        // behind 35 such sectors gives 18432 bytes in total and 512 free. On FAT32 the root's own
        // cluster counts as free here, since Image leaves its table entry zero.
        EXPECT_EQ(total, (uint64_t(c.clusters) + o.driver->FirstDataSector()) * 512);
        EXPECT_EQ(free, uint64_t(c.clusters) * 512);
        EXPECT_EQ(avail, free);
    }
}

TEST(FatGeometry, Fat32FlagsChooseTheActiveCopyAndMirroring) {
    BootParams p = FatTest::Fat32Layout(1000);
    // Bit 7 turns mirroring off and the low bits pick copy 1, which starts one table length after
    // the reserved sectors: 32 + 8 = 40.
    p.flags = 0x81;
    Opened o(p, p.total);
    ASSERT_NE(o.driver, nullptr);
    EXPECT_FALSE(o.driver->MirrorFats());
    EXPECT_EQ(o.driver->ActiveFatStart(), p.reserved + p.fat32_size);
    p.flags = 0;
    p.fsinfo = 40;  // not below the reserved sectors: none
    Opened m(p, p.total);
    ASSERT_NE(m.driver, nullptr);
    EXPECT_TRUE(m.driver->MirrorFats());
    EXPECT_EQ(m.driver->ActiveFatStart(), p.reserved);
    EXPECT_EQ(m.driver->FsInfoSector(), 0u);
}

TEST(FatGeometry, FindPartitionEntryPicksByKind) {
    std::vector<uint8_t> mbr(512, 0);
    mbr[510] = 0x55, mbr[511] = 0xAA;
    auto entry = [&](int i, uint8_t type, uint32_t count) {
        mbr[446 + i * 16 + 4] = type;
        Processor::Bytes::PutLe32(&mbr[446 + i * 16 + 12], count);
    };
    // Entry 0 has a FAT type but must be passed over for its zero count. Type 0x05 marks an
    // extended partition, found only when the second argument is true.
    entry(0, 0x0C, 0);  // no sectors
    entry(1, 0x05, 100);
    entry(2, 0x0B, 100);
    EXPECT_EQ(FindPartitionEntry(mbr.data(), false), &mbr[446 + 32]);
    EXPECT_EQ(FindPartitionEntry(mbr.data(), true), &mbr[446 + 16]);
    mbr[510] = 0;
    EXPECT_EQ(FindPartitionEntry(mbr.data(), false), nullptr);
}

}  // namespace
