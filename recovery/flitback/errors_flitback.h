// Error numbers of the Flitback preparation (facility 0x1B). One number,
// one meaning.
#pragma once

#include <cstdint>

namespace Flitback::Err {

// The copy-on-read disk was given no source or target, a block size of 0,
// more blocks than the bitmap file can count (2^32 - 1), or a volume that
// does not fit on the target.
constexpr uint32_t BadDiskLayout = 0x1B0001;
// A sector range whose end does not fit in 64 bits.
constexpr uint32_t RangeOverflow = 0x1B0002;
// A bitmap file that is shorter than its count says, or whose count or
// spare bits do not match the volume.
constexpr uint32_t BadBitmapFile = 0x1B0003;
// A restored-block bitmap of another size than the disk's.
constexpr uint32_t BitmapSizeMismatch = 0x1B0004;
// A bitmap scaled by a factor of 0, or to more bits than the bitmap file
// can count (2^32 - 1).
constexpr uint32_t BadScaleFactor = 0x1B0005;

}  // namespace Flitback::Err
