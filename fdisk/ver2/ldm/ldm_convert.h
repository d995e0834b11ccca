// Turning a basic disk into a dynamic disk of a group, and an empty dynamic
// disk back into a basic one.
//
// A conversion first plans everything: the private region, the structures
// written into it and every change of the partition table; only a plan
// that passed every check is written, the private region first and the
// partition table last, so that a failure leaves a disk that still reads as
// basic. A disk that holds partitions is refused: their data would lie in
// the public region outside every volume, and the next volume made there
// would overwrite it.
#pragma once

#include <cstdint>

#include "fdisk/ver2/ldm/ldm_model.h"
#include "fdisk/ver2/ldm/ldm_table_context.h"
#include "processor/error.h"

namespace Fdisk::Ldm {

// Sizes of the private region written to a new dynamic disk, in sectors.
constexpr uint64_t kPrivateRegionSize = 0x800;
constexpr uint64_t kConfigOffset = 0x11;
constexpr uint64_t kConfigSize = 0x5C9;
constexpr uint64_t kLogOffset = 0x5DA;
constexpr uint64_t kLogSize = 0xE0;
constexpr uint64_t kPrivHeadOffset0 = 0x7FF;
constexpr uint64_t kPrivHeadOffset1 = 0x740;
constexpr uint32_t kNewDatabaseLastSlot = 0x16B0;

// B of an MBR disk: 2048 sectors before the end of its last whole track.
// None when the disk is too small for a private region after the first
// track.
bool LdmDatabaseStart(uint64_t sectors, uint32_t sectors_per_track, uint64_t& start);

// Makes the basic disk a dynamic member of the group. With write false only
// the in-memory model changes (its database is marked invalid).
Common::Error InitializeLdmDisk(LdmDiskGroup& group, LdmDisk& disk, bool write,
                                TableContext* table);

// Takes an empty dynamic disk out of its group and deletes its LDM
// partitions. Nothing changes when the partitions cannot be deleted.
Common::Error ConvertDiskToBasic(LdmDiskGroup& group, LdmDisk& disk, TableContext* table);

}  // namespace Fdisk::Ldm
