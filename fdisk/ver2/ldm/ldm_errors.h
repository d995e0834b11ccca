// Error numbers of the dynamic-disk database code. The partition manager's
// facility is 0x10 (0x100000 plus a decimal code); a few plain small
// numbers are kept where callers already compare against them.
#pragma once

#include <cstdint>

namespace Fdisk::LdmErr {

constexpr uint32_t kDatabaseCorrupted = 0x100FA0;  // no usable TOC, bad config/log area, VMDB unreadable
constexpr uint32_t kNotDynamic = 0x100FA1;         // a requested disk is not dynamic
constexpr uint32_t kVolumeKind = 0x100FA2;         // volume kind not allowed for the operation
constexpr uint32_t kNoSpace = 0x100FA3;            // not enough space; too few layout entries
constexpr uint32_t kParameter = 0x100FA4;          // parameter error
constexpr uint32_t kForeignPresent = 0x100FA5;     // a foreign volume is already present
constexpr uint32_t kDiskNotEmpty = 0x100FA6;       // disk still holds volumes
constexpr uint32_t kIncompatible = 0x100FA7;       // incompatible database version
constexpr uint32_t kIo = 0x100FA9;                 // input/output failure
constexpr uint32_t kSlotRange = 0x100FAA;          // VBLK slot number out of range
constexpr uint32_t kNoSuchDisk = 0x100FAB;         // no such disk in the database
constexpr uint32_t kNoRoom = 0x100FAE;             // no room for the database
constexpr uint32_t kFreeNotFound = 0x100FB0;       // free space not found while allocating
constexpr uint32_t kStateForbids = 0x100FB2;       // volume or plex state forbids the operation
constexpr uint32_t kStalledDisk = 0x100FB5;        // not allowed on a stalled disk
constexpr uint32_t kMissingDisk = 0x100FB6;        // missing disk
constexpr uint32_t kInternal = 0x101B5C;           // a record or the primary disk is missing

// Plain numbers.
constexpr uint32_t kBadMagic = 6;          // a PRIVHEAD copy has a bad magic; a layout disk is absent
constexpr uint32_t kNotDynamicTarget = 8;  // replication target is not dynamic

}  // namespace Fdisk::LdmErr
