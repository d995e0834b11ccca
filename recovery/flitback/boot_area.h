// The boot area of one restored partition: the sectors at the start of the
// volume that the system's loader reads before any file (the reserved
// sectors, which on NTFS are the boot file's sectors, and on FAT16 and
// FAT32 the FAT copies after them), copied from the image stream to the
// partition's place on the destination, with the destination's geometry
// in the first sector.
//
// The geometry goes only into boot sectors whose layout has it there (FAT
// and NTFS, by the stored type): bytes 24-27 of another file system's first
// sector are its own data. The FAT32 backup boot sector gets the same
// geometry, so that the two copies stay alike for the checkers and for a
// loader that falls back to the backup.
#pragma once

#include <cstdint>

#include "processor/error.h"

namespace Fdisk {
class SimpleDisk;
}
namespace resizer {
struct VolumeInfo;
}

namespace Flitback {

// Sectors from the volume's start that the boot area covers.
uint64_t BootAreaSectors(const resizer::VolumeInfo& volume);

// Sectors from the volume's start that the copy-on-read disk may count as
// restored before any read: the boot area of FAT16, FAT32 and NTFS (whose
// boot file is whole clusters). Left uncounted, the first read of the boot
// sector would fetch the image's again over the geometry put into it. On
// every other type nothing: a block counted restored that was not would
// never be fetched from the image.
uint64_t RestoredPrefix(const resizer::VolumeInfo& volume);

// Writes sectors per track (bytes 24-25) and heads (26-27) into a FAT or
// NTFS boot sector of the given type; false, with the sector untouched,
// for other types.
bool PutBootSectorGeometry(uint8_t* sector, uint32_t type, uint16_t sectors_per_track,
                           uint16_t heads);

// Copies the boot area of the volume from `stream` (the volume's sectors
// from 0) to `destination` at `first_sector`, then puts the destination's
// geometry into it. On FAT the first FAT is written into every further
// copy too (the image holds no mirrors), unless a FAT32 volume has its
// mirroring off. Checked before anything is written: the area lies in
// the stream, in the volume and on the destination, and both disks have
// the same sector size (Flitback::Err::BadDiskLayout otherwise). An I/O
// error is the result; what was written before it stays.
Common::Error CopyBootArea(const resizer::VolumeInfo& volume, Fdisk::SimpleDisk* stream,
                           Fdisk::SimpleDisk* destination, uint64_t first_sector);

}  // namespace Flitback
