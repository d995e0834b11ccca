#include "fdisk/ver2/dm/dm_region_lock.h"

#include <algorithm>

namespace Fdisk::DM {

std::vector<RegionLock::Range>::iterator RegionLock::FirstEndingAfter(uint64_t start) {
    return std::upper_bound(held_.begin(), held_.end(), start,
                            [](uint64_t s, const Range& r) { return s < r.End(); });
}

void RegionLock::Acquire(uint64_t start, uint64_t count) {
    if (count == 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        auto it = FirstEndingAfter(start);
        if (it == held_.end() || it->start >= start + count) {
            held_.insert(it, Range{start, count});
            return;
        }
        // Every release wakes all waiters; each checks its own range again.
        ++waiting_;
        released_.wait(lock);
        --waiting_;
    }
}

void RegionLock::Release(uint64_t start, uint64_t count) {
    if (count == 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = FirstEndingAfter(start);
        if (it != held_.end() && it->start == start && it->count == count) held_.erase(it);
    }
    released_.notify_all();
}

std::vector<RegionLock::Range> RegionLock::Held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

}  // namespace Fdisk::DM

namespace Fdisk::DM {
size_t RegionLock::Waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}
}  // namespace Fdisk::DM
