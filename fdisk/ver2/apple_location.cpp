/*
 * Ties a partition's extent to a device view of the same range and a type name.
 */
#include "fdisk/ver2/apple_location.h"

namespace Fdisk {

ApplePTLocation::ApplePTLocation(uint32_t disk_id, uint64_t start, uint64_t size,
                                 const char* type_name, SimpleDisk* device)
    : ExtentNumbers(disk_id, start, size), view_(device, start, size) {
    // A null name copies nothing; a long one is cut at the array's size.
    for (size_t i = 0; type_name && i < type_name_.size() && type_name[i]; ++i)
        type_name_[i] = type_name[i];
}

}  // namespace Fdisk
