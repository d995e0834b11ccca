// The restore's "Additional settings": give restored files the current
// date and time (not offered while the wizard's linked value is set), and
// validate the archive before restoring. Written into the wizard's record
// at once.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_page.h"
#include "processor/object.h"

class FXCheckButton;
struct FXQWizardPageDesc;

// The restore wizard's additional settings, in record order.
struct FXQRestoreOtherSettings {
    uint8_t currentTime = 0;  // 0 or 1
    uint8_t validate = 0;     // 0 or 1
    // A value of the wizard; set and not 0, the date choice is not offered.
    const uint32_t* linked = nullptr;
};

class FXQWizardRestoreOtherOptionsPage : public FXQWizardPage {
    FXDECLARE(FXQWizardRestoreOtherOptionsPage)
public:
    enum : uint32_t { CurrentTimeBox = 10000, ValidateBox = 10001 };

    class UserData : public Processor::RefObject {
    public:
        explicit UserData(FXQRestoreOtherSettings* settings) : settings(settings) {}
        FXQRestoreOtherSettings* settings;
    };

    static void describe(FXQWizardPageDesc& desc, FXQRestoreOtherSettings* settings);

    FXQWizardRestoreOtherOptionsPage() = default;
    int32_t init(const FXQWizardPageInit& record) override;
    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override;

    FXCheckButton* currentTimeBox() const { return currentTime_; }
    FXCheckButton* validateBox() const { return validate_; }

    int32_t onCmdCheck(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdCheck(FXObject* sender, FXSelector sel, void* data);

private:
    uint8_t* field(uint32_t id) const;

    FXQRestoreOtherSettings* settings_ = nullptr;
    FXCheckButton* currentTime_ = nullptr;
    FXCheckButton* validate_ = nullptr;
};
