// The device name by which the restored Windows reaches the partition that
// holds the image: "\Device\Harddisk<d>\Partition<p>", d counting the
// disks from 0 where the disk-administration layer counts them from 1.
#pragma once

#include <cstdint>
#include <optional>

#include "processor/string.h"

namespace Flitback {

// None when the disk or partition number is 0 (the holder was not found
// or is no partition).
std::optional<Processor::String> SourceDeviceName(uint32_t disk_number, uint32_t partition_number);

}  // namespace Flitback
