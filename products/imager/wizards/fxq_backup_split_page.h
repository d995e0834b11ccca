// The "Archive splitting" option of the backup: split only when the medium
// is full (the automatic value), or into volumes of a fixed size typed or
// picked in the size box. The page writes the wizard's split size at once;
// a fixed size of 0 is refused when the page is left.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_page.h"
#include "processor/object.h"

class FXQFileSplitComboBox;
class FXQTextView;
class FXRadioButton;
struct FXQWizardPageDesc;

class FXQBackupSplitPage : public FXQWizardPage {
    FXDECLARE(FXQBackupSplitPage)
public:
    static constexpr int64_t kAutomatic = INT64_MAX;
    enum : uint32_t { AutomaticButton = 0, FixedButton = 1, SizeBox = 2 };
    static constexpr const char16_t* kInvalidSize =
        u"You have entered invalid archive split size. Please enter valid split size or select "
        u"Autosplit.";

    class UserData : public Processor::RefObject {
    public:
        explicit UserData(int64_t* size) : size(size) {}
        int64_t* size;
    };

    static void describe(FXQWizardPageDesc& desc, int64_t* splitSize);

    FXQBackupSplitPage() = default;
    int32_t init(const FXQWizardPageInit& record) override;
    int32_t allowNext() override;
    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override;
    // The size box and the description follow the split size.
    void update();

    FXQFileSplitComboBox* sizeBox() const { return box_; }
    FXRadioButton* automaticButton() const { return automatic_; }
    FXRadioButton* fixedButton() const { return fixed_; }
    FXQTextView* descriptionView() const { return description_; }
    // The text the description box shows.
    const FXString& descriptionText() const { return descriptionText_; }

    int32_t onCmdButton(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdButton(FXObject* sender, FXSelector sel, void* data);

private:
    void showDescription(const FXString& text);
    int64_t* size_ = nullptr;
    FXQFileSplitComboBox* box_ = nullptr;
    FXRadioButton* automatic_ = nullptr;
    FXRadioButton* fixed_ = nullptr;
    FXQTextView* description_ = nullptr;
    FXString descriptionText_;
};
