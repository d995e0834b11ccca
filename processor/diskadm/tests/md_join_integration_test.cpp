// A running MD array over loop members, answered by the MD stand-in
// kernel: through the layer the MD driver finds the array's members on
// their disks (root and losetup needed).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "da_kit.h"
#include "fdisk/ver2/md/standin/md_kernel_standin.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/trace.h"
#include "storage/holder.h"
#include "storage/local_computer.h"
#include "storage/snapshot_pipe.h"
#include "storage/tests/loop_device.h"
#include "storage/tests/platform_root.h"
#include "storage/vol_handler.h"

using namespace DaTest;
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
    if (std::string why = T::LoopUnavailable(); !why.empty()) GTEST_SKIP() << why;
    REQUIRE_TOOL("sfdisk");
    const std::string a = MakeImage("md-a.img", 32ull << 20);
    const std::string b = MakeImage("md-b.img", 32ull << 20);
    ASSERT_TRUE(Sfdisk(a, "label: dos\n2048,20480,fd\n"));
    ASSERT_TRUE(Sfdisk(b, "label: dos\n2048,20480,fd\n"));
    T::loop_device la(a, 0, false), lb(b, 0, false);
    ASSERT_TRUE(la.ok()) << la.error();
    ASSERT_TRUE(lb.ok()) << lb.error();

    T::platform_root root("da-md");
    std::filesystem::create_directories(root.at("/dev"));
    std::filesystem::create_symlink("/sys", root.at("/sys"));
    auto line = [](const T::loop_device& l) {
        return "   " + std::to_string(l.major()) + " " + std::to_string(l.minor()) + " 32768 " +
               l.name() + "\n";
    };
    root.write("/proc/partitions",
               "major minor  #blocks  name\n\n" + line(la) + line(lb) + "   9 0 10240 md0\n");
    std::filesystem::create_symlink(la.path(), root.at(la.path()));
    std::filesystem::create_symlink(lb.path(), root.at(lb.path()));
    // The array: two members (device numbers of their own), whose positions
    // the snapshot driver reports on the loop disks.
    root.write("/dev/md0",
               "level 1\nsize 10240\nraid_disks 2\nnr_disks 2\nmd_minor 0\n"
               "disk 0 250 1 0 6\ndisk 1 250 2 1 6\n");
    auto member = [](int minor, const T::loop_device& l) {
        return "member 250 " + std::to_string(minor) + " " + std::to_string(l.major()) + " " +
               std::to_string(l.minor()) + " 2048 20480\n";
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
