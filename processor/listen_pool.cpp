#include "processor/listen_pool.h"

#include <cxxabi.h>

#include <exception>
#include <string>

#include "processor/errors_base.h"
#include "processor/singleton.h"

namespace Processor {

namespace {

constexpr uint64_t kRunStoppedLocation = Common::Location(0x74463afc, 0x2a52aa2b);

// TakeJobsFrom locks two queues; one process-wide mutex keeps two such
// moves in opposite directions from locking them in opposite orders.
constinit StaticObject<RecursiveMutex> g_move_mutex;

Common::Error StoppedError(uint64_t location) {
    return Common::MakeErrorRecordText(location, Err::ListenerStopped, "The worker was stopped.");
}

// The error that stands for an exception other than an error value.
Common::Error ForeignError(uint64_t location) {
    std::string text = "A worker function failed with an unexpected exception";
    try {
        throw;
    } catch (const std::exception& e) {
        text += ": ";
        text += e.what();
    } catch (...) {
    }
    text += ".";
    return Common::MakeErrorRecordText(location, Err::WorkerException, text.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------

uint32_t BoundThreadEntry(void* record) {
    auto* call = static_cast<BoundCall*>(record);
    ThreadFunction fn = call->fn;
    void* arg = call->arg;
    uint32_t result = 0;
    try {
        result = fn(arg);
    } catch (...) {
        delete call;
        throw;
    }
    delete call;
    return result;
}

bool StartBound(Thread& thread, RefObject* owner, ThreadFunction fn, void* arg) {
    auto* call = new BoundCall{RefPtr<RefObject>(owner), fn, arg};
    if (!thread.Start(&BoundThreadEntry, call)) {
        delete call;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

Listener::Listener() : records_(Singleton<Recycle<_tagExecute>>::Instance()) {
    queue_mutex_.Init();
    stopped_event_.Set();
}

Listener::~Listener() {
    Stop();
    stopped_event_.Wait(kInfinite);
    // Jobs left in a queue that no loop served (the loop was never
    // started): nobody runs them now.
    _tagExecute* rec = head_;
    head_ = tail_ = nullptr;
    while (rec) {
        _tagExecute* next = rec->next;
        if (rec->result) {
            rec->error = StoppedError(COMMON_HERE);
            rec->done.Set();
        } else {
            records_->Put(rec);
        }
        rec = next;
    }
    queue_mutex_.Destroy();
}

void Listener::Enqueue(_tagExecute* rec) {
    rec->next = nullptr;
    if (tail_)
        tail_->next = rec;
    else
        head_ = rec;
    tail_ = rec;
    jobs_.Post();
}

bool Listener::Post(Function fn, void* arg) {
    ScopedLock lock(queue_mutex_);
    if (stopped_.load(std::memory_order_acquire)) return false;
    _tagExecute* rec = records_->Get();
    rec->fn = fn;
    rec->arg = arg;
    rec->result = nullptr;
    Enqueue(rec);
    return true;
}

uint32_t Listener::Execute(Function fn, void* arg) {
    uint32_t result = 0;
    _tagExecute* rec = records_->Get();
    rec->fn = fn;
    rec->arg = arg;
    rec->result = &result;
    rec->error.Reset();
    {
        ScopedLock lock(queue_mutex_);
        if (stopped_.load(std::memory_order_acquire)) {
            records_->Put(rec);
            throw StoppedError(COMMON_HERE);
        }
        Enqueue(rec);
    }
    rec->done.Wait();
    if (rec->error) {
        Common::Error e = rec->error;
        rec->error.Reset();
        records_->Put(rec);
        throw e;
    }
    records_->Put(rec);
    return result;
}

void Listener::Stop() {
    if (stopped_.load(std::memory_order_acquire)) return;
    ScopedLock lock(queue_mutex_);
    if (stopped_.load(std::memory_order_relaxed)) return;
    stopped_.store(true, std::memory_order_release);
    jobs_.Post();
}

uint32_t Listener::Loop(void* listener) {
    auto* self = static_cast<Listener*>(listener);
    self->running_.store(true, std::memory_order_release);
    self->stopped_event_.Reset();
    // Also a listener stopped before its loop began runs what was queued
    // first: a caller of Execute may be waiting for it.
    for (;;) {
        if (!self->Stopped()) self->jobs_.Wait();
        if (self->Stopped()) {
            ScopedLock lock(self->queue_mutex_);
            if (!self->head_) {
                self->running_.store(false, std::memory_order_release);
                self->stopped_event_.Set();
                return 0;
            }
        }
        self->RunOne();
    }
}

std::unique_ptr<ThreadUnx> Listener::StartLoop() {
    auto thread = ThreadUnx::Create(false);
    if (!StartBound(*thread, this, &Listener::Loop, this)) return nullptr;
    return thread;
}

bool Listener::WaitForJob() {
    {
        ScopedLock lock(queue_mutex_);
        if (stopped_.load(std::memory_order_acquire)) return false;
        if (head_) return true;
    }
    jobs_.Wait();
    return !stopped_.load(std::memory_order_acquire);
}

bool Listener::RunOne() {
    _tagExecute* rec;
    {
        ScopedLock lock(queue_mutex_);
        rec = head_;
        if (!rec) return false;
        head_ = rec->next;
        if (!head_) tail_ = nullptr;
        rec->next = nullptr;
    }
    if (rec->result) {
        // Somebody waits for this one: whatever the function throws goes
        // back to it, and it is always woken.
        try {
            *rec->result = rec->fn(rec->arg);
        } catch (const Common::Error& e) {
            rec->error = e;
        } catch (abi::__forced_unwind&) {
            rec->error = StoppedError(COMMON_HERE);
            rec->done.Set();
            throw;
        } catch (...) {
            rec->error = ForeignError(COMMON_HERE);
        }
        rec->done.Set();  // the caller returns the record
    } else {
        Function fn = rec->fn;
        void* arg = rec->arg;
        records_->Put(rec);
        if (fn) fn(arg);
    }
    return true;
}

void Listener::RunAll() {
    while (RunOne()) {
    }
}

void Listener::TakeJobsFrom(Listener* other) {
    if (!other || other == this) return;
    ScopedLock global(g_move_mutex.Get());
    ScopedLock mine(queue_mutex_);
    ScopedLock theirs(other->queue_mutex_);
    while (_tagExecute* rec = other->head_) {
        other->head_ = rec->next;
        Enqueue(rec);
    }
    other->tail_ = nullptr;
}

// ---------------------------------------------------------------------------

ListenPool::ListenPool(uint32_t max_idle)
    : max_idle_(max_idle), runs_(Singleton<Recycle<_tagRunParameters>>::Instance()) {}

ListenPool::~ListenPool() {
    // Busy workers first, then idle ones, each from the top of its stack.
    while (!busy_.empty()) busy_.pop_back();
    while (!idle_.empty()) idle_.pop_back();
}

void ListenPool::Worker::Retire() noexcept {
    if (listener) listener->Stop();
    thread.reset();  // joins
    listener.Drop();
}

uint32_t ListenPool::WorkerJob(void* record) {
    auto* rec = static_cast<_tagRunParameters*>(record);
    // Every outcome sets the done flag and wakes the caller: an exception
    // that is not an error value comes back as one.
    try {
        rec->result = rec->fn(rec->arg);
    } catch (const Common::Error& e) {
        rec->error = e;
    } catch (abi::__forced_unwind&) {
        rec->error = StoppedError(COMMON_HERE);
        rec->done.store(1, std::memory_order_release);
        rec->pool->Post(nullptr, nullptr);
        rec->completion.Set();
        throw;
    } catch (...) {
        rec->error = ForeignError(COMMON_HERE);
    }
    rec->done.store(1, std::memory_order_release);
    rec->pool->Post(nullptr, nullptr);  // ends the caller's wait for jobs
    rec->completion.Set();
    return 0;
}

uint32_t ListenPool::Run(Function fn, void* arg) {
    // A stopped pool would run the function and then report failure.
    if (Stopped()) throw StoppedError(COMMON_HERE);

    // Whatever can fail comes before the worker is on the busy stack.
    _tagRunParameters* rec = runs_->Get();
    rec->done.store(0, std::memory_order_relaxed);
    rec->fn = fn;
    rec->arg = arg;
    rec->completion.Reset();
    rec->pool = this;
    rec->error.Reset();
    rec->result = 0;

    Worker w;
    try {
        if (!idle_.empty()) {
            w = std::move(idle_.back());
            idle_.pop_back();
        } else {
            w.listener = MakeRef<Listener>();
            w.thread = w.listener->StartLoop();
            if (!w.thread) throw StoppedError(COMMON_HERE);
        }
        busy_.push_back(std::move(w));
    } catch (...) {
        runs_->Put(rec);
        throw;
    }
    Listener* worker = busy_.back().listener.Get();

    if (!worker->Post(&ListenPool::WorkerJob, rec)) {
        // Cannot happen to a fresh or idle worker; treat it as stopped.
        busy_.pop_back();
        runs_->Put(rec);
        throw StoppedError(COMMON_HERE);
    }
    // Serve the pool's own queue until the worker is done; jobs that other
    // threads post to the pool meanwhile run here.
    bool stopped = false;
    while (rec->done.load(std::memory_order_acquire) == 0) {
        if (!WaitForJob()) {
            stopped = true;
            break;
        }
        RunOne();
    }
    // A stop that came while the function ran counts as one that came while
    // waiting, whether or not the wait saw it before the done flag: the
    // outcome must not depend on which thread was scheduled first.
    if (!stopped && Stopped()) stopped = true;
    Worker mine = std::move(busy_.back());
    busy_.pop_back();
    rec->completion.Wait();

    // The worker is kept or retired whatever the outcome: a failed call
    // must not strand a thread.
    if (!Stopped() && idle_.size() < max_idle_) {
        try {
            idle_.push_back(std::move(mine));
        } catch (...) {
            // No room to keep it: it is retired with mine.
        }
    }

    Common::Error error = rec->error;
    uint32_t result = rec->result;
    rec->error.Reset();
    runs_->Put(rec);
    if (error) throw error;
    // Stopped while waiting: fails once the worker has finished, unless the
    // function itself failed.
    if (stopped) throw Common::MakeErrorRecord(kRunStoppedLocation, Err::ListenerStopped);
    return result;
}

}  // namespace Processor
