// The installed operating systems of one computer of the disk-administration
// model: every partition's boot sector is read and, by the loader it names,
// the loader files (DOS and Windows 9x), boot.ini (NT loader), the BCD store
// (boot manager) or the partition type; the MBR of the first BIOS disk of
// the local computer is looked at last. The pass only reads.
//
// Rules:
// - System roots and boot-sector file names come from the volume's own
//   data: a name with a ".." component, a drive ("c:"), a leading slash or
//   backslash (after the one a BCD path starts with) is refused and yields
//   nothing, so that no path leads out of the partition.
// - The Win9x loader file is read to at most kMaxLoaderRead bytes and
//   boot.ini to at most kMaxBootIniRead bytes, whatever their size on disk.
// - One pass runs at a time: the pass moves the process-wide selection, so
//   every entry form holds one lock for the whole pass, selection saving
//   and restoring included.
// - The caller's selection (computer, disk, holder, lettering and
//   numbering) is back when a pass ends, also when nothing was found.
// - Nothing throws for a partition that cannot be read or parsed: it
//   yields no record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "processor/diskadm/da_api.h"
#include "products/ordo/os_enum/nt_boot_entry.h"
#include "products/ordo/os_enum/os_types.h"

namespace ordo {

constexpr uint64_t kMaxLoaderRead = 4ull << 20;
constexpr uint64_t kMaxBootIniRead = 100000;

// One detected system.
struct detected_os {
    std::u16string name;
    da_value boot_partition = 0;    // holder id; 0 for a system of the MBR
    da_value system_partition = 0;  // holder id; 0 when not known
    std::u16string system_root;     // "WINDOWS": no drive, no leading backslash
    uint32_t os_type = kOsNone;
    bool complete = false;
    // A copy of the boot entry whose system partition was not found yet.
    std::unique_ptr<nt_boot_entry_impl> pending_entry;
    bool from_bcd = false;

    detected_os() = default;
    detected_os(const detected_os& other);
    detected_os& operator=(const detected_os& other);
    detected_os(detected_os&&) = default;
    detected_os& operator=(detected_os&&) = default;

    // Same boot and system partitions, type and root (letter case ignored).
    bool same_system(const detected_os& other) const;
};

// Boot-sector classes.
enum boot_sector_class : uint32_t {
    kBootDos = 0,
    kBootPtsBio = 1,
    kBootPtsDos = 2,
    kBootKernelSys = 3,
    kBootLdr = 4,
    kBootNtldr = 5,
    kBootBootmgr = 6,
    kBootIbmBio = 7,
    kBootOs2 = 8,
    kBootF11 = 9,
    kBootUnknownFat = 10,
    kBootUnknownOther = 11,
    kBootOwnOrUnread = 12,
};

// The class of the boot code of a FAT12/16 or FAT32 boot sector.
uint32_t ClassifyBootSector(const uint8_t* area, size_t length);
// The class of an NTFS boot sector's code area.
uint32_t ClassifyNtfsBootSector(const uint8_t* area, size_t length);
// The class of a whole 512-byte boot sector by the file system code of its
// partition (7 NTFS, 9 FAT12/16, 10 FAT32, anything else).
uint32_t ClassifyPartitionBootSector(const uint8_t* sector, uint64_t fs);

// The name of the volume's own data as a path inside the partition, or
// empty when it could lead outside it (see the rules above).
std::u16string volume_relative_path(const std::u16string& name);

// The systems of the computer; out is emptied first.
void DetectOperatingSystems(da_value computer, std::vector<detected_os>& out);
// The systems of the computer that holds the holder or the disk.
void DetectOperatingSystemsOfHolder(da_value holder_id, std::vector<detected_os>& out);
void DetectOperatingSystemsOfDisk(da_value disk, std::vector<detected_os>& out);

namespace extern_class {
// The pass without the saving of the selection (under the pass lock).
void Proceed(da_value computer, std::vector<detected_os>& out);
}  // namespace extern_class

}  // namespace ordo
