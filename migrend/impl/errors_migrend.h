// Result numbers of the restore onto other hardware (facility 0x1D, trace
// module 29). One number, one meaning.
#pragma once

#include <cstdint>

namespace Migrend::Err {

constexpr uint32_t Success = 0x1D0000;
constexpr uint32_t Cancelled = 0x1D0001;
constexpr uint32_t InvalidArgument = 0x1D0002;
constexpr uint32_t OutOfMemory = 0x1D0003;
// A key or value of the target's registry was not opened, created or
// written, or a hive of it was not written back.
constexpr uint32_t RegistryWriteFailed = 0x1D0004;
// The operation has no target.
constexpr uint32_t NoTargets = 0x1D0005;
// The volume of a target system's partition cannot be mounted.
constexpr uint32_t MountFailed = 0x1D0006;
// The target's machine type cannot be read (its ntdll.dll is missing or not
// an executable).
constexpr uint32_t MachineTypeUnreadable = 0x1D0007;
// A 64-bit target on a processor without 64-bit mode.
constexpr uint32_t Target64OnCpu32 = 0x1D0008;
// The PCI functions of the machine cannot be listed.
constexpr uint32_t PciEnumerationFailed = 0x1D00C9;
// A folder cannot be walked.
constexpr uint32_t FolderNotWalkable = 0x1D0196;
// Cancelled while a driver storage was being connected.
constexpr uint32_t StorageCancelled = 0x1D0193;
// A file a driver needs is missing and nobody can be asked for it.
constexpr uint32_t FileMissing = 0x1D0195;
// An INF file that lacks required data.
constexpr uint32_t InvalidInf = 0x1D019A;

}  // namespace Migrend::Err

namespace Migrend {
// The trace module of this library.
constexpr uint32_t kTraceModule = 29;
}  // namespace Migrend
