// Where the restore goes once its items are chosen: the Hardshift choice
// is offered only for an image restore whose sources hold a workstation
// Windows system, and the mass-storage driver page only when Hardshift was
// chosen. Without a Windows source the choice is reset, so that a choice
// left from an earlier pass over other sources never brings the driver
// page or the install step. With Hardshift chosen the driver page is
// followed by the restore options, whose category is where the driver
// storages are chosen.
#pragma once

#include <cstdint>

class FXObject;
struct DriverStorageSettings;
struct FXQWizardPageDesc;

namespace RestoreHardshiftFlow {

constexpr int32_t kAfterItems = 3050;
constexpr int32_t kHardshiftChoice = 3051;
constexpr int32_t kAfterChoice = 3052;
constexpr int32_t kDrivers = 3053;
constexpr int32_t kAfterDrivers = 3054;
// The image restore's options (the file restore has its own page).
constexpr int32_t kStorageOptions = 3061;
constexpr int32_t kAfterStorageOptions = 3062;

// Leaving the items: the choice page, or past it (the choice reset).
int32_t afterItems(bool fileArchive, bool windowsAmongSources, int32_t& useHardshift);
// Past the choice: the driver page when Hardshift is used, else past it.
int32_t afterChoice(int32_t useHardshift);
// Past the driver page: the options with Hardshift chosen, else 0 (the
// wizard's end or summary).
int32_t afterDrivers(int32_t useHardshift);

// The options page of a Hardshift restore: a tree whose one category,
// "Specifying Mass Storage Drivers", edits the storages in place.
void describeStorageOptions(FXQWizardPageDesc& desc, FXObject* owner,
                            DriverStorageSettings* storages);

}  // namespace RestoreHardshiftFlow
