// What a real stage does with its requests. The full operations (disk
// locking, the volume of a new portion, its file system, invalidating the
// disks under a change, clearing a disk) are not here yet: these hand the
// request to the computer's scheme manager and keep the computer's volumes
// in step, which is the part every request needs.
//
// Each throws Fdisk::Error when the request fails.
#pragma once

#include <cstdint>

#include "fdisk/ver2/named_vars.h"

namespace Fdisk::Operation {

// "StageID", "ComputerID", "PortionID": the manager creates the portion;
// gives the new portion's id.
uint32_t Create(const NamedVars::VarContainer& request);
// "StageID", "ComputerID", "VolumeID": the volume's portion is deleted and
// the volume removed.
void Delete(const NamedVars::VarContainer& request);
// "StageID", "ComputerID", "VolumeID": the volume's portion is changed.
void Change(const NamedVars::VarContainer& request);
// Refused with NotSupported.
void ClearDisk(const NamedVars::VarContainer& request);

}  // namespace Fdisk::Operation
