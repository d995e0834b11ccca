/*
 * Formats a message into a fixed buffer, cutting text beyond 1023 characters, and passes it on
 * under the MD module number.
 */
#include "fdisk/ver2/md/md_log.h"

#include <cstdarg>
#include <cstdio>

#include "fdisk/ver2/log.h"

namespace Fdisk::MD {

namespace {
constexpr uint32_t kMdModule = 33;
}

void Log(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The text goes through "%s" so that percent signs in it are not formatted again.
    Fdisk::Log(kMdModule, "%s", line);
}

}  // namespace Fdisk::MD
