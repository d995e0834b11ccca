// FAT boot sectors: the geometry a boot sector describes, the formulas
// shared by reading and writing a volume, the kind of boot code a sector
// starts, and the built-in boot sectors of each kind.
//
// Rules:
// - A volume below 4085 clusters is FAT12 (what the formatters, the kernel
//   and the checkers decide), everywhere: reading, writing and FAT sizing.
// - Every refusal of a boot sector that is not FAT of the asked kind is
//   InvalidFileSystem, so detection goes on to the next type; only a FAT
//   volume larger than its partition, or a FAT32 version other than 0, is
//   ErrorInSuperblock.
// - Boot-code detection compares the code area up to the loader name, so a
//   renamed boot-manager loader keeps its kind.
#pragma once

#include <cstdint>

namespace resizer::Fat {

constexpr uint32_t kSectorBytes = 512;
// FAT12 below this many clusters.
constexpr uint64_t kFat12Clusters = 4085;
constexpr uint64_t kMaxFat16Clusters = 65525;
constexpr uint64_t kMaxFat32Clusters = 0x0FFFFFEE;
// stateFlags bit: the FAT was too short for the clusters, which were cut.
constexpr uint32_t kShortFatFlag = 0x40;

// Boot-code kinds.
enum BootKind : uint32_t {
    kBootUnknown = 0,
    kBootDos = 1,
    kBootCmldr = 2,
    kBootNtldr = 3,
    kBootBootmgr = 4,
    kBootPtsDos = 5,
    kBootManager1 = 6,  // loader name at 0x1B8
    kBootManager2 = 7,  // loader name at 0x1DD
    kBootKindCount = 8,
};
constexpr uint32_t kLoaderNameShort = 0x1B8;
constexpr uint32_t kLoaderNameLong = 0x1DD;
constexpr char kDefaultLoaderName[12] = "TRIMVEX SYS";

// What one boot sector describes, checked.
struct Geometry {
    bool fat32 = false;
    uint32_t sectorsPerCluster = 0;
    uint32_t reservedSectors = 0;
    uint32_t fatCount = 0;
    uint32_t sectorsPerFat = 0;
    uint32_t rootDirectorySectors = 0;  // FAT12/16
    uint32_t firstDataSector = 0;
    uint64_t clusters = 0;
    uint64_t fsSectors = 0;
    uint32_t stateFlags = 0;
    uint32_t serial = 0;
    int64_t rootCluster = -2;  // index; -2 the fixed FAT12/16 root
    uint32_t activeFat = 0;
    bool mirroring = true;
    uint32_t backupBootSector = 0;  // FAT32, 0 for none
    uint32_t hiddenSectors = 0;
};

// Jump and signature: a boot sector of some kind.
bool IsBootSector(const uint8_t* sector);
// 0-7 for 1, 2, 4 ... 128 sectors per cluster, -1 for any other value.
int ClusterShift(uint32_t sectors_per_cluster);
// Sectors one FAT needs for n clusters.
uint64_t Fat16Sectors(uint64_t clusters);
uint64_t Fat32Sectors(uint64_t clusters);
inline bool IsFat12(uint64_t clusters) {
    return clusters < kFat12Clusters;
}

// Reads the 512-byte boot sector of a volume of partition_sectors as FAT12/
// 16 or FAT32 (see the rules above).
Geometry ParseBootSector(const uint8_t* sector, bool fat32, uint64_t partition_sectors);

// The kind of boot code the sector starts.
uint32_t DetectBootCode(const uint8_t* sector, bool fat32);
// The built-in sector of a kind 1-7 for the type (real boot code, see
// bootcode/); any other kind is "Internal error: unknown OS for FAT16" /
// "... FAT32". The FAT32 code of kinds 1, 2, 3 and 4 goes on in the second
// sector it reads (sector 2 for kind 1, 12 for the others), which
// CopySecondBootSector gives.
void CopyBootTemplate(uint8_t* sector, uint32_t kind, bool fat32);
// The generic sector of kind 0 ("Non-system disk, press any key...").
void CopyGenericBootSector(uint8_t* sector, bool fat32);
// FAT32 second boot sectors of kinds 1, 3 (also kind 2's) and 4; any other
// kind gets kind 3's.
void CopySecondBootSector(uint8_t* sector, uint32_t kind);

// The 11-byte label as stored: a NUL becomes a blank, a leading 0xE5 "x".
void NormalizeLabel(uint8_t* label);
// DOS time and date of now (local time) into the two 16-bit fields.
void DosNow(uint8_t* time_field, uint8_t* date_field);
// The short-name checksum of long-name entries.
uint8_t ShortNameChecksum(const uint8_t* name);

}  // namespace resizer::Fat
