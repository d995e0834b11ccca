// Log lines of the partition manager: printf-style texts of at most 1023
// characters, sent as trace events of the debug level, code 0, with the
// module number of the component. The format is checked by the compiler, so a
// 64-bit value needs a 64-bit conversion (PRIu64).
#pragma once

#include <cstdint>

#include "processor/trace.h"

namespace Fdisk {

namespace LogModule {
constexpr uint32_t Ldm = Processor::Trace::Module::Ldm;
constexpr uint32_t Bridge =
    Processor::Trace::Module::DiskModel;  // the bridge to the disk model and Old::Disk
constexpr uint32_t Mbr = Processor::Trace::Module::Mbr;
constexpr uint32_t Gpt = Processor::Trace::Module::Gpt;
}  // namespace LogModule

void Log(uint32_t module, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace Fdisk
