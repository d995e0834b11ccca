// The wizard sub-item of a fixed mark-up text (a page's closing line): the
// text is the program's own, never outside text, and is shown formatted.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_items.h"

class FXQWizardMarkup : public FXQWizardBaseSubitem {
public:
    FXQWizardMarkup(const FXString& markup, uint32_t widgetOptions);
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;

private:
    FXString markup_;
};
