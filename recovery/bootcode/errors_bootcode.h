// Error numbers of the boot-time recovery's boot code (facility 0x1C). One
// number, one meaning.
#pragma once

#include <cstdint>

namespace Recovery::Err {

// The zone's first sector could not be read.
constexpr uint32_t BootSectorRead = 0x1C0001;
// The zone's first sector is no FAT boot sector the loader can go into: no
// 55 AA, not 512 bytes per sector, a cluster size that is no power of two,
// not 1 or 2 FATs, no reserved sector or no FAT size.
constexpr uint32_t NotFatBootSector = 0x1C0002;
// The patched boot sector could not be written.
constexpr uint32_t BootSectorWrite = 0x1C0003;
// The boot sector read back after writing is not the one written.
constexpr uint32_t BootSectorVerify = 0x1C0004;
// The disk's sectors are not 512 bytes long.
constexpr uint32_t SectorSizeUnsupported = 0x1C0005;

}  // namespace Recovery::Err
