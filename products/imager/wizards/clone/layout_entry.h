// One row of the partition layout planned for a destination disk, and the
// outcome of a planning step. Sectors and sizes are 64-bit: a layout of a
// disk past 2 TiB is planned exactly.
#pragma once

#include <cstdint>

#include "processor/diskadm/da_api.h"

struct LayoutEntry {
    uint32_t computer = 0;
    uint32_t disk = 0;
    uint32_t holderId = 0;  // 0 for free space
    uint64_t begin = 0;
    uint64_t newSize = 0;  // the size on the source, then the planned size
    uint64_t minSize = 0;
    uint64_t maxSize = 0;
    uint32_t fsType = 0;
    uint8_t primary = 0;
    uint8_t active = 0;
    uint32_t number = 0;
    uint64_t origSize = 0;
    // The holder's user data; towards another disk, the source holder the
    // copy comes from.
    da_value userData = 0;
    uint8_t fixed = 0;  // the size may not change
    // What the processors answered for the source's file system (0: read
    // as sound); judged by resizer::Err's CopiedWholeForItsVersion and
    // FileSystemDamaged.
    uint32_t fsError = 0;
};

namespace LayoutCode {
constexpr uint32_t kDone = 1;
constexpr uint32_t kNoSpace = 2;
constexpr uint32_t kCopyFailed = 3;
constexpr uint32_t kPartitionFailed = 4;
constexpr uint32_t kNothingToCopy = 5;
}  // namespace LayoutCode

struct LayoutResult {
    uint32_t code = 0;
    uint32_t error = 0;  // the layer's last error
    // No space: the sectors the fixed partitions need; a failed copy: the
    // number of its holder (the entry's index while the table is built).
    uint64_t value = 0;
};
