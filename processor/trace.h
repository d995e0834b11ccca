// The trace switchboard: events below the level threshold are dropped, the
// rest reach every registered sink. Levels and modules are named below;
// callers use the names, never the bare numbers.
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

// Event levels, lowest first; the threshold passes its own level and above.
namespace Level {
constexpr int32_t Debug = 1;
constexpr int32_t Information = 2;
constexpr int32_t Warning = 3;
constexpr int32_t Error = 4;
}  // namespace Level

// Module numbers of the events, one per component. Stored traces carry
// them, so a number keeps its component.
namespace Module {
constexpr uint32_t General = 0;     // no component of its own
constexpr uint32_t Runtime = 1;     // the runtime: files, folders, tree copies, script arguments
constexpr uint32_t Ldm = 12;        // the dynamic-disk database
constexpr uint32_t DiskModel = 16;  // the disk model and its bridge to the partition manager
constexpr uint32_t Mbr = 30;        // the MBR scheme driver
constexpr uint32_t Gpt = 32;        // the GPT scheme driver
constexpr uint32_t Boot = 57;       // the boot configuration: boot.ini, entries, loaders
constexpr uint32_t Script = 100;    // scripts
}  // namespace Module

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
