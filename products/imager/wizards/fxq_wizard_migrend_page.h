// The choice of the restore's mass-storage driver page: install the listed
// drivers or not. The buttons write the install flag of the wizard's
// record and enable the driver list with it. A page made by its class
// factory alone has no record; its buttons then change nothing.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_page.h"
#include "processor/object.h"

class FXList;
class FXRadioButton;
struct FXQWizardPageDesc;

// The driver page's record.
struct FXQMigrendDrivers {
    uint8_t reserved = 0;
    uint8_t install = 0;  // 1 install the listed drivers, 0 do not
};

class FXQWizardMigrendPage : public FXQWizardPage {
    FXDECLARE(FXQWizardMigrendPage)
public:
    enum : uint32_t { InstallButton = 0, SkipButton = 1 };

    class UserData : public Processor::RefObject {
    public:
        explicit UserData(FXQMigrendDrivers* record) : record(record) {}
        FXQMigrendDrivers* record;
    };

    static void describe(FXQWizardPageDesc& desc, FXQMigrendDrivers* record);

    FXQWizardMigrendPage() = default;
    int32_t init(const FXQWizardPageInit& record) override;
    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override;

    FXRadioButton* installButton() const { return install_; }
    FXRadioButton* skipButton() const { return skip_; }
    FXList* driverList() const { return list_; }

    int32_t onCmdRadio(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdRadio(FXObject* sender, FXSelector sel, void* data);

private:
    FXQMigrendDrivers* record_ = nullptr;
    FXRadioButton* install_ = nullptr;
    FXRadioButton* skip_ = nullptr;
    FXList* list_ = nullptr;
};
