// A whole archived disk, or its boot record, planned onto a disk of the
// machine: which disks take a disk as it is (writable, at least as large,
// the same geometry), the disk copy planned as one journal operation, and
// the boot record (the boot code of the first sector and the rest of the
// first track) planned onto a disk whose table stays its own. Each target
// is checked first: never the disk that holds the archive, and a disk
// holding the hidden backup partition only on Yes.
//
// A disk that differs in size or geometry takes the disk only with its
// partitions laid out anew; that layout is not planned here, so such a
// disk is refused.
#pragma once

#include <vector>

#include "processor/diskadm/da_api.h"

class RestoreTargetChecks;

class RestoreDiskPlans {
public:
    explicit RestoreDiskPlans(RestoreTargetChecks& checks) : checks_(checks) {}

    // The target takes the source disk sector for sector.
    static bool diskFits(da_value source, da_value target);
    // For each of the disks, whether it takes the source as it is.
    static std::vector<bool> usableTargetDisks(da_value source, const std::vector<da_value>& disks);
    // The disk copy onto the target, checked and recorded; false leaves
    // nothing planned.
    bool planDisk(da_value source, da_value target);
    // The source disk's boot record onto the target, checked and recorded.
    bool planBootRecord(da_value source, da_value target);

private:
    RestoreTargetChecks& checks_;
};
