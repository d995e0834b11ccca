#include "resizer/fat/fat_boot.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "processor/byte_order.h"
#include "resizer/backup/errors.h"

namespace resizer::Fat {

namespace B = Processor::Bytes;

bool IsBootSector(const uint8_t* s) {
    return (s[0] & 0xFD) == 0xE9 && B::GetLe16(s + 510) == 0xAA55;
}

int ClusterShift(uint32_t spc) {
    for (int k = 0; k < 8; ++k)
        if (spc == (1u << k)) return k;
    return -1;
}

uint64_t Fat16Sectors(uint64_t n) {
    const uint64_t b = IsFat12(n) ? 3 : 4;
    return ((n + 2) * b + 1023) / 1024;
}

uint64_t Fat32Sectors(uint64_t n) {
    return (n + 129) / 128;
}

Geometry ParseBootSector(const uint8_t* s, bool fat32, uint64_t partition_sectors) {
    Geometry g;
    g.fat32 = fat32;
    if (!IsBootSector(s)) throw InvalidFileSystem();
    // A volume of other logical sectors would be misread sector by sector.
    if (B::GetLe16(s + 0x0B) != kSectorBytes) throw InvalidFileSystem();
    const uint32_t small = B::GetLe16(s + 0x13), large = B::GetLe32(s + 0x20);
    if (fat32)
        g.fsSectors = large ? large : small;
    else
        g.fsSectors = small ? small : large;
    g.sectorsPerCluster = s[0x0D];
    // An exFAT volume has 0 here: not ours, and detection goes on.
    if (ClusterShift(g.sectorsPerCluster) < 0) throw InvalidFileSystem();
    g.reservedSectors = B::GetLe16(s + 0x0E);
    g.fatCount = s[0x10];
    if (g.reservedSectors == 0 || g.fatCount == 0 || g.fatCount > 127) throw InvalidFileSystem();
    const uint32_t fat16_size = B::GetLe16(s + 0x16);
    const uint32_t root_entries = B::GetLe16(s + 0x11);
    uint64_t first = 0;
    if (!fat32) {
        g.sectorsPerFat = fat16_size;
        if (g.sectorsPerFat == 0) throw InvalidFileSystem();
        if (root_entries == 0 || root_entries % 16 != 0) throw InvalidFileSystem();
        g.rootDirectorySectors = root_entries / 16;
        first = uint64_t(g.reservedSectors) + uint64_t(g.fatCount) * g.sectorsPerFat +
                g.rootDirectorySectors;
    } else {
        if (fat16_size != 0) throw InvalidFileSystem();
        g.sectorsPerFat = B::GetLe32(s + 0x24);
        if (g.sectorsPerFat == 0) throw InvalidFileSystem();
        first = uint64_t(g.reservedSectors) + uint64_t(g.fatCount) * g.sectorsPerFat;
    }
    if (first > UINT32_MAX || first >= g.fsSectors) throw InvalidFileSystem();
    g.firstDataSector = uint32_t(first);
    uint64_t n = (g.fsSectors - first) / g.sectorsPerCluster;
    const uint64_t limit = fat32 ? kMaxFat32Clusters : kMaxFat16Clusters;
    if (n < 1 || n > limit) throw InvalidFileSystem();
    g.fsSectors = first + n * g.sectorsPerCluster;
    const uint64_t needed = fat32 ? Fat32Sectors(n) : Fat16Sectors(n);
    if (g.sectorsPerFat < needed) {
        uint64_t fit = 0;
        if (fat32) {
            fit = uint64_t(g.sectorsPerFat) * 128;
        } else {
            const uint64_t b = IsFat12(n) ? 3 : 4;
            fit = uint64_t(g.sectorsPerFat) * 1024 / b;
        }
        if (fit <= 2) throw InvalidFileSystem();
        fit -= 2;
        // Cutting a FAT16 volume into the FAT12 range would change the
        // width its FAT is read with.
        if (!fat32 && !IsFat12(n) && IsFat12(fit)) throw InvalidFileSystem();
        n = fit;
        g.stateFlags |= kShortFatFlag;
        g.fsSectors = first + n * g.sectorsPerCluster;
    }
    g.clusters = n;
    if (partition_sectors < g.fsSectors)
        throw ErrorInSuperblock(COMMON_HERE, Err::InvalidPartitionSize);
    g.hiddenSectors = B::GetLe32(s + 0x1C);
    if (!fat32) {
        g.serial = B::GetLe32(s + 0x27);
        g.rootCluster = -2;
        return g;
    }
    const uint32_t root = B::GetLe32(s + 0x2C);
    if (root < 2 || uint64_t(root) - 2 >= n) throw InvalidFileSystem();
    g.rootCluster = int64_t(root) - 2;
    const uint32_t flags = B::GetLe16(s + 0x28);
    g.activeFat = flags & 0x0F;
    g.mirroring = (flags & 0x80) == 0;
    if (g.activeFat >= g.fatCount) throw InvalidFileSystem();
    if (B::GetLe16(s + 0x2A) != 0) throw ErrorInSuperblock(COMMON_HERE, Err::UnsupportedFsVersion);
    g.serial = B::GetLe32(s + 0x43);
    const uint32_t backup = B::GetLe16(s + 0x32);
    g.backupBootSector = backup != 0 && backup < g.reservedSectors ? backup : 0;
    return g;
}

namespace {

// The templates as assembled from bootcode/fat_boot.s (kinds 0, 1, 3, 4
// and 5) and bootcode/fat_manager.s (kinds 6 and 7); see there for what
// each loads and how it starts it. The FAT32 code of kinds 1, 3 and 4 is
// two sectors, sector 0 and the second sector that sector 0 reads.
constexpr uint8_t kGeneric[] = {
#include "resizer/fat/fat_boot0.inc"
};
constexpr uint8_t kDos16[] = {
#include "resizer/fat/fat_boot1_16.inc"
};
constexpr uint8_t kDos32[] = {
#include "resizer/fat/fat_boot1_32.inc"
};
constexpr uint8_t kNtldr16[] = {
#include "resizer/fat/fat_boot3_16.inc"
};
constexpr uint8_t kNtldr32[] = {
#include "resizer/fat/fat_boot3_32.inc"
};
constexpr uint8_t kBootmgr16[] = {
#include "resizer/fat/fat_boot4_16.inc"
};
constexpr uint8_t kBootmgr32[] = {
#include "resizer/fat/fat_boot4_32.inc"
};
constexpr uint8_t kPtsDos16[] = {
#include "resizer/fat/fat_boot5_16.inc"
};
constexpr uint8_t kPtsDos32[] = {
#include "resizer/fat/fat_boot5_32.inc"
};
constexpr uint8_t kManager1_16[] = {
#include "resizer/fat/fat_manager6_16.inc"
};
constexpr uint8_t kManager1_32[] = {
#include "resizer/fat/fat_manager6_32.inc"
};
constexpr uint8_t kManager2_16[] = {
#include "resizer/fat/fat_manager7_16.inc"
};
constexpr uint8_t kManager2_32[] = {
#include "resizer/fat/fat_manager7_32.inc"
};
static_assert(sizeof kGeneric == kSectorBytes && sizeof kNtldr16 == kSectorBytes &&
              sizeof kNtldr32 == 2 * kSectorBytes && sizeof kDos32 == 2 * kSectorBytes &&
              sizeof kBootmgr32 == 2 * kSectorBytes && sizeof kPtsDos32 == kSectorBytes);

// Sector 0 of each kind, FAT12/16 and FAT32; kind 2 is kind 3 renamed.
const uint8_t* const kTemplates[kBootKindCount][2] = {
    {kGeneric, kGeneric},         {kDos16, kDos32},
    {nullptr, nullptr},           {kNtldr16, kNtldr32},
    {kBootmgr16, kBootmgr32},     {kPtsDos16, kPtsDos32},
    {kManager1_16, kManager1_32}, {kManager2_16, kManager2_32},
};

void Build(uint8_t* s, uint32_t kind, bool fat32) {
    std::memcpy(s, kTemplates[kind][fat32 ? 1 : 0], kSectorBytes);
}

bool Contains(const uint8_t* area, size_t size, const char* what) {
    const size_t n = std::strlen(what);
    for (size_t i = 0; i + n <= size; ++i)
        if (std::memcmp(area + i, what, n) == 0) return true;
    return false;
}

}  // namespace

void CopyBootTemplate(uint8_t* s, uint32_t kind, bool fat32) {
    if (kind < 1 || kind >= kBootKindCount)
        RaiseInternal(COMMON_HERE, fat32 ? "Internal error: unknown OS for FAT32"
                                         : "Internal error: unknown OS for FAT16");
    if (kind != kBootCmldr) return Build(s, kind, fat32);
    Build(s, kBootNtldr, fat32);
    for (uint32_t i = 0; i + 5 <= kSectorBytes; ++i)
        if (std::memcmp(s + i, "NTLDR", 5) == 0) std::memcpy(s + i, "CMLDR", 5);
}

void CopyGenericBootSector(uint8_t* s, bool fat32) {
    Build(s, kBootUnknown, fat32);
}

void CopySecondBootSector(uint8_t* s, uint32_t kind) {
    const uint8_t* code = kind == kBootDos ? kDos32 : kind == kBootBootmgr ? kBootmgr32 : kNtldr32;
    std::memcpy(s, code + kSectorBytes, kSectorBytes);
}

uint32_t DetectBootCode(const uint8_t* s, bool fat32) {
    uint8_t t[kSectorBytes];
    const uint32_t from = fat32 ? 0x5A : 0x3E;
    Build(t, kBootManager2, fat32);
    if (std::memcmp(s + from, t + from, kLoaderNameLong - from) == 0) return kBootManager2;
    Build(t, kBootManager1, fat32);
    if (std::memcmp(s + from, t + from, kLoaderNameShort - from) == 0) return kBootManager1;
    const size_t area = fat32 ? 420 : 448;
    static const char* const names[] = {"IO      SYSMSDOS   SYS", "CMLDR      ", "NTLDR      ",
                                        "BOOTMGR    ", "PTSDOS  SYS"};
    for (uint32_t k = 0; k < 5; ++k)
        if (Contains(s + from, area, names[k])) return k + 1;
    return kBootUnknown;
}

void NormalizeLabel(uint8_t* label) {
    for (int i = 0; i < 11; ++i)
        if (label[i] == 0) label[i] = ' ';
    if (label[0] == 0xE5) label[0] = 'x';
}

void DosNow(uint8_t* time_field, uint8_t* date_field) {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    const int year = std::clamp(t.tm_year + 1900, 1980, 2107);
    B::PutLe16(time_field, uint16_t(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2));
    B::PutLe16(date_field, uint16_t((year - 1980) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday));
}

uint8_t ShortNameChecksum(const uint8_t* name) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

}  // namespace resizer::Fat
