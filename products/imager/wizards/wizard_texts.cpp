/*
 * Fetches catalogue messages with a fallback, and reduces mark-up to the text its layout yields.
 */
#include "products/imager/wizards/wizard_texts.h"

#include "fox_supp/markup/fxq_text_layout.h"
#include "processor/catalogue.h"

namespace WizardTexts {

FXString Text(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    // An empty message also gives the fallback.
    return FXString(t && *t ? t : fallback);
}

FXString PlainText(const FXString& markup) {
    FXQTextLayout layout;
    layout.setText(markup);
    return FXString(layout.text().c_str());
}

}  // namespace WizardTexts
