// Boot code of the boot-time recovery. The zone's FAT boot sector gets a
// loader of the root folder's "F11.SYS" (the FAT boot templates' kind 7,
// resizer/fat/bootcode/fat_manager.s, assembled at build time into two
// 512-byte templates, one for FAT12/16, one for FAT32), and
// the boot disk's master boot record gets a record pointing at the zone.
//
// Rules:
// - Only a sector that passes IsFatBootSector is patched; the volume's BPB
//   (bytes 11 up to the template's packet) is kept as it is.
// - InstallZoneBootSector writes nothing unless the sector was read and
//   checked, and the new sector is complete in memory before it is written;
//   it reads the sector back and compares it.
// - On FAT32 the copy of the boot sector among the reserved sectors
//   (BPB_BkBootSec) gets the same sector, written before the live one, so
//   that checkers find the two alike. A copy whose BPB is not the live
//   sector's is no copy of this volume and is left as found.
// - A zone that starts past 2^32 sectors has no record: the record keeps a
//   32-bit sector, so ZoneBootRecord refuses it rather than cut it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "storage/simple_disk.h"
#include "storage/stddisk.h"

namespace Recovery {

constexpr size_t kBootSectorSize = 512;
using BootSector = std::array<uint8_t, kBootSectorSize>;

// Layout of both templates.
constexpr size_t kFat16PacketOffset = 0x3E;  // start of the copied range, FAT12/16
constexpr size_t kFat32PacketOffset = 0x5A;  // start of the copied range, FAT32
constexpr size_t kMessageOffset = 0x1B9;
constexpr size_t kLoaderNameOffset = 0x1DD;
// The 8.3 name in the templates, and what installation makes of it.
constexpr char kTemplateLoaderName[] = "TRIMVEX SYS";
constexpr char kZoneLoaderName[] = "F11     SYS";

const BootSector& Fat16ZoneBootTemplate();
const BootSector& Fat32ZoneBootTemplate();

// True when the sector is a FAT boot sector the loader can be installed
// into (see the rules above).
bool IsFatBootSector(const uint8_t* sector);
// True for a FAT12/16 BPB (16-bit sectors per FAT not zero), false for
// FAT32.
bool IsFat16Layout(const uint8_t* sector);

// The sector, relative to the volume, of a FAT32 volume's boot sector copy;
// none for FAT12/16, for a copy field of 0 or 0xFFFF, or one outside the
// reserved sectors.
std::optional<uint64_t> BackupBootSector(const uint8_t* sector);

// The volume's boot sector with the zone loader's code: jump and OEM name
// and the template's bytes from the packet to the end, the name patched to
// "F11     SYS". Throws Common::Error(Err::NotFatBootSector) for a sector
// that is no FAT boot sector.
BootSector PatchZoneBootSector(const uint8_t* volume_sector);

// Replaces the boot code of the FAT volume that starts at `begin` on the
// disk (see the rules above). Throws Common::Error with the numbers of
// errors_bootcode.h.
void InstallZoneBootSector(Fdisk::SimpleDisk& disk, uint64_t begin);

// The boot disk's record pointing at the zone: its start sector, the BIOS
// number of its disk, the letter "A", 0 and the enabled byte 1. Throws
// Common::Error(DaProcessor::Err::BootPointerTooFar) past 2^32 sectors.
// The letter 'A' tells the storage model's master boot record code
// (storage/bootcode/mbr_boot.s) to start the referenced sector on F11.
// When the record is stored, the boot disk's writing walk gives sector 0
// that code if it carries other code (only ours follows the record); with
// `keep_mbr` or a boot manager already on the system no record is stored
// and sector 0 is not written.
MbrExtRecord ZoneBootRecord(uint64_t zone_begin, uint8_t bios_drive);

// Both steps of activating a zone on its disk, the refusable one first: the
// record for the boot disk is made (refused past 2^32 sectors before any
// I/O), then the zone's boot sector replaced. Gives the record for the boot
// disk's master boot record.
MbrExtRecord InstallZoneBoot(Fdisk::SimpleDisk& disk, uint64_t zone_begin, uint8_t bios_drive);

}  // namespace Recovery
