/*
 * Formats printf-style lines into a fixed buffer and sends them one of two ways: code 0 goes to
 * the general log, other codes become debug trace events. Log obeys one atomic switch that starts
 * off; LogEvent ignores it.
 */
#include "fdisk/ver2/ldm/ldm_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "fdisk/ver2/log.h"
#include "processor/string.h"
#include "processor/trace.h"

namespace Fdisk::Ldm {
namespace {

std::atomic<bool> g_logging{false};

void Send(uint32_t code, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    if (code == 0)
        Fdisk::Log(LogModule::Ldm, "%s", text);
    else
        Processor::Trace::dispatch(Processor::Trace::Level::Debug, LogModule::Ldm, code,
                                   Processor::String::FromUtf8(text));
}

}  // namespace

void SetLogging(bool on) {
    g_logging.store(on);
}
bool LoggingOn() {
    return g_logging.load();
}

void Log(const char* format, ...) {
    // Tested before formatting, though the caller's arguments have been evaluated by then.
    if (!LoggingOn()) return;
    va_list args;
    va_start(args, format);
    Send(0, format, args);
    va_end(args);
}

void LogEvent(uint32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Send(code, format, args);
    va_end(args);
}

}  // namespace Fdisk::Ldm
