// The backup's "Additional settings": validate the archive once it is
// made, and (only where the wizard offers it) ask for the first medium
// when backing up to removable media. The page writes the wizard's record
// at once.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_page.h"
#include "processor/object.h"

class FXCheckButton;
struct FXQWizardPageDesc;

// The backup wizard's additional settings, in record order.
struct FXQBackupOtherSettings {
    uint8_t validate = 0;  // 0 or 1
    // 0 ask for the first medium, 1 do not ask, 2 the choice is not offered.
    uint8_t firstMedia = 0;
    uint8_t flags = 0;  // kFirstMediaApplies set by the wizard
};

class FXQWizardOtherOptionsPage : public FXQWizardPage {
    FXDECLARE(FXQWizardOtherOptionsPage)
public:
    static constexpr uint8_t kFirstMediaApplies = 0x2;
    static constexpr uint8_t kFirstMediaNotOffered = 2;
    enum : uint32_t { ValidateBox = 10000, FirstMediaBox = 10002 };

    class UserData : public Processor::RefObject {
    public:
        explicit UserData(FXQBackupOtherSettings* settings) : settings(settings) {}
        FXQBackupOtherSettings* settings;
    };

    static void describe(FXQWizardPageDesc& desc, FXQBackupOtherSettings* settings);

    FXQWizardOtherOptionsPage() = default;
    int32_t init(const FXQWizardPageInit& record) override;
    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override;

    FXCheckButton* validateBox() const { return validate_; }
    FXCheckButton* firstMediaBox() const { return firstMedia_; }

    int32_t onCmdCheck(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdCheck(FXObject* sender, FXSelector sel, void* data);

private:
    FXQBackupOtherSettings* settings_ = nullptr;
    FXCheckButton* validate_ = nullptr;
    FXCheckButton* firstMedia_ = nullptr;
};
