// The partition manager's side of the disk model's link: the disk model
// creates and drops the stage set, has the local computer rebuilt from its
// disks, and reads back the easy volumes. Installed once at program start.
#pragma once

#include "storage/pm_bridge.h"

namespace Fdisk {

// Fills the disk model's link slot with the partition manager's link.
void InstallDiskModelLink();
// The link itself (tests drive it directly).
partition_manager_link& DiskModelLink();

}  // namespace Fdisk
