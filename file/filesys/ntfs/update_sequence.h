// Update-sequence protection of multi-sector structures (file records,
// index buffers, log restart pages). A structure is kept in memory only
// unprotected and protected just for the time of a write. The stride is 512
// bytes whatever the volume's sector size.
#pragma once

#include <cstdint>

namespace ntfs {

constexpr uint32_t kUsaStride = 512;

// Before a write: the next number (never 0) goes to the end of every
// 512-byte stride, the bytes it covers into the array. The header must have
// passed RemoveUpdateSequence (or been formatted here) with this size.
void ApplyUpdateSequence(uint8_t* bytes, uint32_t size);

// After a read: the array must lie in the first stride at or after
// lowest_offset, hold size / 512 + 1 elements, a number other than 0, and
// every stride must end with that number (a torn write does not); 0x4000d
// otherwise. Callers pass 42 for file records, 40 for index buffers and 30
// for log restart pages.
void RemoveUpdateSequence(uint8_t* bytes, uint32_t lowest_offset, uint32_t size);

}  // namespace ntfs
