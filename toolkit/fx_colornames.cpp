#include "toolkit/fx_colornames.h"

#include <unicode/uchar.h>

namespace {

const FXNamedColor kColors[] = {
#include "toolkit/fx_colornames_table.inc"
};
constexpr int32_t kColorCount = int32_t(sizeof(kColors) / sizeof(kColors[0]));
static_assert(kColorCount == 658, "the named colours");

struct HexForm {
    int32_t length;
    const wchar_t* format;
    int fields;
    int scale;  // > 0 multiply, < 0 divide
};

const HexForm kForms[] = {
    {4, L"%01x%01x%01x", 3, 17},        {5, L"%01x%01x%01x%01x", 4, 17},
    {7, L"%02x%02x%02x", 3, 1},         {9, L"%02x%02x%02x%02x", 4, 1},
    {10, L"%03x%03x%03x", 3, -16},      {13, L"%04x%04x%04x", 3, -257},
    {17, L"%04x%04x%04x%04x", 4, -257},
};

}  // namespace

const FXNamedColor* fxcolortable() {
    return kColors;
}

int32_t fxcolortablesize() {
    return kColorCount;
}

FXColor fxcolorfromname(const FXString& text) {
    char16_t copy[100];
    int32_t n = 0;
    for (int32_t i = 0; i < text.length() && n < 99; ++i) {
        char16_t u = text.charAt(i);
        if (!u_isUWhiteSpace(u)) copy[n++] = u;
    }
    copy[n] = 0;
    if (n == 0) return 0;
    if (copy[0] != u'#') {
        FXString key(copy);
        int32_t low = 0, high = kColorCount - 1;
        while (low <= high) {
            int32_t mid = (low + high) / 2;
            int32_t c = FXString::compareNoCase(key, kColors[mid].name);
            if (c == 0) return kColors[mid].color;
            if (c < 0)
                high = mid - 1;
            else
                low = mid + 1;
        }
        return 0;
    }
    for (const HexForm& f : kForms) {
        if (f.length != n) continue;
        // Only hexadecimal digits: the scanner would otherwise take a sign
        // or a "0x" and read something else than was written.
        for (int32_t i = 1; i < n; ++i)
            if (!u_isxdigit(copy[i]) || copy[i] > 0x7F) return 0;
        unsigned v[4] = {0, 0, 0, 255};
        int got = f.fields == 3 ? fxscantextwide(copy + 1, f.format, &v[0], &v[1], &v[2])
                                : fxscantextwide(copy + 1, f.format, &v[0], &v[1], &v[2], &v[3]);
        if (got != f.fields) return 0;
        int channels = f.fields;
        for (int c = 0; c < channels; ++c)
            v[c] = f.scale > 0 ? v[c] * unsigned(f.scale) : v[c] / unsigned(-f.scale);
        return FXRGBA(v[0], v[1], v[2], v[3]);
    }
    return 0;
}

FXString fxcolortoname(FXColor color) {
    if (FXALPHAVAL(color) == 255 || color == 0) {
        for (int32_t i = 0; i < kColorCount; ++i)
            if (kColors[i].color == color) return FXString(kColors[i].name);
    }
    FXString s;
    if (FXALPHAVAL(color) == 255 || color == 0)
        s.format(L"#%02x%02x%02x", FXREDVAL(color), FXGREENVAL(color), FXBLUEVAL(color));
    else
        s.format(L"#%02x%02x%02x%02x", FXREDVAL(color), FXGREENVAL(color), FXBLUEVAL(color),
                 FXALPHAVAL(color));
    return s;
}
