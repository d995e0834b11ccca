// The geometry the image tool records for a disk: for an image file it is
// the one the disk model's rule gives the same file as a loop device (what its
// table's CHS addresses imply, or the default of a blank disk), and imaging
// the loop device itself records the same again. The recovery-disc program
// compares it with the machine disk's, so this is what lets an archive of
// an image file restore onto the same disk attached either way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "storage/device_geometry.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

struct Geometry {
    unsigned heads = 0, sectors = 0;
};

// The geometry of the archive's disk 1, from the tool's listing.
Geometry Recorded(const std::string& archive) {
    const Platform::RunResult listed = TestSupport::RunTool({IMAGE_TOOL, "list", archive});
    EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
    Geometry g;
    const size_t at = listed.out.find(" disk 1: ");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no disk listed\n" << listed.out;
        return g;
    }
    const size_t bytes = listed.out.find(" bytes, ", at);
    if (bytes == std::string::npos ||
        std::sscanf(listed.out.c_str() + bytes + 8, "%u heads of %u sectors", &g.heads,
                    &g.sectors) != 2)
        ADD_FAILURE() << "no geometry listed\n" << listed.out;
    return g;
}

Geometry Backup(const TestSupport::TempDir& dir, const std::string& name, const std::string& disk) {
    const std::string archive = dir.File(name);
    const Platform::RunResult r =
        TestSupport::RunTool({IMAGE_TOOL, "backup", archive, disk, "2048:4096"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return Recorded(archive);
}

// An image and how its table was written: sfdisk (its 255 heads of 63
// sectors), fdisk -H 16 -S 63 with the same layout, sgdisk (its protective
// MBR) or none; with the heads and sectors the disk then has.
struct Table {
    const char* name;
    std::vector<std::string> tools;
    std::vector<std::string> argv;  // the image's path is appended
    std::string input;
    unsigned heads, sectors;
};

const char kLayout[] =
    "label: dos\nstart=2048, size=32768, type=83\nstart=34816, size=65536, type=c\n";

class ImageToolGeometryIntegration : public ::testing::TestWithParam<Table> {};

TEST_P(ImageToolGeometryIntegration, AnImageFileHasTheGeometryOfItsLoopDevice) {
    const Table& t = GetParam();
    if (!TestSupport::RequireTools(t.tools)) return;
    if (!TestSupport::IsRoot()) return TestSupport::Skip("loop devices need root");
    if (!TestSupport::RequireLoopDevices()) return;
    TestSupport::TempDir dir;
    const std::string image = dir.File("disk.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 64ull << 20));
    if (!t.argv.empty()) {
        std::vector<std::string> argv = t.argv;
        argv.push_back(image);
        const Platform::RunResult made = TestSupport::RunTool(argv, t.input);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
    }
    const Geometry file = Backup(dir, "file.tib", image);
    Geometry layer, device;
    {
        TestSupport::LoopDevice loop(image);
        ASSERT_TRUE(loop.Ok()) << loop.Why();
        // The disk model's rule over the device, as the machine's disks
        // take it when the device is found.
        const int fd = ::open(loop.Device().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << loop.Device();
        const Storage::OwnGeometry g = Storage::DiskGeometry(fd, 512);
        ::close(fd);
        layer.heads = unsigned(g.geometry.max_head) + 1;
        layer.sectors = g.geometry.sectors_per_track;
        device = Backup(dir, "device.tib", loop.Device());
        EXPECT_EQ(loop.Detach(), "");
    }
    EXPECT_EQ(layer.heads, t.heads);
    EXPECT_EQ(layer.sectors, t.sectors);
    EXPECT_EQ(file.heads, layer.heads);
    EXPECT_EQ(file.sectors, layer.sectors);
    EXPECT_EQ(device.heads, layer.heads);
    EXPECT_EQ(device.sectors, layer.sectors);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ImageToolGeometryIntegration,
    ::testing::Values(
        Table{"Sfdisk", {"sfdisk"}, {"sfdisk", "-q"}, kLayout, 255, 63},
        Table{"SixteenHeads",
              {"fdisk"},
              {"fdisk", "-H", "16", "-S", "63"},
              std::string("o\nn\np\n1\n2048\n34815\nn\np\n2\n34816\n100351\nt\n2\nc\nw\n"),
              16,
              63},
        // sgdisk ends the protective entry of a disk this small at head 40,
        // sector 32.
        Table{"Gpt", {"sgdisk"}, {"sgdisk", "-n", "1:2048:+32768"}, "", 41, 32},
        Table{"Blank", {}, {}, "", 16, 63}),
    [](const ::testing::TestParamInfo<Table>& i) { return std::string(i.param.name); });

}  // namespace
