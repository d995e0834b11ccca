// Error numbers of the file-level archive container (facility 0x17).
#pragma once

#include <cstdint>

namespace Archive::Err {
constexpr uint32_t Facility = 0x170000;
// The restore code asked what to do about an item ("Path").
constexpr uint32_t RestoreItemQuery = 0x170001;
// The archive holds no pit ("Path" empty).
constexpr uint32_t NoPit = 0x170002;
// The pit asked for is not in the archive; the cause is the load error.
constexpr uint32_t PitNotFound = 0x170003;
// A pit header of a later major version; carries "Version" and
// "CurrentVersion", each "major.minor".
constexpr uint32_t UnsupportedVersion = 0x170004;
// The clone's pit selection is empty or names a missing pit.
constexpr uint32_t CloneSelection = 0x17000a;
// A clone was aborted after an error, or a target pit was not finished.
constexpr uint32_t CloneAborted = 0x17000b;
// Any other error met while cloning, as the cause.
constexpr uint32_t CloneFailed = 0x17000c;
}  // namespace Archive::Err
