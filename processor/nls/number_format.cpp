/*
 * Turns numeric variants into text and text back into doubles, either as plain digits in radix 10
 * or 16 or through an ICU format. The plain path splits a value into magnitude and sign, produces
 * the digits backwards and reverses them into the buffer. The ICU path holds one format object,
 * which is null when ICU could not build it; it then formats nothing and reads 0.0. It passes
 * 64-bit integers on to the plain decimal path.
 */
#include "processor/nls/number_format.h"

#include <unicode/decimfmt.h>
#include <unicode/fmtable.h>
#include <unicode/numfmt.h>

#include <algorithm>

#include "processor/variant.h"

namespace Processor {

NumberFormat* NumberFormat::create(fmt_type type) {
    if (type == fmt_locale) return new NumberFormatICU();
    if (type == fmt_hex) return new NumberFormatHEX(16);
    return new NumberFormatHEX(10);
}

// The full length is returned even when the copy is cut, so a caller detects truncation by
// comparing it with capacity. Five units into a capacity of 5 fill the buffer without a zero; a
// null buf or a capacity of 0 only measures.
int32_t CopyToBuffer(const icu::UnicodeString& text, char16_t* buf, int32_t capacity) {
    int32_t len = text.length();
    if (buf && capacity > 0) {
        int32_t n = std::min(len, capacity);
        text.extract(0, n, buf);
        if (n < capacity) buf[n] = 0;
    }
    return len;
}

// ---------------------------------------------------------------------------
// Plain digits.

namespace {

// The magnitude to print and whether a minus sign goes in front. Hexadecimal
// shows the two's-complement bit pattern; decimal shows signed types with
// their sign, so that a negative number reads back as itself.
bool DigitsValue(const Variant& v, uint32_t radix, uint64_t* magnitude, bool* negative) {
    *negative = false;
    switch (v.Type()) {
        case Variant::TLong: {
            int32_t x = v.AsLong();
            // A TLong of -1 gives magnitude 1 and a minus in decimal, but FFFFFFFF in hexadecimal,
            // because the cast to 32 bits comes before the widening. Negating as int64_t keeps the
            // smallest 32-bit value in range.
            if (radix == 10 && x < 0) {
                *negative = true;
                *magnitude = uint64_t(-int64_t(x));
            } else {
                *magnitude = uint32_t(x);
            }
            return true;
        }
        case Variant::TULong:
            *magnitude = v.AsULong();
            return true;
        case Variant::TLong64: {
            int64_t x = v.AsLong64();
            // The negation is done in unsigned arithmetic, since the smallest 64-bit value has no
            // positive signed counterpart.
            if (radix == 10 && x < 0) {
                *negative = true;
                *magnitude = 0 - uint64_t(x);
            } else {
                *magnitude = uint64_t(x);
            }
            return true;
        }
        case Variant::TULong64:
            *magnitude = v.AsULong64();
            return true;
        // Doubles, texts and the other types are refused; Format then returns 0 and leaves out
        // alone.
        default:
            return false;
    }
}

// Digits least significant first.
int32_t Digits(uint64_t value, uint32_t radix, char16_t* rev) {
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    int32_t n = 0;
    // The body runs at least once, so zero yields the digit "0" and not an empty text.
    do {
        rev[n++] = kDigits[value % radix];
        value /= radix;
    } while (value);
    return n;
}

}  // namespace

int32_t NumberFormatHEX::FormatToBuffer(char16_t* buf, int32_t capacity, const Variant& value,
                                        int32_t min_digits) {
    uint64_t magnitude;
    bool negative;
    if (!DigitsValue(value, radix_, &magnitude, &negative) || !buf || capacity <= 0) return 0;
    // A 64-bit magnitude takes at most 20 decimal digits; the rest is room for leading zeros and
    // the sign.
    char16_t rev[64];
    int32_t n = Digits(magnitude, radix_, rev);
    while (n < min_digits && n < 64) rev[n++] = u'0';
    // The sign follows the padding because the array is reversed: -5 with min_digits 3 is stored
    // as 5, 0, 0, - and comes out as "-005".
    if (negative && n < 64) rev[n++] = u'-';
    // Cutting n drops the end of the reversed array, which is the front of the number: 1234 in a
    // capacity of 2 gives "34".
    n = std::min(n, capacity);
    for (int32_t i = 0; i < n; ++i) buf[i] = rev[n - 1 - i];
    return n;
}

int32_t NumberFormatHEX::Format(String& out, const Variant& value, int32_t min_digits) {
    char16_t buf[66];
    int32_t n = FormatToBuffer(buf, 66, value, std::min(min_digits, 64));
    if (n == 0) return 0;
    out.setTo(buf, n);
    return n;
}

double NumberFormatHEX::Parse(const String& text, int32_t* count) {
    uint32_t base = radix_;
    uint64_t value = 0;
    bool negative = false;
    bool any_digit = false;     // a digit or a leading zero was read
    bool leading_zero = false;  // the first digit read was a "0"
    bool seen_x = false;
    int32_t i = 0;
    const int32_t len = text.length();
    for (; i < len; ++i) {
        char16_t c = text.charAt(i);
        // A blank lies below "+", so a leading blank ends the reading with a count of 0.
        if (c < u'+' || c > u'z' || c == u'.' || c == u',' || c == u'/') break;
        if (c == u'+' || c == u'-') {
            if (any_digit || i != 0) break;
            negative = (c == u'-');
            continue;
        }
        // A prefix switches even a decimal reader to base 16: "0x1F" gives 31 with a count of 4.
        // Without a zero before it the "x" ends the number.
        if (c == u'x' || c == u'X') {
            if (seen_x || !leading_zero) break;
            seen_x = true;
            base = 16;
            continue;
        }
        uint32_t d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (c >= u'A' && c <= u'Z')
            d = c - u'A' + 10;
        else if (c >= u'a' && c <= u'z')
            d = c - u'a' + 10;
        else
            break;  // the punctuation between digits and letters is no digit
        if (!any_digit && d == 0) {
            any_digit = true;
            leading_zero = true;
            continue;
        }
        // A letter that is no digit in the current base ends the number: "12ab" in decimal gives
        // 12 and a count of 2.
        if (d >= base) break;
        any_digit = true;
        value = value * base + d;
    }
    if (count) *count = i;
    // A double holds integers exactly up to 2^53; larger values may be rounded.
    double r = double(value);
    return negative ? -r : r;
}

// ---------------------------------------------------------------------------
// ICU.

NumberFormatICU::NumberFormatICU() {
    UErrorCode status = U_ZERO_ERROR;
    fmt_.reset(icu::NumberFormat::createInstance(status));
    if (U_FAILURE(status)) fmt_.reset();
}

NumberFormatICU::NumberFormatICU(const String& pattern) {
    UErrorCode status = U_ZERO_ERROR;
    auto* d = new icu::DecimalFormat(pattern, status);
    // A format whose construction failed must not be used, so it is deleted and the null pointer
    // makes Format return 0.
    if (U_FAILURE(status)) {
        delete d;
        d = nullptr;
    }
    fmt_.reset(d);
}

NumberFormatICU::NumberFormatICU(icu::NumberFormat* adopted) : fmt_(adopted) {}

NumberFormatICU::~NumberFormatICU() = default;

int32_t NumberFormatICU::Format(String& out, const Variant& value, int32_t min_digits) {
    switch (value.Type()) {
        // These types get no grouping and ignore SetMaxFractionDigits: 1234567 as TLong64 is
        // "1234567", while as TLong it follows the locale.
        case Variant::TLong64:
        case Variant::TULong64: {
            NumberFormatHEX plain(10);
            return plain.Format(out, value, min_digits);
        }
        case Variant::TDouble:
        case Variant::TLong:
        case Variant::TULong:
            break;
        default:
            return 0;
    }
    if (!fmt_) return 0;
    icu::UnicodeString text;
    // The unsigned 32-bit value is widened to int64_t, so 4294967295 does not turn negative.
    if (value.Type() == Variant::TDouble)
        fmt_->format(value.AsDouble(), text);
    else if (value.Type() == Variant::TLong)
        fmt_->format(value.AsLong(), text);
    else
        fmt_->format(int64_t(value.AsULong()), text);
    out = text;
    return out.length();
}

int32_t NumberFormatICU::FormatToBuffer(char16_t* buf, int32_t capacity, const Variant& value,
                                        int32_t min_digits) {
    // A value that Format refuses leaves text empty, so the result is 0 and buf, if it has room,
    // holds just a zero.
    String text;
    Format(text, value, min_digits);
    return CopyToBuffer(text, buf, capacity);
}

double NumberFormatICU::Parse(const String& text, int32_t* count) {
    if (count) *count = 0;
    if (!fmt_) return 0.0;
    icu::Formattable result;
    icu::ParsePosition pos(0);
    fmt_->parse(text, result, pos);
    // When nothing was read, count keeps the 0 set at the top, which tells a failure from a real
    // zero.
    if (pos.getErrorIndex() >= 0 || pos.getIndex() == 0) return 0.0;
    if (count) *count = pos.getIndex();
    switch (result.getType()) {
        case icu::Formattable::kLong:
            return double(result.getLong());
        case icu::Formattable::kInt64:
            return double(result.getInt64());
        case icu::Formattable::kDouble:
            return result.getDouble();
        default:
            return 0.0;
    }
}

void NumberFormatICU::SetMaxFractionDigits(int32_t digits) {
    if (fmt_) fmt_->setMaximumFractionDigits(digits);
}

}  // namespace Processor
