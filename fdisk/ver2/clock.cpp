/*
 * Joins the seconds and microseconds of gettimeofday into one 64-bit count; milliseconds drop the
 * remainder, so 5 s and 1999 us give 5001.
 */
#include "fdisk/ver2/clock.h"

#include <sys/time.h>

namespace Fdisk {

namespace {
void TimeOfDay(int64_t* seconds, int64_t* micros) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    *seconds = int64_t(tv.tv_sec);
    *micros = int64_t(tv.tv_usec);
}
}  // namespace

int64_t NowMilliseconds() {
    int64_t s, us;
    TimeOfDay(&s, &us);
    return s * 1000 + us / 1000;
}

int64_t NowMicroseconds() {
    int64_t s, us;
    TimeOfDay(&s, &us);
    return s * 1000000 + us;
}

}  // namespace Fdisk
