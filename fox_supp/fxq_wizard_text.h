// The wizard sub-item of a multi-line text bound to a string variable (a
// comment), optionally limited in length and read-only.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_items.h"

constexpr uint32_t QWIZTEXT_READONLY = 0x100000;

class FXQWizardText : public FXQWizardBaseSubitem {
public:
    FXQWizardText(FXString* binding, uint32_t widgetOptions);
    void setMaxLength(bool limited, int32_t maximum) {
        limited_ = limited ? 1 : 0;
        maximum_ = maximum;
    }
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    int32_t readValue(void* binding) override;
    void showValue() override {}
    void reload() override;
    void enable() override;
    void disable() override;

private:
    uint8_t limited_ = 0;
    int32_t maximum_ = 0;
};
