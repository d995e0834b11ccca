// The variant's conversion matrix, its text forms and the parsers behind
// them.
#include <unicode/uchar.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>

#include "processor/nls/date_format.h"
#include "processor/nls/number_format.h"
#include "processor/nls/size_format.h"
#include "processor/thread_local_map.h"
#include "processor/variant.h"

namespace Processor {
namespace {

// Absolute threshold around zero for the TInterface and TBool targets of ConvertTo: a double of
// 1e-17 counts as zero there, 1e-15 does not.
constexpr double kEpsilon = DBL_EPSILON;

// The per-thread formatters of the number parse, made in this order.
TlsRef<NumberFormat> g_hex_format(&NumberFormat::create, fmt_hex);
TlsRef<NumberFormat> g_plain_format(&NumberFormat::create, fmt_decimal);
TlsRef<NumberFormat> g_decimal_format(&NumberFormat::create, fmt_locale);

// An integer result before it is fitted to its target: the two's-complement
// bits and whether the value is negative.
struct Integer {
    // A negative value is sign-extended over all 64 bits, so -1 has the same bits as
    // 18446744073709551615 and only the flag tells them apart.
    uint64_t bits = 0;
    bool negative = false;
};

bool FromDoubleTruncated(double d, Integer* out) {
    // NaN makes both comparisons of the range test false, so it has to be refused before the cast,
    // which would be undefined for it.
    if (std::isnan(d)) return false;
    d = std::trunc(d);
    // Both limits, 2^64 and -2^63, are exact doubles. The upper one is excluded and the lower one
    // allowed, so each cast below stays within its type.
    if (d >= 18446744073709551616.0 || d < -9223372036854775808.0) return false;
    // After truncation -0.5 is -0.0, which is not below zero, so it is stored as a plain
    // non-negative 0.
    if (d < 0) {
        *out = {uint64_t(int64_t(d)), true};
    } else {
        *out = {uint64_t(d), false};
    }
    return true;
}

// 32-bit targets keep the bit pattern of any value that fits 32 bits signed
// or unsigned; anything larger is refused rather than cut.
bool Fits32(const Integer& v) {
    // The signed comparison accepts -2147483648 and refuses -2147483649; on the unsigned side
    // 4294967295 is the last value accepted.
    if (v.negative) return int64_t(v.bits) >= std::numeric_limits<int32_t>::min();
    return v.bits <= std::numeric_limits<uint32_t>::max();
}

// Only the pointer is passed on, so the text ends at the first zero byte. The TBinary conversion
// of an identifier copies all its bytes instead.
String IdentifierText(const std::string& id) {
    return String(id.c_str());
}

// Keeps the low 8 bits of each unit, so U+0141 becomes 0x41. The stop tests the narrowed byte,
// which means that U+0100 ends the result just as U+0000 does.
std::string Narrow(const String& s) {
    std::string out;
    for (int32_t i = 0; i < s.length(); ++i) {
        char c = char(uint8_t(s.charAt(i)));
        if (c == 0) break;
        out.push_back(c);
    }
    return out;
}

String TextOf(const Variant& v) {
    return v.Type() == Variant::TIdentifier ? IdentifierText(v.AsIdentifier()) : v.AsString();
}

// A text of an optional sign and decimal digits only, read exactly.
bool ExactInteger(const String& s, Integer* out) {
    // This path exists because a double has 53 bits of precision: 9007199254740993 would come back
    // as 9007199254740992. False means only that the text is not a plain integer in range;
    // IntegerParse then tries the other parsers.
    int32_t i = 0, n = s.length();
    bool negative = false;
    if (i < n && (s.charAt(i) == u'-' || s.charAt(i) == u'+')) negative = s.charAt(i++) == u'-';
    if (i == n) return false;
    uint64_t mag = 0;
    for (; i < n; ++i) {
        char16_t c = s.charAt(i);
        if (c < u'0' || c > u'9') return false;
        uint64_t d = c - u'0';
        // Tests the next step before taking it. With mag 1844674407370955161 the digit 5 still
        // fits and gives 2^64-1, while 6 lowers the limit to 1844674407370955160 and is refused.
        if (mag > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
        mag = mag * 10 + d;
    }
    if (negative) {
        // A magnitude of 2^63 is still allowed because it is the lowest signed 64-bit value. The
        // text "-0" is stored as a non-negative zero.
        if (mag > uint64_t(1) << 63) return false;
        *out = {0 - mag, mag != 0};
    } else {
        *out = {mag, false};
    }
    return true;
}

// Tries the exact reader, then the size format, then ParseNumber. The target is used only for the
// error; checking the 32-bit ranges is left to ConvertTo.
Integer IntegerParse(const Variant& source, uint32_t target) {
    String text = TextOf(source);
    try {
        Integer v;
        if (ExactInteger(text, &v)) return v;
        int32_t count = 0;
        double d = ThreadSizeFormat().Parse(text, &count);
        String blank_free(text);
        blank_free.findAndReplace(u" ", u"");
        // The size format's result counts only if its count equals the length of the text without
        // spaces. Otherwise the original text, spaces included, goes to ParseNumber.
        if (count != blank_free.length() || blank_free.isEmpty()) d = Variant::ParseNumber(text);
        if (FromDoubleTruncated(d, &v)) return v;
    } catch (const Common::Error&) {
    }
    // Reached when no parser succeeded or the number exceeds 64 bits. A Common::Error from the
    // block above is dropped so that the caller gets an error naming its own integer target.
    throw Variant::ConversionError(Variant::FromString(text), target);
}

// Compares the whole text without regard to case and without trimming: "TRUE" and "On" match, but
// " on" and "2" end in the error.
bool BoolParse(const Variant& source) {
    String text = TextOf(source);
    static const char16_t* const kTrue[] = {u"true", u"1", u"on"};
    static const char16_t* const kFalse[] = {u"false", u"0", u"off"};
    for (const char16_t* t : kTrue)
        if (text.caseCompare(icu::UnicodeString(t), U_FOLD_CASE_DEFAULT) == 0) return true;
    for (const char16_t* t : kFalse)
        if (text.caseCompare(icu::UnicodeString(t), U_FOLD_CASE_DEFAULT) == 0) return false;
    throw Variant::ConversionError(Variant::FromString(text), Variant::TBool);
}

double DateParse(const Variant& source) {
    String text = TextOf(source);
    // The first style that parses the text wins, so the order decides how a text readable in
    // several styles is understood. A style without a formatter is passed over.
    for (int32_t style : {4, 0, 1, 2, 3}) {
        std::unique_ptr<DateFormat> f(DateFormat::create(style));
        double ms = 0;
        if (f && f->Parse(text, &ms) == 0) return ms;
    }
    throw Variant::ConversionError(Variant::FromString(text), Variant::TDate);
}

// Base64 with the standard alphabet and "=" padding.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

String Base64Text(const Binary& b) {
    String out;
    const uint8_t* p = b.data;
    uint32_t n = b.size, i = 0;
    // Takes whole groups of three bytes and leaves one or two for the padded endings: with 5 bytes
    // it runs once and stops at i = 3.
    for (; i + 2 < n; i += 3) {
        uint32_t w = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        // Cuts the 24 bits into four digits, highest first: 4D 61 6E gives "TWFu".
        for (int s = 18; s >= 0; s -= 6) out.append(char16_t(kBase64[(w >> s) & 63]));
    }
    // One byte fills two digits, the lower four bits of the second being zero: 4D gives "TQ==".
    // The first digit needs no mask as w stays below 2^24.
    if (n - i == 1) {
        uint32_t w = uint32_t(p[i]) << 16;
        out.append(char16_t(kBase64[w >> 18])).append(char16_t(kBase64[(w >> 12) & 63]));
        out.append(u"==");
    } else if (n - i == 2) {
        // Two bytes fill three digits, the last with two zero bits: 4D 61 gives "TWE=".
        uint32_t w = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8;
        out.append(char16_t(kBase64[w >> 18])).append(char16_t(kBase64[(w >> 12) & 63]));
        out.append(char16_t(kBase64[(w >> 6) & 63])).append(u'=');
    }
    return out;
}

int Base64Digit(char16_t c) {
    if (c >= u'A' && c <= u'Z') return c - u'A';
    if (c >= u'a' && c <= u'z') return c - u'a' + 26;
    if (c >= u'0' && c <= u'9') return c - u'0' + 52;
    if (c == u'+') return 62;
    if (c == u'/') return 63;
    return -1;
}

// Whitespace is skipped; padding may only end the data.
bool Base64Bytes(const String& text, std::vector<uint8_t>* out) {
    // The digits of the current group of four collect in group, and have counts them. Bytes
    // already decoded stay in out when a later character fails, so the caller must discard out on
    // false.
    uint32_t group = 0;
    int have = 0, pads = 0;
    for (int32_t i = 0; i < text.length(); ++i) {
        char16_t c = text.charAt(i);
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') continue;
        if (c == u'=') {
            // A single digit carries 6 bits, less than a byte, so padding needs at least two
            // digits before it.
            if (have + pads < 2) return false;
            ++pads;
            if (have + pads > 4) return false;
            continue;
        }
        int d = Base64Digit(c);
        if (d < 0 || pads) return false;
        group = group << 6 | uint32_t(d);
        if (++have == 4) {
            out->push_back(uint8_t(group >> 16));
            out->push_back(uint8_t(group >> 8));
            out->push_back(uint8_t(group));
            group = 0;
            have = 0;
        }
    }
    if (pads) {
        // The padding must complete the group: "TQ==" is accepted, "TQ=" is not.
        if (have + pads != 4) return false;
        if (have == 2) {
            // Two digits hold 12 bits, of which the lower four are dropped: "TQ==" leaves 0x4D0 in
            // group and yields 4D.
            out->push_back(uint8_t(group >> 4));
        } else {
            // The other possible count is three digits, 18 bits, giving two bytes and dropping the
            // lowest two bits.
            out->push_back(uint8_t(group >> 10));
            out->push_back(uint8_t(group >> 2));
        }
        return true;
    }
    // Without padding the digits must form whole groups, so "TWE" is refused; an empty text
    // succeeds with no bytes.
    return have == 0;
}

// The value-conversion rule of interface sources.
Variant ByObject(const Variant& source, uint32_t target) {
    AutoRef<Interface> itf = source.AsInterface();
    // A null interface can be converted only to TBool, as false; for other targets it is an error.
    if (!itf) {
        if (target == Variant::TBool) return Variant::FromBool(false);
        throw Variant::ConversionError(source, target);
    }
    AutoRef<ValueConvert> vc = itf->QueryInterface(IID::ValueConvert).Cast<ValueConvert>();
    if (!vc) throw Variant::ConversionError(source, target);
    Variant r = vc->ConvertValue(target);
    // The object decides what it returns, so its result goes through CheckType before ConvertTo
    // hands it on.
    r.CheckType(target);
    return r;
}

bool IsInteger(uint32_t t) {
    return t == Variant::TLong || t == Variant::TULong || t == Variant::TLong64 ||
           t == Variant::TULong64;
}

// The integer types' values as Integer.
Integer IntegerOf(const Variant& v) {
    // The default branch reads the value as TULong64, so callers must have tested IsInteger first.
    switch (v.Type()) {
        case Variant::TLong:
            return {uint64_t(int64_t(v.AsLong())), v.AsLong() < 0};
        case Variant::TULong:
            return {v.AsULong(), false};
        case Variant::TLong64:
            return {uint64_t(v.AsLong64()), v.AsLong64() < 0};
        default:
            return {v.AsULong64(), false};
    }
}

// 64-bit values beyond 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.
double IntegerAsDouble(const Variant& v) {
    switch (v.Type()) {
        case Variant::TLong:
            return double(v.AsLong());
        case Variant::TULong:
            return double(v.AsULong());
        case Variant::TLong64:
            return double(v.AsLong64());
        default:
            return double(v.AsULong64());
    }
}

// Whole seconds of a date, truncated toward zero, at full width.
bool DateSeconds(double ms, Integer* out) {
    // Dates are held in milliseconds: -1500 gives -1, and the part below a second is lost.
    return FromDoubleTruncated(ms / 1000.0, out);
}

}  // namespace

double Variant::ParseNumber(const String& text) {
    // Only a lower-case "0x" selects the hex format; a text starting with "0X" goes to the locale
    // format.
    bool hex = text.length() >= 2 && text.charAt(0) == u'0' && text.charAt(1) == u'x';
    NumberFormat* f = hex ? g_hex_format.Get() : g_decimal_format.Get();
    int32_t pos = 0;
    double v = f ? f->Parse(text, &pos) : 0.0;
    // The parse must end exactly at the end of the text, so a number followed by other characters
    // is an error and not a partial result.
    if (!f || pos != text.length()) throw ConversionError(FromString(text), TDouble);
    return v;
}

// ConvertTo passes true for the 64-bit integers, which selects fmt_decimal in place of fmt_locale.
// Dates and booleans ignore the flag.
String Variant::ToText(bool wide64) const {
    String out;
    if (type_ == TDate) {
        // A date of 0 has no text form and gives an empty string.
        if (v_.d != 0.0) {
            std::unique_ptr<DateFormat> f(DateFormat::create(0));
            if (f) f->Format(out, &v_.d);
        }
        return out;
    }
    if (type_ == TBool) return String(v_.b ? u"true" : u"false");
    std::unique_ptr<NumberFormat> f(NumberFormat::create(wide64 ? fmt_decimal : fmt_locale));
    f->Format(out, *this, 0);
    return out;
}

// Each case returns for the source types it accepts and otherwise breaks to the single throw at
// the end, so a pair without a rule fails there.
Variant Variant::ConvertTo(uint32_t t) const {
    const uint32_t s = type_;
    if (t == s || t == TVariant) return *this;
    switch (t) {
        case TDate:
            if (s == TDouble) return FromDate(v_.d);
            // Integers count seconds while dates count milliseconds, so 60 becomes 60000. A double
            // is taken over unscaled as milliseconds.
            if (IsInteger(s)) return FromDate(IntegerAsDouble(*this) * 1000.0);
            if (s == TString || s == TIdentifier) return FromDate(DateParse(*this));
            if (s == TInterface) return ByObject(*this, t);
            break;
        case TDouble:
            if (s == TDate) return FromDouble(v_.d);
            if (IsInteger(s)) return FromDouble(IntegerAsDouble(*this));
            if (s == TString || s == TIdentifier) return FromDouble(ParseNumber(TextOf(*this)));
            if (s == TBool) return FromDouble(v_.b ? 1.0 : 0.0);
            if (s == TInterface) return ByObject(*this, t);
            break;
        case TLong:
        case TULong:
        case TLong64:
        case TULong64: {
            if (s == TInterface) return ByObject(*this, t);
            Integer v;
            if (IsInteger(s)) {
                v = IntegerOf(*this);
                // Between integer types a 32-bit target cuts instead of refusing: a TLong64 of
                // 4294967297 becomes 1, and a TLong of -1 becomes the TULong 4294967295.
                if (t == TLong || t == TULong) v = {uint32_t(v.bits), false};  // lower 32 bits
            } else if (s == TBool) {
                v = {v_.b ? 1u : 0u, false};
            } else {
                bool ok = true;
                // A source without a rule here, such as TBinary or TEmpty, leaves the switch
                // through the final break and meets the common error.
                if (s == TDate)
                    ok = DateSeconds(v_.d, &v);
                else if (s == TDouble)
                    ok = FromDoubleTruncated(v_.d, &v);
                else if (s == TString || s == TIdentifier)
                    v = IntegerParse(*this, t);
                else
                    break;
                // A value the target cannot hold is refused, not cut: a signed
                // 32-bit target takes the signed range (a date past 2038 is no
                // negative TLong), an unsigned one any 32-bit pattern.
                if (ok && t == TLong) ok = v.negative ? Fits32(v) : v.bits <= INT32_MAX;
                // The text "-1" is accepted for TULong and gives 4294967295; "-2147483649" is
                // refused.
                if (ok && t == TULong) ok = Fits32(v);
                if (!ok) throw ConversionError(*this, t);
            }
            if (t == TLong) return FromLong(int32_t(uint32_t(v.bits)));
            if (t == TULong) return FromULong(uint32_t(v.bits));
            if (t == TLong64) return FromLong64(int64_t(v.bits));
            return FromULong64(v.bits);
        }
        case TString:
            if (s == TDate || s == TDouble || s == TLong || s == TULong || s == TBool)
                return FromString(ToText(false));
            if (s == TLong64 || s == TULong64) return FromString(ToText(true));
            if (s == TIdentifier) return FromString(IdentifierText(*v_.id));
            if (s == TBinary) return FromString(Base64Text(*v_.bin));
            if (s == TEmpty) return FromString(String());
            if (s == TInterface) return ByObject(*this, t);
            break;
        case TInterface:
            // Only zero or an empty source converts, and the result is a default Variant, not one
            // of type TInterface. Other numbers reach the error.
            if (s == TDouble && std::fabs(v_.d) < kEpsilon) return Variant();
            if (IsInteger(s) && IntegerOf(*this).bits == 0) return Variant();
            if (s == TEmpty) return Variant();
            break;
        case TBinary:
            if (s == TString) {
                std::vector<uint8_t> bytes;
                if (!Base64Bytes(*v_.s, &bytes)) break;
                return FromBinary(Binary::Copy(bytes.data(), bytes.size()));
            }
            // The identifier's bytes are copied as they are, whereas a string is decoded as
            // base64.
            if (s == TIdentifier) return FromBinary(Binary::Copy(v_.id->data(), v_.id->size()));
            if (s == TEmpty) return FromBinary(BinaryRef(new Binary(0)));
            break;
        case TIdentifier:
            if (s == TDate || s == TDouble || s == TLong || s == TULong || s == TBool)
                return FromIdentifier(Narrow(ToText(false)));
            if (s == TLong64 || s == TULong64) return FromIdentifier(Narrow(ToText(true)));
            if (s == TString) return FromIdentifier(Narrow(*v_.s));
            if (s == TEmpty) return FromIdentifier("");
            if (s == TInterface) return ByObject(*this, t);
            break;
        case TBool:
            // A date is true whatever its value, even 0.
            if (s == TDate) return FromBool(true);
            // NaN fails both comparisons and so gives false.
            if (s == TDouble) return FromBool(v_.d > kEpsilon || v_.d < -kEpsilon);
            if (IsInteger(s)) return FromBool(IntegerOf(*this).bits != 0);
            if (s == TString || s == TIdentifier) return FromBool(BoolParse(*this));
            if (s == TInterface) return ByObject(*this, t);
            if (s == TEmpty) return FromBool(false);
            break;
        case TEmpty:
            // These sources simply lose their content; numbers, dates and booleans cannot be
            // emptied this way and are refused.
            if (s == TString || s == TInterface || s == TBinary || s == TIdentifier)
                return Variant();
            break;
        default:
            break;
    }
    throw ConversionError(*this, t);
}

}  // namespace Processor
