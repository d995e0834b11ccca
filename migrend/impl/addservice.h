// An INF's services section carried out in the offline registry of the
// target: AddService lines make the service keys below the current control
// set's Services (type, start, error control, image path, group,
// dependencies, AddReg sections), register event-log sources, and name the
// service to be associated with the device; a Needs line runs the named
// services section of the INF its Include line names.
//
// Rules:
// - Numbers (flags, type, start, error control) are decimal, or hexadecimal
//   with "0x" or a trailing "h". A written number over 32 bits fails the
//   service: cut to its low bits StartType 0x100000000 would be 0, boot
//   start.
// - The Include file is looked up in the target's INF search folder; its
//   name must name a file of that folder (is_confined_entry_name, found
//   ignoring case, never above it). A Needs met while running a Needs is
//   refused (false), so a file that includes itself ends at once.
// - A failure gives false; what was written stays.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Migrend {

class Inf;
class WindowsRegistry;
class WinSources;

// The associated service is set to none first, then to the service that
// the device is to use, when a line names one.
bool InstallServices(const Inf& inf, std::u16string_view section, WindowsRegistry& registry,
                     WinSources& sources, std::optional<std::u16string>* associated);
bool AddService(const Inf& inf, uint64_t flags, std::u16string_view service,
                std::u16string_view install_section, WindowsRegistry& registry);
// path: below Services, such as "Eventlog\System\mydrv".
bool AddEventLog(const Inf& inf, std::u16string_view path, std::u16string_view install_section,
                 WindowsRegistry& registry);

}  // namespace Migrend
