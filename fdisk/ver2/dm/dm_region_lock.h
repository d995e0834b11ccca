// Makes I/Os on overlapping sector ranges of one volume run one after the
// other; requests on distinct ranges run in parallel.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Fdisk::DM {

class RegionLock {
public:
    struct Range {
        uint64_t start;
        uint64_t count;
        uint64_t End() const { return start + count; }
    };

    // Waits while [start, start + count) overlaps a held range. An empty
    // range locks nothing.
    void Acquire(uint64_t start, uint64_t count);
    void Release(uint64_t start, uint64_t count);
    // Held ranges, and requests waiting for one (tests).
    std::vector<Range> Held() const;
    size_t Waiting() const;

    class Guard {
    public:
        Guard(RegionLock& lock, uint64_t start, uint64_t count)
            : lock_(lock), start_(start), count_(count) {
            lock_.Acquire(start_, count_);
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { lock_.Release(start_, count_); }

    private:
        RegionLock& lock_;
        uint64_t start_;
        uint64_t count_;
    };

private:
    // Held ranges sorted by start; none overlap, so their ends are sorted too.
    std::vector<Range>::iterator FirstEndingAfter(uint64_t start);

    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::vector<Range> held_;
    size_t waiting_ = 0;
};

}  // namespace Fdisk::DM
