// Error numbers of the dynamic-disk database code: aliases of the facility's
// numbers (storage/errors_disk.h, codes 4000 to 4022 and the driver's
// request errors), and a few plain small numbers that callers compare
// against.
#pragma once

#include <cstdint>

#include "fdisk/ver2/errors.h"

namespace Fdisk::LdmErr {

constexpr uint32_t kDatabaseCorrupted = Err::LdmDatabaseCorrupted;
constexpr uint32_t kNotDynamic = Err::LdmNotDynamic;
constexpr uint32_t kVolumeKind = Err::LdmVolumeKind;
constexpr uint32_t kNoSpace = Err::LdmNoSpace;
constexpr uint32_t kParameter = Err::LdmParameter;
constexpr uint32_t kForeignPresent = Err::LdmForeignPresent;
constexpr uint32_t kDiskNotEmpty = Err::LdmDiskNotEmpty;
constexpr uint32_t kIncompatible = Err::LdmIncompatible;
constexpr uint32_t kIo = Err::LdmIo;
constexpr uint32_t kSlotRange = Err::LdmSlotRange;
constexpr uint32_t kNoSuchDisk = Err::LdmNoSuchDisk;
constexpr uint32_t kGroupsDiffer = Err::LdmGroupsDiffer;
constexpr uint32_t kNotFound = Err::LdmNotFound;
constexpr uint32_t kNoRoom = Err::LdmNoRoom;
constexpr uint32_t kFreeNotFound = Err::LdmFreeNotFound;
constexpr uint32_t kStateForbids = Err::LdmStateForbids;
constexpr uint32_t kStalledDisk = Err::LdmStalledDisk;
constexpr uint32_t kMissingDisk = Err::LdmMissingDisk;
// A record or the primary disk is missing.
constexpr uint32_t kInternal = Err::ObjectNotFound;

// The driver's request errors.
constexpr uint32_t kNotLdmPortion = Err::LdmNotLdmPortion;
constexpr uint32_t kNoLdmDisk = Err::ObjectNotFound;  // a requested disk is not known
constexpr uint32_t kPortionNotFound = Err::LdmPortionNotFound;
constexpr uint32_t kPortionEmpty = Err::LdmPortionEmpty;
constexpr uint32_t kNoPortionKey = Err::ParameterMissing;  // the request lacks its portion
constexpr uint32_t kNoSuchPlexIndex = Err::LdmNoSuchPlexIndex;
static_assert(kNotLdmPortion == 0x101B5A && kPortionEmpty == 0x101B5E &&
              kNoSuchPlexIndex == 0x101B62 && kGroupsDiffer == 0x100FAC);

static_assert(kDatabaseCorrupted == 0x100FA0 && kIo == 0x100FA9 && kMissingDisk == 0x100FB6);

// Plain numbers.
constexpr uint32_t kBadMagic = 6;  // a PRIVHEAD copy has a bad magic; a layout disk is absent
constexpr uint32_t kNotDynamicTarget = 8;  // replication target is not dynamic

}  // namespace Fdisk::LdmErr
