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

// A stand-in code body of every template: prints its message and starts
// the next boot device after a key press (no loader is read).
//   cli; xor ax,ax; mov ds,ax; mov ss,ax; mov sp,7C00h; sti; mov si,msg
//   l: lodsb; test al,al; jz d; mov ah,0Eh; mov bx,7; int 10h; jmp l
//   d: xor ax,ax; int 16h; int 19h
constexpr uint8_t kCode[] = {0xFA, 0x31, 0xC0, 0x8E, 0xD8, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0xFB, 0xBE,
                             0x00, 0x00, 0xAC, 0x84, 0xC0, 0x74, 0x09, 0xB4, 0x0E, 0xBB, 0x07, 0x00,
                             0xCD, 0x10, 0xEB, 0xF2, 0x31, 0xC0, 0xCD, 0x16, 0xCD, 0x19};
constexpr uint32_t kCodeMessageField = 12;

struct Template {
    uint8_t jump16[3];
    uint8_t jump32[3];
    const char* oem;
    const char* message;  // lines joined by CR LF
    const char* names;    // loader names, placed after the message
    const char* names32;  // extra FAT32 names
    uint32_t nameAt;      // fixed loader-name position, 0 for none
};

constexpr char kNonSystem[] = "Non-system disk, press any key...";

const Template kTemplates[kBootKindCount] = {
    {{0xE9, 0xA9, 0x01}, {0xE9, 0xA9, 0x01}, "TRIMVEX0", kNonSystem, "", "", kLoaderNameLong},
    {{0xEB, 0x3C, 0x90},
     {0xEB, 0x58, 0x90},
     "MSWIN4.1",
     "Invalid system disk\r\nDisk I/O error\r\nReplace the disk, and then press any key",
     "IO      SYSMSDOS   SYS",
     "WINBOOT SYS",
     0},
    {},  // the NT loader sector with the loader renamed
    {{0xEB, 0x3C, 0x90},
     {0xEB, 0x58, 0x90},
     "MSWIN4.1",
     "NTLDR is missing\r\nDisk error\r\nPress any key to restart",
     "NTLDR      ",
     "",
     0},
    {{0xEB, 0x3C, 0x90},
     {0xEB, 0x58, 0x90},
     "MSDOS5.0",
     "BOOTMGR is missing\r\nDisk error\r\nPress any key to restart",
     "BOOTMGR    ",
     "",
     0},
    {{0xEB, 0x42, 0x90}, {0xEB, 0x5E, 0x90}, "PTSDOS70", kNonSystem, "", "", kLoaderNameShort},
    {{0xEB, 0x42, 0x90},
     {0xEB, 0x5E, 0x90},
     "TRIMVEX0",
     "Boot manager loader: Non-system disk, press any key...",
     "",
     "",
     kLoaderNameShort},
    {{0xEB, 0x42, 0x90},
     {0xEB, 0x5E, 0x90},
     "TRIMVEX0",
     "Boot manager loader (2): Non-system disk, press any key...",
     "",
     "",
     kLoaderNameLong},
};

const char* const kFixedNames[kBootKindCount] = {
    kDefaultLoaderName, nullptr,           nullptr, nullptr, nullptr, "PTSDOS  SYS",
    kDefaultLoaderName, kDefaultLoaderName};

void Build(uint8_t* s, uint32_t kind, bool fat32) {
    std::memset(s, 0, kSectorBytes);
    const Template& t = kTemplates[kind];
    std::memcpy(s, fat32 ? t.jump32 : t.jump16, 3);
    std::memcpy(s + 3, t.oem, 8);
    // A near jump (E9) lands 3 bytes on plus its offset, a short one 2.
    const uint8_t* j = fat32 ? t.jump32 : t.jump16;
    const uint32_t code_at = j[0] == 0xE9 ? 3u + B::GetLe16(j + 1) : 2u + j[1];
    std::memcpy(s + code_at, kCode, sizeof kCode);
    // Message after the code, or (for the generic sector, whose code sits
    // high) in the middle of the sector.
    uint32_t at = kind == kBootUnknown ? 0x100 : code_at + uint32_t(sizeof kCode);
    B::PutLe16(s + code_at + kCodeMessageField, uint16_t(0x7C00 + at));
    const size_t m = std::strlen(t.message);
    std::memcpy(s + at, t.message, m);
    at += uint32_t(m) + 1;
    const size_t n = std::strlen(t.names);
    std::memcpy(s + at, t.names, n);
    at += uint32_t(n);
    if (fat32) std::memcpy(s + at, t.names32, std::strlen(t.names32));
    if (t.nameAt) std::memcpy(s + t.nameAt, kFixedNames[kind], 11);
    B::PutLe16(s + 510, 0xAA55);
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
    std::memset(s, 0, kSectorBytes);
    const char* text = kind == kBootDos       ? "Second boot sector: IO      SYSMSDOS   SYS"
                       : kind == kBootBootmgr ? "Second boot sector: BOOTMGR    "
                                              : "Second boot sector: NTLDR      ";
    std::memcpy(s + 0x10, text, std::strlen(text));
    B::PutLe16(s + 510, 0xAA55);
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
