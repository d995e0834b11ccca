#include "processor/trace.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "processor/nls/error_format.h"
#include "processor/trace_value.h"

namespace Processor::Trace {
namespace {

using Entry = std::pair<TextCallback, std::pair<FieldsCallback, ErrorCallback>>;

// Sinks are called outside the registry lock, so that a sink may attach or
// detach others while it runs. Each walk is counted under the epoch in which
// it copied the registry; a removal waits until every walk that may still
// hold the removed sink has finished.
struct Sinks {
    std::mutex mutex;
    std::condition_variable walks_done;
    std::map<TextCallback, std::pair<FieldsCallback, ErrorCallback>> map;
    uint64_t epoch = 0;
    std::map<uint64_t, uint32_t> walking;  // epoch -> walks in progress
};

// Built on first use and never destroyed, so that events traced from other
// static destructors still find it.
Sinks& Registry() {
    static Sinks* s = new Sinks;
    return *s;
}

std::atomic<int32_t> g_level{2};
thread_local uint32_t t_walk_depth = 0;

class Walk {
public:
    Walk() {
        Sinks& s = Registry();
        std::lock_guard<std::mutex> lock(s.mutex);
        epoch_ = s.epoch;
        ++s.walking[epoch_];
        entries_.assign(s.map.begin(), s.map.end());
        ++t_walk_depth;
    }
    ~Walk() {
        --t_walk_depth;
        Sinks& s = Registry();
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            auto it = s.walking.find(epoch_);
            if (--it->second == 0) s.walking.erase(it);
        }
        s.walks_done.notify_all();
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    const std::vector<Entry>& Entries() const { return entries_; }

private:
    uint64_t epoch_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace

int32_t setLevel(int32_t level) {
    g_level.store(level);
    return level;
}

int32_t getLevel() {
    return g_level.load();
}

void dispatch(int32_t level, uint32_t module, uint32_t code, const char16_t* text) {
    if (level < getLevel()) return;
    Walk walk;
    for (auto& [cb, rest] : walk.Entries()) cb(level, module, code, text ? text : u"");
}

void dispatchFields(int32_t level, uint32_t module, uint32_t code, const char16_t* text,
                    const TraceField* fields, uint32_t count) {
    if (level < getLevel()) return;
    Walk walk;
    String flat;
    bool flat_made = false;
    for (auto& [cb, rest] : walk.Entries()) {
        if (rest.first) {
            rest.first(level, module, code, text ? text : u"", fields, count);
        } else {
            if (!flat_made) {
                flat = fieldsToText(text, fields, count);
                flat_made = true;
            }
            cb(level, module, code, flat.Buffer());
        }
    }
}

void dispatchError(int32_t level, const Common::Error& error) {
    if (level < getLevel()) return;
    Walk walk;
    String flat;
    bool flat_made = false;
    for (auto& [cb, rest] : walk.Entries()) {
        if (rest.second) {
            rest.second(level, error);
        } else {
            if (!flat_made) {
                flat = ErrorFormatText(error);
                flat_made = true;
            }
            cb(level, error.Code() >> 16, error.Code() & 0xffff, flat.Buffer());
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
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.map.erase(text) == 0) return;
    uint64_t removed_at = ++s.epoch;
    // A removal from inside a callback cannot wait for its own walk.
    if (t_walk_depth > 0) return;
    s.walks_done.wait(lock,
                      [&] { return s.walking.empty() || s.walking.begin()->first >= removed_at; });
}

String fieldsToText(const char16_t* text, const TraceField* fields, uint32_t count) {
    String out(text ? text : u"");
    if (!fields || count == 0) return out;
    out += u"; ";
    for (uint32_t i = 0; i < count; ++i) {
        if (i) out += u", ";
        out += String(fields[i].name ? fields[i].name : "");
        out += u"=\"";
        out += TraceVariantText(TraceValueToVariant(fields[i].value));
        out += u"\"";
    }
    return out;
}

}  // namespace Processor::Trace
