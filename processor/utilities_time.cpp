#include "processor/utilities_time.h"

#include <time.h>

namespace Processor {

int64_t GetTimeMilliseconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + int64_t(ts.tv_nsec) / 1000000;
}

}  // namespace Processor
