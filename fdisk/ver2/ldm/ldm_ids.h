// Object ids for the dynamic-disk model's records and disks. They name
// volumes as portions, so they must not collide with the ids of other
// partition-manager objects.
#pragma once

#include <cstdint>

namespace Fdisk::Ldm {

// The next id of the process-wide counter (first id 1).
uint32_t NewObjectId();

}  // namespace Fdisk::Ldm
