#include "resizer/ext2fs/block_read_ahead.h"

#include <algorithm>
#include <cstring>

namespace resizer {

BlockReadAhead::BlockReadAhead(Fdisk::SimpleDisk& disk, uint64_t first, uint32_t sectors_per_block,
                               uint64_t block_count, uint32_t threads, uint64_t budget)
    : disk_(disk),
      first_(first),
      sectors_per_block_(sectors_per_block),
      block_count_(block_count),
      budget_(budget) {
    try {
        for (uint32_t t = 0; t < threads; ++t) threads_.emplace_back([this] { Loop(); });
    } catch (...) {
        // Fewer threads (or none: every Take then answers false).
    }
}

BlockReadAhead::~BlockReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void BlockReadAhead::Want(uint32_t block, uint32_t count, int group) {
    if (threads_.empty() || count == 0 || sectors_per_block_ == 0 ||
        uint64_t(block) + count > block_count_ || group < 0 || group >= kGroups)
        return;
    auto read = std::make_unique<Read>();
    read->block = block;
    read->count = count;
    read->group = group;
    const uint64_t bytes = Bytes(*read);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (held_ + bytes > budget_ || reads_.count(Key{block, count})) return;
    }
    // The buffer comes from the asking thread, which frees it too: buffers
    // made on the reading threads would each grow an arena of its own,
    // whose growth the threads' page faults then wait for.
    try {
        read->data = TakeBuffer(bytes);
    } catch (...) {
        return;  // the scan reads these itself
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (held_ + bytes > budget_) {
            KeepBuffer(std::move(read->data));
            return;
        }
        auto [at, added] = reads_.try_emplace(Key{block, count}, nullptr);
        if (!added) {
            KeepBuffer(std::move(read->data));
            return;
        }
        held_ += bytes;
        at->second = std::move(read);
        // Only a read into empty queues wakes a thread: a thread that takes
        // a read and leaves more behind wakes the next one, so the asking
        // thread does not pay a wake-up for every ask.
        wake = !AnyQueued() && idle_ > 0;
        queues_[group].push_back(at->first);
    }
    if (wake) work_.notify_one();
}

bool BlockReadAhead::AnyQueued() const {
    for (const std::deque<Key>& q : queues_)
        if (!q.empty()) return true;
    return false;
}

SectorBuffer BlockReadAhead::TakeBuffer(uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t k = 0; k < spare_.size(); ++k) {
            // Not much larger than asked: a large one stays for a large ask.
            if (spare_[k].Size() < bytes || spare_[k].Size() > 2 * bytes) continue;
            SectorBuffer b = std::move(spare_[k]);
            spare_[k] = std::move(spare_.back());
            spare_.pop_back();
            spareBytes_ -= b.Size();
            return b;
        }
    }
    return SectorBuffer(size_t(bytes), std::max<uint32_t>(disk_.SectorSize(), 512));
}

void BlockReadAhead::KeepBuffer(SectorBuffer&& buffer) {
    // At most an eighth of the budget is kept spare.
    SectorBuffer b = std::move(buffer);
    if (!b.Data() || spareBytes_ + b.Size() > budget_ / 8 || spare_.size() >= 64) return;
    spareBytes_ += b.Size();
    spare_.push_back(std::move(b));
}

bool BlockReadAhead::Take(uint32_t block, uint32_t count, uint8_t* to) {
    std::unique_ptr<Read> read;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto at = reads_.find(Key{block, count});
        if (at == reads_.end()) return false;
        Read* r = at->second.get();
        held_ -= Bytes(*r);
        if (!r->started) {
            // Not begun: the caller's own read is as quick.
            KeepBuffer(std::move(r->data));
            reads_.erase(at);
            return false;
        }
        done_.wait(lock, [&] { return r->done; });
        read = std::move(at->second);
        reads_.erase(at);
    }
    const bool ok = read->ok;
    if (ok)
        std::memcpy(to, read->data.Data(), size_t(count) * sectors_per_block_ * disk_.SectorSize());
    std::lock_guard<std::mutex> lock(mutex_);
    KeepBuffer(std::move(read->data));
    return ok;
}

const uint8_t* BlockReadAhead::Peek(uint32_t block, uint32_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto at = reads_.find(Key{block, count});
    if (at == reads_.end()) return nullptr;
    // Queued reads are all begun in time: every one asked for is in a
    // queue, and the threads stop only with the object.
    Read* r = at->second.get();
    done_.wait(lock, [&] { return r->done; });
    return r->ok ? r->data.Data() : nullptr;
}

void BlockReadAhead::Forget(int group) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (group < 0 || group >= kGroups) return;
    queues_[group].clear();
    for (auto at = reads_.begin(); at != reads_.end();) {
        Read* r = at->second.get();
        if (r->group != group) {
            ++at;
            continue;
        }
        if (r->started) done_.wait(lock, [&] { return r->done; });
        held_ -= Bytes(*r);
        KeepBuffer(std::move(r->data));
        at = reads_.erase(at);
    }
}

size_t BlockReadAhead::Pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_.size();
}

uint64_t BlockReadAhead::Bytes(const Read& r) const {
    return uint64_t(r.count) * sectors_per_block_ * disk_.SectorSize();
}

void BlockReadAhead::WaitAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] {
        for (const auto& [key, r] : reads_)
            if (!r->done) return false;
        return true;
    });
}

void BlockReadAhead::Loop() {
    for (;;) {
        Read* r = nullptr;
        bool wake_next = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!r) {
                int g = kGroups;
                for (;;) {
                    for (g = kGroups - 1; g >= 0 && queues_[g].empty(); --g) {
                    }
                    if (stop_ || g >= 0) break;
                    ++idle_;
                    work_.wait(lock);
                    --idle_;
                }
                if (stop_) return;
                const Key key = queues_[g].front();
                queues_[g].pop_front();
                auto at = reads_.find(key);
                if (at != reads_.end() && !at->second->started) r = at->second.get();
            }
            r->started = true;
            // More waiting: the next thread is woken by this one.
            wake_next = AnyQueued() && idle_ > 0;
        }
        if (wake_next) work_.notify_one();
        // The read's entry stays while it is started: only Take and
        // Forget remove it, and both wait for it to end first.
        bool ok = false;
        try {
            const uint64_t sectors = uint64_t(r->count) * sectors_per_block_;
            ok = !disk_
                      .Read(first_ + uint64_t(r->block) * sectors_per_block_, r->data.Data(),
                            sectors)
                      .Failed();
        } catch (...) {
            ok = false;  // the scan's own read gives the error
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            r->ok = ok;
            r->done = true;
        }
        done_.notify_all();
    }
}

}  // namespace resizer
