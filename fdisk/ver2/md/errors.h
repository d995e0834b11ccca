// Error numbers raised by the MD superblock code: aliases of the facility's
// numbers (storage/errors_disk.h).
#pragma once

#include <cstdint>

#include "fdisk/ver2/errors.h"

namespace Fdisk::MD::Err {

// A value of an array or member description does not fit its superblock
// field (a size beyond 32 bits in a 0.90 image, a member number beyond the
// descriptor or roles table); nothing is changed.
constexpr uint32_t ValueDoesNotFit = Fdisk::Err::ValueDoesNotFit;
constexpr uint32_t RunningArrayQuery = Fdisk::Err::MdRunningArrayQuery;

}  // namespace Fdisk::MD::Err
