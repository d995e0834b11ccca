// The wizards' texts: a catalogue message with the program's own fallback,
// and a mark-up text as the plain text it reads.
#pragma once

#include <cstdint>

#include "toolkit/fx_string.h"

namespace WizardTexts {

// Message n of the catalogue, or the fallback when the catalogue has none.
FXString Text(uint32_t n, const char16_t* fallback);
// The frame shows a page's subtitle as plain text: a subtitle of our own
// with mark-up is laid out first.
FXString PlainText(const FXString& markup);

}  // namespace WizardTexts
