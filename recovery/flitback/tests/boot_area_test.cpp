// The boot area of a restored partition: FAT16, FAT32 and NTFS volumes made
// by mkfs.vfat and mkntfs, put into an archive, described by the file-system
// processors and copied from the archive's stream onto a zeroed disk with
// its own geometry; judged by fsck.vfat -n and by comparing every sector
// with the original.
#include "recovery/flitback/boot_area.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "fdisk/ver2/image_file_disk.h"
#include "processor/byte_order.h"
#include "recovery/flitback/disk_biw.h"
#include "recovery/flitback/errors_flitback.h"
#include "recovery/flitback/tests/imaged_volume.h"
#include "recovery/flitback/tests/test_hive.h"
#include "resizer/backup/volume_info.h"
#include "resizer/fs_operation.h"
#include "resizer/registry/register_processors.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

constexpr uint64_t kOffset = 2048;
constexpr uint8_t kSpt = 17, kMaxHead = 3;  // unlike anything mkfs writes

struct Case {
    const char* name;
    std::vector<std::string> mkfs;  // the image path is appended
    uint32_t type;
    const char* fsck;  // null: no checker for the type
};

class FlitbackBootArea : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { resizer::RegisterProcessors(); }
    TestSupport::TempDir tmp_;
};

TEST_P(FlitbackBootArea, CopiedWithTheDestinationsGeometry) {
    const Case& c = GetParam();
    std::vector<std::string> tools{c.mkfs[0]};
    if (c.fsck) tools.push_back(c.fsck);
    if (!TestSupport::RequireTools(tools)) return;
    const std::string img = tmp_.File("volume.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(img, 40u << 20));
    std::vector<std::string> argv = c.mkfs;
    argv.push_back(img);
    ASSERT_EQ(TestSupport::ToolStatus(argv), 0);

    FlitbackTest::ImagedVolume imaged(img);
    ASSERT_TRUE(imaged.stream);
    resizer::VolumeInfo v;
    v.disk = &imaged.volume;
    v.sectorSize = 512;
    v.partitionSectors = imaged.volume.SectorCount();
    v.allowedTypes = 1u << c.type;
    ASSERT_FALSE(resizer::ReadFileSystemSummary(v).Failed());
    ASSERT_EQ(v.type, c.type);
    const uint64_t area = Flitback::BootAreaSectors(v);
    ASSERT_GT(area, 0u);
    EXPECT_EQ(Flitback::RestoredPrefix(v), area);
    if (c.type == resizer::kFsNTFS) {
        EXPECT_EQ(area % v.sectorsPerBlock, 0u) << "whole clusters";
    }

    const uint64_t sectors = imaged.volume.SectorCount();
    const std::string target_path = tmp_.File("target.img");
    {
        Fdisk::ImageFileDisk target = Fdisk::ImageFileDisk::Create(target_path, kOffset + sectors);
        target.SetUp(512, target.LastSector(), Fdisk::Geometry{kSpt, kMaxHead, 0});
        ASSERT_FALSE(Flitback::CopyBootArea(v, imaged.stream.get(), &target, kOffset).Failed());
    }

    const std::string original = FlitbackTest::ReadFile(img);
    std::string restored = FlitbackTest::ReadFile(target_path);
    ASSERT_EQ(restored.size(), (kOffset + sectors) * 512);
    EXPECT_EQ(restored.find_first_not_of('\0'), kOffset * 512) << "nothing before the partition";
    restored.erase(0, kOffset * 512);
    const auto* first = reinterpret_cast<const uint8_t*>(restored.data());
    EXPECT_EQ(Processor::Bytes::GetLe16(first + 24), kSpt);
    EXPECT_EQ(Processor::Bytes::GetLe16(first + 26), kMaxHead + 1);
    // Apart from the geometry, the area is the original's and the rest is
    // left for the copy-on-read disk.
    std::vector<size_t> geometry_sectors{0};
    if (c.type == resizer::kFsFAT32)
        geometry_sectors.push_back(
            Processor::Bytes::GetLe16(reinterpret_cast<const uint8_t*>(original.data()) + 50));
    std::string expected = original.substr(0, area * 512);
    for (size_t s : geometry_sectors) {
        EXPECT_EQ(restored.substr(s * 512 + 24, 4), restored.substr(24, 4)) << "sector " << s;
        expected.replace(s * 512 + 24, 4, restored, s * 512 + 24, 4);
    }
    EXPECT_TRUE(restored.compare(0, area * 512, expected) == 0);
    EXPECT_EQ(restored.find_first_not_of('\0', area * 512), std::string::npos);

    // Mounting reads the boot sector through the copy-on-read disk: the
    // area counts as restored, so the geometry stays.
    {
        Fdisk::ImageFileDisk target(target_path);
        Flitback::disk_biw d(imaged.stream.get(), &target, v.sectorsPerBlock, kOffset,
                             Flitback::RestoredPrefix(v));
        std::vector<uint8_t> sector(512);
        ASSERT_FALSE(d.Read(0, sector.data(), 1).Failed());
        EXPECT_EQ(Processor::Bytes::GetLe16(sector.data() + 24), kSpt);
        EXPECT_EQ(FlitbackTest::ReadFile(target_path).substr(kOffset * 512 + 24, 4),
                  restored.substr(24, 4));
    }

    if (c.fsck) {
        // A fresh volume without a label has an empty root directory:
        // zeroed, it reads the same, so the restored area alone is a whole
        // file system.
        const std::string now = tmp_.File("now.img");
        std::ofstream(now, std::ios::binary) << restored;
        Platform::RunResult r = TestSupport::RunTool({c.fsck, "-n", now});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, FlitbackBootArea,
    ::testing::Values(Case{"fat16", {"mkfs.vfat", "-F", "16"}, resizer::kFsFAT16, "fsck.vfat"},
                      Case{"fat32", {"mkfs.vfat", "-F", "32"}, resizer::kFsFAT32, "fsck.vfat"},
                      Case{"ntfs",
                           {"mkntfs", "-F", "-f", "-q", "-s", "512", "-c", "4096"},
                           resizer::kFsNTFS,
                           nullptr}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The geometry goes only where the type's boot sector keeps it.
TEST(BootSectorGeometry, OnlyIntoFatAndNtfsBootSectors) {
    const struct {
        uint32_t type;
        bool written;
    } cases[] = {{resizer::kFsFAT16, true}, {resizer::kFsFAT32, true}, {resizer::kFsNTFS, true},
                 {resizer::kFsExt2, false}, {resizer::kFsHPFS, false}, {resizer::kFsNone, false}};
    for (const auto& c : cases) {
        std::vector<uint8_t> sector(512, 0xEE);
        EXPECT_EQ(Flitback::PutBootSectorGeometry(sector.data(), c.type, 63, 255), c.written)
            << c.type;
        const std::vector<uint8_t> geometry(sector.begin() + 24, sector.begin() + 28);
        const std::vector<uint8_t> want =
            c.written ? std::vector<uint8_t>{63, 0, 255, 0} : std::vector<uint8_t>(4, 0xEE);
        EXPECT_EQ(geometry, want) << c.type;
        EXPECT_EQ(std::count(sector.begin(), sector.end(), 0xEE), 508 + (c.written ? 0 : 4));
    }
}

// A description that does not fit the disks is refused before a write.
TEST(BootArea, LayoutsThatDoNotFitWriteNothing) {
    TestSupport::TempDir tmp;
    Fdisk::ImageFileDisk source = Fdisk::ImageFileDisk::Create(tmp.File("s.img"), 64);
    std::vector<uint8_t> ones(64 * 512, 0xA5);
    ASSERT_FALSE(source.Write(0, ones.data(), 64).Failed());
    const struct {
        const char* name;
        uint32_t reserved, fats, fat_sectors;
        uint64_t destination, first;
    } cases[] = {
        {"no boot area", 0, 0, 0, 128, 0},
        {"area past the stream", 32, 2, 17, 128, 0},
        {"area past the destination", 8, 2, 4, 128, 120},
        {"start past the destination", 8, 2, 4, 128, 200},
        {"FATs far past 32 bits", 8, 0xFFFFFFFF, 0xFFFFFFFF, 128, 0},
    };
    for (const auto& c : cases) {
        resizer::VolumeInfo v;
        v.type = resizer::kFsFAT32;
        v.layoutWords[resizer::kLayoutA] = c.reserved;
        v.layoutWords[resizer::kLayoutC] = c.fats;
        v.layoutWords[resizer::kLayoutB] = c.fat_sectors;
        Fdisk::ImageFileDisk d = Fdisk::ImageFileDisk::Create(tmp.File("d.img"), c.destination);
        const Common::Error e = Flitback::CopyBootArea(v, &source, &d, c.first);
        EXPECT_EQ(e.Code(), Flitback::Err::BadDiskLayout) << c.name;
        const std::string bytes = FlitbackTest::ReadFile(tmp.File("d.img"));
        EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos) << c.name;
    }
}

}  // namespace
