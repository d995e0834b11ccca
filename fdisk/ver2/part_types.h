// Classes of one-byte MBR partition types, shared by the scheme drivers.
// The table and its classes are the disk layer's (storage/part_types.h);
// these take the drivers' 32-bit type values, and a value above 0xFF is in
// no class.
#pragma once

#include <cstdint>

namespace Fdisk {

// 05, 0F and 85: the drivers follow Linux extended chains too
// (PartTypes::IsAnyExtended; the disk model's reading leaves out 85).
bool IsExtendedType(uint32_t type);
bool IsFat16Type(uint32_t type);
bool IsFat16OrLbaType(uint32_t type);
bool IsFat32Type(uint32_t type);
bool IsFatType(uint32_t type);
bool IsFatOrNtfsType(uint32_t type);
bool IsFat16OrNtfsType(uint32_t type);
bool IsLbaType(uint32_t type);
bool IsSpecialType(uint32_t type);
bool IsQnxType(uint32_t type);
// Types that mark another scheme inside the entry (GPT protective, Linux
// LVM, Disk Manager and others).
bool IsForeignSchemeType(uint32_t type);
// Not empty, not extended and, when asked, not of another scheme.
bool IsDataType(uint32_t type, bool exclude_foreign);
// Equal, or both FAT16/LBA, or both FAT32.
bool IsCompatibleType(uint32_t a, uint32_t b);
// Equal, or both FAT.
bool IsSameFamilyType(uint32_t a, uint32_t b);

}  // namespace Fdisk
