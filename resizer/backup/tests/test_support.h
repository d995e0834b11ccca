// Helpers of the image engine's tests: memory archives and the outside
// decoders that judge what the engine writes.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "file/memory_file.h"
#include "processor/platform.h"
#include "resizer/backup/errors.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace ImageTest {

using Bytes = std::vector<uint8_t>;

inline std::unique_ptr<rio_file> MemoryFile(const Bytes& content = {}) {
    std::unique_ptr<rio_file> f(create_memory_file());
    if (!content.empty()) {
        uint32_t n = 0;
        f->Write(content.data(), uint32_t(content.size()), n);
        f->SeekSet(0);
    }
    return f;
}

inline Bytes Contents(rio_file& f) {
    int64_t size = f.GetSize();
    Bytes out(size_t(size > 0 ? size : 0));
    f.SeekSet(0);
    uint32_t n = 0;
    if (!out.empty()) f.Read(out.data(), uint32_t(out.size()), n);
    out.resize(n);
    return out;
}

// The error number of what the call raises; 0 when it raises nothing.
template <typename F>
uint32_t RaisedNumber(F&& f) {
    try {
        f();
    } catch (const Common::Error& e) {
        return e.Code();
    }
    return 0;
}

template <typename F>
std::string RaisedText(F&& f) {
    try {
        f();
    } catch (const Common::Error& e) {
        std::string out;
        e.Describe().toUTF8String(out);
        return out;
    }
    return std::string();
}

inline Bytes Pseudorandom(size_t n, uint32_t seed) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out[i] = uint8_t(seed >> 24);
    }
    return out;
}

// Threads of this process now. A sanitizer starts a thread of its own with
// the first thread of the process: that happens before anything is
// counted.
inline int LiveThreads() {
    static const bool warmed = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmed;
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// A joined thread can still show in /proc for a moment after its join
// returned. The count before a test, once such threads have gone:
inline int BaselineThreads() {
    int first = LiveThreads();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::min(first, LiveThreads());
}
// The count once it is back at n or below, waiting up to two seconds.
inline int ThreadsSettledAt(int n) {
    int now = LiveThreads();
    for (int i = 0; i < 200 && now > n; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = LiveThreads();
    }
    return now;
}

}  // namespace ImageTest
