// The plan of a whole-machine restore in the disk-administration state:
// archive disk number k is copied onto the k-th disk of the running
// machine. A machine disk takes an archive disk only when it is writable,
// at least as large, and of the same heads and sectors per track; any
// refusal undoes that disk's planned copy and stops the plan, so that
// nothing is committed. Callers hold the administration lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "processor/diskadm/da_api.h"

namespace Kestrel {

// A machine disk the plan overwrites, for the question before the commit.
struct PlannedDisk {
    uint32_t number = 0;  // 1-based, in the layer's disk order
    uint64_t sectors = 0;
    std::u16string model;
    std::u16string name;  // the system's name of the device
};

struct RestorePlan {
    enum class State { Planned, NothingMatched, Refused };
    State state = State::NothingMatched;
    std::vector<PlannedDisk> disks;
};

// The disk of the computer whose number is k, or 0; the selection is as
// it was afterwards.
da_value FindArchiveDisk(da_value computer, uint32_t number);

// Whether the machine disk can take the archive disk (selection kept).
bool DiskFits(da_value archive_disk, da_value local_disk);

// Plans the copy of the archive disk onto the machine disk: 0 planned,
// 1 refused (locked elsewhere, unfit, or the copy failed; undone then).
uint32_t PlanDiskCopy(da_value archive_disk, da_value local_disk);

// Walks the machine's disks against the archive computer's numbers.
RestorePlan PlanRestore(da_value archive_computer);

}  // namespace Kestrel
