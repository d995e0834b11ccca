// An INF's AddReg section carried out in the offline registry of the target
// (windows_registry.h): each line names a root (HKR, HKLM or HKCR), a
// subkey, a value name, flags and data.
//
// Rules:
// - HKR is the key below the current control set's Services that the caller
//   names (a service, or "Eventlog\<log>\<source>"); without one an HKR line
//   fails.
// - HKLM takes "System\CurrentControlSet" (only as the whole first two
//   names: the text ends there or goes on with "\") to the current control
//   set, "System\..." to the SYSTEM hive and "Software\..." to SOFTWARE;
//   every other HKLM subkey, and the roots HKCU and HKU, fail the line.
// - Numbers (flags, DWORD data) are decimal, or hexadecimal with "0x" or a
//   trailing "h"; DWORD data over 32 bits fails the line rather than being
//   cut to its low bits.
// - String data may use %10%, %11%, %12% and %17%, the Windows, system32,
//   drivers and inf folders as Windows paths of the target.
// - The first line that fails ends the section with false and a trace
//   (module 100, level 4); what earlier lines wrote stays.
#pragma once

#include <string>
#include <string_view>

namespace Migrend {

class Inf;
class WindowsRegistry;

// The trace module of the AddReg lines.
constexpr uint32_t kAddRegTraceModule = 100;

bool AddReg(const Inf& inf, std::u16string_view section, const std::u16string* hkr_context,
            WindowsRegistry& registry);

}  // namespace Migrend
