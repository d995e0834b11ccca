// The one comparison of names, sections, keys and paths of driver files:
// Unicode default case folding, nothing else normalised.
#pragma once

#include <string_view>

namespace Migrend {

// Negative, zero or positive as a sorts before, equal to or after b,
// ignoring case.
int CompareIgnoringCase(std::u16string_view a, std::u16string_view b);
inline bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
    return CompareIgnoringCase(a, b) == 0;
}
// Whether text begins with prefix, ignoring case.
bool StartsIgnoringCase(std::u16string_view text, std::u16string_view prefix);

}  // namespace Migrend
