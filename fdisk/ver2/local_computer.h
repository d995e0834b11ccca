// The partition manager's computer of the running machine. The disk model
// gives it its disks as the list "OldDiskList"; Build wraps each as a
// partition-manager disk, refreshes the scheme manager and makes one volume
// for every head-layer portion that is not free space.
#pragma once

#include <vector>

#include "fdisk/ver2/computer.h"
#include "fdisk/ver2/named_vars.h"

class stddisk;

namespace Fdisk {

// The disk model's disks; the disk model owns them.
using OldDiskList = std::vector<stddisk*>;

namespace Keys {
inline const NamedVars::Key<OldDiskList> OldDiskListKey{"OldDiskList"};
}

class LocalComputer final : public Computer {
public:
    explicit LocalComputer(uint32_t stage_id);

    void ClearOldDisks();
    void AddOldDisk(stddisk* disk);
    OldDiskList GetOldDisks() const;

    // Errors of the disk set and the refresh leave it; a volume that cannot
    // be made is logged and skipped.
    void Build() override;
};

}  // namespace Fdisk
