// The bounded hand-over between the stages of every sector pipeline: one
// producer pushes jobs, worker threads take them in ring order and run them
// through their thread objects, and the first error any worker raises stops
// the queue and reaches the producer.
//
// Rules the users rely on:
// - A worker that fails stores its error (the first one wins) and wakes
//   the producer blocked on a full ring and every idle worker; from then on
//   every push discards its job and raises the stored error, and no further
//   job is run.
// - Finish joins every worker whatever has failed and in whatever order;
//   jobs left in the ring are discarded through the prototype after the
//   workers have ended, so no job is run, lost or freed twice.
// - In an ordered queue the workers hand their results on in the order the
//   jobs were pushed: a worker's InOrder step waits until every earlier job
//   has had its own, so the next stage sees the producer's order whatever
//   worker finishes first. A job that hands nothing on does not wait for
//   its turn: its ticket is marked passed and its worker takes the next
//   job (an unchanged chunk then never holds a worker behind a slower
//   one). Each turn wakes only the workers waiting on its slot (ticket
//   modulo the worker count), which check their own tickets; a failure
//   anywhere wakes every waiting worker with it.
// - An ordered queue's ring holds at least two jobs per worker, so that
//   every worker finds a job while the earlier ones wait for their turn
//   (one more than a take per worker where the thread takes several).
// - A worker that takes several jobs takes them in one go, so their
//   tickets follow each other, and runs them in ticket order: the lowest
//   ticket not yet handed on is always the next one of some worker, so no
//   turn waits on a job that waits behind it.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "processor/error.h"
#include "processor/mutex.h"
#include "processor/thread.h"

namespace resizer {

class JobQueue {
public:
    // A job record: the queue and the threads own it through its virtual
    // destructor.
    struct Job {
        virtual ~Job() = default;
    };

    class Thread {
    public:
        virtual ~Thread() = default;
        // Processes one job; ownership passes to the thread object. Raises
        // to stop the queue.
        virtual void Run(std::unique_ptr<Job> job) = 0;
        // Drops a job that will not be run.
        virtual void Discard(std::unique_ptr<Job> job) { job.reset(); }
        // A new thread object of the same kind for one more worker; none
        // (the default) keeps the queue at one worker.
        virtual std::unique_ptr<Thread> Clone() { return nullptr; }
        // How many queued jobs a worker takes at once (those waiting, up
        // to this many; never waiting for more). Each is then run on its
        // own, in push order, after Prepare has seen them all together.
        virtual uint32_t Batch() const { return 1; }
        // Work the jobs of one take share (hashing them side by side),
        // called for every take; the jobs stay with the queue. Raises to
        // stop the queue: the take's jobs are then discarded unrun.
        virtual void Prepare(const std::vector<Job*>& jobs) { (void)jobs; }

        JobQueue* Queue() const { return queue_; }

    protected:
        // Runs step in the job's turn (ordered queues; elsewhere at once).
        // Raises the queue's error when another worker failed first.
        void InOrder(const std::function<void()>& step);

    private:
        friend class JobQueue;
        JobQueue* queue_ = nullptr;
        uint64_t ticket_ = 0;
        bool turn_taken_ = false;
    };

    // workers 0: one per online processor when the prototype can clone
    // itself (and the machine has more than one), else one; a number
    // caps that count (tests). An ordered queue's depth grows to twice the
    // worker count where that is more. Raises NotEnoughMemory when no worker thread can
    // be started.
    JobQueue(std::unique_ptr<Thread> prototype, uint32_t depth, bool ordered = false,
             uint32_t workers = 0);
    // Finish(false).
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // Blocks while depth jobs are waiting. When an error is stored the job
    // is discarded and the error raised.
    void Push(std::unique_ptr<Job> job);

    // Ends the queue: with rethrow the workers first run every queued job
    // and the stored error is raised afterwards; without it the queued
    // jobs are discarded unrun (cancel). Every worker is joined in both
    // cases. Later calls do nothing (and raise nothing).
    void Finish(bool rethrow);

    uint32_t WorkerCount() const { return workers_; }
    uint32_t Depth() const { return capacity_ - 1; }
    // The stored error (success while none is).
    Common::Error StoredError();

    // Online processors, asked once per process.
    static uint32_t OnlineProcessors();

private:
    static uint32_t Entry(void* argument);
    struct Worker {
        JobQueue* queue;
        Thread* thread;
        std::unique_ptr<Processor::ThreadUnx> system;
        Common::Error result;
    };
    void Loop(Worker& worker);
    void StoreError(const Common::Error& error);
    bool Stopped();  // cancelled or failed
    void WaitTurn(Thread& thread);
    void PassTurn(Thread& thread);
    // A job that handed nothing on: its turn is passed now or, when earlier
    // ones are still out, once they are.
    void SkipTurn(Thread& thread);
    void AdvanceTurn();  // under the mutex
    void DiscardRing();
    void WakeWaiters();

    std::unique_ptr<Thread> prototype_;
    std::vector<std::unique_ptr<Thread>> clones_;
    std::vector<std::unique_ptr<Worker>> worker_records_;
    // One condition per worker slot: a ticket waits on the one of its
    // number modulo the slot count.
    uint32_t slots_ = 0;
    std::unique_ptr<pthread_cond_t[]> turns_;
    uint32_t capacity_;
    std::vector<Job*> ring_;
    uint32_t head_ = 0;
    uint32_t tail_ = 0;
    Processor::Mutex mutex_;
    std::unique_ptr<Processor::SemaphoreUnx> items_;
    std::unique_ptr<Processor::SemaphoreUnx> free_;
    Common::Error error_;
    bool stopping_ = false;  // cancel: workers take no further job
    const bool ordered_;
    uint64_t next_ticket_ = 0;    // given to the next job taken
    uint64_t turn_ = 0;           // the ticket whose turn it is
    std::set<uint64_t> skipped_;  // later tickets already passed
    uint32_t workers_ = 0;
    uint32_t batch_ = 1;  // jobs a worker takes at once
};

// Depth for about 4 MiB of chunks in flight per queue.
uint32_t QueueDepth(uint32_t sector_size, uint32_t sectors_per_unit, uint32_t units_per_chunk);

}  // namespace resizer
