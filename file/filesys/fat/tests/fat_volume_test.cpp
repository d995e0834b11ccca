// Volumes made by mkfs.fat and filled with mtools; what the driver reads is
// judged by fsck.fat -v and mtype.
#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "fat_image.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/fat/fat_driver.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

struct Layout {
    int width;
    uint32_t sector_size;
    uint32_t sectors_per_cluster;
    uint32_t fats;
    uint64_t kib;
};

std::string Param(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return "";
    return m[1];
}

std::string MakeVolume(const TestSupport::TempDir& tmp, const Layout& l, const char* label) {
    std::string img = tmp.File("v.img");
    std::remove(img.c_str());
    auto r = TestSupport::RunTool(
        {"mkfs.fat", "-C", "-F", std::to_string(l.width), "-S", std::to_string(l.sector_size), "-s",
         std::to_string(l.sectors_per_cluster), "-f", std::to_string(l.fats), "-n", label, img,
         std::to_string(l.kib)});
    EXPECT_EQ(r.status, 0) << r.err;
    return img;
}

TEST(FatGeometryIntegration, AgreesWithFsckOnMkfsVolumes) {
    if (!TestSupport::RequireTools({"mkfs.fat", "fsck.fat"})) return;
    const Layout cases[] = {
        {12, 512, 1, 2, 1440},  {12, 512, 4, 1, 8192},     {12, 4096, 1, 2, 8192},
        {16, 512, 4, 2, 32768}, {16, 512, 128, 2, 262144}, {16, 4096, 2, 1, 131072},
        {32, 512, 1, 2, 65536}, {32, 4096, 8, 2, 524288},  {32, 512, 64, 1, 1048576},
    };
    for (const Layout& l : cases) {
        SCOPED_TRACE(testing::Message() << "FAT" << l.width << " sector " << l.sector_size
                                        << " cluster " << l.sectors_per_cluster);
        TestSupport::TempDir tmp;
        std::string img = MakeVolume(tmp, l, "LABEL1");
        auto fsck = TestSupport::RunTool({"fsck.fat", "-n", "-v", img});
        ASSERT_EQ(fsck.status, 0) << fsck.out;
        Fdisk::ImageFileDisk disk(img, l.sector_size);
        std::unique_ptr<FATDriver> d(
            FATDriver::TryCreate(&disk, 0, l.kib * 1024 / l.sector_size, nullptr));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::to_string(d->ClusterCount()), Param(fsck.out, R"((\d+) data clusters)"));
        EXPECT_EQ(std::to_string(d->FirstDataSector()),
                  Param(fsck.out, R"(Data area starts at byte \d+ \(sector (\d+)\))"));
        const int width = d->TableWidth() == FATDriver::Width::Fat12   ? 12
                          : d->TableWidth() == FATDriver::Width::Fat16 ? 16
                                                                       : 32;
        EXPECT_EQ(std::to_string(width), Param(fsck.out, R"((\d+) bit entries)"));
        const uint64_t used = std::stoull(Param(fsck.out, R"((\d+)/\d+ clusters)"));
        uint64_t total = 0, free = 0, avail = 0;
        d->SpaceInfo(&total, &free, &avail);
        EXPECT_EQ(free, (d->ClusterCount() - used) * d->ClusterBytes());
        char16_t label[32];
        d->VolumeLabel(label, 32);
        EXPECT_EQ(std::u16string(label), u"LABEL1");
    }
}

// Hand-made boot sectors at the FAT12/FAT16 border: fsck.fat names the width
// and the driver must agree.
TEST(FatGeometryIntegration, BorderCountsAgreeWithFsck) {
    if (!TestSupport::RequireTool("fsck.fat")) return;
    for (uint64_t clusters : {4084u, 4085u, 4086u}) {
        SCOPED_TRACE(clusters);
        TestSupport::TempDir tmp;
        std::string img = tmp.File("b.img");
        FatTest::BootParams p = FatTest::Fat16Layout(clusters);
        FatTest::WriteFile(img, FatTest::Image(p, p.total));
        auto fsck = TestSupport::RunTool({"fsck.fat", "-n", "-v", img});
        ASSERT_EQ(fsck.status, 0) << fsck.out << fsck.err;
        Fdisk::ImageFileDisk disk(img);
        std::unique_ptr<FATDriver> d(FATDriver::TryCreate(&disk, 0, p.total, nullptr));
        ASSERT_NE(d, nullptr);
        const char* width = d->TableWidth() == FATDriver::Width::Fat12 ? "12" : "16";
        EXPECT_EQ(width, Param(fsck.out, R"((\d+) bit entries)"));
    }
}

}  // namespace
