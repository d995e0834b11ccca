// The kind of a disk's controller interface, as the partition manager keeps
// it under "HDInterfaceType". The numbers are the disk model's bus types and
// are taken from there, so that each has one home.
#pragma once

#include <cstdint>

#include "storage/stddisk.h"

namespace Fdisk {

enum HDInterfaceType : uint32_t {
    HDInterfaceNone = kBusNone,
    HDInterfaceScsi = kBusScsi,
    HDInterfaceIde = kBusIde,
    HDInterfaceFireWire = kBusFireWire,
    HDInterfaceUsb = kBusUsb,
    HDInterfaceRaid = kBusRaid,
    HDInterfaceNetwork = kBusNetwork,
};

}  // namespace Fdisk
