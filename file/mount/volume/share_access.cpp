/*
 * Keeps one atomic process-wide handler and one optional override per thread, and lets the
 * override win on lookup. Both are held as integers, and the thread's value passes through a bit
 * inversion on its way in and out.
 */
#include "file/mount/volume/share_access.h"

#include <atomic>

#include "processor/thread_local_map.h"

namespace {

std::atomic<uintptr_t> process_default{0};

int32_t OverrideKey() {
    static const int32_t key = Processor::ThreadLocalMap::CreateKey();
    return key;
}

uintptr_t Bits(ShareAccessHandler h) {
    return reinterpret_cast<uintptr_t>(h);
}
ShareAccessHandler Handler(uintptr_t bits) {
    return reinterpret_cast<ShareAccessHandler>(bits);
}

// The stored value is a function's inverted address and not owned memory, so nothing may be freed
// when a thread ends.
void KeepValue(void*) {}

}  // namespace

ShareAccessHandler ShareAccessNoOverride() {
    return Handler(~uintptr_t(0));
}

ShareAccessHandler SetShareAccessHandler(ShareAccessHandler handler, bool process_wide) {
    if (process_wide)
        return Handler(process_default.exchange(Bits(handler), std::memory_order_acq_rel));
    const int32_t key = OverrideKey();
    const uintptr_t old = reinterpret_cast<uintptr_t>(Processor::ThreadLocalMap::Get(key));
    // ShareAccessNoOverride() inverts to 0 and erases the entry; null inverts to all ones and is
    // stored.
    const uintptr_t stored = ~Bits(handler);
    if (stored == 0)
        Processor::PerThreadTable::erase(key);
    else
        Processor::ThreadLocalMap::Set(key, reinterpret_cast<void*>(stored), &KeepValue);
    return Handler(~old);
}

ShareAccessHandler GetShareAccessHandler() {
    const uintptr_t stored =
        reinterpret_cast<uintptr_t>(Processor::ThreadLocalMap::Get(OverrideKey()));
    if (stored != 0) return Handler(~stored);
    return Handler(process_default.load(std::memory_order_acquire));
}
