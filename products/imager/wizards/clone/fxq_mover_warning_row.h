// A warning row of a mover wizard's page: the attention icon beside a
// mark-up text of the program's own. The row is shown only while its
// condition holds; the wizard asks it again each time the page is shown
// (update), since the condition follows the plan, not a bound variable.
#pragma once

#include <cstdint>
#include <functional>

#include "fox_supp/fxq_wizard_items.h"

class FXQMoverWarningRow : public FXQWizardBaseSubitem {
public:
    // Without `icon`, a plain row of text shown on the same condition.
    FXQMoverWarningRow(const FXString& markup, std::function<bool()> shownWhen, bool icon = true);
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    // The page's widgets go when the page is left.
    void release() override { row_ = nullptr; }
    void showValue() override { update(); }
    // Shows or hides the row as its condition now says.
    void update();
    bool rowShown() const;

private:
    FXString markup_;
    std::function<bool()> shownWhen_;
    FXWindow* row_ = nullptr;
    bool icon_ = true;
};
