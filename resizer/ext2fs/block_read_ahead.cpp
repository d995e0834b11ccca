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
        const uint32_t sector = disk_.SectorSize();
        read->data.Allocate(size_t(bytes), std::max<uint32_t>(sector, 512));
    } catch (...) {
        return;  // the scan reads these itself
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (held_ + bytes > budget_) return;
        auto [at, added] = reads_.try_emplace(Key{block, count}, nullptr);
        if (!added) return;
        held_ += bytes;
        at->second = std::move(read);
        queues_[group].push_back(at->first);
    }
    work_.notify_one();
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
            reads_.erase(at);
            return false;
        }
        done_.wait(lock, [&] { return r->done; });
        read = std::move(at->second);
        reads_.erase(at);
    }
    if (!read->ok) return false;
    std::memcpy(to, read->data.Data(), size_t(count) * sectors_per_block_ * disk_.SectorSize());
    return true;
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
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!r) {
                int g = kGroups;
                work_.wait(lock, [&] {
                    for (g = kGroups - 1; g >= 0 && queues_[g].empty(); --g) {
                    }
                    return stop_ || g >= 0;
                });
                if (stop_) return;
                const Key key = queues_[g].front();
                queues_[g].pop_front();
                auto at = reads_.find(key);
                if (at != reads_.end() && !at->second->started) r = at->second.get();
            }
            r->started = true;
        }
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
