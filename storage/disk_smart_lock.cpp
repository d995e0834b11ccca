#include "storage/disk_smart_lock.h"

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "storage/holder_locks.h"
#include "storage/stddisk.h"
#include "storage/vol_handler.h"

namespace {

std::mutex g_mutex;
std::set<const stddisk*>& Held() {
    static std::set<const stddisk*> held;
    return held;
}
std::atomic<SmartLockReceiver> g_receiver{nullptr};

// The holders whose volumes carry a lock, in the disk's walk order.
std::vector<holder*> VolumeHolders(stddisk* d) {
    std::vector<holder*> out;
    if (plain_disk* p = as_plain(d))
        for_each_in_tree(p->root, [&](holder* h) {
            if (h->handler()) out.push_back(h);
        });
    return out;
}

}  // namespace

disk_smart_lock::disk_smart_lock(stddisk* disk) : disk_(disk) {
    if (!disk_) return;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        if (!Held().insert(disk_).second) return;
    }
    bool ok = true;
    for (holder* h : VolumeHolders(disk_)) {
        if (!lock_holder(h, kLockExclusiveWrite, true)) {
            ok = false;
            break;
        }
        taken_.push_back(h);
    }
    if (!ok) {
        for (holder* h : taken_) unlock_holder(h, kLockExclusiveWrite);
        taken_.clear();
        std::lock_guard<std::mutex> guard(g_mutex);
        Held().erase(disk_);
        return;
    }
    locked_ = true;
}

disk_smart_lock::~disk_smart_lock() {
    if (!locked_) return;
    // Only the volume locks this lock took are given back.
    for (holder* h : taken_) unlock_holder(h, kLockExclusiveWrite);
    std::lock_guard<std::mutex> guard(g_mutex);
    Held().erase(disk_);
}

bool disk_smart_locked(const stddisk* disk) {
    std::lock_guard<std::mutex> guard(g_mutex);
    return Held().count(disk) != 0;
}

SmartLockReceiver SetSmartLockReceiver(SmartLockReceiver receiver) {
    return g_receiver.exchange(receiver);
}

bool hand_over_under_lock(const disk_smart_lock& lock, uint64_t value, stddisk* from) {
    if (!lock.locked()) return false;
    smart_lock_hand_over h;
    h.value = value;
    h.status = lock.disk()->disk_flag;
    h.from = from;
    if (SmartLockReceiver r = g_receiver.load()) r(lock.disk(), h);
    return true;
}
