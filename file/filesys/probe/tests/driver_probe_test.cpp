// The probe over volumes made by mkfs.fat, mkntfs and mkfs.ext2/ext3 and
// over unknown bytes: the driver that serves each, the order the drivers
// are asked in, and the first sector they are given.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "file/filesys/ext2/ext2_driver.h"
#include "file/filesys/fat/fat_driver.h"
#include "file/filesys/ntfs/ntfs_volume.h"
#include "file/filesys/posix_view.h"
#include "file/filesys/probe/driver_probe.h"
#include "testkit/image_disk.h"

namespace {

using TestSupport::ImageDisk;
using TestSupport::RunTool;

// A driver for the hook test only: it serves a volume whose first sector
// carries the NTFS OEM name and nothing else.
class StandInNtfs final : public FileSystemDriverPosix {
public:
    using FileSystemDriverPosix::FileSystemDriverPosix;
    void SpaceInfo(uint64_t*, uint64_t*, uint64_t*) override {}
    void VolumeLabel(char16_t* b, uint32_t c) override {
        if (c) b[0] = 0;
    }
    int32_t CompareNames(const file_identifier*, const file_identifier*) override { return 0; }
    DirectoryObject* CreateDirectoryObject(uint32_t) override {
        throw Common::Error(COMMON_HERE, 0x4000e);
    }
};

struct Call {
    std::string driver;
    const uint8_t* sector;
    bool accepted;
};
std::vector<Call> calls;
uint32_t sector_size_seen = 0;

FileSystemDriver* Fat(Fdisk::SimpleDisk* d, uint64_t f, uint64_t l, const uint8_t* s) {
    FileSystemDriver* r = FATDriver::TryCreate(d, f, l, s);
    calls.push_back({"fat", s, r != nullptr});
    return r;
}
FileSystemDriver* Ntfs(Fdisk::SimpleDisk* d, uint64_t f, uint64_t l, const uint8_t* s) {
    sector_size_seen = d->SectorSize();
    FileSystemDriver* r = ntfs::NTFSVolumeDriver::TryCreate(d, f, l, s);
    calls.push_back({"ntfs", s, r != nullptr});
    return r;
}
FileSystemDriver* OemOnly(Fdisk::SimpleDisk* d, uint64_t f, uint64_t l, const uint8_t* s) {
    return std::string(reinterpret_cast<const char*>(s) + 3, 8) == "NTFS    "
               ? new StandInNtfs(d, f, l)
               : nullptr;
}
FileSystemDriver* Ext2(Fdisk::SimpleDisk* d, uint64_t f, uint64_t l, const uint8_t* s) {
    FileSystemDriver* r = ext2::ext2Driver::TryCreate(d, f, l, s);
    calls.push_back({"ext2", s, r != nullptr});
    return r;
}
const FileSys::ProbeOrder kRecorded{&Fat, &Ntfs, &Ext2};

std::string Order() {
    std::string s;
    for (const Call& c : calls) s += (s.empty() ? "" : ",") + c.driver;
    return s;
}

struct Volume {
    const char* name;
    std::vector<std::string> mkfs;  // the image's path is appended
    uint32_t sector_size;
    const char* expected_order;
    const char* served_by;  // empty: nobody
};

class DriverProbeIntegration : public ::testing::TestWithParam<Volume> {};

TEST_P(DriverProbeIntegration, PicksTheDriverInOrder) {
    const Volume& v = GetParam();
    TestSupport::TempDir dir;
    const std::string image = dir.File("vol.img");
    {
        ImageDisk disk = ImageDisk::Create(image, (16 << 20) / v.sector_size, v.sector_size);
        if (v.mkfs.empty()) {
            std::vector<uint8_t> junk(4096, 0x5A);
            disk.WriteBytes(0, junk.data(), junk.size());
        }
    }
    if (!v.mkfs.empty()) {
        if (!TestSupport::RequireTool(v.mkfs[0])) return;
        std::vector<std::string> argv = v.mkfs;
        argv.push_back(image);
        auto r = RunTool(argv);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    ImageDisk disk = ImageDisk::Open(image, v.sector_size);
    calls.clear();
    std::unique_ptr<FileSystemDriver> d(
        FileSys::ProbeWith(kRecorded, &disk, 0, disk.SectorCount(), nullptr));
    EXPECT_EQ(Order(), v.expected_order);
    ASSERT_EQ(d != nullptr, *v.served_by != 0);
    if (d) {
        EXPECT_EQ(calls.back().driver, v.served_by);
        // File-level backup through ext2 and NTFS, restore only onto NTFS.
        const std::string served = v.served_by;
        EXPECT_EQ(d->SupportsBackup(), served == "ntfs" || served == "ext2") << served;
        EXPECT_EQ(d->SupportsRestore(), served == "ntfs") << served;
        // The NTFS volume is served whole: its root lists mkntfs's files
        // (the system files stay hidden, so the listing is empty).
        if (std::string(v.served_by) == "ntfs") {
            auto* n = dynamic_cast<ntfs::NTFSVolumeDriver*>(d.get());
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->Geometry().bytes_per_sector, v.sector_size);
            uint64_t total = 0, free = 0, available = 0;
            n->SpaceInfo(&total, &free, &available);
            EXPECT_EQ(total, uint64_t(16 << 20) - v.sector_size);  // mkntfs keeps the backup
            EXPECT_GT(free, 0u);
            EXPECT_LT(free, total);
        }
    }
    // Every driver saw the same sector, aligned to the sector size.
    for (const Call& c : calls) {
        EXPECT_EQ(c.sector, calls[0].sector);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(c.sector) % v.sector_size, 0u);
    }
    // The built-in order serves the same volumes the same way, NTFS by
    // the real driver.
    d.reset();
    std::unique_ptr<FileSystemDriver> b(
        FileSystemDriver::Open(&disk, 0, disk.SectorCount(), nullptr));
    EXPECT_EQ(b != nullptr, *v.served_by != 0);
    if (std::string(v.served_by) == "ntfs") {
        EXPECT_NE(dynamic_cast<ntfs::NTFSVolumeDriver*>(b.get()), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, DriverProbeIntegration,
    ::testing::Values(
        Volume{"fat16", {"mkfs.fat", "-F", "16"}, 512, "fat", "fat"},
        Volume{"fat32", {"mkfs.fat", "-F", "32", "-S", "4096"}, 4096, "fat", "fat"},
        Volume{"ntfs", {"mkntfs", "-q", "-F", "-Q"}, 512, "fat,ntfs", "ntfs"},
        Volume{"ntfs_4k", {"mkntfs", "-q", "-F", "-Q", "-s", "4096"}, 4096, "fat,ntfs", "ntfs"},
        Volume{"ntfs_64k_clusters",
               {"mkntfs", "-q", "-F", "-Q", "-c", "65536"},
               512,
               "fat,ntfs",
               "ntfs"},
        Volume{"ext2", {"mkfs.ext2", "-q", "-F"}, 512, "fat,ntfs,ext2", "ext2"},
        Volume{"ext3_4k", {"mkfs.ext3", "-q", "-F", "-b", "4096"}, 4096, "fat,ntfs,ext2", "ext2"},
        Volume{"unknown", {}, 512, "fat,ntfs,ext2", ""},
        Volume{"unknown_4k", {}, 4096, "fat,ntfs,ext2", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Without outside tools: a failing first sector, and a caller's buffer.
TEST(DriverProbe, FirstSectorReadFailureAsksNoDriver) {
    TestSupport::TempDir dir;
    ImageDisk disk = ImageDisk::Create(dir.File("vol.img"), 4096);
    disk.FailAt(0);
    calls.clear();
    EXPECT_EQ(FileSys::ProbeWith(kRecorded, &disk, 0, 4096, nullptr), nullptr);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(FileSystemDriver::Open(&disk, 0, 4096, nullptr), nullptr);
}

TEST(DriverProbe, CallersSectorUsedAndKept) {
    TestSupport::TempDir dir;
    ImageDisk disk = ImageDisk::Create(dir.File("vol.img"), 4096);
    // The disk holds zeros; only the caller's sector says NTFS (a boot
    // sector the real driver declines), and the first sector of the disk
    // is never read (it would fail).
    disk.FailAt(0);
    std::vector<uint8_t> sector(512, 0);
    std::memcpy(sector.data() + 3, "NTFS    ", 8);
    const std::vector<uint8_t> before = sector;
    calls.clear();
    std::unique_ptr<FileSystemDriver> d(
        FileSys::ProbeWith(kRecorded, &disk, 0, 4096, sector.data()));
    EXPECT_FALSE(d);
    EXPECT_EQ(Order(), "fat,ntfs,ext2");
    for (const Call& c : calls) EXPECT_EQ(c.sector, sector.data());
    EXPECT_EQ(sector, before);
}

TEST(DriverProbe, NtfsSlotFilledFromAbove) {
    TestSupport::TempDir dir;
    ImageDisk disk = ImageDisk::Create(dir.File("vol.img"), 4096);
    std::vector<uint8_t> sector(512, 0);
    std::memcpy(sector.data() + 3, "NTFS    ", 8);
    disk.WriteBytes(0, sector.data(), sector.size());
    // The real driver fills the slot and declines a sector that only has
    // the OEM name.
    const FileSys::DriverConstructor real = FileSys::BuiltInDrivers().ntfs;
    EXPECT_NE(real, nullptr);
    EXPECT_EQ(FileSystemDriver::Open(&disk, 0, 4096, nullptr), nullptr);
    FileSys::SetNtfsConstructor(&OemOnly);
    std::unique_ptr<FileSystemDriver> d(FileSystemDriver::Open(&disk, 0, 4096, nullptr));
    FileSys::SetNtfsConstructor(nullptr);
    EXPECT_EQ(FileSystemDriver::Open(&disk, 0, 4096, nullptr), nullptr);
    FileSys::SetNtfsConstructor(real);
    EXPECT_TRUE(d);
}

}  // namespace
