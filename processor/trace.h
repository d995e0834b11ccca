// The trace switchboard: events below the level threshold are dropped, the
// rest reach every registered sink. Levels: 1 debug, 2 information,
// 3 warning, 4 error.
//
// A sink is three plain callbacks; the text callback is its key. Once
// removeSink has returned, no dispatch on another thread is still inside
// that sink's callbacks, so the sink's object may go (a sink removed from
// inside one of its own callbacks is the exception: that call is running).
#pragma once

#include <cstdint>

#include "processor/error.h"
#include "processor/string.h"

namespace Processor {

struct TraceField;

namespace Trace {

using TextCallback = void (*)(int32_t level, uint32_t module, uint32_t code, const char16_t* text);
using FieldsCallback = void (*)(int32_t level, uint32_t module, uint32_t code, const char16_t* text,
                                const TraceField* fields, uint32_t count);
using ErrorCallback = void (*)(int32_t level, const Common::Error& error);

int32_t setLevel(int32_t level);
int32_t getLevel();

void dispatch(int32_t level, uint32_t module, uint32_t code, const char16_t* text);
inline void dispatch(int32_t level, uint32_t module, uint32_t code, const Processor::String& text) {
    dispatch(level, module, code, text.Buffer());
}
void dispatchFields(int32_t level, uint32_t module, uint32_t code, const char16_t* text,
                    const TraceField* fields, uint32_t count);
void dispatchError(int32_t level, const Common::Error& error);

// A null text callback is ignored; registering one again replaces its other
// two callbacks.
void addSink(TextCallback text, FieldsCallback fields, ErrorCallback error);
void removeSink(TextCallback text);

// The text followed by "; " and name="value" for every field, comma
// separated; the text alone without fields. Used for sinks without a
// fields callback.
String fieldsToText(const char16_t* text, const TraceField* fields, uint32_t count);

}  // namespace Trace
}  // namespace Processor
