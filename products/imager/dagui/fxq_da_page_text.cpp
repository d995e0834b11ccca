/*
 * Creates a text view under the given parent, zeroes its margins and fills it with mark-up.
 */
#include "products/imager/dagui/fxq_da_page_text.h"

#include "fox_supp/fxq_text_view.h"
#include "toolkit/fx_composite.h"

FXWindow* FXQDaMakePageText(FXComposite* parent, const FXString& markup) {
    auto* text = new FXQTextView(parent, nullptr, 0, 0x100400);
    text->setMargins(0, 0, 0, 0);
    text->setText(markup);
    return text;
}
