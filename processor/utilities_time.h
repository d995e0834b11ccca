// The time of day in milliseconds.
#pragma once

#include <cstdint>

namespace Processor {

// Milliseconds since 1970-01-01 00:00 UTC (seconds × 1000 plus microseconds
// / 1000).
int64_t GetTimeMilliseconds();

}  // namespace Processor
