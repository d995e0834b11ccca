// Wall-clock time of day, for time stamps (not for waits, which use the
// monotonic clock).
#pragma once

#include <cstdint>

namespace Fdisk {

// Milliseconds since the epoch: seconds x 1000 + microseconds / 1000.
int64_t NowMilliseconds();
// Microseconds since the epoch.
int64_t NowMicroseconds();

}  // namespace Fdisk
