// A script played into the graphics layer's own mouse: the packets go
// through the kernel mouse device of the platform root, the layer's mouse
// thread reads them, and the button events arrive where the script said,
// whatever the pointer's position was before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "graphics/event_queue.h"
#include "graphics/mouse.h"
#include "graphics/screen.h"
#include "graphics/standin/console_standin.h"
#include "graphics/tests/screen_support.h"
#include "processor/platform.h"
#include "products/imager/standin/device_host.h"

namespace {

class DeviceScript : public GrTest::ScreenTest {};

// The next queued event; the mouse thread is another thread, so this
// waits for it (not a measure of its speed).
bool Next(GrEvent& e) {
    const timeval t{5, 0};
    return GrEventQueue::wait(e, &t);
}

TEST_F(DeviceScript, ButtonEventsArriveWhereTheScriptSays) {
    MakeDevice(ModeOf(640, 480, 32, 8, 8, 8));
    ScriptKit::DeviceHost host(nullptr);
    ASSERT_TRUE(host.ok()) << host.error();
    int32_t w = 0, h = 0, d = 0;
    ASSERT_TRUE(GrScreen::open(w, h, d, 0));
    ASSERT_EQ(GrMouse::format(), GrMouse::Format::ThreeByte);
    RepaintAll();

    ScriptKit::Player player(host, w, h);
    const ScriptKit::Result r = player.play(
        "move 300 200\n"
        "click 100 50\n"
        "click 7 300 right\n"
        "drag 10 10 200 100\n");
    ASSERT_TRUE(r.ok) << r.error;
    struct Want {
        int32_t type, x, y;
    };
    const Want want[] = {{GrEventType::LeftPress, 100, 50}, {GrEventType::LeftRelease, 100, 50},
                         {GrEventType::RightPress, 7, 300}, {GrEventType::RightRelease, 7, 300},
                         {GrEventType::LeftPress, 10, 10},  {GrEventType::LeftRelease, 200, 100}};
    size_t i = 0;
    GrEvent e;
    while (i < std::size(want) && Next(e)) {
        if (e.type == GrEventType::Motion) continue;
        SCOPED_TRACE(i);
        EXPECT_EQ(e.type, want[i].type);
        EXPECT_EQ(e.x, want[i].x);
        EXPECT_EQ(e.y, want[i].y);
        ++i;
    }
    EXPECT_EQ(i, std::size(want)) << "every button event came";
}

// A program whose reader threads have not yet taken what the script typed
// or moved is not idle, however empty its own queues are: the wait ends
// only once the devices are read, for keys and for mouse packets alike.
TEST_F(DeviceScript, WaitIdleWaitsForTheDevicesToBeRead) {
    GrConsoleStandin console;
    ScriptKit::DeviceHost host(&console);
    ASSERT_TRUE(host.ok()) << host.error();
    std::ofstream(Platform::Path("/dev/tty0")).flush();
    const int32_t terminal = console.open(Platform::Path("/dev/tty0"));
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(fcntl(terminal, F_SETFL, O_NONBLOCK), 0);
    std::vector<std::string> shots;
    host.connect([](const std::string&) { return true; }, [] { return true; },
                 [](const std::string&) { return false; }, std::string(), shots);
    // The script's own end of the mouse device keeps it open; this is the
    // program's end, read late.
    const int mouse = ::open(Platform::Path("/dev/mice").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(mouse, 0);
    struct Case {
        const char* name;
        bool keys;
    } cases[] = {{"keys", true}, {"mouse", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptKit::Player player(host, 640, 480);
        const std::string typed = c.keys ? "type abc\n" : "move 10 10\n";
        std::atomic<bool> read{false};
        std::thread late([&] {
            ::usleep(300000);
            char buf[4096];
            const int fd = c.keys ? terminal : mouse;
            while (::read(fd, buf, sizeof buf) > 0) {
            }
            read = true;
        });
        const ScriptKit::Result r = player.play(typed + "wait idle\n");
        const bool readBeforeTheEnd = read;
        late.join();
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(readBeforeTheEnd) << "the wait ended with input still in the device";
        EXPECT_EQ(console.unread(), 0u);
    }
    ::close(mouse);
    console.close(terminal);
}

}  // namespace
