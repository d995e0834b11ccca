/*
 * Gives the program one lazily built set of locale formats and converters, and the free functions
 * that format and parse numbers, percentages, sizes and hexadecimal text. Functions that need a
 * format fetch the shared object through Get on each call, so a Recreate takes effect at the next
 * one. One mutex guards which object is installed; another, inside the object, guards the opening
 * and closing of its converters.
 */
#include "processor/nls/text_services.h"

#include <unicode/numfmt.h>
#include <unicode/ucnv.h>

#include <clocale>

#include "processor/catalogue.h"
#include "processor/nls/size_format.h"
#include "processor/variant.h"

namespace Processor {
namespace {

// Gives a wrapper even when ICU fails; it is then built around null, so percent_ itself is never
// null.
NumberFormat* MakePercentFormat() {
    UErrorCode status = U_ZERO_ERROR;
    icu::NumberFormat* f = icu::NumberFormat::createPercentInstance(status);
    if (U_FAILURE(status)) {
        delete f;
        f = nullptr;
    }
    return new NumberFormatICU(f);
}

// Held for each use of Holder(). Get runs the constructor under it, so nothing the constructor
// calls may come back into Get.
std::mutex g_holder_lock;
std::unique_ptr<TextServices>& Holder() {
    static std::unique_ptr<TextServices> holder;
    return holder;
}

// The whole text read by f, else 0.0 with count unwritten.
double ParseWhole(NumberFormat* f, const String& text, int32_t* count) {
    if (!f) return 0.0;
    int32_t pos = 0;
    double v = f->Parse(text, &pos);
    // Reading nothing and stopping early both fail: 2 characters read of "12abc" give 0.0. A valid
    // zero gives 0.0 too, and only the written count tells them apart.
    if (pos < text.length() || pos == 0) return 0.0;
    if (count) *count = pos;
    return v;
}

}  // namespace

TextServices::TextServices() {
    std::setlocale(LC_ALL, "");
    number_.reset(new NumberFormatICU());
    percent_.reset(MakePercentFormat());
    for (int32_t i = 0; i < 4; ++i) {
        fractions_[i] = new NumberFormatICU();
        fractions_[i]->SetMaxFractionDigits(i);
    }
    oem_name_ = MessageNarrowText(Msg::OemCodePage);
    ansi_name_ = MessageNarrowText(Msg::AnsiCodePage);
}

TextServices::~TextServices() {
    for (auto*& f : fractions_) {
        delete f;
        f = nullptr;
    }
    for (UConverter* c : {default_, oem_, ansi_})
        if (c) ucnv_close(c);
}

// The lock ends with the call, so the reference holds only until Recreate or Release deletes the
// object.
TextServices& TextServices::Get() {
    std::lock_guard<std::mutex> lock(g_holder_lock);
    auto& holder = Holder();
    if (!holder) holder.reset(new TextServices());
    return *holder;
}

void TextServices::Recreate(const char*, const char*) {
    // Declared before the lock, so it is destroyed after the unlock. By then the swap has given it
    // the old object, whose converters are thus closed without holding up Get.
    std::unique_ptr<TextServices> fresh(new TextServices());
    std::lock_guard<std::mutex> lock(g_holder_lock);
    Holder().swap(fresh);
}

void TextServices::Release() {
    std::unique_ptr<TextServices> old;
    std::lock_guard<std::mutex> lock(g_holder_lock);
    Holder().swap(old);
}

// Tries name first, then the catalogue's name when that differs, and stores the fallback in name
// so that OemName or AnsiName reports it. A failure leaves slot null, so the next call tries
// again.
UConverter* TextServices::Open(UConverter*& slot, std::string& name, uint32_t message) {
    std::lock_guard<std::mutex> lock(converters_);
    if (slot) return slot;
    UErrorCode status = U_ZERO_ERROR;
    if (!name.empty()) slot = ucnv_open(name.c_str(), &status);
    if (!slot || U_FAILURE(status)) {
        slot = nullptr;
        std::string fallback = MessageNarrowText(message);
        if (!fallback.empty() && fallback != name) {
            name = fallback;
            // ICU calls return at once when status already holds a failure, so the second attempt
            // needs it reset.
            status = U_ZERO_ERROR;
            slot = ucnv_open(name.c_str(), &status);
            if (U_FAILURE(status)) slot = nullptr;
        }
    }
    return slot;
}

UConverter* TextServices::Default() {
    std::lock_guard<std::mutex> lock(converters_);
    if (!default_) {
        UErrorCode status = U_ZERO_ERROR;
        default_ = ucnv_open(nullptr, &status);
        if (U_FAILURE(status)) default_ = nullptr;
    }
    return default_;
}

UConverter* TextServices::Oem() {
    return Open(oem_, oem_name_, Msg::OemCodePage);
}
UConverter* TextServices::Ansi() {
    return Open(ansi_, ansi_name_, Msg::AnsiCodePage);
}

// A null argument leaves that converter alone. A name that cannot be opened shows up only at the
// next use, when Open falls back to the catalogue. Pointers obtained earlier for a renamed
// converter are dead after this call.
void TextServices::SetConverterNames(const char* oem, const char* ansi) {
    std::lock_guard<std::mutex> lock(converters_);
    if (oem) {
        oem_name_ = oem;
        if (oem_) ucnv_close(oem_);
        oem_ = nullptr;
    }
    if (ansi) {
        ansi_name_ = ansi;
        if (ansi_) ucnv_close(ansi_);
        ansi_ = nullptr;
    }
}

UConverter* DefaultConverter() {
    return TextServices::Get().Default();
}
UConverter* OemConverter() {
    return TextServices::Get().Oem();
}
UConverter* AnsiConverter() {
    return TextServices::Get().Ansi();
}

// ---------------------------------------------------------------------------
// Sizes.

String FormatSize(double value, int32_t unit, int32_t digits) {
    return SizeText(value, unit, digits, TextServices::Get().Fractions());
}

int32_t PickSizeUnit(double value, int32_t smallest) {
    return SizeUnits::Pick(value, smallest);
}

int32_t SizeDigits(double value, int32_t unit, uint32_t cap) {
    return SizeUnits::FractionDigits(value, unit, cap);
}

double ParseSize(const String& text, int32_t default_unit, int32_t* count) {
    NumberFormat* number = TextServices::Get().Number();
    double value;
    int32_t used, length;
    if (!number || !SizeUnits::Parse(text, default_unit, *number, &value, &used, &length))
        return 0.0;
    if (count) *count = length;
    return value;
}

double ParseSizeOrThrow(const String& text, int32_t default_unit) {
    NumberFormat* number = TextServices::Get().Number();
    double value;
    int32_t used, length;
    if (!number || !SizeUnits::Parse(text, default_unit, *number, &value, &used, &length))
        throw Variant::ConversionError(Variant::FromString(text), Variant::TDouble);
    return value;
}

double ParseSizeOrPercent(const String& text, double total, int32_t default_unit, int32_t* count) {
    // A fraction of 0.0 means either unreadable or a true zero percent, so both go on to
    // ParseSize. Read as 0.25, "25%" of a total of 200 gives 50.
    double fraction = ParsePercentText(text, count);
    if (fraction != 0.0) return fraction * total;
    return ParseSize(text, default_unit, count);
}

double UnitFactor(int32_t unit) {
    return SizeUnits::Factor(unit);
}
double UnitThreshold(int32_t unit) {
    return SizeUnits::Threshold(unit);
}
String UnitWord(int32_t unit) {
    return SizeUnits::Word(unit);
}

// ---------------------------------------------------------------------------
// Numbers.

String FormatNumberText(double value) {
    String out;
    if (NumberFormat* f = TextServices::Get().Number())
        f->Format(out, Variant::FromDouble(value), 0);
    return out;
}

String FormatPercentText(double value) {
    String out;
    if (NumberFormat* f = TextServices::Get().Percent())
        f->Format(out, Variant::FromDouble(value), 0);
    return out;
}

double ParseNumberText(const String& text, int32_t* count) {
    return ParseWhole(TextServices::Get().Number(), text, count);
}

double ParsePercentText(const String& text, int32_t* count) {
    return ParseWhole(TextServices::Get().Percent(), text, count);
}

double ParseNumberOrHex(const String& text, int32_t* count) {
    for (char16_t unit : {u'X', u'x', u'H', u'h'}) {
        int32_t at = text.indexOf(unit);
        if (at < 0) continue;
        String copy(text);
        // The marker is blanked because ParseHexText would stop at an H: "1Fh" becomes "1F " and
        // gives 31 with a count of 3.
        copy.setCharAt(at, u' ');
        return ParseHexText(copy, count);
    }
    return ParseNumberText(text, count);
}

// Stops at the first character it cannot use and returns the value so far; count is the position
// reached, skipped characters included.
uint32_t ParseHexText(const String& text, int32_t* count) {
    uint32_t value = 0;
    int32_t i = 0;
    for (; i < text.length(); ++i) {
        char16_t c = text.charAt(i);
        // Anything below '0' is skipped, blanks and signs among them, so "FF FF" reads as 65535.
        if (c < u'0' || c == u'X' || c == u'x') continue;
        uint32_t d;
        if (c <= u'9')
            d = c - u'0';
        else if (c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else if (c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else
            break;
        // Past eight digits the top ones are shifted out: "123456789" leaves 0x23456789.
        value = value * 16 + d;
    }
    if (count) *count = i;
    return value;
}

}  // namespace Processor
