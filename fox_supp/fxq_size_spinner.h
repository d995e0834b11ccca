// The spinner of sizes: a 64-bit spinner with limits of its own (used only
// with QSIZE_LIMITS; otherwise 65536 up to 0x7FFFFFFF), and the wizard
// sub-item that binds one to a 64-bit variable (sizes in bytes or sectors).
#pragma once

#include <cstdint>

#include "fox_supp/fxq_spinner.h"
#include "fox_supp/fxq_wizard_items.h"

constexpr uint32_t QSIZE_LIMITS = 0x400000;

class FXQSizeSpinner : public FXQSpinner {
    FXDECLARE(FXQSizeSpinner)
public:
    FXQSizeSpinner(FXWindow* parent, int32_t columns, FXObject* target = nullptr, uint32_t id = 0,
                   uint32_t options = 0x3000, int32_t x = 0, int32_t y = 0, int32_t width = 0,
                   int32_t height = 0, int32_t paddingLeft = 2, int32_t paddingRight = 2,
                   int32_t paddingTop = 2, int32_t paddingBottom = 2);
    virtual int64_t getSizeMinimum() const;
    virtual int64_t getSizeMaximum() const;
    // Stores the limits; the spinner clamps to getSizeMinimum and
    // getSizeMaximum from then on.
    void setSizeLimits(int64_t minimum, int64_t maximum);

protected:
    FXQSizeSpinner() = default;

private:
    int64_t minimum_ = 0;
    int64_t maximum_ = 0;
};

class FXQWizardSizeSpinner : public FXQWizardBaseSubitem {
public:
    FXQWizardSizeSpinner(uint64_t* binding, uint32_t widgetOptions, uint32_t minimumLow,
                         uint32_t minimumHigh, uint32_t maximumLow, uint32_t maximumHigh);
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    int32_t readValue(void* binding) override;
    void showValue() override { reload(); }
    void reload() override;

private:
    int64_t minimum_;
    int64_t maximum_;
};
