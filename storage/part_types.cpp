/*
 * Type bytes are classified from one constant table. Find looks up the row, In tests its class
 * bits, and the single-class predicates differ only in the mask they pass; Compatible, SameFamily
 * and IsOrdinaryData are built on those predicates. To change what a type counts as, change its
 * row: the predicates follow, and with them the drive lettering that calls them.
 */
#include "storage/part_types.h"

#include <iterator>

namespace PartTypes {
namespace {

// The classes a type belongs to, as bits of a row.
enum Class : uint16_t {
    kFat1216Cyl = 1 << 0,     // FAT12/16 addressed by cylinders
    kClassFat16Lba = 1 << 1,  // FAT16 addressed by LBA
    kClassFat32 = 1 << 2,
    kClassNtfs = 1 << 3,
    kLba = 1 << 4,            // addressed by LBA rather than CHS
    kDosExtended = 1 << 5,    // an extended chain DOS and Windows follow
    kLinuxExtended = 1 << 6,  // an extended chain only Linux follows
    kLayoutHiding = 1 << 7,   // another scheme or a disk manager inside the entry
    kDynamicOrGpt = 1 << 8,
    kSpecial =
        1 << 9,  // extended chains and vendors' own areas (diagnostics, hibernation, utilities)
    kQnx = 1 << 10,
};

// A row without classes gives a name only: the predicates built on In answer false for it, just as
// for a type with no row.
struct Row {
    uint8_t type;
    const char* name;
    uint16_t classes = 0;
};

// Ascending by type; the row for 0xff ends the lookup. The one table of the
// types: their names and their classes.
constexpr Row kRows[] = {
    {0x00, "Unused"},
    {0x01, "FAT12", kFat1216Cyl},
    {0x02, "XENIX root"},
    {0x03, "XENIX usr"},
    {0x04, "FAT16 (<32M)", kFat1216Cyl},
    {0x05, "Extended", kDosExtended | kSpecial},
    {0x06, "FAT16", kFat1216Cyl},
    {0x07, "NTFS, HPFS", kClassNtfs},
    {0x08, "AIX"},
    {0x09, "AIX bootable"},
    {0x0a, "OS/2 Boot Manager"},
    {0x0b, "FAT32", kClassFat32},
    {0x0c, "FAT32 LBA", kClassFat32 | kLba},
    {0x0e, "FAT16 LBA", kClassFat16Lba | kLba},
    {0x0f, "Extended LBA", kDosExtended | kLba | kSpecial},
    {0x10, "OPUS"},
    {0x11, "Hidden FAT12"},
    {0x12, "Compaq diagnostics", kSpecial},
    {0x13, "Hidden FAT16 (<32M) type 13"},
    {0x14, "Hidden FAT16 (<32M)"},
    {0x16, "Hidden FAT16"},
    {0x17, "Hidden NTFS, HPFS"},
    {0x18, "AST SmartSleep"},
    {0x19, "Willowtech Photon"},
    {0x1b, "Hidden FAT32"},
    {0x1c, "Hidden FAT32 LBA"},
    {0x1e, "Hidden FAT16 LBA"},
    {0x20, "Willowsoft OFS1"},
    {0x22, "Oxygen Extended"},
    {0x24, "NEC DOS"},
    {0x35, "JFS on OS/2"},
    {0x38, "THEOS 3.2"},
    {0x39, "Plan 9"},
    {0x3a, "THEOS 4"},
    {0x3b, "THEOS 4 extended"},
    {0x3c, "PartitionMagic recovery"},
    {0x40, "Venix 80286"},
    {0x41, "PPC PReP Boot"},
    {0x42, "LDM, SFS, LinuxSwp/DR-DOS", kLayoutHiding | kDynamicOrGpt},
    {0x43, "Linux native/DR-DOS"},
    {0x44, "Roxio GoBack", kLayoutHiding},
    {0x45, "Boot-US boot manager"},
    {0x46, "EUMEL/Elan"},
    {0x47, "EUMEL/Elan"},
    {0x48, "EUMEL/Elan"},
    {0x4d, "QNX4.x", kQnx},
    {0x4e, "QNX4.x 2nd part", kQnx},
    {0x4f, "QNX4.x 3rd part", kQnx},
    {0x50, "OnTrack DM"},
    {0x51, "OnTrack DM6 Aux1"},
    {0x52, "CP/M"},
    {0x53, "OnTrack DM6 Aux3"},
    {0x54, "Ontrack DDO", kLayoutHiding},
    {0x55, "EZ-BIOS", kLayoutHiding},
    {0x56, "Golden Bow"},
    {0x57, "DrivePro"},
    {0x5c, "Priam Edisk"},
    {0x61, "SpeedStor"},
    {0x63, "GNU HURD or SysV"},
    {0x64, "Novell Netware 286"},
    {0x65, "Novell Netware 386"},
    {0x67, "Novell"},
    {0x68, "Novell"},
    {0x69, "Novell Netware 5+"},
    {0x70, "DiskSecure Multi-Boot"},
    {0x74, "Scramdisk"},
    {0x75, "PC/IX"},
    {0x78, "XOSL FS"},
    {0x7e, "F.I.X."},
    {0x7f, "Alt-OS-Development"},
    {0x80, "Old Minix"},
    {0x81, "Minix / old Linux"},
    {0x82, "Linux swap, Solaris"},
    {0x83, "Linux native"},
    {0x84, "OS/2 hidden C: drive", kSpecial},
    {0x85, "Linux extended", kLinuxExtended},
    {0x86, "NTFS volume set"},
    {0x87, "NTFS volume set"},
    {0x8a, "Linux kernel"},
    {0x8b, "Legacy fault tolerant FAT32"},
    {0x8c, "Legacy fault tolerant FAT32 LBA"},
    {0x8d, "Free FDISK hidden FAT12"},
    {0x8e, "Linux LVM"},
    {0x90, "Free FDISK hidden FAT16 (<32M)"},
    {0x91, "Free FDISK hidden extended"},
    {0x92, "Free FDISK hidden FAT16"},
    {0x93, "Amoeba"},
    {0x94, "Amoeba BBT"},
    {0x95, "MIT EXOPC"},
    {0x97, "Free FDISK hidden FAT32"},
    {0x98, "Free FDISK hidden FAT32 LBA"},
    {0x99, "DCE376 logical drive"},
    {0x9a, "Free FDISK hidden FAT16 LBA"},
    {0x9b, "Free FDISK hidden extended LBA"},
    {0x9f, "BSD/OS"},
    {0xa0, "Hibernation", kSpecial},
    {0xa1, "Hibernation"},
    {0xa5, "FreeBSD"},
    {0xa6, "OpenBSD"},
    {0xa7, "NeXTSTEP"},
    {0xa8, "Darwin UFS"},
    {0xa9, "NetBSD"},
    {0xaa, "Olivetti FAT12"},
    {0xab, "Darwin boot"},
    {0xae, "ShagOS filesystem"},
    {0xaf, "HFS / HFS+"},
    {0xb0, "BootStar"},
    {0xb7, "BSDI fs"},
    {0xb8, "BSDI swap"},
    {0xbb, "Qorvane hidden"},
    {0xbc, "Qorvane Lockzone"},
    {0xbe, "Solaris boot"},
    {0xc0, "CTOS"},
    {0xc1, "DRDOS/sec FAT12"},
    {0xc2, "Hidden Linux"},
    {0xc3, "Hidden Linux swap"},
    {0xc4, "DRDOS/sec FAT16 (<32M)"},
    {0xc6, "DRDOS/sec FAT16"},
    {0xc7, "Syrinx"},
    {0xcb, "DRDOS/sec FAT32"},
    {0xcc, "DRDOS/sec FAT32 LBA"},
    {0xcd, "CTOS memory dump"},
    {0xce, "DRDOS/sec FAT16 LBA"},
    {0xd0, "REAL/32 secure big"},
    {0xd1, "Multiuser DOS FAT12"},
    {0xd4, "Multiuser DOS FAT16 (<32M)"},
    {0xd5, "Multiuser DOS extended"},
    {0xd6, "Multiuser DOS FAT16"},
    {0xd8, "CP/M-86"},
    {0xdb, "CP/M / CTOS"},
    {0xdd, "Hidden CTOS memory dump"},
    {0xde, "Dell Utility", kSpecial},
    {0xdf, "BootIt"},
    {0xe0, "ST AVFS"},
    {0xe1, "DOS access"},
    {0xe3, "DOS R/O"},
    {0xe4, "SpeedStor"},
    {0xeb, "BeOS fs"},
    {0xed, "Sprytix"},
    {0xee, "GPT", kLayoutHiding | kDynamicOrGpt},
    {0xef, "EFI"},
    {0xf0, "Linux/PA-RISC boot"},
    {0xf1, "SpeedStor"},
    {0xf2, "DOS secondary"},
    {0xf4, "SpeedStor"},
    {0xf5, "Prologue multi-volume"},
    {0xfb, "VMware VMFS"},
    {0xfc, "VMware VMKCORE"},
    {0xfd, "Linux raid"},
    {0xfe, "LANstep", kSpecial},
    {0xff, "Xenix BBT"},
};
// The count must be raised along with each added row. A row placed after 0xff would not be found,
// since Find stops there.
static_assert(std::size(kRows) == 151);

const Row* Find(uint8_t type) {
    for (const Row& r : kRows) {
        if (r.type == type) return &r;
        if (r.type == 0xff) break;
    }
    return nullptr;
}

// One shared bit is enough. 0x0c carries the FAT32 and LBA bits, so it passes for either, while
// 0x0d has no row and fails for any mask.
bool In(uint8_t t, uint16_t classes) {
    const Row* r = Find(t);
    return r && (r->classes & classes) != 0;
}

}  // namespace

// Null means no row; 0x00 has one and is called Unused, so an empty entry does not give null. The
// text is a literal and must not be freed.
const char* Name(uint8_t type) {
    const Row* r = Find(type);
    return r ? r->name : nullptr;
}

int NameCount() {
    return int(std::size(kRows));
}

// Hidden types carry no FAT or NTFS class bits: 0x1c fails here although 0x0c passes. Apply
// Unhidden first where the hidden state should not matter.
bool IsFat32(uint8_t t) {
    return In(t, kClassFat32);
}
bool IsDynamicOrGpt(uint8_t t) {
    return In(t, kDynamicOrGpt);
}
bool IsExtended(uint8_t t) {
    return In(t, kDosExtended);
}
// 0x85 carries only the Linux bit, so it passes here but neither in IsExtended nor in IsSpecial.
bool IsAnyExtended(uint8_t t) {
    return In(t, kDosExtended | kLinuxExtended);
}
// 0x0e is left out, which keeps LBA FAT16 from getting a letter in slots 1 and 2 of the letter
// assignment.
bool IsFat1216ByCylinders(uint8_t t) {
    return In(t, kFat1216Cyl);
}
bool IsFat1216(uint8_t t) {
    return In(t, kFat1216Cyl | kClassFat16Lba);
}
// 0x0f belongs here beside the data types, which lets the letter code ask the same question about
// an extended table's type.
bool IsLba(uint8_t t) {
    return In(t, kLba);
}
// 0x07 stands for HPFS as well, and the type byte alone cannot tell the two apart.
bool IsNtfs(uint8_t t) {
    return In(t, kClassNtfs);
}
// The plain FAT32 type 0x0b fails although 0x0c passes, because only the LBA and NTFS bits count.
bool IsLbaOrNtfs(uint8_t t) {
    return In(t, kLba | kClassNtfs);
}
bool IsLayoutHiding(uint8_t t) {
    return In(t, kLayoutHiding);
}
bool IsSpecial(uint8_t t) {
    return In(t, kSpecial);
}
bool IsQnx(uint8_t t) {
    return In(t, kQnx);
}
// FAT16 LBA has a bit of its own, so the mask needs all three: without that one 0x0e would drop
// out.
bool IsFat(uint8_t t) {
    return In(t, kFat1216Cyl | kClassFat16Lba | kClassFat32);
}
bool IsFatOrNtfs(uint8_t t) {
    return In(t, kFat1216Cyl | kClassFat16Lba | kClassFat32 | kClassNtfs);
}
// FAT12 and FAT16 count as one group whatever their addressing, so 0x01 matches 0x0e, and 0x0b
// matches 0x0c. 0x06 with 0x0b does not match.
bool Compatible(uint8_t a, uint8_t b) {
    return a == b || (IsFat1216(a) && IsFat1216(b)) || (IsFat32(a) && IsFat32(b));
}
// Wider than Compatible: 0x06 and 0x0b match here. Outside FAT only equal types match, so 0x07 and
// its hidden form 0x17 differ.
bool SameFamily(uint8_t a, uint8_t b) {
    return a == b || (IsFat(a) && IsFat(b));
}
// 0x85 and types without a row count as ordinary. 0xee does so too unless strict is set.
bool IsOrdinaryData(uint8_t t, bool strict) {
    if (t == kEmpty || IsExtended(t)) return false;
    if (strict && IsLayoutHiding(t)) return false;
    return true;
}

}  // namespace PartTypes
