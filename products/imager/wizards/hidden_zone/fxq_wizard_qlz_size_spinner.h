// The size field beside the size page's slider: the zone's size in bytes,
// typed or stepped. A typed size is held to [minimum, maximum] (what the
// bounds probe allowed); a text that reads as no size keeps the value, so
// a typing slip never turns into the smallest zone. The page shows the
// field again after every change of the size, so that the slider and the
// field tell the same size.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_size_spinner.h"

class FXQWizardQLZSizeSpinner : public FXQWizardBaseSubitem {
public:
    // bound: the wizard's size in bytes; the field writes it when the user
    // types or steps.
    explicit FXQWizardQLZSizeSpinner(uint64_t* bound);

    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    int32_t readValue(void* binding) override;
    void showValue() override;
    void reload() override { showValue(); }

    // The range in bytes (a maximum below the minimum is raised to it).
    void setRange(uint64_t minimum, uint64_t maximum);
    uint64_t minimum() const { return minimum_; }
    uint64_t maximum() const { return maximum_; }

private:
    uint64_t minimum_ = 1;
    uint64_t maximum_ = 1;
    bool showing_ = false;
};
