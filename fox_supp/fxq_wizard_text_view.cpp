/*
 * Shows a text in a view on a wizard page, keeping its own copy so that a text set before the view
 * exists is put in by showValue().
 */
#include "fox_supp/fxq_wizard_text_view.h"

#include "fox_supp/fxq_text_view.h"
#include "toolkit/fx_packer.h"

FXQWizardTextView::FXQWizardTextView(uint32_t flags)
    : FXQWizardBaseSubitem(-1, FXString(), FXString(), flags, nullptr) {}

FXQWizardTextView::FXQWizardTextView(void* data, uint32_t flags)
    : FXQWizardBaseSubitem(-1, FXString(), FXString(), flags, data) {}

FXWindow* FXQWizardTextView::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    const uint32_t flags = widgetOptions_;
    FXWindow* home = parent;
    uint32_t options = flags;
    // For flags 0x3000 the frame gets 0x3000 and the view 0x2C00: bit 12 stays with the frame,
    // while bits 10-11 are set for the view.
    if (flags & kFramed) {
        home = new FXVerticalFrame(parent, 0x3000 | (flags & 0xFBF), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        options = (flags & ~0x1C00u) | 0xC00;
    }
    view_ = new FXQTextView(home, target, id, options);
    widget_ = view_;
    return widget_;
}

void FXQWizardTextView::showValue() {
    if (view_ && !text_.empty()) {
        view_->setText(text_);
        ++changes_;
    }
}

void FXQWizardTextView::setText(const FXString& text) {
    if (text == text_) return;
    text_ = text;
    if (view_) {
        view_->setText(text_);
        ++changes_;
    }
}
