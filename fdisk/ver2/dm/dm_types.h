// The plex, layout and status values of multi-disk volumes. They cross
// from the scheme drivers to the device mapper in property bags, so their
// numbers are fixed.
#pragma once

#include <cstdint>

namespace Fdisk::DM {

enum PlexType : uint32_t {
    Striped = 0,
    Simple = 1,
    Raid4 = 4,
    Raid5 = 5,
};

enum LayoutType : uint32_t {
    LeftAsymmetric = 0,
    LeftSymmetric = 1,
    RightAsymmetric = 2,
    RightSymmetric = 3,
};

// Statuses only rise: Healthy, then Degraded (served from the others), then
// Failed (could not be served).
enum PlexStatus : uint32_t {
    PlexHealthy = 0,
    PlexDegraded = 1,
    PlexFailed = 2,
};

enum VolumeStatus : uint32_t {
    VolumeHealthy = 0,
    VolumeDegraded = 1,
    VolumeFailed = 2,
};

}  // namespace Fdisk::DM
