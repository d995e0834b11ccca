// What the restore does with a file that already exists where a restored
// file goes: overwrite it, overwrite it only when it is older, or keep
// it. Written into the wizard's mode at once; a mode outside 0 to 2 checks
// no button and reads as "do not overwrite".
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_page.h"
#include "processor/object.h"

class FXQTextView;
class FXRadioButton;
struct FXQWizardPageDesc;

class FXQRestoreOverwritePage : public FXQWizardPage {
    FXDECLARE(FXQRestoreOverwritePage)
public:
    enum : uint32_t { Overwrite = 0, OverwriteOlder = 1, Keep = 2 };
    enum : uint32_t { FirstButton = 10000, LastButton = 10002 };

    class UserData : public Processor::RefObject {
    public:
        explicit UserData(uint32_t* mode) : mode(mode) {}
        uint32_t* mode;
    };

    static void describe(FXQWizardPageDesc& desc, uint32_t* mode);

    FXQRestoreOverwritePage() = default;
    int32_t init(const FXQWizardPageInit& record) override;
    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override;
    void update();

    FXRadioButton* button(uint32_t value) const {
        return value <= Keep ? buttons_[value] : nullptr;
    }
    FXQTextView* descriptionView() const { return description_; }
    // The text the description box shows.
    const FXString& descriptionText() const { return descriptionText_; }

    int32_t onCmdRadio(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdRadio(FXObject* sender, FXSelector sel, void* data);

private:
    void showDescription(const FXString& text);
    uint32_t* mode_ = nullptr;
    FXRadioButton* buttons_[3] = {};
    FXQTextView* description_ = nullptr;
    FXString descriptionText_;
};
