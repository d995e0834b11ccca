// Writing a disk group's in-memory database back to its disks: the record
// list packed into the VBLK slots of the primary disk, its VMDB, PRIVHEAD,
// TOCBLOCK and KLOG sectors brought up to date, then the primary's database
// area copied to every other dynamic member.
//
// Every step is checked before the next one starts: the first failure ends
// the store and is returned, and a primary whose database was not written
// whole is never copied to the other members (a half-written database on
// every disk would leave nothing to recover from).
#pragma once

#include "fdisk/ver2/ldm/ldm_model.h"
#include "processor/error.h"

namespace Fdisk::Ldm {

// PackAndStoreDB, then ReplicateDB to every other member in list order.
// Without a primary nothing is written and nothing fails. Members that are
// not dynamic (missing, stalled, ...) are left alone.
Common::Error FlushDiskGroup(LdmDiskGroup& group);

// Packs every record into the primary's database area from slot 4 and
// empties the slots that held records before, up to the highest slot ever
// used since the load (the group's dirty mark, raised here). Refuses before
// writing anything when the records do not fit below the VMDB's last slot
// or a record cannot be packed.
Common::Error PackAndStoreDB(LdmDiskGroup& group);

// Copies the primary's database area to the target sector by sector; the
// whole area is read before the first sector of the target is written.
// Fails with 8 for a target that is not dynamic, with 6 for a group without
// primary; the primary itself is left alone.
Common::Error ReplicateDB(LdmDiskGroup& group, LdmDisk& target);

}  // namespace Fdisk::Ldm
