// The platform's launcher: what a started program gets (its descriptors, no
// other), how a program that cannot be executed is told apart from one that
// exits with 127, and the per-thread SIGPIPE block that lets a writer outlive
// a reader that has gone.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "processor/platform.h"

namespace {

std::string ReadAll(int fd) {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    return out;
}

// Runs sh -c script with its output on a pipe; the output and the exit code.
std::pair<std::string, int> Shell(const std::string& script, int extra_fd = -1,
                                  int extra_target = -1) {
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    Platform::LaunchSpec spec;
    spec.program = "sh";
    spec.argv = {"sh", "-c", script};
    spec.stdio[1] = out[1];
    spec.extra_fd = extra_fd;
    spec.extra_target = extra_target;
    const pid_t pid = Platform::Launch(spec);
    close(out[1]);
    EXPECT_GT(pid, 0) << "sh did not start: " << std::strerror(errno);
    std::string text = ReadAll(out[0]);
    close(out[0]);
    const int status = Platform::WaitChild(pid);
    return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(Launch, TheChildHasOnlyTheDescriptorsItWasGiven) {
    // A descriptor of ours without close-on-exec must not reach the child.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    const int high = fcntl(leaked, F_DUPFD, 20);
    ASSERT_GE(high, 20);
    const std::string probe = "if [ -e /proc/self/fd/" + std::to_string(high) +
                              " ]; then echo leaked; else echo closed; fi";
    EXPECT_EQ(Shell(probe).first, "closed\n");
    close(high);
    close(leaked);

    // The extra descriptor arrives at its number; standard input is empty.
    int secret[2];
    ASSERT_EQ(pipe2(secret, O_CLOEXEC), 0);
    ASSERT_EQ(write(secret[1], "word", 4), 4);
    close(secret[1]);
    auto [text, code] = Shell("cat <&5; cat", secret[0], 5);
    close(secret[0]);
    EXPECT_EQ(text, "word");
    EXPECT_EQ(code, 0);
}

TEST(Launch, AnExecFailureIsNotAnExitStatus) {
    Platform::LaunchSpec spec;
    spec.program = "/nonexistent/program";
    spec.argv = {"program"};
    errno = 0;
    EXPECT_EQ(Platform::Launch(spec), -1);
    EXPECT_EQ(errno, ENOENT);

    // As a shell would: the child exits with 127.
    spec.report_exec_failure = false;
    const pid_t pid = Platform::Launch(spec);
    ASSERT_GT(pid, 0);
    const int status = Platform::WaitChild(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);

    // A program that exits with 127 itself has started.
    EXPECT_EQ(Shell("exit 127").second, 127);
    EXPECT_TRUE(Platform::Run({"sh", "-c", "exit 127"}).started);
    EXPECT_FALSE(Platform::Run({"/nonexistent/program"}).started);
}

TEST(Launch, AWriteToAGoneReaderFailsInsteadOfEndingTheProcess) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[0]);
    {
        Platform::PipeSignalBlock block;
        errno = 0;
        EXPECT_EQ(write(fds[1], "x", 1), -1);
        EXPECT_EQ(errno, EPIPE);
    }
    close(fds[1]);
    // Nothing is left pending, and the disposition is untouched.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);

    // A program that reads nothing of a long input: the run still ends.
    const std::string input(1 << 20, 'x');
    Platform::RunOptions options;
    options.input = &input;
    const Platform::RunResult r = Platform::Run({"sh", "-c", "exit 0"}, options);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.status, 0);
}

}  // namespace
