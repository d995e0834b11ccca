// The speed limit of disk writing or of network transfer: a percent of the
// highest speed (slider 1 to 10, stored times ten) or kilobytes per second
// (10 to 999999; more is set back to 999999 in the record and the box).
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_page.h"
#include "processor/object.h"

class FXRadioButton;
class FXSlider;
class FXSpinner;
struct FXQWizardPageDesc;

// The wizard's speed-limit record.
struct FXQSpeedLimit {
    uint32_t reserved = 0;
    uint32_t value = 0;
    uint32_t unit = 0;  // kPercent or kKilobytes
};

class FXQTSWizardSpeedLimitPage : public FXQWizardPage {
    FXDECLARE(FXQTSWizardSpeedLimitPage)
public:
    static constexpr uint32_t kPercent = 0, kKilobytes = 1;
    static constexpr uint32_t kNetwork = 0x1;  // mode bit: network transfer
    static constexpr int32_t kMostKilobytes = 999999;
    enum : uint32_t { PercentButton = 0, KilobyteButton = 1, Slider = 2, Spinner = 3 };

    class UserData : public Processor::RefObject {
    public:
        UserData(FXQSpeedLimit* limit, uint32_t mode) : limit(limit), mode(mode) {}
        FXQSpeedLimit* limit;
        uint32_t mode;
    };

    static void describe(FXQWizardPageDesc& desc, FXQSpeedLimit* limit, uint32_t mode);

    FXQTSWizardSpeedLimitPage() = default;
    int32_t init(const FXQWizardPageInit& record) override;
    int32_t allowNext() override;
    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override;

    FXRadioButton* percentButton() const { return percent_; }
    FXRadioButton* kilobyteButton() const { return kilobytes_; }
    FXSlider* slider() const { return slider_; }
    FXSpinner* spinner() const { return spinner_; }

    int32_t onCmdRadio(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdRadio(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSlider(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdSlider(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSpinner(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdSpinner(FXObject* sender, FXSelector sel, void* data);

private:
    // The spinner's value, set back to the largest allowed when above.
    uint32_t spinnerValue();

    FXQSpeedLimit* limit_ = nullptr;
    uint32_t mode_ = 0;
    FXRadioButton* percent_ = nullptr;
    FXRadioButton* kilobytes_ = nullptr;
    FXSlider* slider_ = nullptr;
    FXSpinner* spinner_ = nullptr;
};
