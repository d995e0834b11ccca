// The restore's mass-storage driver page: the Hardshift driver body
// (FXQTSMigrendDriversFrame) over the wizard's MassStorageDriverSettings.
// The body's radios write the force flag and its list edits a working list;
// leaving the page in either direction hands that list to the settings, so
// that the next visit and the commit see what the user left. A page made by
// its class factory alone has no settings; its radios then change nothing.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_page.h"
#include "processor/object.h"

class FXList;
class FXRadioButton;
class FXQTSMigrendDriversFrame;
struct FXQWizardPageDesc;
struct MassStorageDriverSettings;

class FXQWizardMigrendPage : public FXQWizardPage {
    FXDECLARE(FXQWizardMigrendPage)
public:
    class UserData : public Processor::RefObject {
    public:
        explicit UserData(MassStorageDriverSettings* settings) : settings(settings) {}
        MassStorageDriverSettings* settings;
    };

    // Completes the description the wizard filled (id, texts, help topic):
    // this class, and the settings as user data.
    static void describe(FXQWizardPageDesc& desc, MassStorageDriverSettings* settings);

    FXQWizardMigrendPage() = default;
    int32_t init(const FXQWizardPageInit& record) override;
    void onDestroyPage() override;
    int32_t allowNext() override;
    int32_t allowBack() override;
    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override;

    // Null until the content is made and after it is destroyed.
    FXQTSMigrendDriversFrame* driversFrame() const { return frame_; }
    FXRadioButton* installButton() const;
    FXRadioButton* skipButton() const;
    FXList* driverList() const;

private:
    MassStorageDriverSettings* settings_ = nullptr;
    FXQTSMigrendDriversFrame* frame_ = nullptr;
};
