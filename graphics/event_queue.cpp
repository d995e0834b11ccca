#include "graphics/event_queue.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include "graphics/window.h"
#include "processor/mutex.h"

namespace {

// Made once and never destroyed: initWake and destroyWake only reset the
// counters, so a thread that wakes the GUI after close finds a valid mutex.
struct WakeState {
    pthread_mutex_t mutex;
    pthread_cond_t condition;
    int32_t pendingCount = 0;
    bool signalled = false;
    WakeState() {
        pthread_mutex_init(&mutex, nullptr);
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        // The deadline must not move with the wall clock.
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&condition, &attr);
        pthread_condattr_destroy(&attr);
    }
};

WakeState& Wake() {
    static WakeState* state = new WakeState;
    return *state;
}

Processor::Mutex& GuiLock() {
    static Processor::Mutex* m = [] {
        auto* mu = new Processor::Mutex;
        mu->Init();
        return mu;
    }();
    return *m;
}

bool MouseEvent(GrEvent& event) {
    const GrInputHooks& in = GrInputHooks::get();
    if (!in.mouseHasInput || !in.mouseHasInput() || !in.mouseTake || !in.mouseTake(event))
        return false;
    GrWindow* w = GrWindow::findAt(event.x, event.y, false);
    event.window = w ? w : GrWindow::root();
    event.state = in.keyboardState ? in.keyboardState() : 0;
    return true;
}

bool KeyEvent(GrEvent& event) {
    const GrInputHooks& in = GrInputHooks::get();
    if (!in.keyboardHasByte || !in.keyboardDecode || !in.keyboardHasByte()) return false;
    event = GrEvent{};
    in.keyboardDecode(event);
    return event.keysym != 0;
}

// A terminal hand-over asked for by the console runs here, on the GUI
// thread; coming back exposes the whole screen.
bool ServiceConsole(GrEvent& event) {
    const GrInputHooks& in = GrInputHooks::get();
    return in.consoleService && in.consoleService() && GrWindow::nextExpose(&event);
}

}  // namespace

GrInputHooks& GrInputHooks::get() {
    static GrInputHooks hooks;
    return hooks;
}

void GrEventQueue::initWake() {
    WakeState& w = Wake();
    pthread_mutex_lock(&w.mutex);
    w.pendingCount = 0;
    w.signalled = false;
    pthread_mutex_unlock(&w.mutex);
}

void GrEventQueue::destroyWake() {
    initWake();
}

void GrEventQueue::post() {
    WakeState& w = Wake();
    pthread_mutex_lock(&w.mutex);
    w.pendingCount += 1;
    pthread_cond_signal(&w.condition);
    pthread_mutex_unlock(&w.mutex);
}

void GrEventQueue::wakeUp() {
    WakeState& w = Wake();
    pthread_mutex_lock(&w.mutex);
    w.pendingCount += 1;
    w.signalled = true;
    pthread_cond_signal(&w.condition);
    pthread_mutex_unlock(&w.mutex);
}

void GrEventQueue::lockGui() {
    GuiLock().Lock();
}

void GrEventQueue::unlockGui() {
    GuiLock().Unlock();
}

void GrEventQueue::unlockGuiAndWake(bool wake) {
    if (wake) wakeUp();
    unlockGui();
}

bool GrEventQueue::pending() {
    if (GrWindow::exposeReady()) return true;
    const GrInputHooks& in = GrInputHooks::get();
    if (in.mouseHasInput && in.mouseHasInput()) return true;
    return in.keyboardHasByte && in.keyboardHasByte();
}

bool GrEventQueue::wait(GrEvent& event, const timeval* timeout) {
    if (ServiceConsole(event)) return true;
    if (GrWindow::nextExpose(&event)) return true;
    const bool poll = timeout && timeout->tv_sec == 0 && timeout->tv_usec == 0;
    // The deadline is fixed once: wake-ups that bring no event do not stretch it.
    timespec deadline{};
    if (timeout && !poll) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        const int64_t usec = int64_t(timeout->tv_usec);
        int64_t sec = int64_t(deadline.tv_sec) + int64_t(timeout->tv_sec) + usec / 1000000;
        int64_t nsec = int64_t(deadline.tv_nsec) + (usec % 1000000) * 1000;
        if (nsec >= 1000000000) {
            sec += 1;
            nsec -= 1000000000;
        }
        deadline.tv_sec = time_t(sec);
        deadline.tv_nsec = long(nsec);
    }
    for (;;) {
        if (ServiceConsole(event)) return true;
        if (MouseEvent(event)) return true;
        if (KeyEvent(event)) return true;
        if (poll) return false;
        unlockGui();
        WakeState& w = Wake();
        bool woken;
        pthread_mutex_lock(&w.mutex);
        if (w.pendingCount == 0) {
            if (!timeout) {
                while (w.pendingCount == 0) pthread_cond_wait(&w.condition, &w.mutex);
                woken = w.signalled;
            } else {
                int rc = 0;
                while (w.pendingCount == 0 && rc != ETIMEDOUT)
                    rc = pthread_cond_timedwait(&w.condition, &w.mutex, &deadline);
                woken = rc == ETIMEDOUT && w.pendingCount == 0 ? true : w.signalled;
            }
        } else {
            woken = w.signalled;
        }
        if (w.pendingCount > 0) w.pendingCount -= 1;
        w.signalled = false;
        pthread_mutex_unlock(&w.mutex);
        lockGui();
        if (woken) return false;
    }
}
