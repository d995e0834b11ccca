// Error numbers raised by the MD superblock code. They belong with the
// partition manager's numbers (facility 0x10) and move into its shared
// header once that exists; the values do not change.
#pragma once

#include <cstdint>

namespace Fdisk::MD::Err {

// A value of an array or member description does not fit its superblock
// field (a size beyond 32 bits in a 0.90 image, a member number beyond the
// descriptor or roles table); nothing is changed.
constexpr uint32_t ValueDoesNotFit = 0x100DAC;

}  // namespace Fdisk::MD::Err
