// Codes of the dynamic-disk model: disk types, database states, volume
// layouts and volume states.
#pragma once

#include <cstdint>

namespace Fdisk {

namespace LdmDiskType {
constexpr uint32_t kUnknown = 0;
constexpr uint32_t kUninitialized = 1;  // no boot signature
constexpr uint32_t kBasic = 2;
constexpr uint32_t kDynamic = 3;
constexpr uint32_t kForeign = 4;
constexpr uint32_t kMissing = 5;
constexpr uint32_t kStalled = 6;  // its database is older than the group's
constexpr uint32_t kIncompatible = 7;
constexpr uint32_t kCorrupted = 8;
}  // namespace LdmDiskType

namespace LdmDbState {
constexpr uint32_t kValid = 0;
constexpr uint32_t kChecking = 1;
constexpr uint32_t kInconsistent = 2;
constexpr uint32_t kUnchecked = 3;
}  // namespace LdmDbState

// Layout codes of a volume.
namespace LdmLayout {
constexpr uint32_t kInvalid = 0;
constexpr uint32_t kSimpleRestricted = 1;
constexpr uint32_t kSimple = 2;
constexpr uint32_t kSpanned = 3;
constexpr uint32_t kStriped = 4;
constexpr uint32_t kMirrored = 5;
constexpr uint32_t kRaid5 = 6;
constexpr uint32_t kStripeSetWithParity = 7;
constexpr uint32_t kRaid01 = 8;
}  // namespace LdmLayout

// Volume states.
namespace LdmVolumeState {
constexpr uint32_t kUndetermined = 0;
constexpr uint32_t kHealthy = 1;
constexpr uint32_t kFailedRedundancy = 2;
constexpr uint32_t kFailed = 3;
}  // namespace LdmVolumeState

}  // namespace Fdisk
