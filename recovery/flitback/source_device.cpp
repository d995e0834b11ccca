#include "recovery/flitback/source_device.h"

#include <string>

namespace Flitback {

std::optional<Processor::String> SourceDeviceName(uint32_t disk_number, uint32_t partition_number) {
    if (disk_number == 0 || partition_number == 0) return std::nullopt;
    const std::string name = "\\Device\\Harddisk" + std::to_string(disk_number - 1) +
                             "\\Partition" + std::to_string(partition_number);
    return Processor::String(name.c_str());
}

}  // namespace Flitback
