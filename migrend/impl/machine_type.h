// For which processor the restored Windows system was built, read from the
// header of its "System32\ntdll.dll" (file/windows_architecture.h, the one
// reader of that header). The driver installation tells 32-bit from 64-bit
// targets by it.
#pragma once

#include <cstdint>
#include <string>

class i_dir;

namespace Migrend {

namespace MachineType {
constexpr uint32_t Other = 0;
constexpr uint32_t X86 = 1;
constexpr uint32_t Itanium = 2;
constexpr uint32_t X64 = 3;
}  // namespace MachineType

// The machine type of the Windows folder given. Throws Common::Error
// 0x1D0007 (no text) when the file is missing, cannot be read or holds no
// executable header; another machine is MachineType::Other.
uint32_t GetWindowsMachineType(i_dir* windows);
// The same for the Windows folder of that name (a path, found ignoring
// case, never above the root) in the root folder of the restored volume.
uint32_t GetTargetMachineType(i_dir* root, const std::u16string& windows_name);

}  // namespace Migrend
