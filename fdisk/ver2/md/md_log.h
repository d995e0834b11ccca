// Log lines of the MD driver (trace source 33).
#pragma once

namespace Fdisk::MD {

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Fdisk::MD
