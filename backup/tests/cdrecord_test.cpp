// The recorder program runner, through the stand-in recorder program
// installed under the platform root.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "backup/cdrecord/cdrecord.h"
#include "backup/cdrecord/recorder_scan.h"
#include "processor/platform.h"
#include "testkit/temp_dir.h"

namespace backupmedia {
namespace {

int OpenDescriptors() {
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n - 1;  // the directory's own
}

class RecorderRunner : public ::testing::Test {
protected:
    void SetUp() override {
        old_root_ = Platform::Root();
        std::filesystem::create_directories(dir_.Path() + "/bin");
        std::filesystem::copy_file(STANDIN_CDRECORD, dir_.Path() + "/bin/cdrecord");
        std::filesystem::create_directories(dir_.Path() + "/disc");
        ::setenv("STANDIN_DISC", (dir_.Path() + "/disc").c_str(), 1);
        Platform::SetRoot(dir_.Path());
    }
    void TearDown() override {
        Platform::SetRoot(old_root_);
        ::unsetenv("STANDIN_DISC");
    }
    TestSupport::TempDir dir_;
    std::string old_root_;
};

TEST_F(RecorderRunner, ChildGetsOnlyItsThreeDescriptors) {
    // A descriptor of ours without close-on-exec, as a volume file might be.
    const int leaky = ::open("/proc/self/status", O_RDONLY);
    ASSERT_GE(leaky, 3);
    CDRecord runner;
    bool ok = false;
    ASSERT_TRUE(runner.Run({"/bin/cdrecord", "-dev=/dev/sg0", "-fds"}, ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(runner.LastOutput(), "fd 0\nfd 1\nfd 2\n");
    EXPECT_EQ(runner.Transcript().rfind("$ /bin/cdrecord -dev=/dev/sg0 -fds\n", 0), 0u);
    ::close(leaky);
}

TEST_F(RecorderRunner, FailedStartLeavesNoDescriptor) {
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    {
        // One run at the normal limit first: the undefined-behaviour checker
        // checks an object's dynamic type once and needs a pipe to do it, so
        // its first check must not fall into the starved window below.
        CDRecord warm;
        bool ok = false;
        ASSERT_TRUE(warm.Run({"/bin/cdrecord", "-dev=/dev/sg0", "-fds"}, ok, CDRecord::kInputPipe));
    }
    const int before = OpenDescriptors();
    // Raising the limit one descriptor at a time lets each step of the
    // set-up fail in turn (output pipe, error output, input pipe), until
    // the run starts.
    int failures = 0;
    for (int extra = 0; extra < 16; ++extra) {
        rlimit low = old;
        low.rlim_cur = rlim_t(before + extra);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        bool started = false;
        bool ok = false;
        {
            CDRecord runner;
            started =
                runner.Run({"/bin/cdrecord", "-dev=/dev/sg0", "-fds"}, ok, CDRecord::kInputPipe);
        }
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
        EXPECT_EQ(OpenDescriptors(), before) << extra;
        if (started) {
            EXPECT_TRUE(ok);
            break;
        }
        ++failures;
    }
    EXPECT_GE(failures, 3);
}

TEST_F(RecorderRunner, CapacityFromTheProgramsOutput) {
    CDRecord runner;
    bool ok = true;
    ASSERT_TRUE(runner.Run({"/bin/cdrecord", "-dev=/dev/sg0", "-atip"}, ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(ScanAtipCapacity(runner.LastOutput()), 0u);

    {
        FILE* f = std::fopen((dir_.Path() + "/disc/atip").c_str(), "w");
        std::fputs("ATIP info from disk:\n  ATIP start of lead out: 336075 (74:43/00)\n", f);
        std::fclose(f);
    }
    ASSERT_TRUE(runner.Run({"/bin/cdrecord", "-dev=/dev/sg0", "-atip"}, ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(ScanAtipCapacity(runner.LastOutput()), 336075u - 152);

    // A program that is not there fails to run.
    ASSERT_TRUE(runner.Run({"/bin/growisofs", "-dry-run"}, ok));
    EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace backupmedia
