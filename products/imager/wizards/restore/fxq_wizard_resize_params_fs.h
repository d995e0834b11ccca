// The file-system choice of the restored partition's file-system page: the
// radios of the file systems the planned copy may become, the copy's own
// checked. The copy's file system is the wizard's (the layer's desired
// file system is that of a new partition, not of an open copy). The page
// is made anew each time it is shown; the choice is read while it is up.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_items.h"

class FXQResizeParamsFS;

class FXQWizardResizeParamsFS : public FXQWizardBaseSubitem {
public:
    // own: the copy's file system when the page is shown.
    FXQWizardResizeParamsFS(const uint32_t* own, uint32_t options)
        : FXQWizardBaseSubitem(-1, FXString(), FXString(), options, nullptr), own_(own) {}
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    void showValue() override;
    void release() override;
    int32_t readValue(void*) override { return 1; }
    // The control while its page is shown, else null.
    FXQResizeParamsFS* control() const { return control_; }

private:
    const uint32_t* own_;
    FXQResizeParamsFS* control_ = nullptr;
    bool shown_ = false;
};
