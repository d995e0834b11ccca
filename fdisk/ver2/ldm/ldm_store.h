// Writing a disk group's database back: every record packed into the VBLK
// slots of the primary disk, its VMDB, PRIVHEADs, TOCBLOCKs and KLOG
// brought up to date, then the primary's database area copied to every
// other dynamic member. Each step is checked before the next: a database
// that was not written whole is reported, and never copied to the others.
#pragma once

#include "fdisk/ver2/ldm/ldm_model.h"
#include "processor/error.h"

namespace Fdisk::Ldm {

// Refused before anything is written when the group has no primary disk,
// was not read whole, or its records do not fit the database (0x100FAE).
// While the records are written the VMDB says inconsistent, so that an
// interrupted store is not taken for a good database.
Common::Error PackAndStoreDB(LdmDiskGroup& group);

// The primary's database area onto the target; 8 for a target that is not
// dynamic, 6 without a primary; the primary itself is left alone.
Common::Error ReplicateDB(LdmDiskGroup& group, LdmDisk& target);

// PackAndStoreDB, then ReplicateDB to every other dynamic member; stops at
// the first failure and reports it. A group without any disk (all of them
// imported into another group) has nothing to write and succeeds.
Common::Error FlushDiskGroup(LdmDiskGroup& group);

}  // namespace Fdisk::Ldm
