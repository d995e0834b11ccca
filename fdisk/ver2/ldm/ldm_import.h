// Importing dynamic disks of another disk group (foreign disks) into a
// group of this computer: the target's database gains a disk record per
// imported disk and a copy of every foreign volume that uses one of them,
// with its plexes and sub-disks (their positions unchanged); members of the
// volume that stay behind are entered as placeholder disk records; the
// imported disks' PRIVHEADs then name the target group.
//
// Nothing is written here except the PRIVHEADs; the caller flushes both
// groups afterwards.
#pragma once

#include <map>
#include <vector>

#include "fdisk/ver2/ldm/ldm_model.h"
#include "processor/error.h"

namespace Fdisk::Ldm {

// Import states of the target's disk records during one import.
constexpr uint32_t kImportOrdinary = 0;
constexpr uint32_t kImportImporting = 1;
constexpr uint32_t kImportPlaceholder = 2;
using ImportStates = std::map<const LdmRecord*, uint32_t>;

// Disk record Flags of a placeholder for a disk that stays outside.
constexpr uint32_t kPlaceholderDiskFlags = 0x214;

// Fails (0x100FAB) before any change when a disk is no member of the
// foreign group. The target's records are made all or nothing before
// anything is written; a foreign volume the target already holds is not
// copied again. A PRIVHEAD copy that cannot be rewritten is reported after
// the disks have moved.
Common::Error ImportForeignDisks(LdmDiskGroup& target, LdmDiskGroup& foreign,
                                 const std::vector<LdmDisk*>& disks);

// The steps, for the tests and for callers that import in parts.
Common::Error PartialImportForeignDisk(LdmDiskGroup& target, LdmDisk& disk, ImportStates& states);
Common::Error ImportForeignDatabase(LdmDiskGroup& target, LdmDiskGroup& foreign,
                                    ImportStates& states);
Common::Error ImportForeignVolume(LdmDiskGroup& target, LdmDiskGroup& foreign,
                                  const LdmRecord& volume, ImportStates& states);
Common::Error AddPlaceholderDisk(LdmDiskGroup& target, const LdmRecord& foreign_disk,
                                 ImportStates& states);

}  // namespace Fdisk::Ldm
