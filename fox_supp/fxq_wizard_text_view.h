// The wizard sub-item that shows a passage of mark-up in a text view. A
// text set while the view exists goes into it at once, and only when it
// differs from the text shown: setting the same text again redraws nothing.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_items.h"

class FXQTextView;

class FXQWizardTextView : public FXQWizardBaseSubitem {
public:
    explicit FXQWizardTextView(uint32_t flags);
    FXQWizardTextView(void* data, uint32_t flags);

    // Flag bits 12-13: the view stands in a frame of its own.
    static constexpr uint32_t kFramed = 0x3000;

    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    void showValue() override;
    void release() override { view_ = nullptr; }

    void setText(const FXString& text);
    FXQTextView* getView() const { return view_; }
    // How many times a text went into the view.
    uint32_t viewChanges() const { return changes_; }

private:
    FXQTextView* view_ = nullptr;
    uint32_t changes_ = 0;
};
