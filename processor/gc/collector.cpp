/*
 * Runs graph collection on a background thread and calls registered event callbacks between rounds
 * of work. Callers wake the thread and sleep on a semaphore until it has run out of work. One
 * mutex guards the graph and the thread handle, a second one the event list, and callbacks run
 * with neither held by the collector. A global pointer publishes the current collector, and a
 * count of its users holds back destruction.
 */
#include "processor/gc/collector.h"

#include <sched.h>

namespace Processor::GC {

namespace {

std::atomic<Collector*> g_current{nullptr};
// Operations that hold the current collector right now.
std::atomic<int64_t> g_users{0};

// Set only while Run is active, so it also tells one collector's thread from another's.
thread_local const Collector* t_running_on = nullptr;

}  // namespace

CurrentCollector::CurrentCollector() noexcept {
    // Counted before the pointer is read. The destructor clears the pointer and then reads the
    // count, so either it sees this user or this user finds no collector.
    g_users.fetch_add(1, std::memory_order_seq_cst);
    c_ = g_current.load(std::memory_order_seq_cst);
}

CurrentCollector::~CurrentCollector() {
    g_users.fetch_sub(1, std::memory_order_release);
}

void CurrentCollector::Install(Collector* c) noexcept {
    g_current.store(c, std::memory_order_seq_cst);
}

CallbackHolder::~CallbackHolder() {
    if (edge_) edge_->callback(edge_->user, kRelease, nullptr);
}

Collector::Collector() {
    Sem::InitCount(&waiter_sem_, 0);
    state_.Init();
    events_mutex_.Init();
    events_.Init();
}

Collector::~Collector() {
    std::unique_ptr<ThreadUnx> thread;
    {
        ScopedLock lock(state_);
        thread = std::move(thread_);
    }
    thread.reset();  // joins, unless this runs on the collector thread
    Collector* self = this;
    // Clears the pointer only if it still names this object; a collector installed later stays.
    g_current.compare_exchange_strong(self, nullptr, std::memory_order_seq_cst);
    // Operations that took this collector before it was withdrawn finish
    // first; later ones find none.
    while (g_users.load(std::memory_order_seq_cst) != 0) sched_yield();
    while (events_.Listed()) {
        EventRecord* r = static_cast<EventRecord*>(events_.next);
        r->Unlink();
        delete r;
    }
    events_mutex_.Destroy();
    state_.Destroy();
    Sem::Destroy(&waiter_sem_);
}

bool Collector::OnCollectorThread() const noexcept {
    return t_running_on == this;
}

void Collector::ReleaseWaiters() noexcept {
    // Taking the count and zeroing it in one step gives each waiter exactly one post: three
    // waiters, three posts.
    uint32_t n = waiters_.exchange(0, std::memory_order_acq_rel);
    if (n) Sem::PostMany(&waiter_sem_, n);
}

void Collector::StartThread() {
    std::unique_ptr<ThreadUnx> old;
    {
        ScopedLock lock(state_);
        if (running_.load(std::memory_order_relaxed)) return;
        old = std::move(thread_);
    }
    // A thread that was stopped from itself is joined here, outside the
    // state mutex that it may still need to finish.
    old.reset();

    ScopedLock lock(state_);
    // Checked again because the mutex was free during the join, and another caller may have
    // started a thread.
    if (running_.load(std::memory_order_relaxed)) return;
    running_.store(true, std::memory_order_release);
    wake_.Reset();
    ReleaseWaiters();
    thread_ = ThreadUnx::Create(false);
    // Taken before the start, since the thread may finish and release it at any time; a failed
    // start gives it back.
    AddRef();  // held by the thread until Run returns
    if (!thread_->Start(&Collector::ThreadEntry, this)) {
        running_.store(false, std::memory_order_release);
        thread_.reset();
        Release();
        return;
    }
    thread_->SetPriority(0);
}

uint32_t Collector::ThreadEntry(void* self) {
    auto* c = static_cast<Collector*>(self);
    c->Run();
    c->Release();
    return 0;
}

void Collector::Run() {
    t_running_on = this;
    state_.Lock();
    for (;;) {
        do {
            while (graph_.Step()) {
            }
            // Callbacks may call back into the collector, which locks this mutex. They may also
            // leave new work, hence the check after each round.
            state_.Unlock();
            FireEvents();
            state_.Lock();
        } while (graph_.HasWork());
        ReleaseWaiters();
        state_.Unlock();
        wake_.WaitFor(kSweepIntervalMs);
        countdown_.store(kWakeCount, std::memory_order_relaxed);
        state_.Lock();
        if (!running_.load(std::memory_order_acquire)) break;
    }
    do {
        graph_.FinalCollect();
        state_.Unlock();
        FireEvents();
        state_.Lock();
    } while (graph_.HasWork());
    // Anyone who registered before the stop was seen must still be woken, or would sleep forever.
    ReleaseWaiters();
    state_.Unlock();
    t_running_on = nullptr;
}

// The caller must hold the state mutex. It is given up during the wait, because the collector
// needs it to work, so the state may have changed on return.
void Collector::WakeAndWait() {
    if (!running_.load(std::memory_order_acquire)) return;
    waiters_.fetch_add(1, std::memory_order_acq_rel);
    wake_.Set();
    state_.Unlock();
    Sem::Wait(&waiter_sem_);
    state_.Lock();
}

void Collector::CollectNow() {
    ScopedLock lock(state_);
    if (!running_.load(std::memory_order_acquire)) return;
    // Waiting here would mean waiting for oneself, so the steps are run directly.
    if (OnCollectorThread()) {
        while (graph_.Step()) {
        }
    } else if (thread_) {
        WakeAndWait();
    }
}

void Collector::StopThread() {
    std::unique_ptr<ThreadUnx> thread;
    {
        ScopedLock lock(state_);
        if (running_.load(std::memory_order_relaxed)) {
            running_.store(false, std::memory_order_release);
            wake_.Set();
        }
        // Joined by whoever destroys the object, never by the thread itself.
        if (thread_ && !OnCollectorThread()) thread = std::move(thread_);
    }
    // Joined without the mutex, which Run needs to finish.
    thread.reset();
}

void Collector::FireEvents() {
    Link local;
    local.Init();
    {
        ScopedLock lock(events_mutex_);
        if (!events_.Listed()) return;
        local.Splice(&events_);
    }
    for (;;) {
        RefPtr<CallbackHolder> holder;
        {
            ScopedLock lock(events_mutex_);
            if (!local.Listed()) return;
            EventRecord* r = static_cast<EventRecord*>(local.next);
            r->Unlink();
            // Back on the shared list before its call, so it fires once per pass. If A and B are
            // registered and A adds C, C waits for the next pass.
            events_.Append(r);
            // This reference keeps the callback alive through the call even if the record is
            // unregistered and deleted meanwhile.
            holder = r->holder;
        }
        holder->Call();
    }
}

EventRecord* Collector::RegisterEvent(void* owner, Edge* edge, EventFunction function, void* data) {
    auto* r = new EventRecord;
    r->Init();
    r->owner = owner;
    r->holder = MakeRef<CallbackHolder>(edge, function, data);
    ScopedLock lock(events_mutex_);
    events_.Append(r);
    return r;
}

void Collector::UnregisterEvent(EventRecord* r) {
    {
        ScopedLock lock(events_mutex_);
        // Works whichever list holds the record at that moment, as both are changed only under
        // this mutex.
        r->Unlink();
    }
    delete r;
}

namespace {
// Static initialisation has reached this module: a collector made by the
// earliest initialiser may start its thread now.
struct ThreadsEnabler {
    ThreadsEnabler() { EnableThreads(); }
} g_threads_enabler;
}  // namespace

}  // namespace Processor::GC
