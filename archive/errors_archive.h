// Error numbers of the file-level archive container (facility 0x17).
#pragma once

#include <cstdint>

namespace Archive::Err {
constexpr uint32_t Facility = 0x170000;
// A pit header of a later version than this program reads; carries the
// "Version" arguments.
constexpr uint32_t UnsupportedVersion = 0x170004;
}  // namespace Archive::Err
