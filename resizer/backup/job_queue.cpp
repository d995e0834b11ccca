/*
 * Hands jobs from a pushing thread to a set of workers through a ring of fixed size. Push claims a
 * free slot through free_, stores the job at head_ and posts items_; Loop waits on items_, takes
 * jobs at tail_, gives the slots back and runs the jobs through its thread object. Jobs get their
 * ticket when they are taken, and InOrder uses it to let steps through one at a time. While
 * workers run, mutex_ guards the ring, the tickets and the stored error. Finish has to join the
 * workers before thread objects or leftover jobs are dropped.
 */
#include "resizer/backup/job_queue.h"

#include <algorithm>
#include <new>

#include "processor/plain_thread.h"
#include "resizer/backup/errors.h"

namespace resizer {

using Processor::ScopedLock;

void JobQueue::Thread::InOrder(const std::function<void()>& step) {
    if (!queue_ || !queue_->ordered_) {
        step();
        return;
    }
    // The step runs without the mutex, since holding the turn already keeps other steps out. A job
    // may do this once only: after PassTurn its ticket lies behind turn_, and a second wait would
    // end only through an error.
    queue_->WaitTurn(*this);
    // A step that fails does not pass the turn: the failure stops the queue
    // and wakes the workers waiting behind it instead.
    turn_taken_ = true;
    step();
    queue_->PassTurn(*this);
}

uint32_t JobQueue::OnlineProcessors() {
    static const uint32_t count = Processor::Plain::ProcessorCount();
    return count;
}

JobQueue::JobQueue(std::unique_ptr<Thread> prototype, uint32_t depth, bool ordered,
                   uint32_t workers)
    : prototype_(std::move(prototype)), capacity_(depth + 1), ordered_(ordered) {
    if (!prototype_) RaiseInternal(COMMON_HERE, "Internal error: job queue without a thread");
    if (depth == 0 || depth > 0x100000)
        RaiseInternal(COMMON_HERE, "Internal error: invalid job queue depth");

    // Thread objects: the first clone serves worker 0, further clones the
    // workers between, the prototype the last one.
    uint32_t wanted = workers ? workers : OnlineProcessors();
    if (wanted > 1) {
        if (std::unique_ptr<Thread> first = prototype_->Clone()) {
            clones_.push_back(std::move(first));
            while (clones_.size() + 1 < wanted) clones_.push_back(prototype_->Clone());
        }
    }
    // Clone may return null for a later worker too. Such entries count towards the loop above, so
    // that it ends, and are left out here.
    std::vector<Thread*> objects;
    for (auto& c : clones_)
        if (c) objects.push_back(c.get());
    objects.push_back(prototype_.get());
    for (Thread* t : objects) t->queue_ = this;
    prototype_->queue_ = this;
    slots_ = uint32_t(objects.size());
    batch_ = std::clamp<uint32_t>(prototype_->Batch(), 1, 64);
    // With 8 slots and a batch of 4, five jobs per slot raise a depth of 4 to 40; with a batch of
    // 1 the result is 16.
    if (ordered_)
        depth = std::max<uint32_t>(
            depth, std::min<uint32_t>(std::max<uint32_t>(2, batch_ + 1) * slots_, 0x100000));
    // One slot more than free_ ever hands out, so a full ring never has head_ equal to tail_ and
    // equality means empty.
    capacity_ = depth + 1;
    ring_.assign(capacity_, nullptr);
    turns_ = std::make_unique<pthread_cond_t[]>(slots_);
    for (uint32_t i = 0; i < slots_; ++i) pthread_cond_init(&turns_[i], nullptr);
    mutex_.Init();
    items_ = Processor::SemaphoreUnx::Create(0);
    free_ = Processor::SemaphoreUnx::Create(depth);

    // Workers may run as soon as they are started, so the ring, semaphores and conditions are set
    // up before this loop. If a start fails, the queue goes on with the workers it has.
    for (Thread* t : objects) {
        auto record = std::make_unique<Worker>();
        record->queue = this;
        record->thread = t;
        record->system = Processor::ThreadUnx::Create(false);
        Worker* raw = record.get();
        worker_records_.push_back(std::move(record));
        if (!raw->system->Start(&JobQueue::Entry, raw)) {
            worker_records_.pop_back();
            break;
        }
        ++workers_;
    }
    // The destructor does not run when a constructor throws, so the conditions and the mutex are
    // destroyed by hand.
    if (workers_ == 0) {
        for (uint32_t i = 0; i < slots_; ++i) pthread_cond_destroy(&turns_[i]);
        mutex_.Destroy();
        throw NotEnoughMemory();
    }
}

JobQueue::~JobQueue() {
    Finish(false);
    for (uint32_t i = 0; i < slots_; ++i) pthread_cond_destroy(&turns_[i]);
    mutex_.Destroy();
}

uint32_t JobQueue::Entry(void* argument) {
    Worker* w = static_cast<Worker*>(argument);
    w->queue->Loop(*w);
    return 0;
}

void JobQueue::Loop(Worker& w) {
    Thread& t = *w.thread;
    std::vector<std::unique_ptr<Job>> jobs;
    std::vector<Job*> seen;
    for (;;) {
        items_->Wait();
        jobs.clear();
        uint64_t first_ticket = 0;
        {
            ScopedLock lock(mutex_);
            if (head_ == tail_ || error_.Failed() || stopping_) {
                // Wakes the next idle worker, which leaves too.
                items_->Post();
                return;
            }
            first_ticket = next_ticket_;
            // The first job was paid for by Wait, each further one is paid for by TryWait. TryWait
            // must stay the last test: it lowers the count when it succeeds, and after a full
            // batch or an empty ring that would swallow a post meant for another worker or for
            // ending the queue.
            for (;;) {
                jobs.emplace_back(ring_[tail_]);
                ring_[tail_] = nullptr;
                tail_ = (tail_ + 1) % capacity_;
                ++next_ticket_;
                if (jobs.size() >= batch_ || head_ == tail_ || !items_->TryWait()) break;
            }
        }
        // Slots are freed before the jobs run, so the depth limits the jobs waiting, not those
        // being worked on.
        for (size_t k = 0; k < jobs.size(); ++k) free_->Post();
        Common::Error failure;
        try {
            seen.clear();
            for (auto& j : jobs) seen.push_back(j.get());
            t.Prepare(seen);
            for (size_t k = 0; k < jobs.size(); ++k) {
                t.ticket_ = first_ticket + k;
                t.turn_taken_ = false;
                // A cancel or another worker's failure stops a take too:
                // its jobs not run yet are dropped as queued ones are, and
                // pass their turns so that no later one waits for them.
                if (k > 0 && Stopped()) {
                    t.Discard(std::move(jobs[k]));
                    if (ordered_) SkipTurn(t);
                    continue;
                }
                t.Run(std::move(jobs[k]));
                if (ordered_ && !t.turn_taken_) SkipTurn(t);
            }
            continue;
        } catch (const Common::Error& e) {
            failure = e;
        } catch (const std::bad_alloc&) {
            failure = NotEnoughMemory();
        } catch (...) {
            failure = Error(COMMON_HERE, Err::Internal, "Internal error: unexpected exception");
        }
        // Jobs already moved into Run or Discard are null here; only the untouched rest of the
        // take is dropped.
        for (auto& j : jobs)
            if (j) t.Discard(std::move(j));
        w.result = failure;
        StoreError(failure);
        return;
    }
}

bool JobQueue::Stopped() {
    ScopedLock lock(mutex_);
    return stopping_ || error_.Failed();
}

void JobQueue::StoreError(const Common::Error& error) {
    {
        ScopedLock lock(mutex_);
        if (!error_.Failed()) error_ = error;
        WakeWaiters();
    }
    // The producer blocked on a full ring and the idle workers wake and
    // see the error.
    free_->Post();
    items_->Post();
}

void JobQueue::WakeWaiters() {
    for (uint32_t i = 0; i < slots_; ++i) pthread_cond_broadcast(&turns_[i]);
}

void JobQueue::WaitTurn(Thread& t) {
    Common::Error failed;
    {
        // A worker whose turn has come goes on even if an error is stored by then. Otherwise the
        // error is copied under the lock and thrown to Loop, where StoreError keeps the first one.
        ScopedLock lock(mutex_);
        pthread_cond_t& turn = turns_[t.ticket_ % slots_];
        while (turn_ != t.ticket_ && !error_.Failed()) pthread_cond_wait(&turn, &mutex_.m);
        if (turn_ == t.ticket_) return;
        failed = error_;
    }
    throw Common::Error(failed);
}

void JobQueue::AdvanceTurn() {
    ++turn_;
    // Passes over tickets that gave up their turn early. With turn_ at 4 and 5, 6 and 8 skipped,
    // the turn moves to 7 and 8 stays in the set.
    while (!skipped_.empty() && *skipped_.begin() == turn_) {
        skipped_.erase(skipped_.begin());
        ++turn_;
    }
    // Only the worker holding that ticket can go on; others may wait on
    // the same slot, and each checks its own ticket again.
    pthread_cond_broadcast(&turns_[turn_ % slots_]);
}

void JobQueue::PassTurn(Thread&) {
    ScopedLock lock(mutex_);
    AdvanceTurn();
}

void JobQueue::SkipTurn(Thread& t) {
    ScopedLock lock(mutex_);
    // After a failure the turns no longer matter, as StoreError has woken the waiting workers.
    if (error_.Failed()) return;
    if (turn_ == t.ticket_)
        AdvanceTurn();
    else
        skipped_.insert(t.ticket_);
}

void JobQueue::Push(std::unique_ptr<Job> job) {
    if (!job) RaiseInternal(COMMON_HERE, "Internal error: empty job");
    if (workers_ == 0) {
        prototype_->Discard(std::move(job));
        RaiseInternal(COMMON_HERE, "Internal error: job pushed after the queue finished");
    }
    free_->Wait();
    Common::Error failed;
    {
        ScopedLock lock(mutex_);
        if (!error_.Failed()) {
            // The ring holds raw pointers but owns the jobs: release gives the job up here, and
            // Loop or DiscardRing wraps it again.
            ring_[head_] = job.release();
            head_ = (head_ + 1) % capacity_;
            items_->Post();
            return;
        }
        failed = error_;
    }
    prototype_->Discard(std::move(job));
    // Returns the slot that was claimed but not filled, so that the next push does not block but
    // gets here and raises the error as well.
    free_->Post();
    throw Common::Error(failed);
}

void JobQueue::DiscardRing() {
    while (tail_ != head_) {
        std::unique_ptr<Job> job(ring_[tail_]);
        ring_[tail_] = nullptr;
        tail_ = (tail_ + 1) % capacity_;
        prototype_->Discard(std::move(job));
    }
}

void JobQueue::Finish(bool rethrow) {
    if (workers_ == 0) return;
    if (!rethrow) {
        ScopedLock lock(mutex_);
        stopping_ = true;
    }
    // One post is enough for all workers: each one that finds nothing left to do posts again
    // before it leaves. Without rethrow unset, stopping_ stays false and the ring is emptied
    // first.
    items_->Post();
    for (auto& w : worker_records_) w->system->Join();
    workers_ = 0;
    worker_records_.clear();
    clones_.clear();
    // The workers have ended: what is left was never taken.
    DiscardRing();
    if (rethrow && error_.Failed()) throw Common::Error(error_);
}

Common::Error JobQueue::StoredError() {
    ScopedLock lock(mutex_);
    return error_;
}

uint32_t QueueDepth(uint32_t sector_size, uint32_t sectors_per_unit, uint32_t units_per_chunk) {
    // For 512-byte sectors, 8 per unit and 16 units, a chunk is 64 KiB and the depth 64 + 4 = 68.
    // Chunks above 4 MiB give 4, and the cap keeps the sum within the 0x100000 the constructor
    // accepts.
    uint64_t chunk = uint64_t(sector_size) * sectors_per_unit * units_per_chunk;
    if (chunk == 0) return 4;
    return uint32_t(std::min<uint64_t>((uint64_t(4) << 20) / chunk, 0x100000 - 4)) + 4;
}

}  // namespace resizer
