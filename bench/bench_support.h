// What the benchmarks share: the clock, the throughput figure, running a
// peer tool from the host's PATH, dropping the page cache and attaching an
// image to a loop device.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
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

inline bool Ok(const Platform::RunResult& r) {
    return r.started && r.status == 0;
}

// Both sides of a comparison start from a cold cache (needs root).
inline void DropCaches() {
    sync();
    std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
}

// The loop device of the image with direct I/O, or "" when none was had.
inline std::string Attach(const std::string& image) {
    Platform::RunResult r = Run({"losetup", "-f", "--show", "--direct-io=on", image});
    return Ok(r) ? r.out.substr(0, r.out.find('\n')) : std::string();
}

}  // namespace BenchSupport
