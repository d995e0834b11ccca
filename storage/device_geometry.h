// The rule for a disk's geometry, whatever kind of disk it is (an image
// file, a loop device, a block device): the geometry the machine's BIOS
// data gives the disk (the boot loader's table, matched by the CRC-32 of
// sector 0), else the one its own partition table's CHS addresses imply,
// else what the kernel's driver reports, else the model's default of 16
// heads of 63 sectors. The machine's disks take it and keep where it came
// from; the image-file disk and the image tool take it too, so that an
// image has the geometry its loop device has, and an archive made of one
// restores onto the other. A file has no driver: one without a table has
// the default.
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/simple_disk.h"

namespace Storage {

// Where a disk's geometry came from. Bios and Driver are what the machine
// says of the disk; Table is what the disk's old table was written for,
// which a whole-disk restore replaces; Default says nothing.
enum class GeometryFrom : uint8_t { Default = 0, Driver = 1, Table = 2, Bios = 3 };

// Whether the machine states the geometry (its BIOS data or its driver):
// only such a geometry refuses a disk of others; a table's or the default
// is replaced by the table a restore writes.
inline bool MachineStates(GeometryFrom from) {
    return from == GeometryFrom::Bios || from == GeometryFrom::Driver;
}

struct OwnGeometry {
    Fdisk::Geometry geometry;  // its highest cylinder is the caller's to compute
    GeometryFrom from = GeometryFrom::Default;
};

// sector0: the disk's first sector (size bytes) or null when it could not
// be read or is not 512 bytes long (no BIOS or MBR view then); fd: an open
// file or device for the driver's answer, or negative.
OwnGeometry DiskGeometry(const uint8_t* sector0, size_t size, int fd);

// The same, reading the first sector from fd itself (a positioned read, so
// that the descriptor's offset is kept).
OwnGeometry DiskGeometry(int fd, uint32_t sector_size);

// The driver's answer alone, or the default: a disk before its sectors
// are read.
Fdisk::Geometry DeviceGeometry(int fd);

}  // namespace Storage
