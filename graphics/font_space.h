// Unicode's space separators other than U+0020 (no-break, en, em, thin,
// narrow no-break...). Locale data puts them in dates and numbers; a font
// lacking one draws its plain space rather than its "?" glyph.
#pragma once

#include <cstdint>

inline bool GrIsSpaceSeparator(uint32_t code) {
    return code == 0x00A0 || code == 0x1680 || (code >= 0x2000 && code <= 0x200A) ||
           code == 0x202F || code == 0x205F || code == 0x3000;
}
