// Error numbers of facility 0x0060: the boot-configuration code. Every
// number of the facility is named here and nowhere else.
#pragma once

#include <cstdint>

namespace Ordo::Err {

// clang-format off
constexpr uint32_t Unsupported = 0x600000;       // an operation a snapshot object does not offer
constexpr uint32_t PartitionIo = 0x600064;       // a partition without a way to its sectors
constexpr uint32_t SmartLock = 0x600065;         // the disk's exclusive lock could not be taken
constexpr uint32_t OutsidePartition = 0x600066;  // sectors asked of a partition that lie outside it
// clang-format on

}  // namespace Ordo::Err
