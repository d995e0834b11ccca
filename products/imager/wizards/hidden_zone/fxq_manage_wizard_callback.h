// The hidden-zone wizards' callback: installed while the wizard probes the
// zone's bounds, takes a plan back and commits. A partition that cannot be
// locked now is left for the restart without asking: the person already
// chose the change on the summary, and the zone's layout change is the
// kind the layer finishes at boot. Everything else goes the way of
// FXQDaCallback.
#pragma once

#include <cstdint>

#include "products/imager/operations/fxq_da_callback.h"

class FXQManageWizardCallback : public FXQDaCallback {
public:
    // The answer to the lock question: go on, the rest after the restart
    // (the Yes code of message boxes).
    static constexpr int32_t kContinueAfterReboot = 4;

    explicit FXQManageWizardCallback(FXQDaApp* app);
    ~FXQManageWizardCallback() override;

    int32_t PartitionBusy(uintptr_t context, uint32_t reason,
                          const Processor::String& description) override;
};
