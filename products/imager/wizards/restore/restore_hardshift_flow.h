// Where the restore goes once its items are chosen: the Hardshift choice
// is offered only for an image restore whose sources hold a workstation
// Windows system, and the mass-storage driver page only when Hardshift was
// chosen. Without a Windows source the choice is reset, so that a choice
// left from an earlier pass over other sources never brings the driver
// page or the install step.
#pragma once

#include <cstdint>

namespace RestoreHardshiftFlow {

constexpr int32_t kAfterItems = 3050;
constexpr int32_t kHardshiftChoice = 3051;
constexpr int32_t kAfterChoice = 3052;
constexpr int32_t kDrivers = 3053;
constexpr int32_t kAfterDrivers = 3054;

// Leaving the items: the choice page, or past it (the choice reset).
int32_t afterItems(bool fileArchive, bool windowsAmongSources, int32_t& useHardshift);
// Past the choice: the driver page when Hardshift is used, else past it.
int32_t afterChoice(int32_t useHardshift);

}  // namespace RestoreHardshiftFlow
