// Whether an archive item holds a workstation Windows system, the kind the
// restore offers to prepare for other hardware: a system of the Windows NT
// kinds (17 to 22) installed on the item's partition whose name does not
// say "Server". A boot record holds none; a disk holds one when one of its
// partitions does.
#pragma once

#include <cstdint>
#include <vector>

#include "products/ordo/cfg_os/os_detect.h"

namespace RestoreWindowsSystems {

constexpr uint32_t kFirstNtKind = 17, kLastNtKind = 22;

bool holdsWorkstationWindows(const std::vector<ordo::detected_os>& systems, uint32_t holderId);
bool anyHoldsWorkstationWindows(const std::vector<ordo::detected_os>& systems,
                                const std::vector<uint32_t>& holderIds);

}  // namespace RestoreWindowsSystems
