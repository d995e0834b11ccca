// The dynamic-disk code's log lines: printf-style texts of at most 1023
// characters, sent as trace events of level 1, module 12, code 0. A load
// switches the lines off while it runs (its own chatter is not wanted) and
// on when it ends; they stay on between loads.
#pragma once

#include <cstdint>

namespace Fdisk::Ldm {

void SetLogging(bool on);
bool LoggingOn();

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// An event with its own code (an error number), sent whether or not the
// lines are switched on: failures that must reach the log even during a load.
void LogEvent(uint32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace Fdisk::Ldm
