// The crash handler: a process that opens the screen and faults restores the
// console, prints the register dump with async-signal-safe calls only and
// aborts, within a time limit (a handler that took locks or used stdio could
// hang here instead).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "graphics/screen_lock.h"
#include "graphics/tests/screen_support.h"

namespace {

class CrashTest : public GrTest::ScreenTest {};

void RestoreMarker() {
    const char text[] = "console restored\n";
    if (write(2, text, sizeof text - 1) < 0) {
    }
}

// The deliberate fault; the undefined-behaviour sanitizer would catch the
// store itself before it reaches the signal handler under test.
[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) void StoreThroughNull() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

TEST_F(CrashTest, FaultPrintsTheDumpAndAborts) {
    MakeDevice(ModeOf(32, 16, 32, 8, 8, 8));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 2);
        close(out[0]);
        GrConsoleHooks::get().restoreConsoleInSignal = &RestoreMarker;
        int32_t w, h, d;
        if (!GrScreen::open(w, h, d, 0)) _exit(3);
        // The fault happens while the GUI lock and the screen mutex are
        // held, as it would inside a drawing operation.
        GrScreenLock scope(GrRect{0, 0, 1, 1});
        StoreThroughNull();
        _exit(4);
    }
    close(out[1]);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[4096];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n > 0) text.append(buf, size_t(n));
        }
        done = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!done) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(out[0]);
    ASSERT_TRUE(done) << "the crash handler hung; output so far:\n" << text;
    ASSERT_TRUE(WIFSIGNALED(status)) << text;
    EXPECT_EQ(WTERMSIG(status), SIGABRT) << text;
    const size_t restored = text.find("console restored\n");
    const size_t dump = text.find("\033[H\033[2JSegmentation fault, addr=0x");
    ASSERT_NE(restored, std::string::npos) << text;
    ASSERT_NE(dump, std::string::npos) << text;
    EXPECT_LT(restored, dump);
#if defined(__x86_64__)
    EXPECT_NE(text.find("addr=0x0000000000000000\nRIP=0x"), std::string::npos) << text;
    EXPECT_NE(text.find("RAX=0x"), std::string::npos);
    EXPECT_NE(text.find("R15=0x"), std::string::npos);
#else
    EXPECT_NE(text.find("addr=0x00000000\nEIP=0x"), std::string::npos) << text;
#endif
    EXPECT_NE(text.find("\nEFLAGS=0x"), std::string::npos);
    EXPECT_NE(text.find("\nCode: "), std::string::npos);
    EXPECT_NE(text.find("\nBacktrace:"), std::string::npos);
    EXPECT_NE(text.find("\nStack:\n "), std::string::npos);
}

}  // namespace
