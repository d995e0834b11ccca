#include "processor/plain_thread.h"

#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "processor/platform.h"
#include "processor/thread.h"

namespace Processor::Plain {

struct ThreadRecord {
    pthread_t id{};
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    std::atomic<int32_t> refs{1};
    bool finished = false;
    bool joined = false;
    bool detached = false;

    ThreadRecord() {
        pthread_mutex_init(&mutex, nullptr);
        detail::InitMonotonicCond(&cond);
    }
    ~ThreadRecord() {
        pthread_cond_destroy(&cond);
        pthread_mutex_destroy(&mutex);
    }
    void Drop() {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
};

namespace {

struct StartBlock {
    ThreadFn fn;
    void* arg;
    ThreadRecord* rec;
};

// Marks the record finished and drops the thread's own reference, both on a
// normal return and when the thread is cancelled (the forced unwind of a
// cancellation runs this destructor).
struct FinishGuard {
    ThreadRecord* rec;
    bool self_cancelled = false;
    ~FinishGuard() {
        if (self_cancelled) return;  // Cancel did the bookkeeping already
        pthread_mutex_lock(&rec->mutex);
        rec->finished = true;
        pthread_cond_broadcast(&rec->cond);
        pthread_mutex_unlock(&rec->mutex);
        rec->Drop();
    }
};

thread_local FinishGuard* t_guard = nullptr;

void* Trampoline(void* p) {
    StartBlock block = *static_cast<StartBlock*>(p);
    delete static_cast<StartBlock*>(p);
    // Deferred cancellation only: an asynchronous cancel inside a lock or
    // inside malloc would deadlock or corrupt the heap.
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
    FinishGuard guard{block.rec};
    t_guard = &guard;
    // A cancellation unwinds through here (the guard's destructor does the
    // bookkeeping); an exception escaping the function is a bug of the caller
    // and ends the process, as for any thread.
    uint32_t result = block.fn(block.arg);
    t_guard = nullptr;
    return reinterpret_cast<void*>(uintptr_t(result));
}

}  // namespace

bool Thread::Start(ThreadHandle* out, ThreadFn fn, void* arg) {
    auto* rec = new ThreadRecord;
    // The thread's own reference is taken before it starts, so that the
    // starter may release the handle at once.
    rec->refs.store(2, std::memory_order_relaxed);
    auto* block = new StartBlock{fn, arg, rec};
    pthread_t id;
    if (!StartBlockedThread(&id, Trampoline, block)) {
        delete block;
        delete rec;
        if (out) *out = nullptr;
        return false;
    }
    rec->id = id;
    if (out) {
        *out = rec;
    } else {
        Release(rec);
    }
    return true;
}

void Thread::Join(ThreadHandle h) {
    if (!h) return;
    pthread_mutex_lock(&h->mutex);
    bool may_join = !h->joined && !h->detached && !pthread_equal(h->id, pthread_self());
    if (may_join) h->joined = true;
    pthread_mutex_unlock(&h->mutex);
    if (may_join) pthread_join(h->id, nullptr);
}

bool Thread::WaitFor(ThreadHandle h, uint32_t ms) {
    if (!h) return true;
    struct timespec deadline = detail::MonotonicDeadline(ms);
    pthread_mutex_lock(&h->mutex);
    while (!h->finished) {
        int rc = pthread_cond_timedwait(&h->cond, &h->mutex, &deadline);
        if (rc == ETIMEDOUT) break;
    }
    bool done = h->finished;
    pthread_mutex_unlock(&h->mutex);
    return done;
}

bool Thread::Finished(ThreadHandle h) {
    if (!h) return true;
    pthread_mutex_lock(&h->mutex);
    bool done = h->finished;
    pthread_mutex_unlock(&h->mutex);
    return done;
}

void Thread::Cancel(ThreadHandle h) {
    if (!h) return;
    pthread_mutex_lock(&h->mutex);
    if (h->finished) {
        pthread_mutex_unlock(&h->mutex);
        return;
    }
    if (pthread_equal(h->id, pthread_self())) {
        h->finished = true;
        pthread_cond_broadcast(&h->cond);
        // Unlock before dropping the reference: the drop may free the record.
        pthread_mutex_unlock(&h->mutex);
        if (t_guard) t_guard->self_cancelled = true;
        h->Drop();
        pthread_exit(nullptr);
    }
    bool may_join = !h->joined && !h->detached;
    if (may_join) h->joined = true;
    pthread_mutex_unlock(&h->mutex);
    pthread_cancel(h->id);
    if (may_join) {
        // The thread's unwind marks the record finished and drops its own
        // reference.
        pthread_join(h->id, nullptr);
    } else {
        pthread_mutex_lock(&h->mutex);
        while (!h->finished) pthread_cond_wait(&h->cond, &h->mutex);
        pthread_mutex_unlock(&h->mutex);
    }
}

void Thread::Release(ThreadHandle h) {
    if (!h) return;
    pthread_mutex_lock(&h->mutex);
    // A thread that was never joined is detached, finished or not, so that
    // its resources go back to the system.
    if (!h->joined && !h->detached) {
        h->detached = true;
        pthread_detach(h->id);
    }
    pthread_mutex_unlock(&h->mutex);
    h->Drop();
}

pthread_t Thread::Id(ThreadHandle h) {
    return h ? h->id : pthread_t{};
}

namespace {
void SetPriorityOf(pthread_t id, int level) {
    int policy;
    struct sched_param param;
    if (pthread_getschedparam(id, &policy, &param) != 0) return;
    param.sched_priority = PriorityForLevel(policy, level);
    pthread_setschedparam(id, policy, &param);
}
int GetPriorityOf(pthread_t id) {
    int policy;
    struct sched_param param;
    if (pthread_getschedparam(id, &policy, &param) != 0) return 1;
    if (param.sched_priority <= sched_get_priority_min(policy)) return 0;
    if (param.sched_priority >= sched_get_priority_max(policy)) return 2;
    return 1;
}
}  // namespace

void Thread::SetPriority(ThreadHandle h, int level) {
    if (h) SetPriorityOf(h->id, level);
}
int Thread::GetPriority(ThreadHandle h) {
    return h ? GetPriorityOf(h->id) : 1;
}
void Thread::SetCurrentPriority(int level) {
    SetPriorityOf(pthread_self(), level);
}
int Thread::GetCurrentPriority() {
    return GetPriorityOf(pthread_self());
}

void Thread::Sleep(uint32_t ms) {
    struct timespec req = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
    struct timespec rem;
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

uint32_t ProcessorCount() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1u : uint32_t(n);
}

void MemorySize(uint64_t* total, uint64_t* available) {
    uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    long pages = sysconf(_SC_PHYS_PAGES);
    long avail = sysconf(_SC_AVPHYS_PAGES);
    uint64_t t = pages > 0 ? page * uint64_t(pages) : 0;
    uint64_t a = avail > 0 ? page * uint64_t(avail) : 0;
    if (a > t) a = t;
    if (total) *total = t;
    if (available) *available = a;
}

namespace {
std::mutex g_hook_mutex;
MachineControlHook g_hook;

void DefaultMachineControl(MachineAction action) {
    Platform::Run({action == MachineAction::Reboot ? "reboot" : "poweroff"});
    exit(1);
}

void RunMachineControl(MachineAction action) {
    MachineControlHook hook;
    {
        std::lock_guard<std::mutex> lock(g_hook_mutex);
        hook = g_hook;
    }
    if (hook)
        hook(action);
    else
        DefaultMachineControl(action);
}
}  // namespace

void SetMachineControlHook(MachineControlHook hook) {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    g_hook = std::move(hook);
}
void RebootMachine() {
    RunMachineControl(MachineAction::Reboot);
}
void PowerOffMachine() {
    RunMachineControl(MachineAction::PowerOff);
}

TlsKey TlsKey::Create(void (*destructor)(void*)) {
    TlsKey k;
    pthread_key_create(&k.key, destructor);
    return k;
}
void TlsKey::Delete(TlsKey k) {
    pthread_key_delete(k.key);
}
void* TlsKey::Get(TlsKey k) {
    return pthread_getspecific(k.key);
}
void TlsKey::Set(TlsKey k, void* value) {
    pthread_setspecific(k.key, value);
}

SharedLock::SharedLock() {
    sem_init(&writer_wake_, 0, 0);
    pthread_mutex_init(&guard_, nullptr);
}

SharedLock::~SharedLock() {
    auto free_list = [](Node* n) {
        while (n) {
            Node* next = n->next;
            delete n;
            n = next;
        }
    };
    free_list(free_);
    free_list(holders_);
    free_list(pending_readers_);
    sem_destroy(&writer_wake_);
    pthread_mutex_destroy(&guard_);
}

SharedLock::Node* SharedLock::NewNode(pthread_t t, uint32_t count) {
    Node* n = free_;
    if (n)
        free_ = n->next;
    else
        n = new Node;
    n->next = nullptr;
    n->thread = t;
    n->count = count;
    return n;
}

void SharedLock::FreeNode(Node* n) {
    n->next = free_;
    free_ = n;
}

void SharedLock::LockShared() {
    pthread_t self = pthread_self();
    pthread_mutex_lock(&guard_);
    if (!holders_ || holders_->count == 0) {
        Node* n = NewNode(self, 0);
        n->next = holders_;
        holders_ = n;
        pthread_mutex_unlock(&guard_);
        return;
    }
    if (pthread_equal(holders_->thread, self)) {
        // The caller's exclusive hold covers the shared one.
        ++holders_->count;
        pthread_mutex_unlock(&guard_);
        return;
    }
    Node* n = NewNode(self, 0);
    n->next = pending_readers_;
    pending_readers_ = n;
    pthread_mutex_unlock(&guard_);
    // A release moves the pending readers into the holders and sets this;
    // waiting until our node is among the holders guards against a set that
    // was meant for an earlier batch.
    for (;;) {
        reader_wake_.Wait();
        pthread_mutex_lock(&guard_);
        bool held = false;
        for (Node* h = holders_; h; h = h->next)
            if (h == n) held = true;
        pthread_mutex_unlock(&guard_);
        if (held) return;
    }
}

void SharedLock::LockExclusive() {
    pthread_t self = pthread_self();
    pthread_mutex_lock(&guard_);
    if (!holders_) {
        holders_ = NewNode(self, 1);
        reader_wake_.Reset();
        pthread_mutex_unlock(&guard_);
        return;
    }
    if (holders_->count > 0 && pthread_equal(holders_->thread, self)) {
        ++holders_->count;
        pthread_mutex_unlock(&guard_);
        return;
    }
    // Set the caller's own shared holds aside while it waits, so that an
    // upgrade does not wait for itself.
    Node* kept = nullptr;
    Node** tail = &kept;
    for (Node** pp = &holders_; *pp;) {
        Node* n = *pp;
        if (n->count == 0 && pthread_equal(n->thread, self)) {
            *pp = n->next;
            n->next = nullptr;
            *tail = n;
            tail = &n->next;
        } else {
            pp = &n->next;
        }
    }
    for (;;) {
        if (!holders_) {
            Node* ex = NewNode(self, 1);
            ex->next = kept;
            holders_ = ex;
            reader_wake_.Reset();
            pthread_mutex_unlock(&guard_);
            return;
        }
        ++waiting_writers_;
        pthread_mutex_unlock(&guard_);
        while (sem_wait(&writer_wake_) != 0 && errno == EINTR) {
        }
        pthread_mutex_lock(&guard_);
    }
}

void SharedLock::Unlock() {
    pthread_t self = pthread_self();
    pthread_mutex_lock(&guard_);
    for (Node** pp = &holders_; *pp; pp = &(*pp)->next) {
        Node* n = *pp;
        if (!pthread_equal(n->thread, self)) continue;
        if (n->count > 1) {
            --n->count;
            pthread_mutex_unlock(&guard_);
            return;
        }
        *pp = n->next;
        FreeNode(n);
        break;
    }
    if (pending_readers_) {
        if (!holders_ || holders_->count == 0) {
            Node* last = pending_readers_;
            while (last->next) last = last->next;
            last->next = holders_;
            holders_ = pending_readers_;
            pending_readers_ = nullptr;
            reader_wake_.Set();
        }
    } else if (waiting_writers_ > 0 && !holders_) {
        --waiting_writers_;
        sem_post(&writer_wake_);
    }
    pthread_mutex_unlock(&guard_);
}

}  // namespace Processor::Plain

namespace Processor {

void SleepMicroseconds(uint64_t microseconds) {
    struct timespec req = {time_t(microseconds / 1000000), long(microseconds % 1000000) * 1000L};
    nanosleep(&req, nullptr);
}

}  // namespace Processor
