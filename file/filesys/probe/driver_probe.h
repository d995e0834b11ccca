// Which built-in driver serves a volume. Each driver decides by its own
// constructor; they are asked in a fixed order, FAT, then NTFS, then ext2,
// so a volume that passes the FAT checks is always FAT. The NTFS slot
// holds the built-in NTFS driver and can be refilled (tests); while it is
// empty, that step is skipped.
//
// When the caller gives no first sector, one is read into a buffer of
// twice the sector size less one byte, aligned inside it to the sector
// size; a failed read answers null and asks no driver.
#pragma once

#include <cstdint>

#include "file/filesys/driver.h"
#include "storage/volume_local_dir.h"

namespace FileSys {

// A driver's constructor function: the driver, or null when the volume is
// not its file system.
using DriverConstructor = FileSystemDriver* (*)(Fdisk::SimpleDisk* disk, uint64_t first,
                                                uint64_t length, const uint8_t* first_sector);

struct ProbeOrder {
    DriverConstructor fat = nullptr;
    DriverConstructor ntfs = nullptr;
    DriverConstructor ext2 = nullptr;
};

// The order FileSystemDriver::Open uses.
ProbeOrder& BuiltInDrivers();
// Fills the NTFS slot (null empties it).
void SetNtfsConstructor(DriverConstructor constructor);

// FileSystemDriver::Open with a given order (the probe's tests).
FileSystemDriver* ProbeWith(const ProbeOrder& order, Fdisk::SimpleDisk* disk, uint64_t first,
                            uint64_t length, const uint8_t* first_sector);

// One driver without probing: its root directory, which then holds the
// only reference to the driver; null when the driver declines.
rio_dir* OpenRootWith(DriverConstructor constructor, Fdisk::SimpleDisk* disk, uint64_t first,
                      uint64_t length);

// FileSystemDriver::Open for the volume lookup (storage/volume_local_dir.h),
// which has no first sector to give.
extern const volume_driver_opener kAnyDriverOpener;

}  // namespace FileSys
