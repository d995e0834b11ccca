// Error numbers of the partition manager (facility 0x10: 0x100000 plus a
// decimal code) and the error classes that tell a catcher where an error
// came from. One number, one meaning.
#pragma once

#include <cstdint>

#include "storage/errors_disk.h"
#include "storage/simple_disk.h"

namespace Fdisk {

namespace Err {

constexpr uint32_t Number(uint32_t decimal_code) { return 0x100000u + decimal_code; }

// Numbers the disk layer below already owns (the same facility): taken
// from there, so that each number has one home.
constexpr uint32_t NotSupported = Storage::Err::NotOffered;  // 0x1003E9, default of every virtual operation
constexpr uint32_t DeviceIo = Storage::Err::DeviceIo;        // 0x1003EB, device input/output failed
constexpr uint32_t AccessRefused = Storage::Err::AccessRefused;  // 0x1003F1, a restricted device refuses I/O
constexpr uint32_t NoSuchStage = Storage::Err::NoCurrentStage;   // 0x101B59, the master holds no stage of the id
// 0x101B5C: a disk or object is not there (also a restricted device
// without an inner device).
constexpr uint32_t ObjectNotFound = Storage::Err::NoInnerDisk;

// General.
constexpr uint32_t AllocationFailed = Number(1006);  // 0x1003EE, a buffer could not be allocated

// Property bags.
constexpr uint32_t WrongType = Number(2000);         // 0x1007D0, value stored with another type
constexpr uint32_t KeyAbsent = Number(2001);         // 0x1007D1, key text not in the bag
constexpr uint32_t ValueConstant = Number(2002);     // 0x1007D2, stored value may not be replaced

// Objects and requests.
constexpr uint32_t MemberNotInMap = Number(7000);    // 0x101B58, an array member's device is not given
constexpr uint32_t NoSuchDriver = Number(7002);      // 0x101B5A, no driver of the id; no driver order
constexpr uint32_t NoSuchComputer = Number(7003);    // 0x101B5B, the stage holds no computer of the id
constexpr uint32_t NoSuchVolume = Number(7005);      // 0x101B5D, the computer holds no volume of the id
constexpr uint32_t NoSuchPortion = Number(7006);     // 0x101B5E, no layer (or no head layer) holds it
constexpr uint32_t NoSuchLayer = Number(7007);       // 0x101B5F, no such layer; a layer id twice
constexpr uint32_t ParameterMissing = Number(7009);  // 0x101B61, a request lacks an obligatory key
constexpr uint32_t NoDiskGroup = Number(7010);       // 0x101B62, no disk group holds a dynamic volume's disks

// Scheme manager.
constexpr uint32_t BadRefreshKind = Number(3004);    // 0x100BBC, a refresh kind other than 0, 1, 2
constexpr uint32_t CreateFailed = Number(9000);      // 0x102328, "manager can not create portion"
constexpr uint32_t DeleteFailed = Number(9001);      // 0x102329, "manager can not delete portion"
constexpr uint32_t ChangeFailed = Number(9002);      // 0x10232A, "manager can not change portion"
constexpr uint32_t FormatFailed = Number(9003);      // 0x10232B, the new portion stands, its file system was not made

// A value does not fit the field it must go into (an MD superblock field,
// the volume label of a new file system).
constexpr uint32_t ValueDoesNotFit = Number(3500);  // 0x100DAC

// Sector devices.
constexpr uint32_t BeyondDevice = Number(8000);      // 0x101F40, request ends past the device
constexpr uint32_t EmptyVolume = Number(8001);       // 0x101F41, a file system asked for on no sectors

// Simulated disk errors: a region that cannot be added, an error kind
// without a meaning, and the cause of every simulated failure.
constexpr uint32_t SimulatedError = Number(10000);  // 0x102710

// Device mapper.
constexpr uint32_t VolumeUnserved = Number(110006);  // 0x11ADB6, no plex took the request
constexpr uint32_t SubDiskFailed = Number(110007);   // 0x11ADB7, extent failed or marked failed
constexpr uint32_t PlexIoFailed = Number(110008);    // 0x11ADB8, a plex could not complete an I/O
constexpr uint32_t NoSuchPlex = Number(110010);      // 0x11ADBA, no plex has the id
constexpr uint32_t BeyondColumn = Number(110011);    // 0x11ADBB, sector past the end of a column
constexpr uint32_t PartialWrite = Number(110012);    // 0x11ADBC, write failed on some plexes only
constexpr uint32_t PlexWithoutIo = Number(110013);   // 0x11ADBD, plex kind has no I/O
constexpr uint32_t BadLayout = Number(110014);       // 0x11ADBE, parity layout not 0..3, no columns

// MBR and extended boot records.
constexpr uint32_t MbrNoFreeSlot = Number(3101);       // 0x100C1D, no empty slot in the table
constexpr uint32_t MbrRunsIntoNext = Number(3102);     // 0x100C1E, range runs into another region
constexpr uint32_t MbrTableIo = Number(3103);          // 0x100C1F, table sector read or write failed
constexpr uint32_t MbrTableSignature = Number(3104);   // 0x100C20, table sector without 0xAA55
constexpr uint32_t MbrImageIo = Number(3105);          // 0x100C21, sector 0 read or write failed
constexpr uint32_t MbrNoSignature = Number(3107);      // 0x100C23, sector 0 without 0xAA55
constexpr uint32_t MbrEndsInCylinder0 = Number(3108);  // 0x100C24, partition ends inside cylinder 0
constexpr uint32_t MbrTypeTooLarge = Number(3110);     // 0x100C26, partition type above 0xFF
constexpr uint32_t MbrCannotHide = Number(3111);       // 0x100C27, primary without a saved-type record
constexpr uint32_t MbrNoRegion = Number(3112);         // 0x100C28, no region at the given start
constexpr uint32_t MbrEmptyRange = Number(3113);       // 0x100C29, the aligned range is empty
constexpr uint32_t MbrBeyond32Bits = Number(3114);     // 0x100C2A, start or size does not fit 32 bits
constexpr uint32_t MbrOutsideFree = Number(3115);      // 0x100C2B, range not inside one free region
constexpr uint32_t MbrChainBroken = Number(3116);      // 0x100C2C, the extended chain is damaged: read only
constexpr uint32_t MbrBeyondDisk = Number(3117);       // 0x100C2D, range ends past the disk
constexpr uint32_t MbrNoRoomForEbr = Number(3118);     // 0x100C2E, no free sector for the logical's table
constexpr uint32_t MbrNotAtChainEnd = Number(3119);    // 0x100C2F, only the first or last logical can become primary
constexpr uint32_t MbrSectorSize = Number(3120);       // 0x100C30, device sector size below 512 bytes
constexpr uint32_t MbrNotPartitionType = Number(3121); // 0x100C31, type 0 or extended asked for a partition

// GPT.
constexpr uint32_t GptOverlap = Number(3003);          // 0x100BBB, entry overlaps or lies outside the usable area
constexpr uint32_t GptHardwarePart = Number(3201);     // 0x100C81, entry marked as a hardware part
constexpr uint32_t GptNoValidCopy = Number(3202);      // 0x100C82, neither copy of the table is valid
constexpr uint32_t GptTableFull = Number(3203);        // 0x100C83, no free entry slot
constexpr uint32_t GptWriteFailed = Number(3204);      // 0x100C84, a table sector could not be written
constexpr uint32_t GptEmptyEntry = Number(3205);       // 0x100C85, an entry of 0 sectors or a zero type
constexpr uint32_t GptDiskTooSmall = Number(3206);     // 0x100C86, no room for two tables and one sector
constexpr uint32_t GptEntriesDamaged = Number(3207);   // 0x100C87, entries as read overlap: read only

static_assert(NotSupported == Number(1001) && AccessRefused == Number(1009) &&
              NoSuchStage == Number(7001) && ObjectNotFound == Number(7004));

// The plain result of a read that every mirror failed (not a facility
// number; callers compare with it).
constexpr uint32_t MirrorReadFailed = 1;

}  // namespace Err

// Each class only tells a catcher where the error came from.
template <class Base, class Tag>
class TaggedError : public Base {
public:
    using Base::Base;
    TaggedError() = default;
    explicit TaggedError(const Common::Error& e) : Base(e) {}
};

namespace NamedVars {
using Error = TaggedError<::Fdisk::Error, struct NamedVarsTag>;
}
namespace DM {
using Error = TaggedError<::Fdisk::Error, struct DMTag>;
}
namespace Mbr {
using Error = TaggedError<::Fdisk::Error, struct MbrTag>;
}
namespace Gpt {
using Error = TaggedError<::Fdisk::Error, struct GptTag>;
}
namespace ApplePT {
using Error = TaggedError<::Fdisk::Error, struct ApplePTTag>;
}
// The master's and the stages' errors: the classes Master and Stage name
// these as their nested Error. A stage error is deliberately not an
// Fdisk::Error: it is the result of a stage, not broken structure.
using MasterError = TaggedError<::Fdisk::Error, struct MasterTag>;
using StageError = TaggedError<::Common::Error, struct StageTag>;

}  // namespace Fdisk
