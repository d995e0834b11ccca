#include "products/imager/dagui/fxq_da_size_text.h"

#include <unicode/uchar.h>

#include <cmath>
#include <cstdint>

#include "processor/nls/number_format.h"
#include "processor/nls/size_format.h"
#include "processor/nls/text_services.h"

namespace {

// The English forms of each unit, which the spinner shows while no
// catalogue gives its words.
constexpr const char16_t* kPlainWords[5][3] = {
    {u"bytes", u"byte", u"b"}, {u"kb", u"k", u"kib"}, {u"mb", u"m", u"mib"},
    {u"gb", u"g", u"gib"},     {u"tb", u"t", u"tib"},
};

bool Same(const icu::UnicodeString& a, const icu::UnicodeString& b) {
    return !b.isEmpty() && a.caseCompare(b, U_FOLD_CASE_DEFAULT) == 0;
}

// The catalogue's word of the unit, or its first letter.
bool NamesCatalogueUnit(const icu::UnicodeString& rest, int32_t unit) {
    icu::UnicodeString word(Processor::SizeUnits::Word(unit));
    word.trim();
    if (word.isEmpty()) return false;
    return Same(rest, word) || Same(rest, icu::UnicodeString(word, 0, word.moveIndex32(0, 1)));
}

int32_t UnitOf(const icu::UnicodeString& rest) {
    for (int32_t u = 4; u >= 0; --u)
        if (NamesCatalogueUnit(rest, u)) return u;
    for (int32_t u = 4; u >= 0; --u)
        for (const char16_t* w : kPlainWords[u])
            if (Same(rest, icu::UnicodeString(w))) return u;
    return -1;
}

// Digits with an optional '.' fraction and sign, for when no number format
// is there to read the locale's form.
double PlainNumber(const icu::UnicodeString& s, int32_t* pos) {
    int32_t i = 0;
    const bool negative = s.length() > 0 && s.charAt(0) == u'-';
    if (negative || (s.length() > 0 && s.charAt(0) == u'+')) ++i;
    double v = 0, scale = 0;
    bool any = false;
    for (; i < s.length(); ++i) {
        const char16_t c = s.charAt(i);
        if (c >= u'0' && c <= u'9') {
            any = true;
            if (scale == 0)
                v = v * 10 + (c - u'0');
            else
                v += (c - u'0') * (scale /= 10);
        } else if (c == u'.' && scale == 0) {
            scale = 1;
        } else {
            break;
        }
    }
    *pos = any ? i : 0;
    return negative ? -v : v;
}

}  // namespace

bool FXQDaParseSizeText(const FXString& text, int32_t defaultUnit, bool units, int64_t& bytes) {
    icu::UnicodeString s(text.str());
    // Blanks are not part of a size: "40 MB", "40MB" and "4 0MB" alike, as
    // the layer's own parse reads them.
    s.findAndReplace(u" ", u"");
    s.findAndReplace(u"\u00A0", u"");
    s.findAndReplace(u"\u202F", u"");
    int32_t pos = 0;
    double number = 0;
    if (Processor::NumberFormat* f = Processor::TextServices::Get().Number())
        number = f->Parse(Processor::String(s), &pos);
    if (pos <= 0) number = PlainNumber(s, &pos);
    if (pos <= 0 || !std::isfinite(number)) return false;
    int32_t unit = defaultUnit;
    if (pos < s.length()) {
        if (!units) return false;
        unit = UnitOf(icu::UnicodeString(s, pos));
        if (unit < 0) return false;
    } else if (unit < 0 || unit > 4) {
        return false;
    }
    const double v = std::round(number * Processor::SizeUnits::Factor(unit));
    if (!(v < 9.2e18))
        bytes = INT64_MAX;
    else if (!(v > -9.2e18))
        bytes = INT64_MIN;
    else
        bytes = int64_t(v);
    return true;
}
