// Error numbers of the Apple partition map code. Those the partition manager
// already names are taken from its header; the others belong with them
// there (facility 0x10), with the same values.
#pragma once

#include <cstdint>

#include "fdisk/ver2/errors.h"

namespace Fdisk::ApplePT::Err {

// The operation is not supported by this map variant (also: the map's own
// entry cannot be deleted, moved or reordered).
constexpr uint32_t NotSupported = Fdisk::Err::NotSupported;
// No free entry contains the new range of a moved entry.
constexpr uint32_t NoFreeSpace = 0x100BBB;
// Sector 0 does not begin with "ER".
constexpr uint32_t NoDescriptor = 0x100CE5;
// The map holds as many entries as it can.
constexpr uint32_t MapFull = 0x100CE6;
// The descriptor's block size is below the disk's sector size.
constexpr uint32_t BlockSizeTooSmall = 0x100CE7;
// A map entry does not begin with "PM".
constexpr uint32_t NoEntrySignature = 0x100CE8;
// A range is claimed twice: two free entries contain it, or another entry
// overlaps it.
constexpr uint32_t RangeClaimedTwice = 0x100CE9;
// A list position of 0 (the map's own entry stays first).
constexpr uint32_t PositionZero = 0x100CEA;
// The disk or a block range does not fit the map's 32-bit block numbers:
// a disk of 2^32 sectors or more, a sector size beyond 16 bits, a range past
// the map's block count or with bits above 32, an empty range, or a disk too
// small for a map.
constexpr uint32_t OutOfMapRange = 0x100CEB;
// A list position beyond the last entry.
constexpr uint32_t PositionBeyondEnd = 0x100CEC;
// Add on a map that is being removed.
constexpr uint32_t RemoverAdd = Fdisk::Err::NoSuchDriver;
// No map is held for the disk of a new entry.
constexpr uint32_t NoMapForDisk = Fdisk::Err::ObjectNotFound;
// No entry has the first block; every other edit of a map being removed.
constexpr uint32_t NoSuchEntry = Fdisk::Err::NoSuchPortion;

}  // namespace Fdisk::ApplePT::Err
