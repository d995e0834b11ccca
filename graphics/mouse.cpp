/*
 * Reads mouse packets on a thread of its own and hands them to the event loop as single motion and
 * button events. The thread moves the pointer at once but queues only button changes, each with
 * its position; motion is found later by comparing the pointer with the position last reported. A
 * mutex guards the queue and the reported position, and open sets the device and format before the
 * thread starts. close has to join the thread before it closes the device.
 */
#include "graphics/mouse.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "graphics/cursor.h"
#include "graphics/event_queue.h"
#include "graphics/screen.h"
#include "processor/platform.h"
#include "processor/thread.h"

namespace {

// One slot stays empty to tell a full ring from an empty one, so at most 127 entries wait.
constexpr uint32_t kQueue = 128;
// Bits 1 to 6 are button changes; bit 0 is motion and alone does not earn a queue entry.
constexpr uint32_t kButtonBits = 0x7E;

struct Entry {
    uint32_t flags;
    int32_t x, y;
    uint32_t time;
};

// Guarded by `mutex` except where noted.
struct MouseState {
    std::mutex mutex;
    int32_t deviceFd = -1;  // set before the thread starts, closed after it ended
    GrMouse::Format format = GrMouse::Format::ThreeByte;
    bool opened = false;
    std::atomic<bool> running{false};
    int32_t reportedX = 0, reportedY = 0;
    uint32_t buttons = 0;
    // Starts as all buttons up, because a set bit means released; used without the lock since only
    // Packet touches it.
    uint32_t previousButtons = 7;  // the mouse thread's own
    Entry queue[kQueue] = {};
    uint32_t writeIndex = 0, readIndex = 0;
    pthread_t thread{};
    int32_t stop[2] = {-1, -1};
};

// Never deleted, so the mutex and queue stay valid for a mouse thread still running while the
// program exits.
MouseState& M() {
    static MouseState* s = new MouseState;
    return *s;
}

int8_t S8(uint8_t b) {
    return int8_t(b);
}

// Called with the input mutex held.
bool Push(uint32_t flags, uint32_t buttons, int32_t x, int32_t y) {
    MouseState& m = M();
    if (flags & 1) {
        GrCursor::moveTo(x, y);
        GrPointer::set(x, y);
    }
    // Pure motion needs no entry: takeEvent notices it from the pointer, which merges many small
    // moves into one event.
    if (!(flags & kButtonBits)) return true;
    m.buttons = buttons;
    // A full ring drops the entry, and the false result keeps Packet from waking the event queue
    // for it.
    if ((m.writeIndex + 1) % kQueue == m.readIndex) return false;
    m.queue[m.writeIndex] = {flags, x, y, 0};
    m.writeIndex = (m.writeIndex + 1) % kQueue;
    return true;
}

// Brings both formats to one button mask, 4, 2 and 1 with a set bit meaning released, and to
// screen directions, where y grows downwards and the device's dy is therefore negated.
void Packet(const uint8_t* p) {
    MouseState& m = M();
    uint32_t buttons;
    int32_t dx, dy;
    if (m.format == GrMouse::Format::FiveByte) {
        buttons = p[0] & 7;
        // The packet carries two movement pairs, which are added into one step.
        dx = S8(p[1]) + S8(p[3]);
        dy = -(S8(p[2]) + S8(p[4]));
    } else {
        // Here a set device bit means pressed, so the mask is inverted after bit 0 moves to 4 and
        // bit 1 to 1: a first byte of 1 gives 3.
        buttons = ~(((p[0] & 1u) << 2) | ((p[0] & 2u) >> 1)) & 7;
        dx = S8(p[1]);
        dy = -S8(p[2]);
    }
    // Simple acceleration: a step of 5 stays 5, a step of 6 becomes 12.
    if (dx > 5 || dx < -5) dx *= 2;
    if (dy > 5 || dy < -5) dy *= 2;
    uint32_t flags = (dx != 0 || dy != 0) ? 1 : 0;
    const uint32_t changed = buttons ^ m.previousButtons;
    // Each button has a press and a release flag. Going from 7 to 3 clears bit 4, which gives
    // 0x02, a press; going back gives 0x04.
    if (changed & 4) flags |= (buttons & 4) ? 0x04 : 0x02;
    if (changed & 2) flags |= (buttons & 2) ? 0x40 : 0x20;
    if (changed & 1) flags |= (buttons & 1) ? 0x10 : 0x08;
    m.previousButtons = buttons;
    bool posted;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        const int32_t x = std::clamp(GrPointer::x.load() + dx, 0, GrScreen::width);
        const int32_t y = std::clamp(GrPointer::y.load() + dy, 0, GrScreen::height);
        posted = Push(flags, buttons, x, y);
    }
    // Posted after the lock is released, so a woken reader does not run straight into the held
    // mutex.
    if (posted) GrEventQueue::post();
}

void* Thread(void*) {
    MouseState& m = M();
    const size_t size = m.format == GrMouse::Format::FiveByte ? 5 : 3;
    bool reading = true;
    for (;;) {
        pollfd p[2] = {{m.stop[0], POLLIN, 0}, {m.deviceFd, POLLIN, 0}};
        // Waits without a timeout on the stop pipe and the device. Once the device has failed only
        // the pipe is watched, so close can still end the thread.
        const int n = poll(p, reading ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[0].revents) break;
        if (!reading || !p[1].revents) continue;
        uint8_t packet[8];
        const ssize_t got = read(m.deviceFd, packet, size);
        if (got == ssize_t(size)) {
            Packet(packet);
        } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
            // The device went away: waiting on it again would only spin.
            reading = false;
        }
        // A short packet is dropped; the next read starts afresh.
    }
    return nullptr;
}

// Called with the input mutex held.
bool StartThread() {
    MouseState& m = M();
    int p[2];
    // The pipe exists to wake the thread out of poll when close wants it to end.
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    m.stop[0] = p[0];
    m.stop[1] = p[1];
    m.running.store(true);
    if (!Processor::StartBlockedThread(&m.thread, &Thread, nullptr)) {
        m.running.store(false);
        ::close(p[0]);
        ::close(p[1]);
        m.stop[0] = m.stop[1] = -1;
        return false;
    }
    GrCursor::startPointer();
    // opened now means "device open, thread still to be started"; clearing it stops hasInput from
    // starting a second one.
    m.opened = false;
    return true;
}

bool GpmRuns() {
    const std::string path = Platform::Path("/dev/gpmctl");
    sockaddr_un addr{};
    // The path and its terminating NUL must both fit into sun_path.
    if (path.size() >= sizeof addr.sun_path) return false;
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // The socket only proves that gpm runs.
    ::close(s);
    return ok;
}

}  // namespace

GrMouse::Format GrMouse::format() {
    return M().format;
}

// Prefers gpm's five-byte data when gpm answers and otherwise reads /dev/mice. Returns false when
// a device is already open or none can be opened.
bool GrMouse::open() {
    MouseState& m = M();
    if (m.running.load() || m.deviceFd >= 0) return false;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        GrPointer::set(GrScreen::width / 2, GrScreen::height / 2);
        // Reported and actual position start out equal, so centring the pointer produces no motion
        // event.
        m.reportedX = GrPointer::x.load();
        m.reportedY = GrPointer::y.load();
        m.opened = false;
        m.buttons = 0;
        m.writeIndex = m.readIndex = 0;
    }
    int32_t fd = -1;
    Format format = Format::ThreeByte;
    if (GpmRuns()) {
        // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO; the flag is
        // then cleared so that reads block normally.
        fd = ::open(Platform::Path("/dev/gpmdata").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && fcntl(fd, F_SETFL, 0) != 0) {
            ::close(fd);
            fd = -1;
        }
        if (fd >= 0) format = Format::FiveByte;
    }
    if (fd < 0) fd = ::open(Platform::Path("/dev/mice").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::lock_guard<std::mutex> lock(m.mutex);
    m.deviceFd = fd;
    m.format = format;
    m.opened = true;
    // A failed start is not an error here: opened stays true and hasInput tries again.
    StartThread();
    return true;
}

void GrMouse::close() {
    MouseState& m = M();
    // No lock held while the thread finishes: it may be waiting for the
    // input mutex with a packet in hand.
    if (m.running.load()) {
        const char b = 1;
        if (write(m.stop[1], &b, 1) < 0) {
        }
        pthread_join(m.thread, nullptr);
        m.running.store(false);
        ::close(m.stop[0]);
        ::close(m.stop[1]);
        m.stop[0] = m.stop[1] = -1;
    }
    GrCursor::stopPointer();
    std::lock_guard<std::mutex> lock(m.mutex);
    // The thread has ended by now, so it cannot poll or read a descriptor number that has been
    // closed and reused.
    if (m.deviceFd >= 0) ::close(m.deviceFd);
    m.deviceFd = -1;
    m.opened = false;
}

bool GrMouse::hasInput() {
    MouseState& m = M();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (m.opened && !m.running.load()) StartThread();
    if (!m.running.load()) return false;
    return m.writeIndex != m.readIndex || GrPointer::x.load() != m.reportedX ||
           GrPointer::y.load() != m.reportedY;
}

// Delivers one event per call: motion as type 1, or a single button bit as type. A queue entry can
// take several calls and leaves the ring with its last button bit.
bool GrMouse::takeEvent(uint32_t& type, int32_t& x, int32_t& y, uint32_t& time) {
    MouseState& m = M();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (!m.running.load()) return false;
    // Queued entries go first; the live pointer is consulted only when none is left, because it
    // may already be past the place of a waiting click.
    if (m.writeIndex == m.readIndex) {
        const int32_t px = GrPointer::x.load(), py = GrPointer::y.load();
        if (px == m.reportedX && py == m.reportedY) return false;
        type = 1;
        x = m.reportedX = px;
        y = m.reportedY = py;
        time = 0;
        return true;
    }
    Entry& e = m.queue[m.readIndex];
    // Motion to the place of the button change is reported before the change. With (8, 20)
    // reported and a press at (10, 20), the first call gives the motion and the second the press.
    if (e.x != m.reportedX || e.y != m.reportedY) {
        type = 1;
        x = m.reportedX = e.x;
        y = m.reportedY = e.y;
        time = 0;
        return true;
    }
    for (uint32_t bit : {0x02u, 0x04u, 0x08u, 0x10u, 0x20u, 0x40u}) {
        if (!(e.flags & bit)) continue;
        type = bit;
        // The bit is cleared in the queue itself, so the next call goes on with the remaining
        // ones.
        e.flags &= ~bit;
        x = e.x;
        y = e.y;
        time = e.time;
        if (!(e.flags & kButtonBits)) m.readIndex = (m.readIndex + 1) % kQueue;
        return true;
    }
    // An entry without button bits is never queued; skip it all the same.
    m.readIndex = (m.readIndex + 1) % kQueue;
    return false;
}

void GrMouse::getState(int32_t& x, int32_t& y, uint32_t& buttons) {
    MouseState& m = M();
    std::lock_guard<std::mutex> lock(m.mutex);
    x = GrPointer::x.load();
    y = GrPointer::y.load();
    // The buttons as of the newest packet with a button change, which may be ahead of the events
    // taken so far.
    buttons = m.buttons;
}

void GrMouse::reset() {
    MouseState& m = M();
    std::lock_guard<std::mutex> lock(m.mutex);
    GrCursor::resetPointer(GrScreen::width, GrScreen::height);
}

// --- the layer's built-in input hooks ---

bool GrMouseOpen() {
    return GrMouse::open();
}
void GrMouseClose() {
    GrMouse::close();
}
bool GrMouseHasInput() {
    return GrMouse::hasInput();
}
// The event is left untouched when there is nothing to take; its type is the mouse bit value
// itself.
bool GrMouseTake(GrEvent& event) {
    uint32_t type = 0, time = 0;
    int32_t x = 0, y = 0;
    if (!GrMouse::takeEvent(type, x, y, time)) return false;
    event.type = int32_t(type);
    event.x = x;
    event.y = y;
    event.time = time;
    return true;
}
