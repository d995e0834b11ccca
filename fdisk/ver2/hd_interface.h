// The kind of a disk's controller interface, as the disk model reports it
// (its bus-type codes).
#pragma once

#include <cstdint>

namespace Fdisk {

enum HDInterfaceType : uint32_t {
    HDInterfaceNone = 0,
    HDInterfaceScsi = 1,
    HDInterfaceIde = 3,
    HDInterfaceFireWire = 4,
    HDInterfaceUsb = 7,
    HDInterfaceRaid = 8,
    HDInterfaceNetwork = 12,
};

}  // namespace Fdisk
