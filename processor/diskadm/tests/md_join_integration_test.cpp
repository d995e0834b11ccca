// A running MD array over loop members, answered by the MD stand-in
// kernel: through the layer the MD driver finds the array's members on
// their disks (root and losetup needed).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fdisk/ver2/md/standin/md_kernel_standin.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "processor/trace.h"
#include "storage/holder.h"
#include "storage/local_computer.h"
#include "storage/snapshot_pipe.h"
#include "storage/tests/kit/platform_root.h"
#include "storage/vol_handler.h"
#include "testkit/image_disk.h"

using namespace TestSupport;
namespace P = DaParam;

namespace {

class mounter_standin : public volume_mounter_hook {
public:
    void begin() override {}
    void unmount_all() override {}
    vol_handler* make_volume_handler() override { return new vol_handler(kLockExclusiveWrite); }
    uint32_t free_letter_mask() override { return 0; }
};

std::vector<std::string> g_lines;
void Sink(int32_t, uint32_t, uint32_t, const char16_t* text) {
    std::string s;
    for (; *text; ++text) s.push_back(char(*text));
    g_lines.push_back(s);
}

}  // namespace

TEST(MdJoinIntegration, RunningArrayMembersAreFoundOnTheirDisks) {
    if (!TestSupport::RequireLoopDevices()) return;
    REQUIRE_TOOL("sfdisk");
    const std::string a = MakeImage("md-a.img", 32ull << 20);
    const std::string b = MakeImage("md-b.img", 32ull << 20);
    ASSERT_TRUE(Sfdisk(a, "label: dos\n2048,20480,fd\n"));
    ASSERT_TRUE(Sfdisk(b, "label: dos\n2048,20480,fd\n"));
    TestSupport::LoopDevice la(a), lb(b);
    ASSERT_TRUE(la.Ok()) << la.Why();
    ASSERT_TRUE(lb.Ok()) << lb.Why();

    TestSupport::PlatformRoot root("da-md");
    std::filesystem::create_directories(root.at("/dev"));
    std::filesystem::create_symlink("/sys", root.at("/sys"));
    auto line = [](const TestSupport::LoopDevice& l) {
        return "   " + std::to_string(l.Major()) + " " + std::to_string(l.Minor()) + " 32768 " +
               l.Name() + "\n";
    };
    root.write("/proc/partitions",
               "major minor  #blocks  name\n\n" + line(la) + line(lb) + "   9 0 10240 md0\n");
    std::filesystem::create_symlink(la.Device(), root.at(la.Device()));
    std::filesystem::create_symlink(lb.Device(), root.at(lb.Device()));
    // The array: two members (device numbers of their own), whose positions
    // the snapshot driver reports on the loop disks.
    root.write("/dev/md0",
               "level 1\nsize 10240\nraid_disks 2\nnr_disks 2\nmd_minor 0\n"
               "disk 0 250 1 0 6\ndisk 1 250 2 1 6\n");
    auto member = [](int minor, const TestSupport::LoopDevice& l) {
        return "member 250 " + std::to_string(minor) + " " + std::to_string(l.Major()) + " " +
               std::to_string(l.Minor()) + " 2048 20480\n";
    };
    root.write("/dev/snapctl", member(1, la) + member(2, lb));
    Fdisk::MD::StandIn::ScopedKernel kernel;
    mounter_standin mounter;
    SetVolumeMounterHook(&mounter);

    const int32_t level = Processor::Trace::getLevel();
    Processor::Trace::setLevel(1);
    g_lines.clear();
    Processor::Trace::addSink(&Sink, nullptr, nullptr);
    da_init(DaInit::kJournal);
    Processor::Trace::removeSink(&Sink);
    Processor::Trace::setLevel(level);
    EXPECT_EQ(da_get_param(P::kDisks), 2u);
    // The MD driver took the array and found each member's disk by its
    // device numbers: no member was left without a disk.
    auto logged = [](const std::string& text) {
        return std::any_of(g_lines.begin(), g_lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(logged("Add System md device (major = 9 minor =  0)"));
    EXPECT_FALSE(logged("Disk not exists"));
    da_set_param(P::kEasyVolDisk, 0);
    EXPECT_EQ(da_get_param(P::kError), 0u);

    da_shutdown();
    SetVolumeMounterHook(nullptr);
    DaHooks::ResetAll();
    SnapshotPipe::Close();
}
