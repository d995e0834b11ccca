/*
 * Runs file jobs on worker threads fed from a bounded queue. One mutex guards the queue, the
 * counters and the failed list, and is released while a job does its work. Start must have
 * succeeded before Submit, since without workers a full queue would block it for good. Calling
 * Drain and then TakeFailed collects all failures so far.
 */
#include "archive/restore_writers.h"

#include "archive/shared_view.h"

namespace Archive {

RestoreWriters::RestoreWriters(ri_file* archive, std::mutex* lock, uint32_t workers, Work work)
    : archive_(archive),
      archive_lock_(lock),
      workers_(workers),
      limit_(2 * size_t(workers)),
      work_(std::move(work)) {}

RestoreWriters::~RestoreWriters() {
    Stop();
}

bool RestoreWriters::Start() {
    for (uint32_t i = 0; i < workers_; ++i) {
        Processor::Plain::ThreadHandle thread = nullptr;
        // Fewer threads than asked for are accepted; the queue limit stays at twice the number
        // requested.
        if (!Processor::Plain::Thread::Start(&thread, &RestoreWriters::Main, this)) break;
        threads_.push_back(thread);
    }
    return !threads_.empty();
}

uint32_t RestoreWriters::Main(void* self) {
    static_cast<RestoreWriters*>(self)->Loop();
    return 0;
}

void RestoreWriters::Loop() {
    SharedView view(archive_, archive_lock_);
    CachedFile cache(&view);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        while (!stop_ && queue_.empty()) {
            ++sleeping_;
            wake_.wait(lock);
            --sleeping_;
        }
        if (stop_) return;
        WriteJob job = std::move(queue_.front());
        queue_.pop_front();
        // Raised under the same lock as the removal, so Drain cannot see an empty queue while this
        // job is still unaccounted for.
        ++busy_;
        room_.notify_one();
        lock.unlock();
        // A failed read leaves the view's error behind: the next file
        // starts clean.
        view.ResetError();
        cache.ResetError();
        job.error = work_(cache, job);
        // The folder view is released on this thread, outside the lock.
        if (!job.error) job.folder.reset();
        lock.lock();
        --busy_;
        // A failed job still has its folder, while one that was only found comes back without it.
        if (job.error || job.found) {
            failed_.push_back(std::move(job));
            any_failed_.store(true, std::memory_order_release);
        }
        room_.notify_all();
    }
}

void RestoreWriters::Submit(WriteJob job) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < limit_; });
    queue_.push_back(std::move(job));
    // Workers awake take the queue in turn; one more is woken only when
    // they are fewer than the files waiting.
    const size_t awake = threads_.size() - sleeping_;
    // With one of four workers awake, one queued file wakes nobody and a second wakes another.
    // With all asleep, the first file wakes one.
    if (sleeping_ > 0 && queue_.size() > awake) wake_.notify_one();
}

std::vector<WriteJob> RestoreWriters::TakeFailed() {
    if (!any_failed_.load(std::memory_order_acquire)) return {};
    std::lock_guard<std::mutex> lock(mutex_);
    any_failed_.store(false, std::memory_order_relaxed);
    std::vector<WriteJob> out;
    out.swap(failed_);
    return out;
}

void RestoreWriters::Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
}

void RestoreWriters::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        queue_.clear();
        wake_.notify_all();
    }
    // Joined without the mutex, which the workers need in order to leave their loop.
    for (Processor::Plain::ThreadHandle thread : threads_) {
        Processor::Plain::Thread::Join(thread);
        Processor::Plain::Thread::Release(thread);
    }
    threads_.clear();
}

}  // namespace Archive
