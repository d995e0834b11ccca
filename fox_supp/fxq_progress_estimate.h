// The figures the progress window shows beside its bars: the bytes the
// running step has moved (of its total where the layer knows it), the rate
// of the last seconds, and the time the whole operation still needs.
//
// Nothing here reads a clock: every time is given in milliseconds of the
// window's monotonic clock, so that the figures follow from the samples
// alone. The rules, in the order a person meets them:
// - time left: from the elapsed time and the overall position, as
//   ceil(elapsed x (total - position) / position), never below 11 seconds of
//   elapsed time nor at position 0 (the first seconds say nothing);
// - rate: the bytes between the newest sample and the newest one at least
//   ten seconds older (or the oldest kept), shown only when that span is at
//   least two seconds and the bytes moved in it; a step that stands still
//   for ten seconds, or gives no sample for ten seconds, shows no rate,
//   never an old one;
// - a step whose count goes back (a new step) starts the rate afresh.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "toolkit/fx_string.h"

namespace FXQProgressEstimate {

// Below this many seconds of elapsed time no time left is shown.
constexpr int64_t kFirstEstimateSeconds = 11;

// The seconds left of an operation that reached position of total after
// elapsed seconds; nothing before kFirstEstimateSeconds, at position 0 or
// past the total. Saturates at 0xFFFFFFFF.
std::optional<uint32_t> RemainingSeconds(int64_t elapsed, uint64_t position, uint64_t total);

// "1 day 2 hours 3 minutes", "4 minutes 5 seconds", "0 seconds": days,
// hours and minutes when there are any, seconds below a day.
FXString RemainingText(uint32_t seconds);

// "25.3 MB of 63.46 MB, 1.5 MB/s": the bytes done, "of" the total when it
// is known (non-zero), and the rate when there is one. Sizes are the
// system's size texts (powers of 1024).
FXString StepBytesText(uint64_t done, uint64_t total, std::optional<uint64_t> bytesPerSecond);

}  // namespace FXQProgressEstimate

// The rate of the running step from its (time, bytes) samples.
class FXQStepRate {
public:
    static constexpr int64_t kWindowMillis = 10000;
    static constexpr int64_t kLeastSpanMillis = 2000;

    void restart() { samples_.clear(); }
    // A sample: the step's bytes at millis. Fewer bytes than before, or a
    // time before the last, start afresh with this sample.
    void add(int64_t millis, uint64_t bytes);
    // Bytes per second, or nothing (too early, or nothing moved).
    std::optional<uint64_t> bytesPerSecond() const;
    // The same at millis: nothing once the newest sample is a window old.
    std::optional<uint64_t> bytesPerSecond(int64_t millis) const;

private:
    struct Sample {
        int64_t millis;
        uint64_t bytes;
    };
    std::deque<Sample> samples_;
};
