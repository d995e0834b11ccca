/*
 * Answers the busy-partition question with a fixed code, whatever the reason or description passed
 * in.
 */
#include "products/imager/wizards/hidden_zone/fxq_manage_wizard_callback.h"

FXQManageWizardCallback::FXQManageWizardCallback(FXQDaApp* app) : FXQDaCallback(app) {}

FXQManageWizardCallback::~FXQManageWizardCallback() = default;

int32_t FXQManageWizardCallback::PartitionBusy(uintptr_t, uint32_t, const Processor::String&) {
    return kContinueAfterReboot;
}
