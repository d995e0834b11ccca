/*
 * Holds one process-wide flag in an atomic, so threads may set and read it concurrently.
 */
#include "file/time_zone_flag.h"

#include <atomic>

namespace {
std::atomic<bool> g_flag{false};
}  // namespace

void SetTimeZoneFlag(uint8_t on) {
    g_flag.store(on != 0, std::memory_order_relaxed);
}

bool TimeZoneFlag() {
    return g_flag.load(std::memory_order_relaxed);
}
