// The driver-storage page of the Hardshift restore: whether removable media
// are searched for drivers, and whether (and where) the listed storages
// are. The list is enabled only while "Search for device drivers in the
// following locations" is checked. The page edits the wizard's
// DriverStorageSettings in place, handed in as its user data; a page made
// by its class alone has no settings and changes nothing.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_page.h"
#include "processor/object.h"
#include "products/imager/wizards/shares_list_packer/driver_storage_settings.h"

class FXCheckButton;
class FXQTSSharesListPacker;
class FXScrollWindow;
struct FXQWizardPageDesc;

class FXQWizardMigrendSharesPage : public FXQWizardPage {
    FXDECLARE(FXQWizardMigrendSharesPage)
public:
    enum : uint32_t { Spare = 0, RemovableMedia = 1, Locations = 2 };
    static constexpr uint32_t kHelpTopic = 100208;

    class UserData : public Processor::RefObject {
    public:
        explicit UserData(DriverStorageSettings* settings) : settings(settings) {}
        DriverStorageSettings* settings;
    };

    // Completes the restore wizard's description of the page.
    static void describe(FXQWizardPageDesc& desc, DriverStorageSettings* settings);

    FXQWizardMigrendSharesPage() = default;
    ~FXQWizardMigrendSharesPage() override;
    int32_t init(const FXQWizardPageInit& record) override;
    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override;

    FXCheckButton* removableButton() const { return removable_; }
    FXCheckButton* locationsButton() const { return locations_; }
    FXQTSSharesListPacker* sharesList() const { return list_; }
    FXScrollWindow* scrollWindow() const { return scroll_; }

    int32_t onCmdCheck(FXObject*, FXSelector, void*);
    int32_t onUpdCheck(FXObject*, FXSelector, void*);

private:
    bool* flag(uint32_t id) const;

    DriverStorageSettings* settings_ = nullptr;
    FXScrollWindow* scroll_ = nullptr;
    FXCheckButton* removable_ = nullptr;
    FXCheckButton* locations_ = nullptr;
    FXQTSSharesListPacker* list_ = nullptr;
};
