// The lock commands of the administration state. Each answers 1 on success
// and 0 on a refusal; a missing selection also sets the last error (3 no
// current disk, 7 no current holder, 19 no local computer).
#pragma once

#include "processor/diskadm/da_api.h"

namespace DaProcessor {

// 143 "disk_lock" and 144 "disk_lock_skip" (skip_current: the current
// holder is left out). 0 unlocks the disk's holders; another value locks
// every holder of the disk in walk order, stopping at the first refusal or
// when the cancel flag is raised, and then gives back what it took.
da_value da_lock_disk(da_value value, bool skip_current);
// 151 "lock_part_struc": the current disk's root table holder; 0 unlocks.
da_value da_lock_part_struc(da_value value);
// 149 "lock": the current holder; 0 unlocks, 1 locks for this program's
// I/O, 2 and above take the device-level lock.
da_value da_lock_holder(da_value value);
// 150 "lock_force_reboot": the local computer's disks are locked for the
// run; a value other than 0 also marks the computer as needing a restart.
da_value da_lock_local_disks(da_value value);

}  // namespace DaProcessor
