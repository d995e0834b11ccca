// The volume access of a volume in use on a machine without a snapshot
// driver (stand-in for the platform's snapshot layer): the volume is taken
// for the backup alone, as a lock takes it (its handler's try_lock: what
// our own driver caches written back, the kernel's partitions under it
// claimed exclusively, so a volume the kernel has mounted or another
// program holds is refused), and read straight through its handler from
// its sector 0 while held. Nothing writes to it meanwhile, so the image is
// the volume as it stands; the hold is given back when the access goes.
#pragma once

#include <memory>

#include "resizer/backup/snapshot_source.h"

class vol_handler;

namespace DaProcessor {

// None when the handler has no sectors or the volume cannot be held alone.
std::unique_ptr<resizer::snapshot_volume> OpenHeldVolume(vol_handler* handler);

}  // namespace DaProcessor
