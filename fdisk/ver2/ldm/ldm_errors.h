// Error numbers of the dynamic-disk database code: the partition manager's
// facility (0x100000 plus a decimal code, codes 4000 to 4022), and a few
// plain small numbers that callers compare against.
#pragma once

#include <cstdint>

#include "fdisk/ver2/errors.h"

namespace Fdisk::LdmErr {

constexpr uint32_t kDatabaseCorrupted =
    Err::Number(4000);  // no usable TOC, bad config/log area, VMDB unreadable
constexpr uint32_t kNotDynamic = Err::Number(4001);  // a requested disk is not dynamic
constexpr uint32_t kVolumeKind = Err::Number(4002);  // volume kind not allowed for the operation
constexpr uint32_t kNoSpace = Err::Number(4003);     // not enough space; too few layout entries
constexpr uint32_t kParameter = Err::Number(4004);   // parameter error
constexpr uint32_t kForeignPresent = Err::Number(4005);  // a foreign volume is already present
constexpr uint32_t kDiskNotEmpty = Err::Number(4006);    // disk still holds volumes
constexpr uint32_t kIncompatible = Err::Number(4007);    // incompatible database version
constexpr uint32_t kIo = Err::Number(4009);              // input/output failure
constexpr uint32_t kSlotRange = Err::Number(4010);       // VBLK slot number out of range
constexpr uint32_t kNoSuchDisk = Err::Number(4011);      // no such disk in the database
constexpr uint32_t kGroupsDiffer = Err::Number(4012);  // a request's disks lie in different groups
constexpr uint32_t kNotFound = Err::Number(4013);      // group or volume not found; no volume I/O
constexpr uint32_t kNoRoom = Err::Number(4014);        // no room for the database
constexpr uint32_t kFreeNotFound = Err::Number(4016);  // free space not found while allocating
constexpr uint32_t kStateForbids = Err::Number(4018);  // volume or plex state forbids the operation
constexpr uint32_t kStalledDisk = Err::Number(4021);   // not allowed on a stalled disk
constexpr uint32_t kMissingDisk = Err::Number(4022);   // missing disk
constexpr uint32_t kInternal = Err::ObjectNotFound;    // a record or the primary disk is missing

// The driver's request errors, of the partition manager's object codes.
constexpr uint32_t kNotLdmPortion = Err::Number(7002);     // the portion is no dynamic volume
constexpr uint32_t kNoLdmDisk = Err::ObjectNotFound;       // a requested disk is not known
constexpr uint32_t kPortionNotFound = Err::Number(7005);   // not among the driver's portions
constexpr uint32_t kPortionEmpty = Err::Number(7006);      // the portion is free space
constexpr uint32_t kNoPortionKey = Err::ParameterMissing;  // the request lacks its portion
constexpr uint32_t kNoSuchPlexIndex = Err::Number(7010);   // no plex has the requested index
static_assert(kNotLdmPortion == 0x101B5A && kPortionEmpty == 0x101B5E &&
              kNoSuchPlexIndex == 0x101B62 && kGroupsDiffer == 0x100FAC);

static_assert(kDatabaseCorrupted == 0x100FA0 && kIo == 0x100FA9 && kMissingDisk == 0x100FB6);

// Plain numbers.
constexpr uint32_t kBadMagic = 6;  // a PRIVHEAD copy has a bad magic; a layout disk is absent
constexpr uint32_t kNotDynamicTarget = 8;  // replication target is not dynamic

}  // namespace Fdisk::LdmErr
