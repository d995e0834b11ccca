// The geometry the image tool records for a disk: for an image file it is
// the one the disk layer gives the same file as a loop device, and imaging
// the loop device itself records the same again. The recovery-disc program
// restores only onto a disk of the archive's geometry, so this is what
// lets an archive of an image file restore onto a blank disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/loop_computer.h"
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

TEST(ImageToolGeometryIntegration, AnImageFileHasTheGeometryOfItsLoopDevice) {
    if (!TestSupport::IsRoot()) return TestSupport::Skip("loop devices need root");
    if (!TestSupport::RequireLoopDevices()) return;
    TestSupport::TempDir dir;
    const std::string image = dir.File("blank.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 64ull << 20));
    const Geometry file = Backup(dir, "file.tib", image);
    Geometry layer, device;
    {
        TestSupport::LoopComputer loop(image);
        ASSERT_TRUE(loop.Ok()) << loop.Why();
        da_set_param(DaParam::kDiskNum, 1);
        ASSERT_EQ(da_get_param(DaParam::kError), 0u);
        layer.heads = unsigned(da_get_param(DaParam::kMaxHead)) + 1;
        layer.sectors = unsigned(da_get_param(DaParam::kMaxSect));
        device = Backup(dir, "device.tib", loop.Device());
        EXPECT_EQ(loop.Close(), "");
    }
    EXPECT_EQ(file.heads, layer.heads);
    EXPECT_EQ(file.sectors, layer.sectors);
    EXPECT_EQ(device.heads, layer.heads);
    EXPECT_EQ(device.sectors, layer.sectors);
}

}  // namespace
