/*
 * Builds the file-system radios and, on the first showValue after createWidget, hides those the
 * copy cannot become and checks its own.
 */
#include "products/imager/wizards/restore/fxq_wizard_resize_params_fs.h"

#include "processor/diskadm/da_names.h"
#include "products/imager/dagui/fxq_resize_params_fs.h"
#include "toolkit/fx_radio_button.h"

FXWindow* FXQWizardResizeParamsFS::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    control_ = new FXQResizeParamsFS(parent, target, id, widgetOptions_);
    // A new control has not been filled yet, so showValue has to run in full again.
    shown_ = false;
    widget_ = control_;
    return control_;
}

void FXQWizardResizeParamsFS::release() {
    // Just forgets the pointer, so control() answers null and showValue returns early.
    control_ = nullptr;
}

void FXQWizardResizeParamsFS::showValue() {
    // Once per showing: a later refresh keeps what the person picked.
    if (!control_ || !own_ || shown_) return;
    shown_ = true;
    const uint32_t own = *own_;
    for (uint32_t code = 0; code < FXQResizeParamsFS::kCodes; ++code) {
        FXRadioButton* radio = control_->getRadio(code);
        if (!radio) continue;
        if (da_fs_types_compatible(code, own) && !FXQResizeParamsFS::radioName(code).empty())
            radio->show();
        else
            radio->hide();
    }
    // Calling the handler directly makes the choice as a press would; it is skipped when already
    // right.
    if (FXRadioButton* radio = control_->getRadio(own); radio && control_->getChosen() != own)
        control_->onRadio(radio, 0, nullptr);
    control_->recalc();
}
