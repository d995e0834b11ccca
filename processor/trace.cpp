#include "processor/trace.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace Processor::Trace {
namespace {

struct Sinks {
    std::mutex mutex;
    std::map<TextCallback, std::pair<FieldsCallback, ErrorCallback>> map;
};

// Built on first use and never destroyed, so that events traced from other
// static destructors still find it.
Sinks& Registry() {
    static Sinks* s = new Sinks;
    return *s;
}

std::atomic<int32_t> g_level{2};

// Sinks are called outside the registry lock, so that a sink may attach or
// detach others (or itself) while it runs.
std::vector<std::pair<TextCallback, std::pair<FieldsCallback, ErrorCallback>>> Snapshot() {
    Sinks& s = Registry();
    std::lock_guard<std::mutex> lock(s.mutex);
    return {s.map.begin(), s.map.end()};
}

}  // namespace

int32_t setLevel(int32_t level) {
    g_level.store(level);
    return level;
}

int32_t getLevel() { return g_level.load(); }

void dispatch(int32_t level, uint32_t module, uint32_t code, const char16_t* text) {
    if (level < getLevel()) return;
    for (auto& [cb, rest] : Snapshot()) cb(level, module, code, text ? text : u"");
}

void dispatchFields(int32_t level, uint32_t module, uint32_t code, const char16_t* text,
                    const TraceField* fields, uint32_t count) {
    if (level < getLevel()) return;
    for (auto& [cb, rest] : Snapshot()) {
        if (rest.first)
            rest.first(level, module, code, text ? text : u"", fields, count);
        else
            cb(level, module, code, text ? text : u"");
    }
}

void dispatchError(int32_t level, const Common::Error& error) {
    if (level < getLevel()) return;
    for (auto& [cb, rest] : Snapshot()) {
        if (rest.second) {
            rest.second(level, error);
        } else {
            icu::UnicodeString text = error.Describe();
            String s(text);
            cb(level, error.Code() >> 16, error.Code() & 0xffff, s.Buffer());
        }
    }
}

void addSink(TextCallback text, FieldsCallback fields, ErrorCallback error) {
    if (!text) return;
    Sinks& s = Registry();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.map[text] = {fields, error};
}

void removeSink(TextCallback text) {
    Sinks& s = Registry();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.map.erase(text);
}

}  // namespace Processor::Trace
