// The kit on recovery discs: ISO images made by xorriso in two CD-ROM drives
// of the mount manager (served by the device-control stand-in through
// fuseiso); a disc whose kit folder lacks one file is passed over.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "file/mount/volume/linux_mount_manager.h"
#include "file/mount/volume/standin/device_control_standin.h"
#include "recovery/wakemend/recovery_kit.h"
#include "storage/tests/kit/platform_root.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

class ScanManager : public LinuxMountManager {
protected:
    void RemovableDeviceList(std::vector<std::string>* out) override { out->clear(); }
};

std::string Narrow(const char16_t* s) {
    return std::string(s, s + std::char_traits<char16_t>::length(s));
}

TEST(KitDiscIntegration, FirstDriveWithTheWholeKitIsChosen) {
    if (!TestSupport::RequireTools({"xorriso", "fuseiso"})) return;
    if (!TestSupport::IsRoot()) return TestSupport::Skip("fuse mounts need root");
    if (access("/dev/fuse", R_OK | W_OK) != 0) return TestSupport::Skip("no /dev/fuse");
    TestSupport::TempDir tmp;
    TestSupport::PlatformRoot root("kitdisc");
    std::filesystem::create_directories(root.at("/mnt"));
    DeviceControlStandIn control;
    // Disc 1 lacks "mouse.com"; disc 2 has the whole kit.
    for (int disc = 1; disc <= 2; ++disc) {
        const std::string tree = tmp.File("tree" + std::to_string(disc));
        std::filesystem::create_directories(tree + "/Wakemend");
        for (const Recovery::KitFile& f : Recovery::kKitFiles) {
            if (disc == 1 && Narrow(f.source) == "mouse.com") continue;
            std::ofstream(tree + "/Wakemend/" + Narrow(f.source))
                << "disc " << disc << " " << Narrow(f.source);
        }
        const std::string iso = tmp.File("disc" + std::to_string(disc) + ".iso");
        ASSERT_EQ(TestSupport::RunTool({"xorriso", "-outdev", iso, "-joliet", "on", "-rockridge",
                                        "on", "-map", tree, "/", "-commit"})
                      .status,
                  0);
        const std::string node = "/dev/sr" + std::to_string(disc - 1);
        root.write(node, "");
        std::filesystem::copy_file(iso, root.at(node),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    ScanManager m;
    m.begin();
    {
        std::unique_ptr<i_dir> kit = Recovery::FindKitFolder(m.RootDirectory());
        ASSERT_NE(kit, nullptr);
        std::unique_ptr<si_file> f(kit->OpenFile(u"trimvex.sys", false));
        ASSERT_NE(f, nullptr);
        std::string got(100, '\0');
        uint32_t n = 0;
        f->Read(got.data(), uint32_t(got.size()), n);
        got.resize(n);
        EXPECT_EQ(got, "disc 2 trimvex.sys");
    }
    m.unmount_all();
}

}  // namespace
