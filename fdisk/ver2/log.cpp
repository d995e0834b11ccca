/*
 * Formats a message into a stack buffer and dispatches it as a debug-level trace event.
 */
#include "fdisk/ver2/log.h"

#include <cstdarg>
#include <cstdio>

#include "processor/string.h"
#include "processor/trace.h"

namespace Fdisk {

void Log(uint32_t module, const char* format, ...) {
    // Tested before the formatting, so a suppressed line costs no vsnprintf.
    if (Processor::Trace::getLevel() > Processor::Trace::Level::Debug) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    Processor::Trace::dispatch(Processor::Trace::Level::Debug, module, 0,
                               Processor::String::FromUtf8(line));
}

}  // namespace Fdisk
