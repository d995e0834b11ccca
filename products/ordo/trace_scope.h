// The trace of the boot-configuration code: one " begin" and one " end"
// line per named scope, indented by the scope's depth on its thread, at the
// debug level of the boot-configuration module.
#pragma once

#include <string>

#include "processor/string.h"
#include "processor/trace.h"

namespace ordo {

class trace_scope {
public:
    // A named scope writes "<name> begin" and "<name> end"; a null name only
    // indents the lines written inside it.
    explicit trace_scope(const char* name) : name_(name) {
        if (name_) line(" begin");
        ++depth();
    }
    explicit trace_scope(const std::string& name) : owned_(name), name_(owned_.c_str()) {
        line(" begin");
        ++depth();
    }
    ~trace_scope() {
        --depth();
        if (name_) line(" end");
    }
    // One line at the current depth; lines are cut at kMaxLine bytes.
    static void write(const std::string& text) {
        std::string out(size_t(depth()) * 2, ' ');
        out += text;
        if (out.size() > kMaxLine) out.resize(kMaxLine);
        Processor::Trace::dispatch(Processor::Trace::Level::Debug, Processor::Trace::Module::Boot,
                                   0, Processor::String::FromUtf8(out));
    }
    static constexpr size_t kMaxLine = 1023;
    trace_scope(const trace_scope&) = delete;
    trace_scope& operator=(const trace_scope&) = delete;

private:
    static int& depth() {
        thread_local int d = 0;
        return d;
    }
    void line(const char* what) const {
        std::string text(size_t(depth()) * 2, ' ');
        text += name_;
        text += what;
        Processor::Trace::dispatch(Processor::Trace::Level::Debug, Processor::Trace::Module::Boot,
                                   0, Processor::String::FromUtf8(text));
    }
    std::string owned_;
    const char* name_;
};

}  // namespace ordo
