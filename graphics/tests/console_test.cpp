// The console keyboard through the scripted console: the modes open sets and
// close gives back (also after a failed screen set-up and after a crash in a
// child), key bytes reaching the GUI thread, terminal switching keys, the
// burst longer than the key ring, a hung-up terminal, and the hand-over of the display to
// another terminal and back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "graphics/console_keyboard.h"
#include "graphics/font_files.h"
#include "graphics/standin/console_standin.h"
#include "graphics/tests/screen_support.h"

namespace {

using GrTest::Events;
using GrTest::ScreenTest;
using State = GrConsoleStandin::State;

bool ResourceFolder(const char* name, GrFontFiles::Where, std::vector<uint8_t>& out) {
    return GrFontFiles::readFromFolder(FONT_RESOURCES_DIR, name, out);
}

bool NoFiles(const char*, GrFontFiles::Where, std::vector<uint8_t>&) {
    return false;
}

class ConsoleTest : public ScreenTest {
protected:
    void SetUp() override {
        console_ = std::make_unique<GrConsoleStandin>();
        GrConsole::install(console_.get());
        previousHook_ = GrFontFiles::setHook(&ResourceFolder);
    }
    void TearDown() override {
        ScreenTest::TearDown();
        GrConsole::install(nullptr);
        GrFontFiles::setHook(previousHook_);
    }
    // The screen with a terminal at "/dev/tty0".
    bool OpenWithTerminal(const GrFbStandin::Mode& mode) {
        MakeDevice(mode);
        dir_.Write("dev/tty0", "");
        int32_t w, h, d;
        const bool ok = GrScreen::open(w, h, d, 0);
        if (ok) GrWindow::setEventHook(&GrTest::RecordEvent);
        return ok;
    }
    static bool Wait(GrEvent& e, int32_t ms = 5000) {
        const timeval t{ms / 1000, (ms % 1000) * 1000};
        return GrEventQueue::wait(e, &t);
    }
    // Waits until cond holds (true) or five seconds passed (false).
    template <class Cond>
    static bool Eventually(Cond cond) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    void ExpectUntouched() {
        State fresh;
        GrConsoleStandin::initial(fresh);
        State& s = console_->state();
        EXPECT_EQ(s.keyboardMode, fresh.keyboardMode);
        EXPECT_EQ(s.consoleMode, fresh.consoleMode);
        EXPECT_EQ(s.vtMode.mode, GrConsoleValue::VtAuto);
        EXPECT_TRUE(GrConsoleStandin::sameAttributes(s.attributes, fresh.attributes));
    }

    std::unique_ptr<GrConsoleStandin> console_;
    GrFontFiles::Hook previousHook_ = nullptr;
};

TEST_F(ConsoleTest, OpenSetsRawGraphicsAndProcessSwitchingAndCloseGivesThemBack) {
    console_->state().leds = GrKey::LedNum;
    ASSERT_TRUE(OpenWithTerminal(ModeOf(40, 30, 32, 8, 8, 8)));
    const State& s = console_->state();
    EXPECT_EQ(s.keyboardMode, GrConsoleValue::KeyboardMediumRaw);
    EXPECT_EQ(s.consoleMode, GrConsoleValue::ConsoleGraphics);
    EXPECT_EQ(s.vtMode.mode, GrConsoleValue::VtProcess);
    EXPECT_EQ(s.vtMode.relsig, SIGUSR2);
    EXPECT_EQ(s.vtMode.acqsig, SIGUSR2);
    EXPECT_EQ(s.attributes.c_iflag, tcflag_t(IGNBRK | IGNPAR));
    EXPECT_EQ(s.attributes.c_oflag, 0u);
    EXPECT_EQ(s.attributes.c_cflag & (CSIZE | CREAD), tcflag_t(CS8 | CREAD));
    EXPECT_EQ(s.attributes.c_lflag, 0u);
    EXPECT_EQ(s.attributes.c_cc[VMIN], 1);
    EXPECT_EQ(s.attributes.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetispeed(&s.attributes), speed_t(B9600));
    // The locks come from the lights.
    EXPECT_EQ(GrKeyboardState(), GrKey::NumLock);
    GrScreen::close();
    ExpectUntouched();
    EXPECT_EQ(console_->openTerminals(), 0);
    EXPECT_EQ(GrLinuxKeyboard::instance(), nullptr);
}

TEST_F(ConsoleTest, FailedScreenSetUpGivesTheConsoleBack) {
    MakeDevice(ModeOf(64, 48, 24, 5, 6, 5));
    dir_.Write("dev/tty0", "");
    int32_t w, h, d;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(GrScreen::open(w, h, d, 0));
    ::testing::internal::GetCapturedStderr();
    EXPECT_GT(console_->state().changes.load(), 0);
    ExpectUntouched();
    EXPECT_EQ(console_->openTerminals(), 0);
}

TEST_F(ConsoleTest, WithoutLayoutsOrWithoutTerminalTheConsoleStaysAsItIs) {
    GrFontFiles::setHook(&NoFiles);
    console_->state().leds = GrKey::LedCaps;
    ASSERT_TRUE(OpenWithTerminal(ModeOf(16, 8, 32, 8, 8, 8)));
    // The lights are read and written back as they were; nothing else.
    ExpectUntouched();
    EXPECT_EQ(console_->state().leds, GrKey::LedCaps);
    EXPECT_EQ(console_->openTerminals(), 0);
    EXPECT_EQ(GrLinuxKeyboard::instance(), nullptr);
    GrScreen::close();

    // No terminal at either name: the message, and a screen without keys.
    GrFontFiles::setHook(&ResourceFolder);
    unlink(dir_.File("dev/tty0").c_str());
    int32_t w, h, d;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(GrScreen::open(w, h, d, 0));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "DARARURA: Filed to open a tty\n");
    GrScreen::close();
    // The second name is tried when the first is missing.
    dir_.Write("dev/tty", "");
    EXPECT_TRUE(GrScreen::open(w, h, d, 0));
    EXPECT_NE(GrLinuxKeyboard::instance(), nullptr);
}

TEST_F(ConsoleTest, KeyBytesReachTheGuiThreadAndSwitchTerminals) {
    ASSERT_TRUE(OpenWithTerminal(ModeOf(40, 30, 32, 8, 8, 8)));
    RepaintAll();
    ASSERT_TRUE(console_->type(std::string{30, char(30 | 0x80)}));
    GrEvent e;
    ASSERT_TRUE(Wait(e));
    EXPECT_EQ(e.type, GrEventType::KeyPress);
    EXPECT_EQ(e.keysym, 0x61);
    EXPECT_EQ(e.textLength, 1);
    EXPECT_EQ(e.text[0], 'a');
    ASSERT_TRUE(Wait(e));
    EXPECT_EQ(e.type, GrEventType::KeyRelease);

    // Ctrl+Alt+F2, then with Shift as well.
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(console_->type(std::string{29, 56, 60, char(60 | 0x80), 42, 60}));
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(Wait(e)) << i;
    const std::string out = ::testing::internal::GetCapturedStdout();
    const State& s = console_->state();
    ASSERT_EQ(s.activationCount.load(), 2);
    EXPECT_EQ(s.activations[0], 2);
    EXPECT_EQ(s.activations[1], 12);
    EXPECT_EQ(out, "\a\a");
    // A zero byte is swallowed.
    ASSERT_TRUE(console_->type(std::string(1, '\0')));
    ASSERT_TRUE(Eventually([] { return GrLinuxKeyboard::bytesWaiting() == 1; }));
    EXPECT_FALSE(Wait(e, 50));
}

// A burst longer than the ring loses nothing: the ring fills to its 127
// bytes and stops there, the rest waits in the terminal, and every key
// reaches the GUI thread in the order it was typed, without a beep.
TEST_F(ConsoleTest, ABurstLongerThanTheRingArrivesWholeAndInOrder) {
    ASSERT_TRUE(OpenWithTerminal(ModeOf(40, 30, 32, 8, 8, 8)));
    RepaintAll();
    // Scancodes of the letters, each pressed and released: 300 bytes.
    static const uint8_t kCodes[] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32,
                                     33, 34, 35, 36, 37, 38, 44, 45, 46, 47, 48, 49, 50};
    static const char kLetters[] = "qwertyuiopasdfghjklzxcvbnm";
    std::string burst;
    for (int i = 0; i < 150; ++i) {
        burst.push_back(char(kCodes[i % 26]));
        burst.push_back(char(kCodes[i % 26] | 0x80));
    }
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(console_->type(burst));
    const bool full = Eventually([] { return GrLinuxKeyboard::bytesWaiting() == 127; });
    int32_t received = 0;
    GrEvent e;
    for (int i = 0; i < 300; ++i) {
        if (!Wait(e)) break;
        const bool press = i % 2 == 0;
        EXPECT_EQ(e.type, press ? GrEventType::KeyPress : GrEventType::KeyRelease) << i;
        EXPECT_EQ(e.keysym, int32_t(kLetters[(i / 2) % 26])) << i;
        ++received;
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(full) << "the ring never filled";
    EXPECT_EQ(received, 300);
    EXPECT_EQ(out, "");
    EXPECT_EQ(GrLinuxKeyboard::bytesWaiting(), 0);
    EXPECT_FALSE(Wait(e, 50));
}

TEST_F(ConsoleTest, AHungUpTerminalIsNotReadAgain) {
    ASSERT_TRUE(OpenWithTerminal(ModeOf(40, 30, 32, 8, 8, 8)));
    RepaintAll();
    ASSERT_TRUE(console_->type(std::string{30}));
    console_->hangUp();
    ASSERT_TRUE(Eventually([] { return GrLinuxKeyboard::terminalHungUp(); }));
    GrEvent e;
    ASSERT_TRUE(Wait(e));
    EXPECT_EQ(e.keysym, 0x61);
    EXPECT_FALSE(Wait(e, 50));
    // Close ends the reader at once and restores the console.
    GrScreen::close();
    ExpectUntouched();
}

TEST_F(ConsoleTest, AnotherTerminalInFrontStopsExposesAndComingBackRepaintsAll) {
    ASSERT_TRUE(OpenWithTerminal(ModeOf(40, 30, 32, 8, 8, 8)));
    RepaintAll();
    Events().clear();
    State& s = console_->state();
    GrEvent e;

    ASSERT_TRUE(console_->askRelease());
    EXPECT_FALSE(Wait(e, 300));
    ASSERT_FALSE(GrScreen::displayActive);
    ASSERT_EQ(s.releaseCount.load(), 1);
    EXPECT_EQ(s.releases[0], GrConsoleValue::ReleaseAllow);
    // Nothing is exposed while the other terminal is in front.
    GrWindow::root()->invalidate(true);
    EXPECT_FALSE(GrWindow::exposeReady());
    EXPECT_FALSE(Wait(e, 50));

    // Back: acknowledged, locks from the lights, the whole screen exposed.
    s.leds = GrKey::LedCaps | GrKey::LedScroll;
    ASSERT_TRUE(console_->askAcquire());
    ASSERT_TRUE(Wait(e));
    EXPECT_TRUE(GrScreen::displayActive);
    ASSERT_EQ(s.releaseCount.load(), 2);
    EXPECT_EQ(s.releases[1], GrConsoleValue::ReleaseAckAcquire);
    EXPECT_EQ(GrKeyboardState(), GrKey::CapsLock | GrKey::ScrollLock);
    EXPECT_EQ(e.type, GrEventType::Expose);
    EXPECT_EQ(e.window, GrWindow::root());
    EXPECT_EQ(e.rect.x1, 0);
    EXPECT_EQ(e.rect.y1, 0);
    EXPECT_EQ(e.rect.x2, 40);
    EXPECT_EQ(e.rect.y2, 30);

    // A refused release only beeps; the display is given up all the same.
    console_->failRelease = true;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(console_->askRelease());
    EXPECT_FALSE(Wait(e, 300));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\a");
    EXPECT_FALSE(GrScreen::displayActive);
    GrScreen::close();
    ExpectUntouched();
}

[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) void StoreThroughNull() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

TEST_F(ConsoleTest, ACrashInAChildGivesTheConsoleBack) {
    MakeDevice(ModeOf(32, 16, 32, 8, 8, 8));
    dir_.Write("dev/tty0", "");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 2);
        int32_t w, h, d;
        if (!GrScreen::open(w, h, d, 0)) _exit(3);
        if (console_->state().keyboardMode != GrConsoleValue::KeyboardMediumRaw) _exit(5);
        StoreThroughNull();
        _exit(4);
    }
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the crashing child did not end";
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_GT(console_->state().changes.load(), 0);
    ExpectUntouched();
}

}  // namespace
