// Error numbers of facility 0x0010: the disk layer and the partition manager
// with its scheme drivers (0x100000 plus the manager's decimal code). Every
// number of the facility is named here and nowhere else; other headers
// alias these names. Each number is written as a hexadecimal literal, with
// the decimal code beside it, so that a test can read this file and refuse
// two names for one number unless that share is listed there on purpose.
// The device mapper's codes (110006 and up) run past 0xFFFF and so carry
// 0x0011 in their top bits; they are the manager's numbers all the same.
#pragma once

#include <cstdint>

namespace Storage::Err {

// clang-format off
// The disk layer.
constexpr uint32_t NotOffered = 0x1003E9;        // 1001, I/O or an operation a disk, handler or driver does not offer
constexpr uint32_t DeviceIo = 0x1003EB;          // 1003, device input/output failed
constexpr uint32_t AllocationFailed = 0x1003EE;  // 1006, a buffer could not be allocated
constexpr uint32_t AccessRefused = 0x1003F1;     // 1009, access refused by a restricted disk
constexpr uint32_t BeyondTable = 0x1003F2;       // 1010, a partition the partition table cannot describe
constexpr uint32_t StructureWrite = 0x1003F3;    // 1011, a partition table sector could not be written

// Property bags.
constexpr uint32_t WrongType = 0x1007D0;      // 2000, value stored with another type
constexpr uint32_t KeyAbsent = 0x1007D1;      // 2001, key text not in the bag
constexpr uint32_t ValueConstant = 0x1007D2;  // 2002, stored value may not be replaced

// Objects and requests of the partition manager.
constexpr uint32_t MemberNotInMap = 0x101B58;    // 7000, an array member's device is not given
constexpr uint32_t NoCurrentStage = 0x101B59;    // 7001, no stage with the asked identifier
constexpr uint32_t NoSuchDriver = 0x101B5A;      // 7002, no driver of the id; no driver order
constexpr uint32_t NoSuchComputer = 0x101B5B;    // 7003, the stage holds no computer of the id
constexpr uint32_t NoInnerDisk = 0x101B5C;       // 7004, a disk or object is not there (also a restricted disk without an inner disk)
constexpr uint32_t NoSuchVolume = 0x101B5D;      // 7005, the computer holds no volume of the id
constexpr uint32_t NoSuchPortion = 0x101B5E;     // 7006, no layer (or no head layer) holds it
constexpr uint32_t NoSuchLayer = 0x101B5F;       // 7007, no such layer; a layer id twice
constexpr uint32_t ParameterMissing = 0x101B61;  // 7009, a request lacks an obligatory key
constexpr uint32_t NoDiskGroup = 0x101B62;       // 7010, no disk group holds a dynamic volume's disks

// The scheme manager.
constexpr uint32_t BadRefreshKind = 0x100BBC;  // 3004, a refresh kind other than 0, 1, 2
constexpr uint32_t CreateFailed = 0x102328;    // 9000, "manager can not create portion"
constexpr uint32_t DeleteFailed = 0x102329;    // 9001, "manager can not delete portion"
constexpr uint32_t ChangeFailed = 0x10232A;    // 9002, "manager can not change portion"
constexpr uint32_t FormatFailed = 0x10232B;    // 9003, the new portion stands, its file system was not made

// A value does not fit the field it must go into (an MD superblock field,
// the volume label of a new file system).
constexpr uint32_t ValueDoesNotFit = 0x100DAC;  // 3500

// Sector devices.
constexpr uint32_t BeyondDevice = 0x101F40;  // 8000, request ends past the device
constexpr uint32_t EmptyVolume = 0x101F41;   // 8001, a file system asked for on no sectors

// Simulated disk errors: a region that cannot be added, an error kind
// without a meaning, and the cause of every simulated failure.
constexpr uint32_t SimulatedError = 0x102710;  // 10000

// Device mapper.
constexpr uint32_t VolumeUnserved = 0x11ADB6;  // 110006, no plex took the request
constexpr uint32_t SubDiskFailed = 0x11ADB7;   // 110007, extent failed or marked failed
constexpr uint32_t PlexIoFailed = 0x11ADB8;    // 110008, a plex could not complete an I/O
constexpr uint32_t NoSuchPlex = 0x11ADBA;      // 110010, no plex has the id
constexpr uint32_t BeyondColumn = 0x11ADBB;    // 110011, sector past the end of a column
constexpr uint32_t PartialWrite = 0x11ADBC;    // 110012, write failed on some plexes only
constexpr uint32_t PlexWithoutIo = 0x11ADBD;   // 110013, plex kind has no I/O
constexpr uint32_t BadLayout = 0x11ADBE;       // 110014, parity layout not 0..3, no columns

// MBR and extended boot records.
constexpr uint32_t MbrNoFreeSlot = 0x100C1D;        // 3101, no empty slot in the table
constexpr uint32_t MbrRunsIntoNext = 0x100C1E;      // 3102, range runs into another region
constexpr uint32_t MbrTableIo = 0x100C1F;           // 3103, table sector read or write failed
constexpr uint32_t MbrTableSignature = 0x100C20;    // 3104, table sector without 0xAA55
constexpr uint32_t MbrImageIo = 0x100C21;           // 3105, sector 0 read or write failed
constexpr uint32_t MbrNoSignature = 0x100C23;       // 3107, sector 0 without 0xAA55
constexpr uint32_t MbrEndsInCylinder0 = 0x100C24;   // 3108, partition ends inside cylinder 0
constexpr uint32_t MbrTypeTooLarge = 0x100C26;      // 3110, partition type above 0xFF
constexpr uint32_t MbrCannotHide = 0x100C27;        // 3111, primary without a saved-type record
constexpr uint32_t MbrNoRegion = 0x100C28;          // 3112, no region at the given start
constexpr uint32_t MbrEmptyRange = 0x100C29;        // 3113, the aligned range is empty
constexpr uint32_t MbrBeyond32Bits = 0x100C2A;      // 3114, start or size does not fit 32 bits
constexpr uint32_t MbrOutsideFree = 0x100C2B;       // 3115, range not inside one free region
constexpr uint32_t MbrChainBroken = 0x100C2C;       // 3116, the extended chain is damaged: read only
constexpr uint32_t MbrBeyondDisk = 0x100C2D;        // 3117, range ends past the disk
constexpr uint32_t MbrNoRoomForEbr = 0x100C2E;      // 3118, no free sector for the logical's table
constexpr uint32_t MbrNotAtChainEnd = 0x100C2F;     // 3119, only the first or last logical can become primary
constexpr uint32_t MbrSectorSize = 0x100C30;        // 3120, device sector size below 512 bytes
constexpr uint32_t MbrNotPartitionType = 0x100C31;  // 3121, type 0 or extended asked for a partition

// GPT.
constexpr uint32_t GptOverlap = 0x100BBB;         // 3003, entry overlaps or lies outside the usable area
constexpr uint32_t GptHardwarePart = 0x100C81;    // 3201, entry marked as a hardware part
constexpr uint32_t GptNoValidCopy = 0x100C82;     // 3202, neither copy of the table is valid
constexpr uint32_t GptTableFull = 0x100C83;       // 3203, no free entry slot
constexpr uint32_t GptWriteFailed = 0x100C84;     // 3204, a table sector could not be written
constexpr uint32_t GptEmptyEntry = 0x100C85;      // 3205, an entry of 0 sectors or a zero type
constexpr uint32_t GptDiskTooSmall = 0x100C86;    // 3206, no room for two tables and one sector
constexpr uint32_t GptEntriesDamaged = 0x100C87;  // 3207, entries as read overlap: read only

// The Apple partition map.
constexpr uint32_t AppleNoFreeSpace = 0x100BBB;        // 3003, no free entry contains the new range of a moved entry
constexpr uint32_t AppleNoDescriptor = 0x100CE5;       // 3301, sector 0 does not begin with "ER"
constexpr uint32_t AppleMapFull = 0x100CE6;            // 3302, the map holds as many entries as it can
constexpr uint32_t AppleBlockSizeTooSmall = 0x100CE7;  // 3303, the descriptor's block size is below the sector size
constexpr uint32_t AppleNoEntrySignature = 0x100CE8;   // 3304, a map entry does not begin with "PM"
constexpr uint32_t AppleRangeClaimedTwice = 0x100CE9;  // 3305, two free entries contain a range, or another entry overlaps it
constexpr uint32_t ApplePositionZero = 0x100CEA;       // 3306, a list position of 0 (the map's own entry stays first)
constexpr uint32_t AppleOutOfMapRange = 0x100CEB;      // 3307, the disk or a range does not fit the map's 32-bit blocks
constexpr uint32_t ApplePositionBeyondEnd = 0x100CEC;  // 3308, a list position beyond the last entry
constexpr uint32_t AppleRemoverAdd = 0x101B5A;         // 7002, an add on a map that is being removed

// MD arrays: a query of a running array failed (opening its device, the
// array or member query, the member's position); the system error number
// is attached.
constexpr uint32_t MdRunningArrayQuery = 0x102B5C;  // 11100

// The dynamic-disk database.
constexpr uint32_t LdmDatabaseCorrupted = 0x100FA0;  // 4000, no usable TOC, bad config/log area, VMDB unreadable
constexpr uint32_t LdmNotDynamic = 0x100FA1;         // 4001, a requested disk is not dynamic
constexpr uint32_t LdmVolumeKind = 0x100FA2;         // 4002, volume kind not allowed for the operation
constexpr uint32_t LdmNoSpace = 0x100FA3;            // 4003, not enough space; too few layout entries
constexpr uint32_t LdmParameter = 0x100FA4;          // 4004, parameter error
constexpr uint32_t LdmForeignPresent = 0x100FA5;     // 4005, a foreign volume is already present
constexpr uint32_t LdmDiskNotEmpty = 0x100FA6;       // 4006, disk still holds volumes
constexpr uint32_t LdmIncompatible = 0x100FA7;       // 4007, incompatible database version
constexpr uint32_t LdmIo = 0x100FA9;                 // 4009, input/output failure
constexpr uint32_t LdmSlotRange = 0x100FAA;          // 4010, VBLK slot number out of range
constexpr uint32_t LdmNoSuchDisk = 0x100FAB;         // 4011, no such disk in the database
constexpr uint32_t LdmGroupsDiffer = 0x100FAC;       // 4012, a request's disks lie in different groups
constexpr uint32_t LdmNotFound = 0x100FAD;           // 4013, group or volume not found; no volume I/O
constexpr uint32_t LdmNoRoom = 0x100FAE;             // 4014, no room for the database
constexpr uint32_t LdmFreeNotFound = 0x100FB0;       // 4016, free space not found while allocating
constexpr uint32_t LdmStateForbids = 0x100FB2;       // 4018, volume or plex state forbids the operation
constexpr uint32_t LdmStalledDisk = 0x100FB5;        // 4021, not allowed on a stalled disk
constexpr uint32_t LdmMissingDisk = 0x100FB6;        // 4022, missing disk
// The dynamic-disk driver's request errors, on the manager's object codes.
constexpr uint32_t LdmNotLdmPortion = 0x101B5A;     // 7002, the portion is no dynamic volume
constexpr uint32_t LdmPortionNotFound = 0x101B5D;   // 7005, not among the driver's portions
constexpr uint32_t LdmPortionEmpty = 0x101B5E;      // 7006, the portion is free space
constexpr uint32_t LdmNoSuchPlexIndex = 0x101B62;   // 7010, no plex has the requested index

// Numbers named twice on purpose: the second name gives a driver's own
// meaning of a number callers already compare with. The test of this file
// accepts exactly these shares.
//   0x100BBB  GptOverlap, AppleNoFreeSpace: the range a request asks for is
//             not free.
//   0x101B5A  NoSuchDriver, AppleRemoverAdd, LdmNotLdmPortion: the request
//             reached a driver that cannot take it.
//   0x101B5D  NoSuchVolume, LdmPortionNotFound: the named volume is not
//             there.
//   0x101B5E  NoSuchPortion, LdmPortionEmpty: no portion that can take the
//             request.
//   0x101B62  NoDiskGroup, LdmNoSuchPlexIndex: the dynamic volume's part
//             asked for is not there.
// clang-format on

}  // namespace Storage::Err
