#include "migrend/impl/text_compare.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdint>

namespace Migrend {

int CompareIgnoringCase(std::u16string_view a, std::u16string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    int r = u_strCaseCompare(reinterpret_cast<const UChar*>(a.data()), int32_t(a.size()),
                             reinterpret_cast<const UChar*>(b.data()), int32_t(b.size()),
                             U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return a < b ? -1 : (a == b ? 0 : 1);
    return r;
}

bool StartsIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
    // Folding can change lengths, so every prefix of the text by whole code
    // points is tried against the pattern's folded form.
    if (prefix.empty()) return true;
    for (size_t n = 0; n <= text.size(); ++n) {
        if (n < text.size() && n > 0 && (text[n] & 0xFC00) == 0xDC00) continue;
        if (CompareIgnoringCase(text.substr(0, n), prefix) == 0) return true;
    }
    return false;
}

}  // namespace Migrend
