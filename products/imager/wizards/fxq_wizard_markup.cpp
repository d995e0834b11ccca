/*
 * Keeps a mark-up string from construction until createWidget() puts it into a new text view,
 * which is remembered in widget_ and returned.
 */
#include "products/imager/wizards/fxq_wizard_markup.h"

#include "fox_supp/fxq_text_view.h"

FXQWizardMarkup::FXQWizardMarkup(const FXString& markup, uint32_t widgetOptions)
    : FXQWizardBaseSubitem(-1, FXString(), FXString(), widgetOptions, nullptr), markup_(markup) {}

FXWindow* FXQWizardMarkup::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    auto* view = new FXQTextView(parent, target, id, widgetOptions_);
    view->setText(markup_);
    widget_ = view;
    return widget_;
}
