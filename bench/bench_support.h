// What the benchmarks share: the clock, the throughput figure and running a
// peer tool from the host's PATH.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "processor/platform.h"

namespace BenchSupport {

using Clock = std::chrono::steady_clock;

inline double MBps(uint64_t bytes, Clock::duration d) {
    return double(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

// Peer tools are the host's, never looked up under a platform root.
inline Platform::RunResult Run(const std::vector<std::string>& argv) {
    Platform::RunOptions o;
    o.redirect_program = false;
    return Platform::Run(argv, o);
}

}  // namespace BenchSupport
