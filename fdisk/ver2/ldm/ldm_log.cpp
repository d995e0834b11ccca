#include "fdisk/ver2/ldm/ldm_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "processor/trace.h"

namespace Fdisk::Ldm {
namespace {

std::atomic<bool> g_logging{false};

void Send(uint32_t code, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    // Each byte becomes the code unit of the same value: the texts are ASCII
    // apart from names read from disk, which are shown as they are.
    std::u16string wide;
    for (const char* p = text; *p; ++p) wide.push_back(char16_t(static_cast<unsigned char>(*p)));
    Processor::Trace::dispatch(1, kTraceModule, code, wide.c_str());
}

}  // namespace

void SetLogging(bool on) { g_logging.store(on); }
bool LoggingOn() { return g_logging.load(); }

void Log(const char* format, ...) {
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
