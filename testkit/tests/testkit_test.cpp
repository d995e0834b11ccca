// The kit itself: folders that clean up after themselves whatever is left in
// them, sparse images, and the tool check that names the missing tool.
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <linux/blkpg.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "processor/platform.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

TEST(TestKitTempDir, RemovesEverythingEvenUnwritableFolders) {
    std::string path;
    {
        TestSupport::TempDir dir;
        path = dir.Path();
        ASSERT_TRUE(std::filesystem::is_directory(path));
        std::filesystem::create_directories(dir.File("a/b"));
        dir.Write("a/b/file", "bytes");
        ASSERT_EQ(chmod(dir.File("a").c_str(), 0500), 0);
        ASSERT_EQ(chmod(dir.File("a/b").c_str(), 0), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A process that ends without its destructors (a death test's child, a case
// stopped at its time limit) still leaves no folder behind: the kit's
// watcher removes it once the process is gone.
TEST(TestKitTempDir, AProcessThatEndsWithoutDestructorsLeavesNoFolder) {
    const Platform::RunResult r =
        Platform::Run({TESTKIT_END_AT_ONCE}, Platform::RunOptions{nullptr, {}, false});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0);
    const size_t at = r.out.find("folder: ");
    ASSERT_NE(at, std::string::npos) << r.out << r.err;
    const std::string path = r.out.substr(at + 8, r.out.find('\n', at) - at - 8);
    ASSERT_EQ(path.rfind("/", 0), 0u) << path;
    // The watcher removes the folder and ends: its end is awaited (the
    // bound is only for a watcher that never ends).
    const size_t w = r.out.find("watcher: ");
    ASSERT_NE(w, std::string::npos) << r.out;
    const int watcher = std::atoi(r.out.c_str() + w + 9);
    ASSERT_GT(watcher, 0);
    const int ended = int(syscall(SYS_pidfd_open, watcher, 0));
    if (ended >= 0) {
        pollfd p{ended, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 60000), 1) << "the watcher never ended";
        close(ended);
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << path << " was left";
}

// A temporary folder on a nearly full disk is refused where it is made, with
// a message that names the folder and the room, not later by a tool's write
// error. The full disk is a small tmpfs mounted for the case.
TEST(TestKitTempDirIntegration, ANearlyFullDiskIsNamedWhenTheFolderIsMade) {
    if (!TestSupport::IsRoot()) return TestSupport::Skip("mounting a tmpfs needs root");
    TestSupport::TempDir outer;
    const std::string mnt = outer.File("small");
    std::filesystem::create_directories(mnt);
    if (TestSupport::RunTool({"mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", mnt}).status != 0)
        return TestSupport::Skip("this kernel refused to mount a tmpfs");
    const char* old = getenv("TMPDIR");
    const std::string saved = old ? old : "";
    setenv("TMPDIR", mnt.c_str(), 1);
    std::string message;
    try {
        TestSupport::TempDir dir;
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    std::error_code ec;
    const bool left =
        std::filesystem::directory_iterator(mnt, ec) != std::filesystem::directory_iterator();
    TestSupport::RunTool({"umount", mnt});
    EXPECT_NE(message.find("the disk of the temporary folder " + mnt), std::string::npos)
        << message;
    EXPECT_NE(message.find("has only 64 MiB free"), std::string::npos) << message;
    EXPECT_FALSE(left) << "the refused folder was removed";
}

TEST(TestKitImages, ImageFilesAreSparseAndDisksSeeTheirSize) {
    TestSupport::TempDir dir;
    const std::string image = dir.File("disk.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 1ull << 30));
    struct stat st {};
    ASSERT_EQ(stat(image.c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), 1ull << 30);
    EXPECT_LT(uint64_t(st.st_blocks) * 512, 1ull << 20);
    auto disk = TestSupport::ImageDisk::Open(image);
    EXPECT_EQ(disk.SectorCount(), (1ull << 30) / 512);
    EXPECT_FALSE(TestSupport::MakeImageFile(dir.File("no/such/folder/x.img"), 512));
}

// A failing check's image outlives the test's folder only where the
// variable says, as a byte-identical copy; without it nothing is copied.
TEST(TestKitImages, AKeptImageIsACopyInTheFolderTheVariableNames) {
    TestSupport::TempDir dir;
    const std::string image = dir.File("disk.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 1 << 20));
    TestSupport::ImageDisk::Open(image).WriteBytes(4096, "kept bytes", 10);
    const char* before = getenv("TESTKIT_KEEP_IMAGES");
    const std::string saved = before ? before : "";
    unsetenv("TESTKIT_KEEP_IMAGES");
    EXPECT_EQ(TestSupport::KeepImage(image, "case"), "");
    const std::string folder = dir.File("kept/here");
    setenv("TESTKIT_KEEP_IMAGES", folder.c_str(), 1);
    const std::string said = TestSupport::KeepImage(image, "case");
    if (before) {
        setenv("TESTKIT_KEEP_IMAGES", saved.c_str(), 1);
    } else {
        unsetenv("TESTKIT_KEEP_IMAGES");
    }
    const size_t at = said.find(folder + "/case-");
    ASSERT_NE(at, std::string::npos) << said;
    const std::string copy = said.substr(at);
    ASSERT_EQ(std::filesystem::file_size(copy), uint64_t(1) << 20);
    EXPECT_EQ(TestSupport::ImageDisk::Open(copy).ReadBytes(0, 1 << 20),
              TestSupport::ImageDisk::Open(image).ReadBytes(0, 1 << 20));
}

TEST(TestKitTools, FindsToolsOnPathAndNamesTheMissingOne) {
    EXPECT_TRUE(TestSupport::HaveTool("sh"));
    EXPECT_EQ(TestSupport::MissingTool("sh"), "");
    EXPECT_EQ(TestSupport::MissingTool("no-such-tool-here"), "no-such-tool-here is not installed");
    EXPECT_EQ(TestSupport::FindTool("/no/such/path/sh"), "");
}

TEST(TestKitTools, AMissingToolFailsWhenTheToolsAreHidden) {
    const char* hidden = getenv("TESTKIT_TOOLS_HIDDEN");
    const std::string saved = hidden ? hidden : "";
    setenv("TESTKIT_TOOLS_HIDDEN", "1", 1);
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(TestSupport::RequireTool("no-such-tool-here")),
                            "no-such-tool-here is not installed");
    if (hidden)
        setenv("TESTKIT_TOOLS_HIDDEN", saved.c_str(), 1);
    else
        unsetenv("TESTKIT_TOOLS_HIDDEN");
}

// Skips in SetUp: the body never runs (a skip also when the CI hides the
// tools, which this test does not judge).
class TestKitSkip : public ::testing::Test {
protected:
    void SetUp() override {
        const char* hidden = getenv("TESTKIT_TOOLS_HIDDEN");
        const std::string saved = hidden ? hidden : "";
        unsetenv("TESTKIT_TOOLS_HIDDEN");
        TestSupport::RequireTool("no-such-tool-here");
        if (hidden) setenv("TESTKIT_TOOLS_HIDDEN", saved.c_str(), 1);
    }
};

TEST_F(TestKitSkip, TheBodyOfASkippedTestDoesNotRun) {
    ADD_FAILURE() << "the body ran although the tool is missing";
}

}  // namespace

// A partition added by hand to a loop device (as the programs under test do
// to mount a volume) is not the kernel's own and would outlive the device:
// the kit drops it before detaching, so the next test given that device
// number finds none.
TEST(TestKitLoopIntegration, PartitionsAddedByHandGoWithTheDevice) {
    if (!TestSupport::IsRoot()) GTEST_SKIP() << "loop devices need root";
    TestSupport::TempDir dir;
    const std::string image = dir.Path() + "/disk.img";
    TestSupport::MakeImageFile(image, 8u << 20);
    TestSupport::LoopDevice loop(image);
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    const std::string device = loop.Device();
    {
        const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        blkpg_partition part{};
        part.pno = 1;
        part.start = 1 << 20;
        part.length = 4 << 20;
        blkpg_ioctl_arg arg{};
        arg.op = BLKPG_ADD_PARTITION;
        arg.datalen = sizeof(part);
        arg.data = &part;
        const int added = ::ioctl(fd, BLKPG, &arg);
        ::close(fd);
        ASSERT_EQ(added, 0) << "the kernel refused the partition";
    }
    ASSERT_EQ(TestSupport::LoopPartitions(device), (std::vector<uint32_t>{1}));
    EXPECT_EQ(loop.Detach(), "");
    EXPECT_TRUE(TestSupport::LoopPartitions(device).empty());
}

namespace {

bool Mounted(const std::string& folder) {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);)
        if (line.find(" " + folder + " ") != std::string::npos) return true;
    return false;
}

bool Attached(const std::string& name) {
    return std::filesystem::exists("/sys/block/" + name + "/loop/backing_file");
}

}  // namespace

// A mount a file still holds open would stay in the test's folder with its
// loop device attached when umount alone is tried: the kit detaches it
// from the tree all the same, says that it failed, and the device is freed
// once the file is closed.
TEST(TestKitLoopIntegration, ABusyMountGoesAndItsDeviceIsFreedOnClose) {
    if (!TestSupport::IsRoot()) GTEST_SKIP() << "loop devices need root";
    if (!TestSupport::RequireTools({"losetup", "mkfs.ext2", "mount", "umount"})) return;
    TestSupport::TempDir dir;
    const std::string image = dir.Path() + "/disk.img";
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 8u << 20));
    ASSERT_EQ(TestSupport::ToolStatus({"mkfs.ext2", "-q", "-F", image}), 0);
    TestSupport::LoopDevice loop(image);
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    const std::string name = loop.Name();
    const std::string folder = dir.Path() + "/m";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(TestSupport::ToolStatus({"mount", loop.Device(), folder}), 0);
    ASSERT_TRUE(Mounted(folder));
    const int fd = ::open((folder + "/held").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);

    const std::string why = TestSupport::UnmountFolder(folder);
    EXPECT_NE(why.find("umount " + folder + " failed"), std::string::npos) << why;
    EXPECT_FALSE(Mounted(folder));
    EXPECT_EQ(loop.Detach(), "");
    EXPECT_TRUE(Attached(name)) << "still used by the open file";
    ::close(fd);
    // The last close releases the device; the kernel may take a moment to
    // finish clearing it, so look again a bounded number of times.
    for (int i = 0; i < 500 && Attached(name); ++i) ::usleep(10000);
    EXPECT_FALSE(Attached(name));
    // An unbusy mount goes at once.
    TestSupport::LoopDevice again(image);
    ASSERT_TRUE(again.Ok()) << again.Why();
    ASSERT_EQ(TestSupport::ToolStatus({"mount", again.Device(), folder}), 0);
    EXPECT_EQ(TestSupport::UnmountFolder(folder), "");
    EXPECT_FALSE(Mounted(folder));
}
