// The disk model's disk as the partition manager reads it: the disk number
// is its key, the interface address and kind come from its bus fields, a
// block device's numbers from the device table, and the disk itself is the
// sector device.
#pragma once

#include "fdisk/ver2/older_disk.h"
#include "storage/device_table.h"
#include "storage/disk_u.h"
#include "storage/stddisk.h"

namespace Fdisk::Old {

class StdDiskView final : public OlderDiskView {
public:
    explicit StdDiskView(stddisk& disk) : disk_(disk) {}

    uint32_t DeviceKey() const override { return disk_.disk_number; }
    uint32_t Host() const override { return disk_.host; }
    uint32_t Bus() const override { return disk_.bus; }
    uint32_t Target() const override { return disk_.target; }
    HDInterfaceType InterfaceKind() const override { return HDInterfaceType(disk_.bus_type); }
    uint32_t DiskNumber() const override { return disk_.number(); }
    // Block-device disks of the local computer: the numbers of the device
    // table's record under the disk's key.
    bool DeviceNumbers(int32_t* major, int32_t* minor) const override {
        const auto* block = dynamic_cast<const disk_u*>(&disk_);
        device_record r;
        if (!block || !DeviceTable::Read(true, block->device_key(), &r) || r.major < 0 ||
            r.minor < 0)
            return false;
        *major = r.major;
        *minor = r.minor;
        return true;
    }
    SimpleDisk& Sectors() override { return disk_; }

private:
    stddisk& disk_;
};

}  // namespace Fdisk::Old
