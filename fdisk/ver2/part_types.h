// Classes of one-byte MBR partition types, shared by the scheme drivers.
// The table and its classes are the disk layer's (storage/part_types.h);
// these take the drivers' 32-bit type values, and a value above 0xFF is in
// no class.
#pragma once

#include <cstdint>
#include <string>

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

// GPT partition types that have a one-byte type of the same meaning (EFI
// system, basic data, Linux file system, Linux swap): the byte of a type
// GUID given as upper-case text (0 for none), and the type that a new GPT
// partition of a byte gets, with its usual name (the FAT and NTFS family
// and any byte without a GPT type of its own are basic data).
uint8_t GptTypeByte(const std::string& type_guid_text);
struct GptTypeOfByte {
    const char* guid_text;
    const char16_t* name;
};
GptTypeOfByte GptTypeForByte(uint8_t type);

}  // namespace Fdisk
