/*
 * Runs the console keyboard with a reader thread, a signal handler and the GUI thread. The reader
 * moves bytes from the terminal into a mutex-guarded ring and posts to the event queue; readKey
 * pops and decodes them. The SIGUSR2 handler just counts, and its pipe byte makes the reader post,
 * so that serviceHandover can do the switch later. open saves the modes, changes them and starts
 * the reader last; close stops the reader first and then undoes the changes.
 */
#include "graphics/console_keyboard.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "graphics/cursor.h"
#include "graphics/event_queue.h"
#include "graphics/screen.h"
#include "graphics/window.h"
#include "processor/platform.h"
#include "processor/thread.h"

namespace {

// The key ring: at most 127 bytes waiting. The reader takes from the
// terminal only as many bytes as the ring has room for; the rest wait in
// the terminal's own buffer. When the ring is full the reader stops
// polling the terminal and sleeps until a pop makes room (`starved`, told
// through the room pipe).
constexpr uint32_t kRing = 128;
// Empty when read equals write, so one of the 128 places stays free to tell full from empty. mutex
// guards the other fields.
struct KeyRing {
    std::mutex mutex;
    uint8_t bytes[kRing] = {};
    uint32_t read = 0, write = 0;
    bool starved = false;
};
KeyRing& Ring() {
    static KeyRing* ring = new KeyRing;
    return *ring;
}

// The keyboard in use; set while it is open, read by the crash handler.
std::atomic<GrLinuxKeyboard*> g_keyboard{nullptr};

// The hand-over: requests counted by the signal handler, a wake-up pipe
// the handler writes and the reader thread reads, a stop pipe for close.
std::atomic<int32_t> g_handoverRequests{0};
std::atomic<int32_t> g_wakeWrite{-1};
int32_t g_wakeRead = -1;
int32_t g_stop[2] = {-1, -1};
pthread_t g_reader{};
int32_t g_room[2] = {-1, -1};
std::atomic<bool> g_hungUp{false};
bool g_inside = false;
struct sigaction g_previousUsr2 {};

// Runs in signal context, so it keeps to atomics and write(2). The count goes up before the byte
// is written, so a thread woken by that byte finds the request. errno is put back because the
// interrupted code may be about to read it.
void HandoverSignal(int sig) {
    if (sig != SIGUSR2) return;
    const int saved = errno;
    g_handoverRequests.fetch_add(1);
    const int32_t fd = g_wakeWrite.load();
    if (fd >= 0) {
        const char b = 1;
        if (write(fd, &b, 1) < 0) {
            // A full pipe already holds a wake-up.
        }
    }
    errno = saved;
}

// Free places in the ring; with none the reader is marked as waiting for
// room, under the same lock, so that the next pop wakes it.
uint32_t RoomOrStarve() {
    KeyRing& r = Ring();
    std::lock_guard<std::mutex> lock(r.mutex);
    // With read 0 and write 0 this gives 127; with read 5 and write 4 it gives (5 + 128 - 4 - 1) %
    // 128 = 0, a full ring.
    const uint32_t room = (r.read + kRing - r.write - 1) % kRing;
    r.starved = room == 0;
    return room;
}

// Stores bytes the reader made room for (RoomOrStarve).
void Push(const uint8_t* bytes, uint32_t n) {
    // The room found earlier still holds: the reader is the one thread that adds bytes, and a pop
    // can but enlarge it.
    KeyRing& r = Ring();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (uint32_t i = 0; i < n; ++i) {
        r.bytes[r.write] = bytes[i];
        r.write = (r.write + 1) % kRing;
    }
}

// False for an empty ring and also for a zero byte, which is taken out but not passed on to the
// decoder. starved is cleared under the lock, so one pop after a full ring sends one wake-up,
// written after the lock is released.
bool Pop(uint8_t& b) {
    bool wake = false;
    {
        KeyRing& r = Ring();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.read == r.write) return false;
        b = r.bytes[r.read];
        r.read = (r.read + 1) % kRing;
        wake = r.starved;
        r.starved = false;
    }
    if (wake && g_room[1] >= 0) {
        const char one = 1;
        if (write(g_room[1], &one, 1) < 0) {
            // A full pipe already holds a wake-up.
        }
    }
    return b != 0;
}

// Needs a non-blocking descriptor, as MakePipe sets up: the loop ends when the empty pipe makes
// read fail.
void Drain(int32_t fd) {
    char buf[64];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

// Waits on four descriptors at once and does not touch the keyboard object. Measuring the room
// before the poll closes the gap with Pop: a pop that comes after the measurement sees starved and
// writes to the room pipe, which ends the poll.
void* Reader(void* arg) {
    const int32_t terminal = int32_t(reinterpret_cast<intptr_t>(arg));
    bool reading = true;
    for (;;) {
        const uint32_t room = reading ? RoomOrStarve() : 0;
        // The terminal is polled only while the ring can take its bytes.
        pollfd p[4] = {{g_stop[0], POLLIN, 0},
                       {g_wakeRead, POLLIN, 0},
                       {g_room[0], POLLIN, 0},
                       {room ? terminal : -1, POLLIN, 0}};
        // poll ignores negative descriptors, so a full ring or a hung-up terminal drops out while
        // the three pipes are still served.
        const int n = poll(p, 4, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[0].revents) break;
        if (p[1].revents & POLLIN) {
            Drain(g_wakeRead);
            GrEventQueue::post();
        }
        if (p[2].revents & POLLIN) Drain(g_room[0]);
        // Any event counts, not just POLLIN: a hang-up has to reach read, whose result then ends
        // the reading.
        if (room && p[3].revents) {
            uint8_t buf[kRing];
            const ssize_t got = read(terminal, buf, room);
            if (got > 0) {
                Push(buf, uint32_t(got));
                GrEventQueue::post();
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                // Hung up or gone: reading again would only spin.
                reading = false;
                g_hungUp.store(true);
            }
        }
    }
    return nullptr;
}

bool MakePipe(int32_t fds[2]) {
    int p[2];
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    fds[0] = p[0];
    fds[1] = p[1];
    return true;
}

void ClosePipe(int32_t fds[2]) {
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) {
            ::close(fds[i]);
            fds[i] = -1;
        }
}

}  // namespace

void GrBeep() {
    std::fputc(7, stdout);
    std::fflush(stdout);
}

GrLinuxKeyboard::~GrLinuxKeyboard() {
    close();
}

GrLinuxKeyboard* GrLinuxKeyboard::instance() {
    return g_keyboard.load();
}

bool GrLinuxKeyboard::terminalHungUp() {
    return g_hungUp.load();
}

int32_t GrLinuxKeyboard::bytesWaiting() {
    KeyRing& r = Ring();
    std::lock_guard<std::mutex> lock(r.mutex);
    return int32_t((r.write + kRing - r.read) % kRing);
}

bool GrLinuxKeyboard::create() {
    if (g_keyboard.load()) return true;
    auto* kb = new GrLinuxKeyboard;
    if (!kb->open()) {
        delete kb;
        return false;
    }
    return true;
}

void GrLinuxKeyboard::destroy() {
    GrLinuxKeyboard* kb = g_keyboard.load();
    if (!kb) return;
    kb->close();
    delete kb;
}

uint32_t GrLinuxKeyboard::getLeds() {
    uint8_t leds = 0;
    if (terminalFd >= 0) GrConsole::current().getLeds(terminalFd, leds);
    return leds;
}

void GrLinuxKeyboard::setLeds(uint32_t leds) {
    if (terminalFd >= 0) GrConsole::current().setLeds(terminalFd, uint8_t(leds));
}

bool GrLinuxKeyboard::keyPending() {
    KeyRing& r = Ring();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.read != r.write;
}

void GrLinuxKeyboard::readKey(GrEvent& event) {
    uint8_t b;
    if (Pop(b)) processScancode(event, b);
}

bool GrLinuxKeyboard::open() {
    using namespace GrConsoleValue;
    if (terminalFd >= 0 || g_keyboard.load()) return false;
    GrConsole& con = GrConsole::current();
    static const char* const kNames[] = {"/dev/tty0", "/dev/tty"};
    while (deviceIndex < 2 && terminalFd < 0) {
        terminalFd = con.open(Platform::Path(kNames[deviceIndex]));
        if (terminalFd < 0) ++deviceIndex;
    }
    if (terminalFd < 0) {
        std::fputs("DARARURA: Filed to open a tty\n", stderr);
        return false;
    }
    // Without the layouts, or without a mode that close could give back,
    // the console is left exactly as it is.
    if (!GrSmartKeyboard::open() || !con.getKeyboardMode(terminalFd, savedKeyboardMode) ||
        !con.getAttributes(terminalFd, savedTermios)) {
        con.close(terminalFd);
        terminalFd = -1;
        return false;
    }
    {
        KeyRing& r = Ring();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.read = r.write = 0;
        r.starved = false;
    }
    // Published before the first mode change, so that restoreInSignal can find the object while
    // the rest is being set up.
    g_keyboard.store(this);
    keyboardModeSet_ = con.setKeyboardMode(terminalFd, KeyboardMediumRaw);
    termios raw = savedTermios;
    raw.c_iflag = IGNBRK | IGNPAR;
    raw.c_oflag = 0;
    raw.c_cflag = CS8 | CREAD;
    raw.c_lflag = 0;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Linux keeps the speed in bits of c_cflag, which the assignment above cleared, so the speeds
    // have to be set after it.
    cfsetispeed(&raw, B9600);
    cfsetospeed(&raw, B9600);
    termiosSet_ = con.setAttributes(terminalFd, raw);
    if (con.getConsoleMode(terminalFd, savedConsoleMode))
        consoleModeSet_ = con.setConsoleMode(terminalFd, ConsoleGraphics);

    g_hungUp.store(false);
    g_handoverRequests.store(0);
    // The pipes come as a set: if one fails, all are closed, and with g_wakeRead at -1 neither the
    // switching mode nor the reader is set up.
    int32_t wake[2] = {-1, -1};
    if (MakePipe(wake) && MakePipe(g_stop) && MakePipe(g_room)) {
        g_wakeRead = wake[0];
        g_wakeWrite.store(wake[1]);
    } else {
        ClosePipe(wake);
        ClosePipe(g_stop);
        ClosePipe(g_room);
    }
    if (g_wakeRead >= 0 && con.getVtMode(terminalFd, vtMode)) {
        struct sigaction sa {};
        sa.sa_handler = HandoverSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        // The handler goes in before the kernel is told to send SIGUSR2, whose default action
        // would end the process.
        sigaction(SIGUSR2, &sa, &g_previousUsr2);
        vtMode.mode = VtProcess;
        vtMode.relsig = vtMode.acqsig = SIGUSR2;
        vtModeSet_ = con.setVtMode(terminalFd, vtMode);
        if (!vtModeSet_) sigaction(SIGUSR2, &g_previousUsr2, nullptr);
    }
    if (g_wakeRead >= 0)
        readerStarted_ = Processor::StartBlockedThread(
            &g_reader, &Reader, reinterpret_cast<void*>(intptr_t(terminalFd)));
    return true;
}

// Uses the flags to undo what open really changed and leaves them set; close clears them
// afterwards. open overwrote vtMode.mode, so automatic switching is written outright.
void GrLinuxKeyboard::restoreModes() {
    using namespace GrConsoleValue;
    GrConsole& con = GrConsole::current();
    if (keyboardModeSet_) con.setKeyboardMode(terminalFd, savedKeyboardMode);
    if (consoleModeSet_) con.setConsoleMode(terminalFd, savedConsoleMode);
    if (vtModeSet_) {
        GrVtMode m = vtMode;
        m.mode = VtAuto;
        con.setVtMode(terminalFd, m);
    }
    if (termiosSet_) con.setAttributes(terminalFd, savedTermios);
}

void GrLinuxKeyboard::restoreInSignal() {
    GrLinuxKeyboard* kb = g_keyboard.load();
    if (kb && kb->terminalFd >= 0) kb->restoreModes();
}

bool GrLinuxKeyboard::close() {
    if (terminalFd < 0) return GrSmartKeyboard::close();
    // The reader is joined before the pipes and the terminal are closed; otherwise it could poll
    // or read a descriptor number already reused.
    if (readerStarted_) {
        const char b = 1;
        if (write(g_stop[1], &b, 1) < 0) {
        }
        pthread_join(g_reader, nullptr);
        readerStarted_ = false;
    }
    restoreModes();
    // Comes after restoreModes has set automatic switching, since a SIGUSR2 arriving under the
    // default action would end the process.
    if (vtModeSet_) sigaction(SIGUSR2, &g_previousUsr2, nullptr);
    keyboardModeSet_ = termiosSet_ = consoleModeSet_ = vtModeSet_ = false;
    const int32_t wake = g_wakeWrite.exchange(-1);
    if (wake >= 0) ::close(wake);
    if (g_wakeRead >= 0) ::close(g_wakeRead);
    g_wakeRead = -1;
    ClosePipe(g_stop);
    ClosePipe(g_room);
    g_keyboard.store(nullptr);
    GrConsole::current().close(terminalFd);
    terminalFd = -1;
    return GrSmartKeyboard::close();
}

void GrLinuxKeyboard::trackModifier(uint32_t keysym, bool pressed) {
    GrSmartKeyboard::trackModifier(keysym, pressed);
    if (!pressed || (state & (GrKey::Control | GrKey::Alt)) != (GrKey::Control | GrKey::Alt))
        return;
    if (keysym < GrKey::F1 || keysym > GrKey::F10) return;
    // F1 is keysym 0xFFBE: without Shift that gives terminal 1, with Shift 0xFFBE - 0xFFB3 = 11.
    // F10 gives 10 or 20.
    const int32_t n = int32_t(keysym) - ((state & GrKey::Shift) ? 0xFFB3 : 0xFFBD);
    GrBeep();
    GrConsole::current().activate(terminalFd, n);
}

bool GrLinuxKeyboard::serviceHandover() {
    using namespace GrConsoleValue;
    GrLinuxKeyboard* kb = g_keyboard.load();
    if (!kb || g_inside) return false;
    // Takes all pending requests at once; a signal that arrives during the loop counts toward the
    // next call, and its pipe byte brings another post.
    int32_t requests = g_handoverRequests.exchange(0);
    if (requests <= 0) return false;
    g_inside = true;
    GrConsole& con = GrConsole::current();
    for (; requests > 0; --requests) {
        // The signal is the same in both directions, so displayActive tells them apart. With it
        // true and two requests pending, the first pass lets the display go and the second
        // acknowledges its return.
        if (!GrScreen::displayActive) {
            if (!con.releaseDisplay(kb->terminalFd, ReleaseAckAcquire)) GrBeep();
            GrScreen::displayActive = true;
            kb->resync();
            GrCursor::resumePointer(true);
            GrWindow::root()->invalidate(true);
        } else {
            // The cursor off the screen while it is still ours, then no
            // cursor drawing until it comes back.
            GrCursor::suspendPointer();
            GrScreen::displayActive = false;
            // Last, because the kernel may switch as soon as this call is made.
            if (!con.releaseDisplay(kb->terminalFd, ReleaseAllow)) GrBeep();
        }
    }
    g_inside = false;
    return true;
}

// --- the layer's built-in input and console hooks ---

bool GrConsoleKeyboardOpen() {
    return GrLinuxKeyboard::create();
}
void GrConsoleKeyboardClose() {
    GrLinuxKeyboard::destroy();
}
void GrConsoleRestoreInSignal() {
    GrLinuxKeyboard::restoreInSignal();
}
bool GrKeyboardHasByte() {
    GrLinuxKeyboard* kb = g_keyboard.load();
    return kb && kb->keyPending();
}
void GrKeyboardDecode(GrEvent& event) {
    if (GrLinuxKeyboard* kb = g_keyboard.load()) kb->readKey(event);
}
uint32_t GrKeyboardState() {
    GrLinuxKeyboard* kb = g_keyboard.load();
    return kb ? kb->getState() : 0;
}
bool GrConsoleService() {
    return GrLinuxKeyboard::serviceHandover();
}
