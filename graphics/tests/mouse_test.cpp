// The mouse through devices made under the platform root: a listening gpm
// control socket with the repeater FIFO (five-byte packets) and the kernel
// device FIFO (three-byte packets). Sums, doubling, clamps, event order,
// the full button queue, the cursor following the pointer (and standing
// still while the scripted console has another terminal in front), closing
// while the thread blocks in its read or while packets stream in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "graphics/console_keyboard.h"
#include "graphics/cursor.h"
#include "graphics/font_files.h"
#include "graphics/image.h"
#include "graphics/mouse.h"
#include "graphics/standin/console_standin.h"
#include "graphics/tests/screen_support.h"

namespace {

using GrTest::ScreenTest;

class MouseTest : public ScreenTest {
protected:
    void TearDown() override {
        ScreenTest::TearDown();
        if (writer_ >= 0) close(writer_);
        if (gpm_ >= 0) close(gpm_);
    }
    // The gpm control socket and the repeater, then the screen.
    void OpenGpm() {
        MakeDevice(ModeOf(40, 30, 32, 8, 8, 8));
        const std::string ctl = dir_.File("dev/gpmctl");
        sockaddr_un addr{};
        ASSERT_LT(ctl.size(), sizeof addr.sun_path);
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, ctl.c_str(), ctl.size() + 1);
        gpm_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(gpm_, 0);
        ASSERT_EQ(bind(gpm_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(gpm_, 4), 0);
        OpenWithFifo("dev/gpmdata");
        ASSERT_EQ(GrMouse::format(), GrMouse::Format::FiveByte);
    }
    void OpenKernel() {
        MakeDevice(ModeOf(40, 30, 32, 8, 8, 8));
        OpenWithFifo("dev/mice");
        ASSERT_EQ(GrMouse::format(), GrMouse::Format::ThreeByte);
    }
    void OpenWithFifo(const char* name) {
        const std::string path = dir_.File(name);
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        // Read and write: the FIFO has a writer before the mouse opens it.
        writer_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer_, 0);
        if (withTerminal_) dir_.Write("dev/tty0", "");
        int32_t w, h, d;
        ASSERT_TRUE(GrScreen::open(w, h, d, 0));
        GrWindow::setEventHook(&GrTest::RecordEvent);
        RepaintAll();
    }
    void Send(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(write(writer_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Every packet written was read by the mouse thread.
    bool Consumed() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            int n = 0;
            if (ioctl(writer_, FIONREAD, &n) == 0 && n == 0) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    static bool Wait(GrEvent& e, int32_t ms = 5000) {
        const timeval t{ms / 1000, (ms % 1000) * 1000};
        return GrEventQueue::wait(e, &t);
    }
    static void Pointer(int32_t& x, int32_t& y) {
        uint32_t b;
        GrMouse::getState(x, y, b);
    }
    // Waits for the pointer to reach (x, y).
    static bool PointerAt(int32_t x, int32_t y) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            int32_t px, py;
            Pointer(px, py);
            if (px == x && py == y) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    int writer_ = -1;
    int gpm_ = -1;
    bool withTerminal_ = false;
};

bool ResourceFolder(const char* name, GrFontFiles::Where, std::vector<uint8_t>& out) {
    return GrFontFiles::readFromFolder(FONT_RESOURCES_DIR, name, out);
}

TEST_F(MouseTest, AnotherTerminalInFrontStopsTheCursorUntilItComesBack) {
    GrConsoleStandin console;
    GrConsole::install(&console);
    GrFontFiles::Hook previous = GrFontFiles::setHook(&ResourceFolder);
    withTerminal_ = true;
    OpenGpm();
    ASSERT_NE(GrLinuxKeyboard::instance(), nullptr);
    auto* img = new GrImage;
    img->init(4, 4, 0);
    auto* mask = new GrBitmap;
    mask->init(4, 4);
    const uint8_t bits[4] = {0x0F, 0x0F, 0x0F, 0x0F};
    mask->setBits(bits);
    GrCursor* cursor = GrCursor::create(img, mask, 0, 0);
    GrCursor::setCurrent(cursor);
    Send({7, 2, 0, 0, 0});
    ASSERT_TRUE(PointerAt(22, 15));
    EXPECT_EQ(cursor->x, 22);

    GrEvent e;
    const timeval shortly{0, 300000};
    ASSERT_TRUE(console.askRelease());
    GrEventQueue::wait(e, &shortly);
    ASSERT_FALSE(GrScreen::displayActive);
    EXPECT_TRUE(cursor->screenRect.isEmpty());
    Send({7, 3, 0, 0, 0});
    ASSERT_TRUE(PointerAt(25, 15));
    EXPECT_EQ(cursor->x, 22);
    EXPECT_TRUE(cursor->screenRect.isEmpty());

    ASSERT_TRUE(console.askAcquire());
    const timeval limit{5, 0};
    bool exposed = false;
    while (!exposed && GrEventQueue::wait(e, &limit)) exposed = e.type == GrEventType::Expose;
    EXPECT_TRUE(exposed);
    EXPECT_TRUE(GrScreen::displayActive);
    EXPECT_EQ(cursor->x, 25);
    EXPECT_FALSE(cursor->screenRect.isEmpty());
    delete cursor;
    GrScreen::close();
    GrConsole::install(nullptr);
    GrFontFiles::setHook(previous);
}

TEST_F(MouseTest, GpmPacketsSumDoubleAndClamp) {
    OpenGpm();
    int32_t x, y;
    Pointer(x, y);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 15);
    struct Case {
        int8_t dx1, dy1, dx2, dy2;
        int32_t x, y;
    } cases[] = {
        {3, 0, 4, 0, 34, 15},                               // 7, doubled
        {-5, 0, 0, 0, 29, 15},                              // 5 is not doubled
        {-6, 0, 0, 0, 17, 15},                              // 6 is
        {0, 2, 0, 1, 17, 12},                               // up is positive in the packet
        {127, 0, 127, 0, 40, 12},                           // held at the width, not width - 1
        {0, -100, 0, 0, 40, 30},                            // and at the height
        {-128, 100, -128, 100, 0, 0}, {-3, 0, 0, 0, 0, 0},  // never negative
    };
    for (const Case& c : cases) {
        Send({7, uint8_t(c.dx1), uint8_t(c.dy1), uint8_t(c.dx2), uint8_t(c.dy2)});
        ASSERT_TRUE(PointerAt(c.x, c.y)) << c.x << "," << c.y;
    }
    GrEvent e;
    ASSERT_TRUE(Wait(e));
    EXPECT_EQ(e.type, GrEventType::Motion);
    EXPECT_EQ(e.x, 0);
    EXPECT_EQ(e.y, 0);
    EXPECT_EQ(e.window, GrWindow::root());
    EXPECT_FALSE(Wait(e, 20));  // motion is reported once, never queued
}

TEST_F(MouseTest, ButtonsComeAfterAMotionToTheirPlaceInOrder) {
    OpenGpm();
    // Left pressed with a move of 2, then released, between two reads.
    Send({3, 2, 0, 0, 0, 7, 0, 0, 0, 0});
    ASSERT_TRUE(Consumed());
    ASSERT_TRUE(PointerAt(22, 15));
    const int32_t want[] = {GrEventType::Motion, GrEventType::LeftPress, GrEventType::LeftRelease};
    GrEvent e;
    for (int32_t type : want) {
        ASSERT_TRUE(Wait(e)) << type;
        EXPECT_EQ(e.type, type);
        EXPECT_EQ(e.x, 22);
        EXPECT_EQ(e.y, 15);
    }
    // One packet with three changes: right and middle pressed, then both
    // released in one more.
    Send({4, 0, 0, 0, 0, 7, 0, 0, 0, 0});
    const int32_t more[] = {GrEventType::RightPress, GrEventType::MiddlePress,
                            GrEventType::RightRelease, GrEventType::MiddleRelease};
    for (int32_t type : more) {
        ASSERT_TRUE(Wait(e)) << type;
        EXPECT_EQ(e.type, type);
    }
    EXPECT_FALSE(Wait(e, 20));
}

TEST_F(MouseTest, TheHundredAndTwentyEighthButtonChangeIsDropped) {
    OpenGpm();
    std::vector<uint8_t> packets;
    for (int i = 0; i < 128; ++i) {
        const uint8_t b = (i % 2) ? 7 : 3;
        packets.insert(packets.end(), {b, 0, 0, 0, 0});
    }
    Send(packets);
    ASSERT_TRUE(Consumed());
    // The last packet released the button: its state is kept though its
    // event had no room.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    uint32_t buttons = 0;
    int32_t x, y;
    while ((GrMouse::getState(x, y, buttons), buttons != 7) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(buttons, 7u);
    int32_t count = 0;
    GrEvent e;
    const timeval poll{0, 0};
    while (GrEventQueue::wait(e, &poll)) {
        EXPECT_EQ(e.type, count % 2 ? GrEventType::LeftRelease : GrEventType::LeftPress);
        ++count;
    }
    EXPECT_EQ(count, 127);
}

TEST_F(MouseTest, KernelPacketsInvertYAndHaveNoMiddleButton) {
    OpenKernel();
    Send({0, 3, 3});  // right 3, up 3
    ASSERT_TRUE(PointerAt(23, 12));
    Send({4, 0, 0});  // a middle button bit: ignored
    Send({1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0});
    const int32_t want[] = {GrEventType::Motion, GrEventType::LeftPress, GrEventType::LeftRelease,
                            GrEventType::RightPress, GrEventType::RightRelease};
    GrEvent e;
    for (int32_t type : want) {
        ASSERT_TRUE(Wait(e)) << type;
        EXPECT_EQ(e.type, type);
    }
    EXPECT_FALSE(Wait(e, 20));
}

TEST_F(MouseTest, TheCursorFollowsUnlessTheDisplayIsAway) {
    OpenGpm();
    auto* img = new GrImage;
    img->init(4, 4, 0);
    auto* mask = new GrBitmap;
    mask->init(4, 4);
    const uint8_t bits[4] = {0x0F, 0x0F, 0x0F, 0x0F};
    mask->setBits(bits);
    GrCursor* cursor = GrCursor::create(img, mask, 0, 0);
    GrCursor::setCurrent(cursor);
    EXPECT_EQ(cursor->x, 20);
    Send({7, 2, 0, 0, 0});
    ASSERT_TRUE(PointerAt(22, 15));
    EXPECT_EQ(cursor->x, 22);
    EXPECT_FALSE(cursor->screenRect.isEmpty());
    // Another terminal in front: the picture comes off and stays off.
    GrCursor::suspendPointer();
    EXPECT_TRUE(cursor->screenRect.isEmpty());
    Send({7, 3, 0, 0, 0});
    ASSERT_TRUE(PointerAt(25, 15));
    EXPECT_EQ(cursor->x, 22);
    EXPECT_TRUE(cursor->screenRect.isEmpty());
    GrCursor::resumePointer(true);
    EXPECT_EQ(cursor->x, 25);
    EXPECT_FALSE(cursor->screenRect.isEmpty());
    delete cursor;
}

TEST_F(MouseTest, CloseReturnsWhileTheThreadBlocksOrPacketsStream) {
    for (int round = 0; round < 10; ++round) {
        OpenGpm();
        std::atomic<bool> streaming{round % 2 == 1};
        std::thread stream([&] {
            const uint8_t p[5] = {3, 1, 0, 0, 0};
            const uint8_t q[5] = {7, 0, 1, 0, 0};
            // Non-blocking: after close nobody reads, and a full FIFO must
            // not keep this thread from ending.
            fcntl(writer_, F_SETFL, O_NONBLOCK);
            while (streaming.load()) {
                if (write(writer_, p, 5) < 0 || write(writer_, q, 5) < 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        if (streaming.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Close runs on the GUI thread; a watchdog ends the test binary when
        // it hangs.
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) {
                std::fprintf(stderr, "close hangs in round %d\n", round);
                std::abort();
            }
        });
        GrScreen::close();
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_one();
        watchdog.join();
        streaming.store(false);
        stream.join();
        EXPECT_FALSE(GrMouse::hasInput());
        // Fresh devices for the next round.
        close(writer_);
        close(gpm_);
        writer_ = gpm_ = -1;
        unlink(dir_.File("dev/gpmctl").c_str());
        unlink(dir_.File("dev/gpmdata").c_str());
    }
}

}  // namespace
