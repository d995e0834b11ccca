// The categories of the image wizards' options pages ("Backup creation
// options", "Restore operation options"): each builder fills the shared
// record with the category's pictures, title and help topic, lets the
// category's page routine attach its page, and makes the tree item. The
// compression page and the driver page belong to the wizards; they hand
// in their page routines.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "fox_supp/fxq_wizard_property_item.h"

class FXApp;
struct FXQBackupOtherSettings;
struct FXQPasswordRecord;
struct FXQRestoreOtherSettings;

// One options page's record, reused for each of its categories.
struct FXQPropertyPageDesc : FXQWizardPropertyDesc {
    static constexpr uint32_t kBackup = 0x1;

    FXQPropertyPageDesc(FXObject* owner, uint32_t operationFlags);
    FXApp* application = nullptr;
    FXObject* owner = nullptr;
    uint32_t operationFlags = 0;
};

// A page routine that a wizard supplies for its own category.
using FXQPageRoutine = std::function<void(FXQWizardPageDesc&)>;

namespace FXQOptionCategory {

// The password page's kind for the archive protection category.
constexpr uint32_t kPasswordKind = 4;
// Backup wizard flag: no "Additional settings" category.
constexpr uint32_t kNoAdditionalSettings = 0x20000;

FXQWizardPropertyItem* ArchiveProtection(FXQPropertyPageDesc& desc, FXQPasswordRecord* password);
FXQWizardPropertyItem* CompressionLevel(FXQPropertyPageDesc& desc, const FXQPageRoutine& page);
FXQWizardPropertyItem* ArchiveSplitting(FXQPropertyPageDesc& desc, int64_t* splitSize);
FXQWizardPropertyItem* BackupAdditional(FXQPropertyPageDesc& desc,
                                        FXQBackupOtherSettings* settings);
FXQWizardPropertyItem* MassStorageDrivers(FXQPropertyPageDesc& desc, const FXQPageRoutine& page);
FXQWizardPropertyItem* RestoreAdditional(FXQPropertyPageDesc& desc,
                                         FXQRestoreOtherSettings* settings);

// What the backup wizard hands the options tree.
struct BackupValues {
    FXQPasswordRecord* password = nullptr;
    FXQPageRoutine compression;
    int64_t* splitSize = nullptr;
    FXQBackupOtherSettings* settings = nullptr;
    uint32_t wizardFlags = 0;
};
// The backup tree in its order; none without a location browser (owner).
std::vector<FXQWizardPropertyItem*> BackupItems(FXObject* owner, const BackupValues& values);

struct RestoreValues {
    FXQPageRoutine drivers;
    bool hardshift = false;
    FXQRestoreOtherSettings* settings = nullptr;
};
// The restore tree. The driver item is always made and handed to the
// wizard through driverItem (the wizard keeps it); it heads the list as
// well only when the Hardshift option is on. Without driverItem an item
// that is not listed is deleted.
std::vector<FXQWizardPropertyItem*> RestoreItems(FXObject* owner, const RestoreValues& values,
                                                 FXQWizardPropertyItem** driverItem);

}  // namespace FXQOptionCategory
