// Running functions on other threads.
//
// Serializer: runs a function on a thread of its own, waiting for its result
// (Execute) or not (Post).
//
// Listener: a Serializer with one queue of jobs served by one worker thread.
// The thread is not part of the listener: its owner starts one with
// StartLoop (a joinable thread whose binding keeps the listener alive until
// the loop returns) and ends it with Stop. A stopped listener runs every job
// still queued before its loop ends.
//
// ListenPool: a listener whose Execute (Run) runs each function on a pooled
// worker listener while the calling thread keeps serving the jobs that other
// threads post to the pool itself; an error raised by the function on the
// worker is thrown again in the caller. It keeps at most the given number of
// idle workers, the one used last first. A pool serves one calling thread
// (nested calls from the jobs it serves while it waits are fine).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "processor/error.h"
#include "processor/interface_ids.h"
#include "processor/mutex.h"
#include "processor/object.h"
#include "processor/plain_thread.h"
#include "processor/thread.h"

namespace Processor {

class Serializer : public virtual Interface {
    PROCESSOR_INTERFACE(Serializer, IID::Serializer)
public:
    using Function = uint32_t (*)(void* arg);

    // Runs fn(arg) and returns its result; the function's Common::Error is
    // thrown again here.
    virtual uint32_t Execute(Function fn, void* arg) = 0;
    // Queues fn(arg); false (and nothing queued) when that is not possible.
    virtual bool Post(Function fn, void* arg) = 0;
};

class Listener : public virtual Serializer {
    PROCESSOR_INTERFACE(Listener, IID::Listener, Serializer)
    PROCESSOR_IMPLEMENTS(Listener)
public:
    // A job record.
    struct _tagExecute {
        Function fn = nullptr;
        void* arg = nullptr;
        uint32_t* result = nullptr;  // none for a job that nobody waits for
        Plain::Event done{false, false};
        Common::Error error;
        _tagExecute* next = nullptr;
    };

    // A process-wide free list of records of type T.
    template <class T>
    class Recycle : public RefObject, public ProtectedObject {
    public:
        Recycle() = default;
        ~Recycle() override {
            while (free_) {
                T* next = free_->next;
                delete free_;
                free_ = next;
            }
        }
        // The first free record, or a new one.
        T* Get() {
            Lock();
            T* r = free_;
            if (r) free_ = r->next;
            Unlock();
            if (!r) r = new T();
            r->next = nullptr;
            return r;
        }
        void Put(T* r) noexcept {
            Lock();
            r->next = free_;
            free_ = r;
            Unlock();
        }
        size_t FreeCount() const noexcept {
            Lock();
            size_t n = 0;
            for (T* r = free_; r; r = r->next) ++n;
            Unlock();
            return n;
        }

    private:
        T* free_ = nullptr;
    };

    Listener();
    ~Listener() override;

    // Fails at once with Err::ListenerStopped on a stopped listener (its
    // loop would never run the job).
    uint32_t Execute(Function fn, void* arg) override;
    bool Post(Function fn, void* arg) override;

    // Stops for good; the loop runs what is queued and ends. Does not wait.
    void Stop();
    bool Stopped() const noexcept { return stopped_.load(std::memory_order_acquire); }
    bool Running() const noexcept { return running_.load(std::memory_order_acquire); }

    // The worker loop (thread entry, argument the listener).
    static uint32_t Loop(void* listener);
    // Starts a joinable thread running Loop on this listener; the thread's
    // binding holds a counted reference until the loop returns.
    std::unique_ptr<ThreadUnx> StartLoop();

    // Waits for a job unless stopped or one is queued; true while not
    // stopped.
    bool WaitForJob();
    // Runs the job at the head of the queue; false when there was none.
    bool RunOne();
    // Runs queued jobs until the queue is empty.
    void RunAll();
    // Moves every job queued on other to the end of this queue.
    void TakeJobsFrom(Listener* other);

private:
    void Enqueue(_tagExecute* rec);  // queue mutex held

    std::atomic<bool> running_{false};
    std::atomic<bool> stopped_{false};
    SemaphoreUnx jobs_{0};
    EventUnx stopped_event_{true};
    mutable Mutex queue_mutex_;
    _tagExecute* head_ = nullptr;
    _tagExecute* tail_ = nullptr;
    RefPtr<Recycle<_tagExecute>> records_;
};

class ListenPool : public Listener {
    PROCESSOR_INTERFACE(ListenPool, IID::ListenPool, Listener)
    PROCESSOR_IMPLEMENTS(ListenPool)
public:
    // A call record.
    struct _tagRunParameters {
        Function fn = nullptr;
        void* arg = nullptr;
        std::atomic<uint32_t> done{0};
        Plain::Event completion{false, false};
        ListenPool* pool = nullptr;
        Common::Error error;
        uint32_t result = 0;
        _tagRunParameters* next = nullptr;
    };

    explicit ListenPool(uint32_t max_idle);
    ~ListenPool() override;

    uint32_t Execute(Function fn, void* arg) override { return Run(fn, arg); }
    // Runs fn(arg) on a pooled worker; serves the pool's own queue meanwhile.
    uint32_t Run(Function fn, void* arg);

    size_t IdleWorkers() const noexcept { return idle_.size(); }
    size_t BusyWorkers() const noexcept { return busy_.size(); }

private:
    // A worker that goes is stopped and joined, whatever path drops it.
    struct Worker {
        std::unique_ptr<ThreadUnx> thread;
        RefPtr<Listener> listener;

        Worker() = default;
        Worker(Worker&&) noexcept = default;
        Worker& operator=(Worker&& o) noexcept {
            Retire();
            thread = std::move(o.thread);
            listener = std::move(o.listener);
            return *this;
        }
        ~Worker() { Retire(); }
        void Retire() noexcept;
    };
    static uint32_t WorkerJob(void* record);

    std::vector<Worker> busy_;
    std::vector<Worker> idle_;
    const uint32_t max_idle_;
    RefPtr<Recycle<_tagRunParameters>> runs_;
};

// Thread entry for a record {owner reference, function, argument}: runs
// function(argument), frees the record (dropping the owner) and returns the
// result.
struct BoundCall {
    RefPtr<RefObject> owner;
    ThreadFunction fn;
    void* arg;
};
uint32_t BoundThreadEntry(void* record);
// Starts fn(arg) on thread while keeping owner alive; false (owner released)
// when the thread could not be created.
bool StartBound(Thread& thread, RefObject* owner, ThreadFunction fn, void* arg);

}  // namespace Processor
