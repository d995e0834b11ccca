// MBR partition type bytes: display names and the type classes that the disk
// model, the partition manager, the administration layer and the GUI share.
// One table holds both.
//
// "Extended" has two readings, on purpose. IsExtended is 05 and 0f, the
// chains DOS and Windows follow: the disk model walks its structures and
// hands out drive letters as those systems do, so to it a Linux extended
// partition (85) is an ordinary entry. IsAnyExtended adds 85: the partition
// manager's scheme drivers follow every chain, Linux's too, so that the
// logical partitions inside an 85 are shown and kept rather than taken for
// one data partition.
#pragma once

#include <cstdint>

namespace PartTypes {

// The display name of a type, or null for a type without a name.
const char* Name(uint8_t type);
// Number of named types (for tests).
int NameCount();

bool IsFat32(uint8_t t);               // 0b, 0c
bool IsDynamicOrGpt(uint8_t t);        // 42, ee
bool IsExtended(uint8_t t);            // 05, 0f
bool IsAnyExtended(uint8_t t);         // 05, 0f, 85
bool IsFat1216ByCylinders(uint8_t t);  // 01, 04, 06
bool IsFat1216(uint8_t t);             // 01, 04, 06, 0e
bool IsLba(uint8_t t);                 // 0c, 0e, 0f
bool IsNtfs(uint8_t t);                // 07
bool IsLbaOrNtfs(uint8_t t);           // 0c, 0e, 0f, 07
bool IsLayoutHiding(uint8_t t);        // 42, 44, 54, 55, ee
bool IsSpecial(uint8_t t);             // 05, 0f, 12, 84, a0, de, fe
bool IsQnx(uint8_t t);                 // 4d, 4e, 4f
bool IsFat(uint8_t t);                 // FAT12/16 or FAT32
bool IsFatOrNtfs(uint8_t t);           // FAT or 07
bool Compatible(uint8_t a, uint8_t b);
bool SameFamily(uint8_t a, uint8_t b);
// False for 00, 05 and 0f; with strict also for the layout-hiding types.
bool IsOrdinaryData(uint8_t t, bool strict);

// The bit that hides a type below 0x10 (11, 14, 16, 17, 1b, 1c, 1e).
constexpr uint8_t kHiddenBit = 0x10;
// The visible type of a hidden one (any of 10..1f); any other type
// unchanged.
constexpr uint8_t Unhidden(uint8_t t) {
    return t >= 0x10 && t <= 0x1f ? uint8_t(t - kHiddenBit) : t;
}

constexpr uint8_t kEmpty = 0x00;
constexpr uint8_t kFat12 = 0x01;
constexpr uint8_t kFat16Small = 0x04;  // FAT16 below 32 MiB
constexpr uint8_t kExtended = 0x05;
constexpr uint8_t kFat16 = 0x06;
constexpr uint8_t kNtfs = 0x07;
constexpr uint8_t kFat32 = 0x0b;
constexpr uint8_t kFat32Lba = 0x0c;
constexpr uint8_t kFat16Lba = 0x0e;
constexpr uint8_t kExtendedLba = 0x0f;
constexpr uint8_t kCompaqDiagnostics = 0x12;
constexpr uint8_t kDynamic = 0x42;  // a dynamic disk's entry (also its scheme code)
constexpr uint8_t kLinuxSwap = 0x82;
constexpr uint8_t kLinuxNative = 0x83;
constexpr uint8_t kHiddenMarker = 0xbb;
constexpr uint8_t kLockzone = 0xbc;
constexpr uint8_t kGptProtective = 0xee;

}  // namespace PartTypes
