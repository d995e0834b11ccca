// What the partition manager reads of a disk of the older disk model: its
// key, address, interface kind and number, and its sector device (sector
// size, last sector, geometry and I/O). The disk model's disks are presented
// through this view.
#pragma once

#include <cstdint>

#include "fdisk/ver2/hd_interface.h"
#include "storage/simple_disk.h"

namespace Fdisk::Old {

class OlderDiskView {
public:
    virtual ~OlderDiskView() = default;

    // The key that finds the disk in the disk model; also the id of the
    // partition manager's disk made over it.
    virtual uint32_t DeviceKey() const = 0;
    virtual uint32_t Host() const = 0;
    virtual uint32_t Bus() const = 0;
    virtual uint32_t Target() const = 0;
    virtual HDInterfaceType InterfaceKind() const = 0;
    virtual uint32_t DiskNumber() const { return 0; }
    // The block device's numbers; false for a disk that is no block device
    // (an image, a disk of an archive), which then gets no "Major"/"Minor".
    virtual bool DeviceNumbers(int32_t* major, int32_t* minor) const {
        (void)major;
        (void)minor;
        return false;
    }
    // The disk's sectors; it outlives the view's users.
    virtual SimpleDisk& Sectors() = 0;
};

}  // namespace Fdisk::Old
