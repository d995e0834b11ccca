// Texts of the Hardshift windows: catalogue messages by number (with the
// built-in English text when the catalogue lacks the number), and outside
// texts (INF descriptions, device identifiers, system and share names) made
// safe for mark-up.
#pragma once

#include <cstdint>

#include "toolkit/fx_string.h"

class FXImage;

namespace Hardshift {

// The catalogue's message, or the fallback when it has none.
FXString Text(uint32_t number, const char16_t* fallback);

// The outside text as a protected run: it can never become a tag, a link, a
// button or a verb in the mark-up it is put into.
FXString Protect(const FXString& text);

// The picture of the resource archive (cached by the application); null
// without an application or a picture of that name.
FXImage* Picture(const char16_t* name);

}  // namespace Hardshift
