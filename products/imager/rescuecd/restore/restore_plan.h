// The plan of a whole-machine restore in the disk-administration state:
// archive disk number k is copied onto the k-th disk of the running
// machine. A machine disk takes an archive disk only when it is writable,
// at least as large, and of the same heads and sectors per track; any
// refusal undoes that disk's planned copy and stops the plan, so that
// nothing is committed, and says which disk it was and why. Callers hold
// the administration lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "processor/diskadm/da_api.h"

namespace Kestrel {

// A machine disk the plan overwrites, for the question before the commit
// and for the report of a commit that stopped.
struct PlannedDisk {
    uint32_t number = 0;  // 1-based, in the layer's disk order
    uint64_t sectors = 0;
    std::u16string model;
    std::u16string name;  // the system's name of the device
};

// Why a machine disk cannot take its archive disk, with both disks' sizes
// (sectors) and geometries for the message.
struct DiskFit {
    enum class Cause { Fits, ReadOnly, TooSmall, OtherGeometry, Locked, Unsupported };
    Cause cause = Cause::Fits;
    uint64_t local_sectors = 0, archive_sectors = 0;
    uint32_t local_heads = 0, local_per_track = 0;
    uint32_t archive_heads = 0, archive_per_track = 0;
    bool fits() const { return cause == Cause::Fits; }
};

struct RestorePlan {
    enum class State { Planned, NothingMatched, Refused };
    State state = State::NothingMatched;
    std::vector<PlannedDisk> disks;
    // For Refused: the machine disk's number and why.
    uint32_t refused_number = 0;
    DiskFit refusal;
};

// What a planned disk holds after a commit that did not end well.
enum class DiskOutcome { Untouched, Restored, PartlyWritten };

// The disk of the computer whose number is k, or 0; the selection is as
// it was afterwards.
da_value FindArchiveDisk(da_value computer, uint32_t number);

// Whether the machine disk can take the archive disk, and if not why
// (selection kept). Heads and sectors per track are compared where the
// machine states the disk's geometry (its BIOS data or its driver); a
// geometry that only the disk's old table implies, or the model's default
// of a blank disk, does not refuse it: the restore writes the archive's
// table over it.
DiskFit CheckDiskFit(da_value archive_disk, da_value local_disk);
bool DiskFits(da_value archive_disk, da_value local_disk);

// Plans the copy of the archive disk onto the machine disk: Fits when
// planned; otherwise the cause (locked elsewhere, unfit, or the copy
// failed: undone then).
DiskFit PlanDiskCopy(da_value archive_disk, da_value local_disk);

// Walks the machine's disks against the archive computer's numbers.
RestorePlan PlanRestore(da_value archive_computer);

// After the commit: what the copy left on a planned disk, found again by
// its number among the machine's disks.
DiskOutcome OutcomeOf(const PlannedDisk& disk);

}  // namespace Kestrel
