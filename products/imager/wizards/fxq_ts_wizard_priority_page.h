// The priority of the backup or restore process: low, normal or high.
// A stored value other than low (1) or high (4) shows Normal without being
// changed until the person picks one.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_page.h"
#include "processor/object.h"

class FXQTextView;
class FXRadioButton;
struct FXQWizardPageDesc;

class FXQTSWizardPriorityPage : public FXQWizardPage {
    FXDECLARE(FXQTSWizardPriorityPage)
public:
    enum : uint32_t { Low = 1, Normal = 3, High = 4 };
    enum : uint32_t { Backup = 0, Restore = 1 };
    enum : uint32_t { LowButton = 10000, HighButton = 10001, NormalButton = 10002 };

    class UserData : public Processor::RefObject {
    public:
        UserData(uint32_t* priority, uint32_t mode) : priority(priority), mode(mode) {}
        uint32_t* priority;
        uint32_t mode;
    };

    static void describe(FXQWizardPageDesc& desc, uint32_t* priority, uint32_t mode);

    FXQTSWizardPriorityPage() = default;
    int32_t init(const FXQWizardPageInit& record) override;
    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override;
    void update();

    FXRadioButton* lowButton() const { return low_; }
    FXRadioButton* normalButton() const { return normal_; }
    FXRadioButton* highButton() const { return high_; }
    FXQTextView* descriptionView() const { return description_; }
    // The text the description box shows.
    const FXString& descriptionText() const { return descriptionText_; }

    int32_t onCmdRadio(FXObject* sender, FXSelector sel, void* data);

private:
    void showDescription(const FXString& text);
    uint32_t* priority_ = nullptr;
    uint32_t mode_ = Backup;
    FXRadioButton* low_ = nullptr;
    FXRadioButton* normal_ = nullptr;
    FXRadioButton* high_ = nullptr;
    FXQTextView* description_ = nullptr;
    FXString descriptionText_;
};
