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
    explicit trace_scope(const char* name) : name_(name) {
        line(" begin");
        ++depth();
    }
    ~trace_scope() {
        --depth();
        line(" end");
    }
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
    const char* name_;
};

}  // namespace ordo
