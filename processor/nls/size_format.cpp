/*
 * Converts byte counts to texts with a unit and reads such texts back. For output, Pick chooses
 * the unit, FractionDigits the precision, and SizeText joins the scaled number with the catalogue
 * word. For input, Parse lets a number format read the front of the text and compares the
 * remainder with the unit words. SizeFormatImpl supplies the number formats for both directions.
 */
#include "processor/nls/size_format.h"

#include <unicode/uchar.h>

#include "processor/catalogue.h"
#include "processor/thread_local_map.h"
#include "processor/variant.h"

namespace Processor {
namespace SizeUnits {

namespace {
constexpr uint32_t kWordMessage[5] = {Msg::UnitBytes, Msg::UnitKB, Msg::UnitMB, Msg::UnitGB,
                                      Msg::UnitTB};
int32_t Clamp(int32_t unit) {
    // Keeps the index inside the table. It also turns kAuto into 4, which is TB, so an automatic
    // unit has to be resolved with Pick before Factor or Word is called.
    return unit < 0 ? 0 : unit > 4 ? 4 : unit;
}

// True when rest names the unit: its trimmed word or that word's first
// letter, compared without case.
bool NamesUnit(const icu::UnicodeString& rest, int32_t unit) {
    icu::UnicodeString word(Word(unit));
    word.trim();
    // Without a catalogue word the unit cannot be recognised in a text.
    if (word.isEmpty()) return false;
    if (rest.caseCompare(word, U_FOLD_CASE_DEFAULT) == 0) return true;
    // moveIndex32 steps over a whole code point, so a letter stored as a surrogate pair is not
    // split.
    icu::UnicodeString letter(word, 0, word.moveIndex32(0, 1));
    return rest.caseCompare(letter, U_FOLD_CASE_DEFAULT) == 0;
}
}  // namespace

double Factor(int32_t unit) {
    double f = 1;
    for (int32_t i = 0; i < Clamp(unit); ++i) f *= 1024;
    return f;
}

double Threshold(int32_t unit) {
    // The limit is 999 and not 1023, so 1000 bytes already count as KB and the scaled number does
    // not reach four digits before TB.
    return 999 * Factor(unit);
}

String Word(int32_t unit) {
    return MessageString(kWordMessage[Clamp(unit)]);
}

int32_t Pick(double value, int32_t smallest) {
    int32_t u = 4;
    for (int32_t i = 0; i < 4; ++i) {
        if (Threshold(i) >= value) {
            u = i;
            break;
        }
    }
    // smallest is a lower bound only: 10 bytes with smallest 1 gives KB, while 5000000 still gives
    // MB.
    return u > smallest ? u : smallest;
}

int32_t FractionDigits(double value, int32_t unit, uint32_t cap) {
    if (unit == kAuto) unit = Pick(value, 0);
    double w = value / Factor(unit);
    // For 1536 the automatic unit is KB and w is 1.5, so d is 3; a cap of 2 makes the result 2.
    uint32_t d = w >= 1000 ? 0 : w >= 100 ? 1 : w >= 10 ? 2 : 3;
    return int32_t(d < cap ? d : cap);
}

bool Parse(const String& text, int32_t default_unit, NumberFormat& parser, double* value,
           int32_t* used, int32_t* blank_free_length) {
    String s(text);
    s.findAndReplace(u" ", u"");
    *value = 0.0;
    *blank_free_length = s.length();
    int32_t p = 0;
    double number = parser.Parse(s, &p);
    *used = p;
    if (p <= 0) return false;
    int32_t unit = default_unit;
    if (p < s.length()) {
        // "1.5 KB" has become "1.5KB" here: where the parser stops at 3, rest is "KB" and the
        // value 1.5 * 1024 = 1536. An unknown remainder fails, and used keeps the 3.
        icu::UnicodeString rest(s, p);
        unit = -1;
        // Runs from TB down, so if two unit words share a first letter, the larger unit wins.
        for (int32_t u = 4; u >= 0 && unit < 0; --u)
            if (NamesUnit(rest, u)) unit = u;
        if (unit < 0) return false;
    } else if (default_unit == kAuto) {
        return false;
    }
    *value = number * Factor(unit);
    *used = s.length();
    return true;
}

}  // namespace SizeUnits

String SizeText(double value, int32_t unit, int32_t digits, NumberFormat* const fractions[4]) {
    if (unit < 0 || unit > 4) unit = SizeUnits::Pick(value, 0);
    if (digits < 0 || digits > 3) digits = SizeUnits::FractionDigits(value, unit, 1000);
    String out;
    // Format replaces out, so the unit word must be appended afterwards. A null entry leaves the
    // word alone.
    if (NumberFormat* f = fractions[digits])
        f->Format(out, Variant::FromDouble(value / SizeUnits::Factor(unit)), 0);
    out.append(SizeUnits::Word(unit));
    return out;
}

SizeFormat* SizeFormat::create() {
    return new SizeFormatImpl();
}

SizeFormatImpl::SizeFormatImpl() : parser_(NumberFormat::create(fmt_locale)) {
    // One format per digit count, so the limit is set once and not before each call. It is a
    // maximum: 1.5 KB with three digits allowed needs no trailing zeros.
    for (int32_t i = 0; i < 4; ++i) {
        digits_[i].reset(NumberFormat::create(fmt_locale));
        digits_[i]->SetMaxFractionDigits(i);
    }
}

int32_t SizeFormatImpl::Format(String& out, double value, int32_t unit, int32_t digits) {
    NumberFormat* const f[4] = {digits_[0].get(), digits_[1].get(), digits_[2].get(),
                                digits_[3].get()};
    out = SizeText(value, unit, digits, f);
    return out.length();
}

int32_t SizeFormatImpl::FormatToBuffer(char16_t* buf, int32_t capacity, double value, int32_t unit,
                                       int32_t digits) {
    String text;
    Format(text, value, unit, digits);
    return CopyToBuffer(text, buf, capacity);
}

double SizeFormatImpl::Parse(const String& text, int32_t* count) {
    double value;
    int32_t used, length;
    // Default unit 0 reads a bare number as bytes. value, used and length are set on failure as
    // well.
    SizeUnits::Parse(text, 0, *parser_, &value, &used, &length);
    if (count) *count = used;
    return value;
}

int32_t SizeFormatImpl::PickUnit(double value, int32_t smallest) {
    return SizeUnits::Pick(value, smallest);
}

int32_t SizeFormatImpl::FractionDigits(double value, int32_t unit, uint32_t cap) {
    return SizeUnits::FractionDigits(value, unit, cap);
}

SizeFormat& ThreadSizeFormat() {
    static TlsRef<SizeFormat> cache(&SizeFormat::create);
    return *cache.Get();
}

}  // namespace Processor
