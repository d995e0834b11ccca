// Loading the dynamic-disk databases of a computer: every disk is
// classified, the dynamic ones are grouped by their PRIVHEAD, each group's
// newest valid database is read from its primary disk, the records are
// decoded and linked, absent members get placeholders, and every disk's
// free space and every volume's summary are computed.
#pragma once

#include "fdisk/ver2/ldm/ldm_lower_layer.h"
#include "fdisk/ver2/ldm/ldm_model.h"
#include "processor/error.h"

namespace Fdisk {

// Fills the computer (which the caller has emptied) from the disks; the
// portions of the layer beneath are copied into it first. Always succeeds:
// a disk or record that cannot be read is left out and noted on its disk
// or group.
Common::Error LoadLdmDatabase(const Ldm::DiskMap& disks, const Ldm::PortionMap& portions,
                              LdmComputer& computer);

// Classifies a disk whose type is still 0 (unknown) and, for a dynamic
// one, reads its PRIVHEAD.
Common::Error DetectDiskType(LdmDisk& disk);

// Selects the newest TOCBLOCK, finds the config and log areas and checks
// the VMDB; sets the database state.
Common::Error ValidateDatabase(LdmDisk& disk);

// The disk's MBR 0x42 and GPT LDM-data portions and its free space,
// clipped to the public region.
void CalcPartitionalSpace(LdmDisk& disk);

}  // namespace Fdisk
