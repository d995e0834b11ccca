// Trace events collected while the guard lives, for the agent's tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "processor/trace.h"

namespace AgentTest {

struct TraceCatcher {
    static inline std::vector<std::pair<uint32_t, std::u16string>> events;
    static void Take(int32_t, uint32_t, uint32_t code, const char16_t* text) {
        events.emplace_back(code, text ? text : u"");
    }
    TraceCatcher() {
        events.clear();
        Processor::Trace::addSink(&Take, nullptr, nullptr);
    }
    ~TraceCatcher() { Processor::Trace::removeSink(&Take); }
    TraceCatcher(const TraceCatcher&) = delete;
    TraceCatcher& operator=(const TraceCatcher&) = delete;
    // The text of the first event of that code; empty when none came.
    std::u16string Text(uint32_t code) const {
        for (const auto& e : events)
            if (e.first == code) return e.second;
        return {};
    }
    bool Saw(uint32_t code) const {
        for (const auto& e : events)
            if (e.first == code) return true;
        return false;
    }
};

}  // namespace AgentTest
