// The recorder program runner, through the stand-in recorder program
// installed under the platform root.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "backup/cdrecord/cdrecord.h"
#include "backup/cdrecord/recorder_scan.h"
#include "backup/tests/recorder_fixture.h"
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

class RecorderRunner : public RecorderPrograms {};

TEST_F(RecorderRunner, ChildGetsOnlyItsThreeDescriptors) {
    // A descriptor of ours without close-on-exec, as a volume file might be.
    const int leaky = ::open("/proc/self/status", O_RDONLY);
    ASSERT_GE(leaky, 3);
    CDRecord runner;
    bool ok = false;
    ASSERT_TRUE(runner.Run({"/bin/cdrecord", "-dev=/dev/sg0", "-fds"}, ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(runner.LastOutput(), "fd 0\nfd 1\nfd 2\n\n");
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

    // A program that is not there is not started; the transcript says why.
    EXPECT_FALSE(runner.Run({"/bin/wodim", "-dry-run"}, ok));
    EXPECT_FALSE(ok);
    EXPECT_NE(runner.Transcript().find("$ /bin/wodim -dry-run\ncannot execute /bin/wodim: "),
              std::string::npos);
}

// An exec failure is not a program's own exit status 127.
TEST_F(RecorderRunner, ExecFailureIsNotExitStatus127) {
    CDRecord runner;
    bool ok = true;
    const int before = OpenDescriptors();
    EXPECT_FALSE(runner.Run({"/bin/missing"}, ok));
    EXPECT_FALSE(runner.StartAsync({"/bin/missing"}));
    EXPECT_FALSE(runner.Busy());
    EXPECT_FALSE(runner.FinishAsync());
    // Present but not executable.
    Script("not-a-program", "text");
    std::filesystem::copy_file(Disc() + "/not-a-program", dir_.Path() + "/bin/text");
    EXPECT_FALSE(runner.Run({"/bin/text"}, ok));
    EXPECT_EQ(OpenDescriptors(), before);

    Script("atip.status", "127");
    Script("atip", "ATIP info from disk:\n");
    ok = true;
    EXPECT_TRUE(runner.Run({"/bin/cdrecord", "-dev=/dev/sg0", "-atip"}, ok));
    EXPECT_FALSE(ok);
    EXPECT_NE(runner.Transcript().find("Process terminated with status 0x7F00\n"),
              std::string::npos);
}

TEST_F(RecorderRunner, AsynchronousRunFedThroughItsInput) {
    CDRecord runner;
    std::string session(3 * 2048 + 100, '\0');
    for (size_t i = 0; i < session.size(); ++i) session[i] = char(i * 7 + i / 2048);
    Script("msinfo", "0,2\n");
    const std::vector<std::string> write = {"/bin/cdrecord",
                                            "-dev=/dev/sg0",
                                            "driveropts=burnfree",
                                            "-v",
                                            "-tao",
                                            "-multi",
                                            "-data",
                                            "-"};
    ASSERT_TRUE(runner.StartAsync(write));
    EXPECT_TRUE(runner.Busy());
    // Busy: a second command is refused without touching the running one.
    bool ok = true;
    EXPECT_FALSE(runner.Run({"/bin/cdrecord", "-dev=/dev/sg0", "-atip"}, ok));
    EXPECT_FALSE(runner.StartAsync(write));
    for (size_t at = 0; at < session.size(); at += 1000)
        ASSERT_TRUE(
            runner.WriteInput(session.data() + at, std::min<size_t>(1000, session.size() - at)));
    EXPECT_TRUE(runner.FinishAsync());
    EXPECT_FALSE(runner.Busy());
    EXPECT_FALSE(runner.FinishAsync());
    EXPECT_EQ(Read("disc"), std::string(2 * 2048, '\0') + session);
    EXPECT_NE(runner.LastOutput().find("(fifo 100%)"), std::string::npos);

    // A program that fails: the run reports it.
    Script("write.status", "3");
    ASSERT_TRUE(runner.StartAsync(write));
    EXPECT_TRUE(runner.WriteInput("x", 1));
    EXPECT_FALSE(runner.FinishAsync());
    EXPECT_NE(runner.LastOutput().find("Process terminated with status 0x300\n"),
              std::string::npos);
}

TEST_F(RecorderRunner, ProgramEndingEarlyMakesWritesFail) {
    CDRecord runner;
    // Refused arguments: the program ends without reading its input.
    ASSERT_TRUE(runner.StartAsync({"/bin/cdrecord", "-dev=/dev/sg0", "-v", "-data", "-"}));
    const std::string block(1 << 16, 'x');
    bool failed = false;
    for (int i = 0; i < 256 && !failed; ++i)
        failed = !runner.WriteInput(block.data(), block.size());
    EXPECT_TRUE(failed);
    EXPECT_FALSE(runner.FinishAsync());
    // Still usable.
    bool ok = false;
    Script("toc", "first: 1 last 1\n");
    EXPECT_TRUE(runner.Run({"/bin/cdrecord", "-dev=/dev/sg0", "-toc"}, ok));
    EXPECT_TRUE(ok);
}

TEST_F(RecorderRunner, DestroyedWhileRunningFinishesTheRun) {
    {
        CDRecord runner;
        ASSERT_TRUE(runner.StartAsync({"/bin/cdrecord", "-dev=/dev/sg0", "driveropts=burnfree",
                                       "-v", "-tao", "-multi", "-data", "-"}));
        EXPECT_TRUE(runner.WriteInput("abc", 3));
    }
    EXPECT_EQ(Read("disc"), "abc");
}

}  // namespace
}  // namespace backupmedia
