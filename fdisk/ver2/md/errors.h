// Error numbers raised by the MD superblock code; they live with the
// partition manager's numbers (facility 0x10).
#pragma once

#include <cstdint>

#include "fdisk/ver2/errors.h"

namespace Fdisk::MD::Err {

// A value of an array or member description does not fit its superblock
// field (a size beyond 32 bits in a 0.90 image, a member number beyond the
// descriptor or roles table); nothing is changed.
constexpr uint32_t ValueDoesNotFit = Fdisk::Err::ValueDoesNotFit;

}  // namespace Fdisk::MD::Err

namespace Fdisk::MD::Err {

// 0x102B5C: a query of a running array failed (opening its device, the
// array or member query, the member's position); the system error number
// is attached.
constexpr uint32_t RunningArrayQuery = Fdisk::Err::Number(11100);

}  // namespace Fdisk::MD::Err
