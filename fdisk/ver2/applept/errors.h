// Error numbers of the Apple partition map code: aliases of the facility's
// numbers (storage/errors_disk.h), by the names the map code uses.
#pragma once

#include <cstdint>

#include "fdisk/ver2/errors.h"

namespace Fdisk::ApplePT::Err {

// The operation is not supported by this map variant (also: the map's own
// entry cannot be deleted, moved or reordered).
constexpr uint32_t NotSupported = Fdisk::Err::NotSupported;
constexpr uint32_t NoFreeSpace = Fdisk::Err::AppleNoFreeSpace;
constexpr uint32_t NoDescriptor = Fdisk::Err::AppleNoDescriptor;
constexpr uint32_t MapFull = Fdisk::Err::AppleMapFull;
constexpr uint32_t BlockSizeTooSmall = Fdisk::Err::AppleBlockSizeTooSmall;
constexpr uint32_t NoEntrySignature = Fdisk::Err::AppleNoEntrySignature;
constexpr uint32_t RangeClaimedTwice = Fdisk::Err::AppleRangeClaimedTwice;
constexpr uint32_t PositionZero = Fdisk::Err::ApplePositionZero;
// The disk or a block range does not fit the map's 32-bit block numbers:
// a disk of 2^32 sectors or more, a sector size beyond 16 bits, a range past
// the map's block count or with bits above 32, an empty range, or a disk too
// small for a map.
constexpr uint32_t OutOfMapRange = Fdisk::Err::AppleOutOfMapRange;
constexpr uint32_t PositionBeyondEnd = Fdisk::Err::ApplePositionBeyondEnd;
constexpr uint32_t RemoverAdd = Fdisk::Err::AppleRemoverAdd;
// No map is held for the disk of a new entry.
constexpr uint32_t NoMapForDisk = Fdisk::Err::ObjectNotFound;
// No entry has the first block; every other edit of a map being removed.
constexpr uint32_t NoSuchEntry = Fdisk::Err::NoSuchPortion;

}  // namespace Fdisk::ApplePT::Err
