// The cross-thread chore queue and the three executors: the asynchronous
// runner, the GUI-lock call and the GUI-thread call.
#include <cxxabi.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "fox_supp/fxq_app.h"
#include "graphics/event_queue.h"
#include "processor/errors_base.h"
#include "processor/errors_runtime.h"
#include "processor/thread.h"
#include "toolkit/fx_desktop.h"

namespace {

// The parameter of the GUI-thread call.
struct _tagExecuteAsyncChore : FXQorvaneApp::choreParam {
    FXQorvaneApp::Job function = nullptr;
    void* argument = nullptr;
    Processor::Event* doneEvent = nullptr;
};

// The job record of the asynchronous runner. The worker writes result and
// error before it publishes done (release); the GUI thread reads them only
// after it saw done (acquire).
struct JobRecord {
    FXQorvaneApp::Job function = nullptr;
    void* argument = nullptr;
    std::atomic<int32_t> done{0};
    FXQorvaneApp* app = nullptr;
    Common::Error error;
    int32_t result = 0;
};

// Whatever a job threw, as an error value.
Common::Error ErrorOfCurrentException() {
    try {
        throw;
    } catch (const Common::Error& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return Common::MakeErrorRecordText(COMMON_HERE, Processor::Err::OutOfMemory,
                                           "Out of memory in a background job.");
    } catch (const std::exception& e) {
        std::string text = "A background job failed with an unexpected exception: ";
        text += e.what();
        text += ".";
        return Common::MakeErrorRecordText(COMMON_HERE, Processor::Err::WorkerException,
                                           text.c_str());
    } catch (...) {
        return Common::MakeErrorRecordText(COMMON_HERE, Processor::Err::WorkerException,
                                           "A background job failed with an unexpected exception.");
    }
}

uint32_t RunJob(void* p) {
    auto* job = static_cast<JobRecord*>(p);
    try {
        job->result = job->function(job->argument);
    } catch (abi::__forced_unwind&) {
        // The thread is being cancelled: the caller still gets its answer.
        job->error = Common::MakeErrorRecordText(COMMON_HERE, Processor::Err::ListenerStopped,
                                                 "The worker was stopped.");
        job->done.store(1, std::memory_order_release);
        GrEventQueue::wakeUp();
        throw;
    } catch (...) {
        job->error = ErrorOfCurrentException();
    }
    job->done.store(1, std::memory_order_release);
    // The record, and the application with it, may be gone from here on:
    // only the event queue's wake state, which is never destroyed, is touched.
    GrEventQueue::wakeUp();
    return 0;
}

}  // namespace

// --- chores ---

Processor::Mutex& FXQorvaneApp::choreLock() {
    // One lock for every application there will be, never destroyed: a
    // worker may reach it while an application is being torn down.
    static Processor::Mutex* lock = [] {
        auto* m = new Processor::Mutex;
        m->Init();
        return m;
    }();
    return *lock;
}

FXQorvaneApp*& FXQorvaneApp::openChores() {
    static FXQorvaneApp* open = nullptr;
    return open;
}

void FXQorvaneApp::postChore(FXObject* target, uint32_t id, choreParam* param, uintptr_t word,
                             bool replace) {
    Processor::ScopedLock hold(choreLock());
    if (openChores() != this) {
        delete param;
        return;
    }
    if (replace) removeChoresFor(target, id);
    chores_.push_back(ChoreRecord{target, id & 0xFFFF, param, word});
    wakeEventLoop();
}

bool FXQorvaneApp::postChoreToOpen(FXObject* target, uint32_t id, choreParam* param, uintptr_t word,
                                   bool replace) {
    Processor::ScopedLock hold(choreLock());
    FXQorvaneApp* app = openChores();
    if (!app) return false;
    app->postChore(target, id, param, word, replace);
    return true;
}

bool FXQorvaneApp::postChoreFromWorker(FXObject* target, uint32_t id, choreParam* param) {
    Processor::ScopedLock hold(choreLock());
    FXQorvaneApp* app = openChores();
    if (!app || pthread_equal(pthread_self(), app->guiThread_)) return false;
    app->postChore(target, id, param, 0, false);
    return true;
}

void FXQorvaneApp::removeChoresIfOpen(FXQorvaneApp* app, FXObject* target) {
    Processor::ScopedLock hold(choreLock());
    if (app && openChores() == app) app->removeChoresFor(target, 0);
}

void FXQorvaneApp::removeChoresFor(FXObject* target, uint32_t id) {
    Processor::ScopedLock hold(choreLock());
    if (openChores() != this) return;
    auto drop = [&](std::list<ChoreRecord>& list) {
        for (auto it = list.begin(); it != list.end();) {
            if (it->target == target && (id == 0 || it->id == (id & 0xFFFF))) {
                delete it->param;
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    };
    drop(chores_);
    drop(setAsideChores_);
}

void FXQorvaneApp::clearChores() {
    Processor::ScopedLock hold(choreMutex_);
    for (ChoreRecord& r : chores_) delete r.param;
    chores_.clear();
}

size_t FXQorvaneApp::choreCount() {
    Processor::ScopedLock hold(choreMutex_);
    return chores_.size();
}

size_t FXQorvaneApp::queuedChores() const {
    Processor::ScopedLock hold(choreMutex_);
    return chores_.size() + FXApp::queuedChores();
}

bool FXQorvaneApp::runChore() {
    if (choresHeld()) return false;
    ChoreRecord record;
    bool queued = false;
    {
        Processor::ScopedLock hold(choreMutex_);
        if (!chores_.empty()) {
            record = chores_.front();
            chores_.pop_front();
            queued = true;
        }
    }
    if (queued) tookChore();
    // The toolkit's own chores run without the queue's mutex: one may run a
    // modal loop, and other threads must still be able to post meanwhile.
    if (!queued) return FXApp::runChore();
    void* data =
        record.param ? static_cast<void*>(record.param) : reinterpret_cast<void*>(record.word);
    const int32_t handled =
        record.target ? record.target->handleMessage(this, FXSEL(MsgChore, record.id), data) : 0;
    if (handled) {
        delete record.param;
        refresh(nullptr);
    } else {
        {
            Processor::ScopedLock hold(choreMutex_);
            chores_.push_back(record);
        }
        wakeEventLoop();
    }
    return true;
}

bool FXQorvaneApp::peekEvent() {
    if (FXApp::peekEvent()) return true;
    if (choresHeld()) return false;
    Processor::ScopedLock hold(choreMutex_);
    return !chores_.empty();
}

void FXQorvaneApp::windowRemoved(FXWindow* window) {
    if (window && window == progressWindow_.window) {
        // Deleted by someone else (its owner deletes the shells it owns
        // first): only forgotten here.
        if (operationTimer_) operationTimer_ = removeTimeout(operationTimer_);
        progressWindow_ = FXQProgressWindow{};
    } else if (window && progressWindow_.window) {
        const FXWindowOps& ops = FXDesktop().windows;
        FXWindow* owner = ops.owner ? ops.owner(progressWindow_.window) : nullptr;
        if (owner == window) {
            if (operationTimer_) operationTimer_ = removeTimeout(operationTimer_);
            deleteProgressWindow(progressWindow_);
        }
    }
    if (FXObject* object = objectOfWindow(window)) removeChoresFor(object, 0);
    FXApp::windowRemoved(window);
}

bool FXQorvaneApp::runModalWhileEvents(FXWindow* window) {
    if (isGuiThread()) return FXApp::runModalWhileEvents(window);
    wakeEventLoop();
    return false;
}

void FXQorvaneApp::suspendTimers() {
    FXApp::suspendTimers();
    Processor::ScopedLock hold(choreMutex_);
    setAsideChores_.splice(setAsideChores_.end(), chores_);
}

void FXQorvaneApp::resumeTimers() {
    {
        Processor::ScopedLock hold(choreMutex_);
        chores_.splice(chores_.end(), setAsideChores_);
    }
    FXApp::resumeTimers();
}

// --- executors ---

namespace {
// The GUI lock's levels this thread took through callLocked: a question
// serialized from inside such a call gives them up while it waits, or the
// GUI thread could never take the lock to show it.
thread_local uint32_t tLockedLevels = 0;
}  // namespace

int32_t FXQorvaneApp::callLocked(Job job, void* argument) {
    // Two levels, so that the wake-up is given while the lock is still held
    // and the GUI thread sees the work done when it takes the lock back.
    GrEventQueue::lockGui();
    GrEventQueue::lockGui();
    tLockedLevels += 2;
    int32_t result = 0;
    try {
        result = job(argument);
    } catch (...) {
        tLockedLevels -= 2;
        GrEventQueue::unlockGuiAndWake(true);
        GrEventQueue::unlockGui();
        throw;
    }
    tLockedLevels -= 2;
    GrEventQueue::unlockGuiAndWake(true);
    GrEventQueue::unlockGui();
    return result;
}

int32_t FXQorvaneApp::postToGui(Job job, void* argument) {
    auto* param = new _tagExecuteAsyncChore;
    param->function = job;
    param->argument = argument;
    postChore(this, 8, param, 0, false);
    return 1;
}

int32_t FXQorvaneApp::serialize(Job job, void* argument) {
    if (isGuiThread()) return job(argument);
    struct Call {
        Call(Job j, void* a) : job(j), argument(a) {}
        Job job;
        void* argument;
        int32_t result = 0;
        std::exception_ptr error;
        bool done = false;
        std::mutex mutex;
        std::condition_variable cv;
    } call(job, argument);
    postToGui(
        [](void* p) -> int32_t {
            auto* c = static_cast<Call*>(p);
            try {
                c->result = c->job(c->argument);
            } catch (...) {
                c->error = std::current_exception();
            }
            std::lock_guard<std::mutex> hold(c->mutex);
            c->done = true;
            c->cv.notify_all();
            return 0;
        },
        &call);
    const uint32_t levels = tLockedLevels;
    for (uint32_t i = 0; i < levels; ++i) GrEventQueue::unlockGui();
    {
        std::unique_lock<std::mutex> hold(call.mutex);
        call.cv.wait(hold, [&] { return call.done; });
    }
    for (uint32_t i = 0; i < levels; ++i) GrEventQueue::lockGui();
    if (call.error) std::rethrow_exception(call.error);
    return call.result;
}

int32_t FXQorvaneApp::onGuiCall(FXObject*, FXSelector, void* data) {
    auto* call = static_cast<_tagExecuteAsyncChore*>(static_cast<choreParam*>(data));
    if (!call || !call->function) return 1;
    call->function(call->argument);
    if (call->doneEvent) call->doneEvent->Set();
    return 1;
}

int32_t FXQorvaneApp::executeAsync(Job job, void* argument) {
    int32_t depth = 0;
    bool began = false;
    // Only the run that armed the timer removes it or ends the wait cursor
    // its expiry began: a nested run leaves the outer run's timer alone.
    bool armed = false;
    if (statusFlags_ & FXQStatusFlag::AskProgress) {
        depth = beginProgress();
        began = true;
        if (!operationTimer_) {
            operationTimer_ = addTimeout(5000, this, 4);
            armed = true;
        }
    }
    JobRecord record;
    record.function = job;
    record.argument = argument;
    record.app = this;

    Worker worker;
    if (!idleWorkers_.empty()) {
        worker = std::move(idleWorkers_.back());
        idleWorkers_.pop_back();
    } else {
        worker.listener = Processor::MakeRef<Processor::Listener>();
        worker.thread = worker.listener->StartLoop();
    }
    const bool started = worker.thread && worker.listener->Post(&RunJob, &record);
    busyWorkers_.push_back(std::move(worker));
    if (!started) {
        record.error = Common::MakeErrorRecordText(COMMON_HERE, Processor::Err::ListenerStopped,
                                                   "No worker thread could be started.");
        record.done.store(1, std::memory_order_release);
    }
    // Events, chores, timers and nested dialogs are served meanwhile; an
    // error escaping a handler is dealt with inside runOneEvent.
    while (record.done.load(std::memory_order_acquire) == 0) runOneEvent();

    Worker mine = std::move(busyWorkers_.back());
    busyWorkers_.pop_back();
    if (!started || idleWorkers_.size() >= 3)
        mine.retire();
    else
        idleWorkers_.push_back(std::move(mine));

    if (began) {
        if (armed) {
            if (operationTimer_)
                operationTimer_ = removeTimeout(operationTimer_);
            else if (isDisplayOpen())
                endWaitCursor(0);
        }
        endProgress(depth);
    }
    if (record.error) throw Common::Error(record.error);
    return record.result;
}
