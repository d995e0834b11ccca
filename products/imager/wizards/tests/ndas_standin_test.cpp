// The stand-in administration program shows a device's disk as the
// driver's block device while its slot is enabled: the loop device's lines
// of /proc/partitions become "nda" and "nda1" with the same numbers, the
// nodes link to the loop's, and disabling takes them away again. No root
// needed: the loop device named need not exist for the kernel's list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

namespace fs = std::filesystem;

// The same text is written to the network list, names the file under standin/disks and is passed
// to register, so all three uses must stay identical.
constexpr const char* kId = "AAAAA-BBBBB-CCCCC-DDDDD";

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets a temporary root of its own. SetUp lays the kernel's lists and the network out
// there, and Admin runs the program through its link inside that root, passing no other hint of
// where the root is.
class NdasStandIn : public testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"/bin", "/proc", "/standin/disks"})
            fs::create_directories(root_.Path() + d);
        fs::create_symlink(STANDIN_NDASADMIN, root_.Path() + "/bin/ndasadmin");
        std::ofstream(root_.Path() + "/proc/modules") << "ndas_sal\nndas_core\nndas_block\n";
        std::ofstream(root_.Path() + "/standin/network") << kId << " KEY12\n";
        std::ofstream(root_.Path() + "/proc/partitions") << kTable;
    }
    int Admin(const std::vector<std::string>& words) {
        std::vector<std::string> argv{root_.Path() + "/bin/ndasadmin"};
        argv.insert(argv.end(), words.begin(), words.end());
        return TestSupport::ToolStatus(argv);
    }
    // The loop4 rows are the device's disk; loop3 and vda are bystanders that must survive every
    // command. No row names loop9, which the failing case relies on.
    static constexpr const char* kTable =
        "major minor  #blocks  name\n\n"
        "   7        3      32768 loop3\n"
        "   7        4      32768 loop4\n"
        " 259        0      20480 loop4p1\n"
        " 254        0    1048576 vda\n";
    TestSupport::TempDir root_;
};

TEST_F(NdasStandIn, EnablingShowsTheDisksLinesAndNodesAndDisablingTakesThemAway) {
    std::ofstream(root_.Path() + "/standin/disks/" + kId) << "/dev/loop4\n";
    ASSERT_EQ(Admin({"start"}), 0);
    ASSERT_EQ(Admin({"register", kId, "-n", "nd0"}), 0);
    ASSERT_EQ(Admin({"enable", "-s", "1", "-o", "r"}), 0);
    // The two loop4 rows leave their place and come back at the end, single spaced: "7 4 32768
    // loop4" turns into "7 4 32768 nda", and loop4p1 into nda1.
    EXPECT_EQ(Read(root_.Path() + "/proc/partitions"),
              "major minor  #blocks  name\n\n"
              "   7        3      32768 loop3\n"
              " 254        0    1048576 vda\n"
              " 7 4 32768 nda\n"
              " 259 0 20480 nda1\n");
    EXPECT_EQ(fs::read_symlink(root_.Path() + "/dev/nda"), "/dev/loop4");
    EXPECT_EQ(fs::read_symlink(root_.Path() + "/dev/nda1"), "/dev/loop4p1");
    EXPECT_EQ(Read(root_.Path() + "/proc/ndas/devices/nd0/disk"), "nda\n");

    ASSERT_EQ(Admin({"disable", "-s", "1"}), 0);
    // Disabling drops the nda rows without putting the loop4 rows back, so the table ends shorter
    // than it began.
    EXPECT_EQ(Read(root_.Path() + "/proc/partitions"),
              "major minor  #blocks  name\n\n"
              "   7        3      32768 loop3\n"
              " 254        0    1048576 vda\n");
    // The link itself is asked about: exists() would follow it, and a leftover link to a missing
    // loop device would pass as gone.
    EXPECT_FALSE(fs::is_symlink(root_.Path() + "/dev/nda"));
    EXPECT_FALSE(fs::is_symlink(root_.Path() + "/dev/nda1"));
    EXPECT_FALSE(fs::exists(root_.Path() + "/proc/ndas/devices/nd0/disk"));
}

TEST_F(NdasStandIn, ADiskTheKernelDoesNotListLeavesTheSlotDisabled) {
    std::ofstream(root_.Path() + "/standin/disks/" + kId) << "/dev/loop9\n";
    ASSERT_EQ(Admin({"start"}), 0);
    ASSERT_EQ(Admin({"register", kId, "-n", "nd0"}), 0);
    EXPECT_EQ(Admin({"enable", "-s", "1", "-o", "r"}), 1);
    EXPECT_FALSE(fs::exists(root_.Path() + "/proc/ndas/devices/nd0/enabled"));
    // Comparing the whole table shows that the refused enable left no half-made edit behind.
    EXPECT_EQ(Read(root_.Path() + "/proc/partitions"), kTable);
}

}  // namespace
