// The event loop: passes, timers, chores, signals, the update walk, screen
// events, modal loops and the suspension of timers and chores.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "graphics/event_queue.h"
#include "toolkit/fx_app_core.h"
#include "toolkit/fx_screen_port.h"

namespace {

// Runs the GUI thread's loop in single passes, with timers, signals, screen events, update steps,
// input and chores served in that order, and sleeps only when a pass found nothing to do. Modal
// loops call such passes until their record on a shared stack is marked done, so nested loops
// unwind from the inside out. Handlers may re-enter the loop or change its lists, so records are
// unlinked before a handler runs and the state is read again after it. Timer and chore records are
// recycled through free lists, and suspension parks both lists until the matching resume.
std::atomic<FXApp::Clock> gClock{nullptr};

// Signals: the handler only marks the signal and writes a byte into a pipe;
// a watcher thread turns the byte into a wake-up of the loop, because the
// wake-up takes a mutex, which a signal handler must not.
std::atomic<bool> gSignalPending[64];
// Holds -1 while no pipe exists, and MarkSignal then only sets the mark.
std::atomic<int> gWakeWrite{-1};
int gWakeRead = -1;
std::thread* gWatcher = nullptr;
struct sigaction gPrevious[64];

// The mark is stored before the byte is written, so the loop finds it set once the watcher wakes
// it. The old errno is put back because write may change it under the code that the signal
// interrupted.
void MarkSignal(int sig) {
    const int saved = errno;
    if (sig > 0 && sig < 64) gSignalPending[sig].store(true);
    const int fd = gWakeWrite.load();
    if (fd >= 0) {
        const char byte = 1;
        const ssize_t ignored = write(fd, &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

// The write end does not block, so a full pipe cannot stall the signal handler. A byte lost that
// way does no harm: earlier bytes are still waiting to wake the loop, and the mark itself is kept
// in gSignalPending.
void StartWatcher() {
    if (gWatcher) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    gWakeRead = fds[0];
    gWakeWrite.store(fds[1]);
    const int rd = fds[0];
    gWatcher = new std::thread([rd] {
        char buffer[64];
        for (;;) {
            // The read blocks until a byte arrives. It takes up to 64 at once, so a burst of
            // signals may cause a single wake-up. Zero means that the write end was closed, which
            // is how StopWatcher ends the thread.
            const ssize_t n = read(rd, buffer, sizeof buffer);
            if (n > 0) {
                FXScreenPort::current().wakeUp();
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
    });
}

// The order matters: the descriptor is withdrawn from MarkSignal first, closing it ends the
// thread's read, and the read end is closed only after the join, when the thread no longer uses
// it.
void StopWatcher() {
    if (!gWatcher) return;
    const int wr = gWakeWrite.exchange(-1);
    if (wr >= 0) close(wr);
    gWatcher->join();
    delete gWatcher;
    gWatcher = nullptr;
    close(gWakeRead);
    gWakeRead = -1;
}

int64_t Monotonic() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Whole microseconds, with the rest cut off: 2 s and 500900 ns give 2000500.
    return int64_t(t.tv_sec) * 1000000 + int64_t(t.tv_nsec) / 1000;
}

}  // namespace

void FXApp::setClock(Clock clock) {
    gClock.store(clock);
}

int64_t FXApp::now() {
    const Clock c = gClock.load();
    return c ? c() : Monotonic();
}

// --- records ---

FXAppCore::Timer* FXAppCore::newTimer() {
    // Reuses a retired record if there is one and resets all its fields. The same address can
    // therefore come back as a new handle, so an owner must forget its handle once the timer has
    // fired or was removed.
    if (Timer* t = freeTimerList) {
        freeTimerList = t->next;
        *t = Timer{};
        return t;
    }
    return new Timer;
}

FXAppCore::Chore* FXAppCore::newChore() {
    if (Chore* c = freeChoreList) {
        freeChoreList = c->next;
        *c = Chore{};
        return c;
    }
    return new Chore;
}

void FXAppCore::freeTimers(Timer* list) {
    while (list) {
        Timer* next = list->next;
        delete list;
        list = next;
    }
}

void FXAppCore::freeChores(Chore* list) {
    while (list) {
        Chore* next = list->next;
        delete list;
        list = next;
    }
}

// --- timers ---

FXTimerHandle FXApp::addTimeout(uint32_t milliseconds, FXObject* target, uint32_t id) {
    FXAppCore& c = *core_;
    FXAppCore::Timer* t = c.newTimer();
    t->target = target;
    // Only the low 16 bits of the id are kept, so 0x12345 arrives as 0x2345.
    t->id = id & 0xFFFF;
    t->due = now() + int64_t(milliseconds) * 1000;
    // Walks to the first record that is not due earlier and inserts before it. With 5, 10 and 10
    // queued, a new 10 goes right after the 5, so among equal times the one added last fires
    // first.
    FXAppCore::Timer** at = &c.timers;
    while (*at && (*at)->due < t->due) at = &(*at)->next;
    t->next = *at;
    *at = t;
    return t;
}

namespace {
template <class R>
bool Unlink(R*& list, R* record) {
    // Walks over the links rather than the records, so removing the head needs no special case.
    // The given pointer is only compared until it is found, so an unknown handle is never
    // followed.
    for (R** at = &list; *at; at = &(*at)->next) {
        if (*at == record) {
            *at = record->next;
            return true;
        }
    }
    return false;
}
}  // namespace

FXTimerHandle FXApp::removeTimeout(FXTimerHandle handle) {
    if (!handle) return nullptr;
    FXAppCore& c = *core_;
    auto* t = static_cast<FXAppCore::Timer*>(handle);
    // While suspended, a timer from before the suspension sits in the parked list, and its owner
    // may still cancel it there.
    if (Unlink(c.timers, t) || (c.suspended && Unlink(c.suspendedTimers, t))) {
        t->next = c.freeTimerList;
        c.freeTimerList = t;
    } else {
        fxprintwarning(" FXAppCore::removeTimeout timer not found!\r\n");
    }
    return nullptr;
}

bool FXApp::handleTimeouts() {
    FXAppCore& c = *core_;
    // The time is read once for the whole run. A timer that a handler adds again with a positive
    // delay is due after this moment and waits for a later pass, so it cannot keep this loop
    // going.
    const int64_t moment = now();
    while (c.timers && c.timers->due <= moment) {
        FXAppCore::Timer* t = c.timers;
        // The record is unlinked and retired before the handler runs, with target and id copied
        // out first. The handler may then add timers, even reusing this record, or remove others
        // without disturbing the loop.
        c.timers = t->next;
        FXObject* target = t->target;
        const uint32_t id = t->id;
        t->next = c.freeTimerList;
        c.freeTimerList = t;
        c.handlersRun += 1;
        if (target && target->handleMessage(this, FXSEL(MsgTimeout, id), &c.event))
            refresh(nullptr);
    }
    return false;
}

// --- chores ---

FXChoreHandle FXApp::addChore(FXObject* target, uint32_t id) {
    FXAppCore& c = *core_;
    FXAppCore::Chore* ch = c.newChore();
    ch->target = target;
    ch->id = id & 0xFFFF;
    // Chores run in the order they were added. The tail is null exactly when the live list is
    // empty, and each change to that list has to keep it so.
    if (c.choresTail)
        c.choresTail->next = ch;
    else
        c.chores = ch;
    c.choresTail = ch;
    return ch;
}

namespace {
FXAppCore::Chore* TailOf(FXAppCore::Chore* list) {
    while (list && list->next) list = list->next;
    return list;
}
}  // namespace

FXChoreHandle FXApp::removeChore(FXChoreHandle handle) {
    if (!handle) return nullptr;
    FXAppCore& c = *core_;
    auto* ch = static_cast<FXAppCore::Chore*>(handle);
    // The removed chore may have been the last, so the tail is searched again. The parked list has
    // no tail of its own; resumeTimers finds it later.
    if (Unlink(c.chores, ch)) {
        c.choresTail = TailOf(c.chores);
    } else if (!(c.suspended && Unlink(c.suspendedChores, ch))) {
        fxprintwarning(" FXAppCore::removeChore chore not found!\r\n");
        return nullptr;
    }
    ch->next = c.freeChoreList;
    c.freeChoreList = ch;
    return nullptr;
}

// Runs at most one chore, so input gets a turn between two of them. The result tells whether
// another may run now, not whether one ran: with a single chore queued it runs and the result is
// false. runPass notices that case through handlersRun.
bool FXApp::runChore() {
    FXAppCore& c = *core_;
    FXAppCore::Chore* ch = c.chores;
    if (!ch || choresHeld()) return false;
    tookChore();
    c.chores = ch->next;
    if (!c.chores) c.choresTail = nullptr;
    FXObject* target = ch->target;
    const uint32_t id = ch->id;
    ch->next = c.freeChoreList;
    c.freeChoreList = ch;
    c.handlersRun += 1;
    if (target && target->handleMessage(this, FXSEL(MsgChore, id), &c.event)) refresh(nullptr);
    return c.chores != nullptr && !choresHeld();
}

size_t FXApp::queuedChores() const {
    size_t n = 0;
    for (const FXAppCore::Chore* ch = core_->chores; ch; ch = ch->next) ++n;
    return n;
}

bool FXApp::choresHeld() const {
    const FXAppCore& c = *core_;
    // The loop's own look (one level out) and its passes are held; what a
    // handler runs deeper is not.
    return c.heldDepth != 0 && c.choresLeft == 0 &&
           (c.passDepth == c.heldDepth || c.passDepth + 1 == c.heldDepth);
}

void FXApp::tookChore() {
    FXAppCore& c = *core_;
    if (c.heldDepth != 0 && c.passDepth == c.heldDepth && c.choresLeft > 0) --c.choresLeft;
}

// --- signals ---

void FXApp::addSignal(int32_t sig, FXObject* target, uint32_t id, bool immediate, uint32_t flags) {
    // Numbers below 1 would index before the table; 64 and up after it.
    if (sig < 1 || sig > 63) fxfatalerror("%s::addSignal: bad signal number\n", getClassName());
    FXAppCore& c = *core_;
    if (!c.signals) {
        c.signals = new FXAppCore::Signal[64];
        // The pipe is set up before the first handler is installed, so that an early signal
        // already has a way to wake the loop.
        StartWatcher();
    }
    FXAppCore::Signal& e = c.signals[sig];
    e.target = target;
    e.id = id;
    e.immediate = immediate;
    // Adding a signal again only replaces its target, id and immediate mark. Installing once more
    // would overwrite gPrevious with our own handler, and the disposition from before would be
    // lost; new flags are therefore not applied.
    if (e.installed) return;
    struct sigaction sa {};
    sa.sa_handler = &MarkSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = int(flags);
    if (sigaction(sig, &sa, &gPrevious[sig]) != 0) {
        fxprintwarning("%s::addSignal: error setting signal handler\n", getClassName());
        // With no earlier disposition reported, the default one is noted so that removeSignal has
        // a defined action to put back.
        sigemptyset(&gPrevious[sig].sa_mask);
        gPrevious[sig].sa_handler = SIG_DFL;
        gPrevious[sig].sa_flags = 0;
    }
    e.installed = true;
    c.signalCount += 1;
}

void FXApp::removeSignal(int32_t sig) {
    if (sig < 1 || sig > 63) fxfatalerror("%s::removeSignal: bad signal number\n", getClassName());
    FXAppCore& c = *core_;
    if (!c.signals || !c.signals[sig].installed) return;
    // The disposition from before goes back: the graphics layer keeps its
    // own quiet handler on some signals.
    if (sigaction(sig, &gPrevious[sig], nullptr) != 0)
        fxprintwarning("%s::removeSignal: error removing signal handler\n", getClassName());
    c.signals[sig] = FXAppCore::Signal{};
    // A mark not yet delivered is dropped, so it cannot reach a target that is added for the same
    // number later.
    gSignalPending[sig].store(false);
    c.signalCount -= 1;
    // The last removal frees the table and ends the watcher. Code that runs handlers must
    // therefore test the table pointer again afterwards.
    if (c.signalCount == 0) {
        delete[] c.signals;
        c.signals = nullptr;
        StopWatcher();
    }
}

bool FXApp::handleSignals() {
    FXAppCore& c = *core_;
    // Immediate signals first: they are the ones that must not wait.
    for (int32_t round = 0; round < 2; ++round) {
        for (int32_t sig = 1; sig < 64; ++sig) {
            // Tested on each turn because a handler may have removed the last signal and with it
            // the table.
            if (!c.signals) return false;
            FXAppCore::Signal& e = c.signals[sig];
            if (!e.installed || e.immediate != (round == 0)) continue;
            // The mark is cleared before the handler runs, so a signal that arrives meanwhile is
            // marked anew. Several arrivals before the delivery count as one.
            if (!gSignalPending[sig].exchange(false)) continue;
            if (e.target && e.target->handleMessage(this, FXSEL(MsgSignal, e.id),
                                                    reinterpret_cast<void*>(intptr_t(sig)))) {
                refresh(nullptr);
                // One handled signal ends the pass; the other marks stay set for the next one. A
                // handler that returns 0 lets the search go on.
                return true;
            }
        }
    }
    return false;
}

// --- update walk and screen events ---

void FXApp::refresh(FXWindow* window) {
    FXAppCore& c = *core_;
    // The walk goes on at once from the given window through what follows it in the tree. The flag
    // then starts another walk from the top, so windows before it are reached too.
    c.walkCursor = window ? window : c.rootWindow;
    c.refreshNeeded = true;
}

void FXApp::forceRefresh() {
    FXAppCore& c = *core_;
    const FXWindowOps& ops = FXDesktop().windows;
    // Depth first over the whole tree, as the walk goes, but at once.
    FXWindow* w = c.rootWindow;
    while (w) {
        if (FXObject* o = c.objectOf(w)) o->handleMessage(this, FXSEL(MsgUpdate, 0), &c.event);
        FXWindow* next = ops.firstChild ? ops.firstChild(w) : nullptr;
        // Without a child, the walk climbs to the nearest ancestor with a next sibling and stops
        // at the root. For a root with children A and B, where A holds A1, the order is root, A,
        // A1, B.
        for (FXWindow* a = w; !next && a && a != c.rootWindow;
             a = ops.parent ? ops.parent(a) : nullptr)
            next = ops.nextSibling ? ops.nextSibling(a) : nullptr;
        w = next;
    }
}

// Handles one window for each call, so signals and screen events can be served between two
// windows. True means that a step was taken; the call that starts a walk only places the cursor.
bool FXAppCore::updateStep() {
    const FXWindowOps& ops = FXDesktop().windows;
    if (walkCursor) {
        FXWindow* w = walkCursor;
        if (ops.takesUpdate && ops.takesUpdate(w)) {
            if (FXObject* o = objectOf(w)) o->handleMessage(app, FXSEL(MsgUpdate, 0), &event);
            // The handler removed the window: the cursor moved on without it.
            if (walkCursor != w) return false;
        }
        if (ops.reshowIfHidden) ops.reshowIfHidden(w);
        FXWindow* next = ops.firstChild ? ops.firstChild(w) : nullptr;
        for (FXWindow* a = w; !next && a; a = ops.parent ? ops.parent(a) : nullptr)
            next = ops.nextSibling ? ops.nextSibling(a) : nullptr;
        walkCursor = next;
        return true;
    }
    if (refreshNeeded) {
        Modal* inner = innermost();
        // During a suspension the walk starts at the window of the innermost modal loop, if it has
        // one, instead of the root.
        walkCursor =
            suspended && inner && inner->kind != 0 && inner->window ? inner->window : rootWindow;
        // Cleared when the walk starts, not when it ends, so that a refresh requested by an update
        // handler leads to another walk.
        refreshNeeded = false;
        return true;
    }
    return false;
}

void FXAppCore::queueScreenEvent(uint32_t kind, uint32_t index, uintptr_t oldValue) {
    auto* e = new FXScreenEvent;
    e->kind = kind;
    e->index = index;
    e->oldValue = oldValue;
    // New records go in front, so the list runs from newest to oldest. deliverScreenEvents relies
    // on this to tell later records from its own.
    e->next = screenEvents;
    screenEvents = e;
}

void FXAppCore::deliverScreenEvents() {
    // The root gets the whole list in one message and must not keep it, since the records are
    // freed below. Without a root object they are freed undelivered.
    FXScreenEvent* list = screenEvents;
    if (FXObject* root = objectOf(rootWindow))
        root->handleMessage(app, FXSEL(MsgScreenEvents, 0), list);
    // Records queued by the handlers stay for the next pass.
    if (screenEvents != list) {
        // Later records stand in front of the old head. If handlers queued N2 and N1 before the
        // old list, the search stops at N1, whose next is the old head, and cuts there.
        FXScreenEvent* last = screenEvents;
        while (last->next != list) last = last->next;
        last->next = nullptr;
    } else {
        screenEvents = nullptr;
    }
    while (list) {
        FXScreenEvent* next = list->next;
        delete list;
        list = next;
    }
}

// --- passes ---

bool FXApp::peekEvent() {
    FXAppCore& c = *core_;
    // Held chores do not count as work. runPass would not run them, so counting them would keep
    // runModalWhileEvents spinning.
    if (c.refreshNeeded || c.walkCursor || (c.chores && !choresHeld()) || c.screenEvents ||
        (c.timers && c.timers->due <= now()) || FXScreenPort::current().pending())
        return true;
    // A signal that arrived is work too.
    for (int32_t sig = 1; c.signals && sig < 64; ++sig)
        if (c.signals[sig].installed && gSignalPending[sig].load()) return true;
    return false;
}

bool FXApp::runOneEvent() {
    return runPass(true);
}

// True means that work was done or more is waiting, so the caller should look again. False does
// not mean idle: timers or a last chore may have run.
bool FXApp::runPass(bool blocking) {
    FXAppCore& c = *core_;
    // Counts this pass for as long as it runs, whichever return it leaves by. choresHeld compares
    // the depth with that of the held loop.
    struct Depth {
        uint32_t& d;
        explicit Depth(uint32_t& depth) : d(depth) { ++d; }
        ~Depth() { --d; }
    } depth(c.passDepth);
    FXScreenPort& port = FXScreenPort::current();
    const uint64_t handlersBefore = c.handlersRun;
    handleTimeouts();
    if (handleSignals()) return true;
    if (c.screenEvents) {
        c.deliverScreenEvents();
        return true;
    }
    if (c.updateStep()) return true;
    GrEvent event;
    const timeval poll{0, 0};
    // Input is taken only when no update walk is under way. The cursor can still be set here if an
    // update handler moved it, and the event then waits for a later pass.
    if (!c.walkCursor && port.wait(event, &poll)) {
        dispatchEvent(&event);
        return true;
    }
    if (runChore()) return true;
    // An unfinished walk must go on in the next pass, so the loop may not sleep on it.
    if (!blocking || c.walkCursor) return false;
    if (onIdle()) return true;
    // A pass whose handlers ran does not sleep: one of them may have ended
    // or hidden the window of a loop, which must see that now, not after the
    // next input arrives.
    if (c.handlersRun != handlersBefore) return false;
    // Once for each ended loop: the loop notices its end as soon as this
    // pass returns. A loop still running inside it (an operation's wait)
    // would otherwise never sleep again, holding the GUI lock a worker
    // needs to finish.
    for (FXAppCore::Modal* m : c.modal) {
        if (m->done && !m->endSeen) {
            m->endSeen = true;
            return false;
        }
    }
    timeval wait{0, 0};
    // Without timers the pointer stays null and the wait has no time limit. Otherwise it ends when
    // the first timer is due: 2500000 microseconds left become 2 s and 500000 microseconds. The
    // timer itself fires in the next pass.
    const timeval* timeout = nullptr;
    if (c.timers) {
        int64_t left = c.timers->due - now();
        if (left < 0) left = 0;
        wait.tv_sec = time_t(left / 1000000);
        wait.tv_usec = suseconds_t(left % 1000000);
        timeout = &wait;
        // A zero wait would only poll; one microsecond sleeps as asked.
        if (left == 0) return false;
    }
    if (port.wait(event, timeout)) {
        dispatchEvent(&event);
        return true;
    }
    return false;
}

void FXApp::dispatchEvent(GrEvent* event) {
    const FXDesktopParts& parts = FXDesktop();
    if (parts.dispatch) parts.dispatch(this, event);
}

// --- modal loops ---

FXAppCore::Modal* FXAppCore::pushModal(FXWindow* window, uint32_t kind) {
    auto* m = new Modal;
    m->window = window;
    m->kind = kind;
    // The record is on the stack before the window is told, so its handler already sees the loop
    // as modal. The stack owns the record until popModal deletes it.
    modal.push_back(m);
    if (FXObject* o = objectOf(window))
        o->handleMessage(app, FXSEL(MsgModalLoop, 0), reinterpret_cast<void*>(intptr_t(1)));
    return m;
}

void FXAppCore::popModal(Modal* record) {
    for (size_t i = modal.size(); i-- > 0;) {
        if (modal[i] == record) {
            modal.erase(modal.begin() + std::ptrdiff_t(i));
            break;
        }
    }
    // The window is copied out before the record is deleted, and the message goes out last, when
    // the stack no longer holds this loop. It is null if the window was removed meanwhile, and
    // then nothing is sent.
    FXWindow* w = record->window;
    delete record;
    if (FXObject* o = objectOf(w)) o->handleMessage(app, FXSEL(MsgModalLoop, 0), nullptr);
}

int32_t FXAppCore::runWhile(Modal* record, FXWindow* untilHidden) {
    // The end is noticed only between passes, so a stop requested inside a handler takes effect
    // when that pass returns. A loop that ends because its window was hidden returns the code in
    // the record, which is 0 unless a stop wrote one.
    while (!record->done) {
        // A removed window ends its loop (its records are marked done).
        if (untilHidden && record->window == untilHidden && !shown(untilHidden)) break;
        app->runOneEvent();
    }
    return record->code;
}

int32_t FXApp::run() {
    FXAppCore& c = *core_;
    if (!c.displayOpen) return 0;
    FXAppCore::Modal* m = c.pushModal(nullptr, 0);
    const int32_t code = c.runWhile(m, nullptr);
    c.popModal(m);
    return code;
}

int32_t FXApp::runModalFor(FXWindow* window) {
    FXAppCore& c = *core_;
    for (FXAppCore::Modal* m : c.modal) {
        // beginModal may already have pushed a record for this window. It is reset and run again,
        // and stays on the stack afterwards for endModalLoop to pop. Unlike a new record's loop,
        // this one does not end when the window is hidden.
        if (m->window == window && window && m->kind != 0) {
            m->code = 0;
            m->done = false;
            m->endSeen = false;
            return c.runWhile(m, nullptr);
        }
    }
    FXAppCore::Modal* m = c.pushModal(window, 1);
    const int32_t code = c.runWhile(m, window);
    c.popModal(m);
    return code;
}

bool FXApp::runModalWhileEvents(FXWindow* window) {
    FXAppCore& c = *core_;
    FXAppCore::Modal* inner = c.innermost();
    // Inside a modal loop with a window, its record is borrowed, so a stop of that loop also ends
    // this one. Otherwise a record is pushed just for this call.
    const bool inside = inner && inner->kind == 1 && inner->window;
    FXAppCore::Modal* m = inside ? inner : c.pushModal(window, 1);
    // Passes that never sleep: only the work there is now. Chores queued
    // meanwhile wait for the next loop: one that posts itself again (a
    // watch, a chore its target refuses) would hold this loop for ever.
    const uint32_t heldDepth = c.heldDepth;
    const size_t choresLeft = c.choresLeft;
    c.heldDepth = c.passDepth + 1;
    // The number of chores queued now is the allowance. With three queued, three may run, and a
    // chore that adds itself again finds nothing left. The outer values are restored below, since
    // such loops can nest.
    c.choresLeft = queuedChores();
    while (!m->done && peekEvent()) runPass(false);
    c.heldDepth = heldDepth;
    c.choresLeft = choresLeft;
    const bool notDone = !m->done;
    if (!inside) c.popModal(m);
    return notDone;
}

int32_t FXApp::runModal() {
    FXAppCore& c = *core_;
    // With no window in the record, isInputAllowed refuses nothing: the loop can be stopped as a
    // modal one but blocks no input.
    FXAppCore::Modal* m = c.pushModal(nullptr, 1);
    const int32_t code = c.runWhile(m, nullptr);
    c.popModal(m);
    return code;
}

int32_t FXApp::runModalWhileShown(FXWindow* window) {
    FXAppCore& c = *core_;
    FXAppCore::Modal* m = c.pushModal(window, 2);
    const int32_t code = c.runWhile(m, window);
    c.popModal(m);
    return code;
}

int32_t FXApp::runUntil(volatile uint32_t& condition, bool modal) {
    FXAppCore& c = *core_;
    if (!modal) {
        while (condition == 0) runOneEvent();
        return int32_t(condition);
    }
    FXAppCore::Modal* inner = c.innermost();
    // Borrows the running modal loop, so stopping that loop also ends the wait. The result is then
    // 0 if the condition was still unset.
    if (inner && inner->kind != 0 && inner->window) {
        while (condition == 0 && !inner->done) runOneEvent();
        return int32_t(condition);
    }
    // A plain record without a window blocks no input. stopModal does not choose it as its target,
    // but stopping a modal loop below it on the stack ends it too.
    FXAppCore::Modal* m = c.pushModal(nullptr, 0);
    while (condition == 0 && !m->done) runOneEvent();
    c.popModal(m);
    return int32_t(condition);
}

void FXApp::beginModal(FXWindow* window) {
    // Runs no loop. The record stays until endModalLoop pops it, and runModalFor may run it in
    // between.
    core_->pushModal(window, 1);
}

int32_t FXApp::endModalLoop(FXWindow* window, bool raise, bool focus) {
    FXAppCore& c = *core_;
    const FXWindowOps& ops = FXDesktop().windows;
    FXAppCore::Modal* inner = c.innermost();
    // Only the innermost loop can be ended here; for any other window nothing changes and the
    // result is 0.
    if (!inner || inner->window != window) return 0;
    FXWindow* shell = window && ops.shell ? ops.shell(window) : window;
    // Owner and code are read before popModal, which deletes the record and sends the window a
    // message.
    FXWindow* noted = shell && ops.owner ? ops.owner(shell) : nullptr;
    const int32_t code = inner->code;
    c.popModal(inner);
    FXAppCore::Modal* now = c.innermost();
    auto raiseAndFocus = [&](FXWindow* w) {
        if (!w) return;
        if (ops.raise) ops.raise(w);
        if (ops.setFocus) ops.setFocus(w);
    };
    if (raise && now && now->kind != 0) {
        raiseAndFocus(now->window && ops.shell ? ops.shell(now->window) : now->window);
    } else if (focus && now && now->kind != 0) {
        FXWindow* w = now->window;
        // The window of the loop below gets the focus only if it is shown, is a top window and
        // nobody holds the focus, so a focus set meanwhile is kept.
        if (w && c.shown(w) && !c.focusWindow && ops.isTopWindow && ops.isTopWindow(w)) {
            if (ops.isModalExempt && ops.isModalExempt(w)) {
                c.focusWindow = w;
                if (FXObject* o = c.objectOf(w))
                    o->handleMessage(this, FXSEL(MsgFocusIn, 0), &c.event);
            } else if (ops.setFocus) {
                ops.setFocus(w);
            }
        }
    } else if (!now && focus) {
        raiseAndFocus(noted);
    }
    return code;
}

namespace {
// Loops nest on the call stack, so an outer one can return only after those inside it. With run, A
// and B on the stack, stopping A with 5 ends B with 0 and A with 5, while run goes on.
void StopFrom(std::vector<FXAppCore::Modal*>& stack, size_t from, int32_t code) {
    for (size_t i = from; i < stack.size(); ++i) {
        stack[i]->done = true;
        stack[i]->code = 0;
    }
    stack[from]->code = code;
}
}  // namespace

void FXApp::stopModal(FXWindow* window, int32_t code) {
    FXAppCore& c = *core_;
    // Searched from the innermost outwards, so if a window has several loops, the latest one is
    // stopped.
    for (size_t i = c.modal.size(); i-- > 0;) {
        if (c.modal[i]->window == window && c.modal[i]->kind != 0) {
            StopFrom(c.modal, i, code);
            return;
        }
    }
}

void FXApp::stopModal(int32_t code) {
    FXAppCore& c = *core_;
    for (size_t i = c.modal.size(); i-- > 0;) {
        if (c.modal[i]->kind != 0) {
            StopFrom(c.modal, i, code);
            return;
        }
    }
}

bool FXApp::isModal(FXWindow* window) const {
    for (const FXAppCore::Modal* m : core_->modal)
        if (m->window == window && m->kind != 0) return true;
    return false;
}

FXWindow* FXApp::getModalWindow() const {
    const FXAppCore::Modal* m = core_->innermost();
    return m ? m->window : nullptr;
}

uint32_t FXApp::getModalKind() const {
    const FXAppCore::Modal* m = core_->innermost();
    return m ? m->kind : 0;
}

bool FXApp::isInputAllowed(FXWindow* window) const {
    const FXAppCore& c = *core_;
    const FXWindowOps& ops = FXDesktop().windows;
    const FXAppCore::Modal* m = c.innermost();
    if (!m || m->kind == 0 || !m->window) return true;
    FXWindow* shell = window && ops.shell ? ops.shell(window) : window;
    if (m->kind == 1) {
        if (window && ops.isInside && ops.isInside(window, m->window)) return true;
        if (shell == m->window) return true;
        // Follows the chain of owners, so a dialog opened from the modal window, and one opened
        // from that dialog, still take input.
        for (FXWindow* o = shell && ops.owner ? ops.owner(shell) : nullptr; o; o = ops.owner(o))
            if (o == m->window) return true;
    }
    if (!ops.isModalExempt) return false;
    if (shell && ops.isModalExempt(shell)) return true;
    // A window inside the frame of a top window that takes input while
    // another is modal (the close button of the help window's frame).
    for (FXWindow* a = window; a && ops.parent; a = ops.parent(a))
        if (ops.isModalExempt(a)) return true;
    return false;
}

// --- suspension ---

bool FXApp::isSuspended() const {
    return core_->suspended;
}

void FXApp::suspendIfRunning() {
    if (!core_->suspended) suspendTimers();
}

void FXApp::resumeIfSuspended() {
    if (core_->suspended) resumeTimers();
}

void FXApp::suspendTimers() {
    FXAppCore& c = *core_;
    if (c.suspended) return;
    if (FXWindow* f = c.focusWindow) {
        // Cleared before the message, so the handler already sees that nobody has the focus. The
        // messages go out before the lists are parked, so timers and chores added by these
        // handlers are parked as well.
        c.focusWindow = nullptr;
        if (FXObject* o = c.objectOf(f))
            if (o->handleMessage(this, FXSEL(MsgFocusOut, 0), &c.event)) refresh(nullptr);
    }
    if (FXWindow* g = c.keyboardGrab) {
        c.keyboardGrab = nullptr;
        if (FXObject* o = c.objectOf(g))
            o->handleMessage(this, FXSEL(MsgCommand, 39), reinterpret_cast<void*>(intptr_t(1)));
    }
    // The whole lists are set aside and the live ones start empty. Timers and chores added during
    // the suspension go to the live lists and run as usual.
    c.suspendedTimers = c.timers;
    c.timers = nullptr;
    c.suspendedChores = c.chores;
    c.chores = c.choresTail = nullptr;
    c.suspended = true;
    c.mouseGrab = nullptr;
}

void FXApp::resumeTimers() {
    FXAppCore& c = *core_;
    if (!c.suspended) return;
    FXAppCore::Timer** at = &c.timers;
    while (*at) at = &(*at)->next;
    *at = c.suspendedTimers;
    c.suspendedTimers = nullptr;
    // Chores added during the suspension stay in front, and the parked ones follow in their old
    // order.
    if (c.choresTail)
        c.choresTail->next = c.suspendedChores;
    else
        c.chores = c.suspendedChores;
    c.suspendedChores = nullptr;
    c.choresTail = TailOf(c.chores);
    c.suspended = false;
    c.refreshNeeded = true;
}

// --- windows going away ---

void FXApp::windowRemoved(FXWindow* window) {
    if (!window) return;
    FXAppCore& c = *core_;
    const FXWindowOps& ops = FXDesktop().windows;
    // Read first, because the cursor window and the update walk move on to the parent. A moved
    // walkCursor also tells updateStep that its window is gone.
    FXWindow* parent = ops.parent ? ops.parent(window) : nullptr;
    if (c.focusWindow == window) c.focusWindow = nullptr;
    if (c.cursorWindow == window) c.cursorWindow = parent;
    if (c.mouseGrab == window) c.mouseGrab = nullptr;
    if (c.keyWindow == window) c.keyWindow = nullptr;
    if (c.keyboardGrab == window) c.keyboardGrab = nullptr;
    if (c.selectionOwner == window) {
        c.selectionOwner = nullptr;
        c.selectionTypes.clear();
    }
    if (c.clipboardOwner == window) {
        c.clipboardOwner = nullptr;
        c.clipboardTypes.clear();
    }
    if (c.dragWindow == window) {
        c.dragWindow = nullptr;
        c.dragTypes.clear();
    }
    if (c.dropTarget == window) c.dropTarget = nullptr;
    if (c.pointerReceiver == window) c.pointerReceiver = nullptr;
    if (c.walkCursor == window) c.walkCursor = parent;
    if (c.mainWindow == window) c.mainWindow = c.rootWindow;
    // A loop of a window that is going away ends, and nothing of it is
    // read or sent after the window is freed.
    for (FXAppCore::Modal* m : c.modal) {
        if (m->window == window) {
            m->done = true;
            m->window = nullptr;
        }
    }
    FXObject* object = c.objectOf(window);
    if (!object) return;
    // Records aimed at the object must go from the live and the parked lists, or a later pass or a
    // resume would send messages to a freed target. After a removal the link stays where it is, so
    // two matches in a row are both found.
    auto dropTimers = [&](FXAppCore::Timer*& list) {
        for (FXAppCore::Timer** at = &list; *at;) {
            FXAppCore::Timer* t = *at;
            if (t->target == object) {
                *at = t->next;
                t->next = c.freeTimerList;
                c.freeTimerList = t;
            } else {
                at = &t->next;
            }
        }
    };
    auto dropChores = [&](FXAppCore::Chore*& list) {
        for (FXAppCore::Chore** at = &list; *at;) {
            FXAppCore::Chore* ch = *at;
            if (ch->target == object) {
                *at = ch->next;
                ch->next = c.freeChoreList;
                c.freeChoreList = ch;
            } else {
                at = &ch->next;
            }
        }
    };
    dropTimers(c.timers);
    dropTimers(c.suspendedTimers);
    dropChores(c.chores);
    dropChores(c.suspendedChores);
    // The last live chore may have been among those dropped.
    c.choresTail = TailOf(c.chores);
}

void FXApp::flush() {
    FXAppCore& c = *core_;
    if (!c.displayOpen) return;
    // Starts a requested walk, which is then run to its end before input is read. A refresh
    // requested during that walk only sets the flag again and waits for a later pass, so handlers
    // that keep asking do not restart it here.
    if (!c.walkCursor && c.refreshNeeded) c.updateStep();
    while (c.walkCursor) c.updateStep();
    GrEvent event;
    // A zero time limit only polls, so the loop below hands out the events already there and
    // returns without sleeping.
    const timeval poll{0, 0};
    while (FXScreenPort::current().wait(event, &poll)) dispatchEvent(&event);
}
