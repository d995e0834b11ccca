// A disk has one geometry however it is attached: the image-file disk over
// an image reports what the disk layer's rule gives the same image as a
// loop device (the rule over the device's first sector, as the machine's
// disks take it) and what the image-file disk reports over that loop
// device. Fixtures: tables by sfdisk (its 255 heads of 63 sectors), by
// fdisk -H 16 -S 63, a GPT disk by sgdisk (its protective MBR), and a
// blank image, which keeps the model's default of 16 heads of 63.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fdisk/ver2/image_file_disk.h"
#include "storage/device_geometry.h"
#include "testkit/image_disk.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

struct Fixture {
    const char* name;
    std::vector<std::string> tools;
    // Writes the table; false when a tool failed.
    bool (*make)(const std::string& image);
    uint8_t sectors_per_track;
    uint8_t max_head;
    Storage::GeometryFrom from;
};

bool SfdiskDefault(const std::string& image) {
    // Both entries reach past the first cylinder: their CHS addresses
    // imply the geometry sfdisk wrote them for.
    return TestSupport::RunTool({"sfdisk", "-q", image},
                                "label: dos\nstart=2048, size=32768, type=83\n"
                                "start=34816, size=65536, type=c\n")
               .status == 0;
}

bool SixteenHeads(const std::string& image) {
    return TestSupport::SfdiskForGeometry(image,
                                          "label: dos\nstart=2048, size=32768, type=83\n"
                                          "start=34816, size=65536, type=c\n",
                                          16, 63);
}

bool Gpt(const std::string& image) {
    return TestSupport::RunTool({"sgdisk", "-n", "1:2048:+32768", "-t", "1:8300", image}).status ==
           0;
}

bool Blank(const std::string&) {
    return true;
}

class ImageGeometryIntegration : public ::testing::TestWithParam<Fixture> {};

TEST_P(ImageGeometryIntegration, TheImageHasTheGeometryOfItsLoopDevice) {
    const Fixture& f = GetParam();
    if (!TestSupport::RequireTools(f.tools)) return;
    if (!TestSupport::IsRoot()) return TestSupport::Skip("loop devices need root");
    if (!TestSupport::RequireLoopDevices()) return;
    TestSupport::TempDir dir;
    const std::string image = dir.File("disk.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 131072ull * 512));
    ASSERT_TRUE(f.make(image));

    const Fdisk::Geometry file = Fdisk::ImageFileDisk(image).GetGeometry();
    EXPECT_EQ(file.sectors_per_track, f.sectors_per_track);
    EXPECT_EQ(file.max_head, f.max_head);

    TestSupport::LoopDevice loop(image);
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    const int fd = ::open(loop.Device().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << loop.Device();
    const Storage::OwnGeometry machine = Storage::DiskGeometry(fd, 512);
    ::close(fd);
    EXPECT_EQ(machine.geometry.sectors_per_track, file.sectors_per_track) << "as a machine disk";
    EXPECT_EQ(machine.geometry.max_head, file.max_head) << "as a machine disk";
    EXPECT_EQ(machine.from, f.from);
    const Fdisk::Geometry device = Fdisk::ImageFileDisk(loop.Device()).GetGeometry();
    EXPECT_EQ(device.sectors_per_track, file.sectors_per_track) << "over the loop device";
    EXPECT_EQ(device.max_head, file.max_head) << "over the loop device";
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ImageGeometryIntegration,
    ::testing::Values(
        Fixture{"SfdiskDefault", {"sfdisk"}, SfdiskDefault, 63, 254, Storage::GeometryFrom::Table},
        Fixture{"SixteenHeads",
                {"fdisk", "sfdisk"},
                SixteenHeads,
                63,
                15,
                Storage::GeometryFrom::Table},
        // sgdisk ends the protective entry of a disk this small at head 40,
        // sector 32; an entry that starts in cylinder 0 gives its end
        // address's heads and sectors.
        Fixture{"GptProtectiveMbr", {"sgdisk"}, Gpt, 32, 40, Storage::GeometryFrom::Table},
        Fixture{"NoTable", {}, Blank, 63, 15, Storage::GeometryFrom::Default}),
    [](const ::testing::TestParamInfo<Fixture>& i) { return std::string(i.param.name); });

}  // namespace
