// Error numbers of facility 0x0010: the disk layer (codes 0x03xx) and the
// partition manager built on it (codes 0x1bxx). One number, one meaning; the
// partition manager adds its own numbers here.
#pragma once

#include <cstdint>

namespace Storage::Err {

// The disk layer.
constexpr uint32_t NotOffered = 0x1003e9;      // I/O or operation a disk or handler does not offer
constexpr uint32_t DeviceIo = 0x1003eb;        // device input/output failed
constexpr uint32_t AccessRefused = 0x1003f1;   // access refused by a restricted disk
constexpr uint32_t BeyondTable = 0x1003f2;     // a partition the partition table cannot describe
constexpr uint32_t StructureWrite = 0x1003f3;  // a partition table sector could not be written

// The partition manager.
constexpr uint32_t NoCurrentStage = 0x101b59;  // no stage with the asked identifier
constexpr uint32_t NoInnerDisk = 0x101b5c;     // a restricted disk without an inner disk

}  // namespace Storage::Err
