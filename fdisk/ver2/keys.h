// The typed keys of the partition manager's property bags. Each key text is
// declared once with its value type. Keys whose value types belong to a
// scheme driver ("HiddenFlag", "VolumeType", "OpRequest", the Apple
// "PartitionType" and "FriendlyName", "OldDiskList") are declared beside
// those types by their drivers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "fdisk/ver2/dm/dm_types.h"
#include "fdisk/ver2/fs_type.h"
#include "fdisk/ver2/geometry.h"
#include "fdisk/ver2/guid.h"
#include "fdisk/ver2/hd_interface.h"
#include "fdisk/ver2/named_vars.h"
#include "processor/string.h"

namespace Fdisk {

// Narrow and UTF-16 texts as bag values.
using Text = std::string;
using Text16 = Processor::String;
// Progress of a long file-system operation: (done, total).
using ProgressCallback = std::function<void(uint32_t, uint32_t)>;
// A locally unique id of a dynamic-disk request: a type of its own, so that
// it is never read back as a plain 64-bit number.
struct LdmLuid {
    uint64_t value = 0;
    friend bool operator==(const LdmLuid&, const LdmLuid&) = default;
};

namespace Keys {

using NamedVars::Key;
using NamedVars::ULong;

// Identity and request keys.
inline constexpr Key<ULong> StageID{"StageID"};
inline constexpr Key<ULong> ComputerID{"ComputerID"};
inline constexpr Key<ULong> DiskID{"DiskID"};
inline constexpr Key<ULong> DiskGroupID{"DiskGroupID"};
inline constexpr Key<ULong> VolumeID{"VolumeID"};
inline constexpr Key<ULong> DriverID{"DriverID"};
inline constexpr Key<ULong> PortionID{"PortionID"};
inline constexpr Key<ULong> Portion{"portion"};
inline constexpr Key<bool> RealOperation{"RealOperation"};
inline constexpr Key<bool> RemoveCleanup{"RemoveCleanup"};

// Disk keys.
inline constexpr Key<uint32_t> SectorSize{"SectorSize"};
inline constexpr Key<AdvancedLocus> AdvancedLocusKey{"AdvancedLocus"};
inline constexpr Key<int32_t> BiosNumber{"BIOS_NUMBER"};
inline constexpr Key<HDInterfaceType> HDInterfaceTypeKey{"HDInterfaceType"};
inline constexpr Key<uint32_t> HDInterfaceHost{"HDInterfaceHost"};
inline constexpr Key<uint32_t> HDInterfaceBus{"HDInterfaceBus"};
inline constexpr Key<uint32_t> HDInterfaceTarget{"HDInterfaceTarget"};
inline constexpr Key<Text> Model{"Model"};
inline constexpr Key<Text16> PhysicalName{"PhysicalName"};
inline constexpr Key<Text16> HWSerialNumber{"HWSerialNumber"};
inline constexpr Key<uint32_t> NtSerial{"NtSerial"};
inline constexpr Key<uint32_t> Ordinal{"Ordinal"};
inline constexpr Key<int32_t> Major{"Major"};
inline constexpr Key<int32_t> Minor{"Minor"};
inline constexpr Key<uint32_t> DiskNumber{"DiskNumber"};

// Device-mapper keys (plex descriptions).
inline constexpr Key<DM::PlexType> PlexTypeName{"PlexTypeName"};
inline constexpr Key<DM::LayoutType> LayoutName{"LayoutName"};
inline constexpr Key<uint32_t> ChunkSize{"ChunkSize"};
inline constexpr Key<bool> Composite{"Composite"};
inline constexpr Key<DM::PlexStatus> PlexStatusKey{"PlexStatus"};
inline constexpr Key<DM::VolumeStatus> VolumeStatusKey{"VolumeStatus"};

// Volume and portion request keys.
inline constexpr Key<uint64_t> Start{"Start"};
inline constexpr Key<uint64_t> Size{"Size"};
inline constexpr Key<ULong> Type{"Type"};
inline constexpr Key<bool> PrimaryFlag{"PrimaryFlag"};
inline constexpr Key<bool> BeginAligned{"BeginAligned"};
inline constexpr Key<Guid> PartitionType{"PartitionType"};  // GPT
inline constexpr Key<Text16> FriendlyName{"FriendlyName"};  // GPT
inline constexpr Key<bool> FlagPartitionAsHardwarePart{"FlagPartitionAsHardwarePart"};
inline constexpr Key<uint32_t> NumberInOrder{"NumberInOrder"};
inline constexpr Key<ULong> Attributes{"Attributes"};
inline constexpr Key<uint64_t> VolumeSize{"VolumeSize"};
inline constexpr Key<ULong> NumberOfMirrors{"NumberOfMirrors"};
inline constexpr Key<ULong> StripeSize{"StripeSize"};
inline constexpr Key<Text> DriveHint{"DriveHint"};
inline constexpr Key<bool> BreakMirror{"BreakMirror"};
inline constexpr Key<bool> AddMirror{"AddMirror"};
inline constexpr Key<bool> RemoveMirror{"RemoveMirror"};
inline constexpr Key<bool> ReplaceColumn{"ReplaceColumn"};
inline constexpr Key<bool> ModifyVolumeType{"ModifyVolumeType"};
inline constexpr Key<bool> ReactivateVolume{"ReactivateVolume"};
inline constexpr Key<bool> WindowsLdm{"WindowsLdm"};
inline constexpr Key<bool> InitWindowsLdm{"InitWindowsLdm"};
inline constexpr Key<bool> ImportForeign{"ImportForeign"};
inline constexpr Key<ULong> PlexIndex{"PlexIndex"};
inline constexpr Key<ULong> StripeIndex{"StripeIndex"};
inline constexpr Key<Guid> GroupGuid{"GroupGuid"};
// Part of the vocabulary; requests may carry it, nothing acts on it.
inline constexpr Key<LdmLuid> LdmLuidKey{"LdmLuid"};

// File-system creation keys ("Size" above is shared).
inline constexpr Key<fs_type> FS{"FS"};
inline constexpr Key<uint8_t> BlockSize{"BlockSize"};
inline constexpr Key<uint16_t> ReservedSectors{"ReservedSectors"};
inline constexpr Key<uint8_t> FATCount{"FATCount"};
inline constexpr Key<uint16_t> RootSize{"RootSize"};
inline constexpr Key<bool> Enable64KClusters{"Enable64KClusters"};
inline constexpr Key<ULong> BytesPerInode{"BytesPerInode"};
inline constexpr Key<ULong> FSOptions{"FSOptions"};
inline constexpr Key<ULong> FSOptionsMask{"FSOptionsMask"};
inline constexpr Key<bool> DisableFitting{"DisableFitting"};
inline constexpr Key<bool> MinimizeSize{"MinimizeSize"};
inline constexpr Key<bool> NewSerialNumber{"NewSerialNumber"};
inline constexpr Key<bool> SetVolumeLabel{"SetVolumeLabel"};
inline constexpr Key<Text> VolumeLabel{"VolumeLabel"};
inline constexpr Key<ULong> ExtPartitionStart{"ExtPartitionStart"};
inline constexpr Key<bool> DoNotFixGeometry{"DoNotFixGeometry"};
inline constexpr Key<Text16> MergeDirName{"MergeDirName"};
inline constexpr Key<ProgressCallback> Callback{"Callback"};

// File-system statistics keys: part of the vocabulary, stored by nobody.
// Their "BlockSize", "ReservedSectors", "FATCount" and "BytesPerInode"
// differ in type from the creation keys of the same text.
namespace Stats {
inline constexpr Key<fs_type> FSType{"FSType"};
inline constexpr Key<uint64_t> FSSize{"FSSzie"};  // the stored text is spelled so
inline constexpr Key<ULong> Error{"Error"};
inline constexpr Key<ULong> BlockSize{"BlockSize"};
inline constexpr Key<ULong> BlockCount{"BlockCount"};
inline constexpr Key<ULong> FreeBlockCount{"FreeBlockCount"};
inline constexpr Key<ULong> ReservedSectors{"ReservedSectors"};
inline constexpr Key<ULong> FSOptions{"FSOptions"};
inline constexpr Key<ULong> FATSize{"FATSize"};
inline constexpr Key<ULong> RootSize{"RootSize"};
inline constexpr Key<ULong> UsedRootEntries{"UsedRootEntries"};
inline constexpr Key<ULong> InodeSize{"InodeSize"};
inline constexpr Key<ULong> InodeCount{"InodeCount"};
inline constexpr Key<ULong> BytesPerInode{"BytesPerInode"};
inline constexpr Key<uint8_t> FATCount{"FATCount"};
inline constexpr Key<uint8_t> SerialNumber{"SerialNumber"};
inline constexpr Key<Text> VolumeLabel{"VolumeLabel"};
inline constexpr Key<uint64_t> WriteCounter{"WriteCounter"};
inline constexpr Key<bool> UsefulInformation{"UsefulInformation"};
inline constexpr Key<uint64_t> BadBlockCount{"BadBlockCount"};
inline constexpr Key<uint64_t> FreeInodeCount{"FreeInodeCount"};
inline constexpr Key<uint64_t> FilesCount{"FilesCount"};
inline constexpr Key<uint64_t> DirectoriesCount{"DirectoriesCount"};
inline constexpr Key<uint64_t> HardLinkCount{"HardLinkCount"};
inline constexpr Key<uint64_t> SymLinkCount{"SymLinkCount"};
inline constexpr Key<uint64_t> BlockDeviceCount{"BlockDeviceCount"};
inline constexpr Key<uint64_t> CharDeviceCount{"CharDeviceCount"};
inline constexpr Key<uint64_t> SocketCount{"SocketCount"};
inline constexpr Key<uint64_t> FifoCount{"FifoCount"};
inline constexpr Key<uint64_t> JournalSize{"JournalSize"};
inline constexpr Key<uint64_t> SafeShrinkSize{"SafeShrinkSize"};
}  // namespace Stats

}  // namespace Keys
}  // namespace Fdisk
