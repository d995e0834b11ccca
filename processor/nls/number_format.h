// Number formats: the locale's decimal format over ICU, and plain
// hexadecimal or decimal digits. They render numeric variants and read
// numbers back from the start of a text.
#pragma once

#include <cstdint>
#include <memory>

#include "processor/string.h"

U_NAMESPACE_BEGIN
class NumberFormat;
U_NAMESPACE_END

namespace Processor {

class Variant;

// 0 the locale's decimal format (ICU), 1 hexadecimal, 2 (and any other value)
// plain decimal.
enum fmt_type : int32_t { fmt_locale = 0, fmt_hex = 1, fmt_decimal = 2 };

class NumberFormat {
public:
    // Replaces out with the value's text and gives its length; 0 (out left as
    // it was) for a type the format does not handle.
    virtual int32_t Format(String& out, const Variant& value, int32_t min_digits) = 0;
    // Reads a number from the start of text; count (when given) receives the
    // units used. Never throws: an unreadable text gives 0.0 and a count below
    // the text's length.
    virtual double Parse(const String& text, int32_t* count) = 0;
    virtual void SetMaxFractionDigits(int32_t digits) = 0;
    virtual ~NumberFormat() = default;

    // The caller owns the result.
    static NumberFormat* create(fmt_type type);
};

class NumberFormatHEX final : public NumberFormat {
public:
    explicit NumberFormatHEX(uint32_t radix) : radix_(radix == 16 ? 16 : 10) {}
    int32_t Format(String& out, const Variant& value, int32_t min_digits) override;
    double Parse(const String& text, int32_t* count) override;
    void SetMaxFractionDigits(int32_t) override {}
    // Writes the digits at the start of buf (no terminating zero) and gives
    // their count; when buf is full the most significant digits are left out.
    int32_t FormatToBuffer(char16_t* buf, int32_t capacity, const Variant& value,
                           int32_t min_digits);

private:
    uint32_t radix_;
};

class NumberFormatICU final : public NumberFormat {
public:
    // The locale's decimal format.
    NumberFormatICU();
    // A decimal format built from an ICU decimal pattern.
    explicit NumberFormatICU(const String& pattern);
    // Takes over an ICU format (null: a format that formats nothing).
    explicit NumberFormatICU(icu::NumberFormat* adopted);
    ~NumberFormatICU() override;
    int32_t Format(String& out, const Variant& value, int32_t min_digits) override;
    double Parse(const String& text, int32_t* count) override;
    void SetMaxFractionDigits(int32_t digits) override;
    // The text of Format copied into buf: at most capacity units, a zero when
    // there is room; gives the untruncated length.
    int32_t FormatToBuffer(char16_t* buf, int32_t capacity, const Variant& value,
                           int32_t min_digits);

private:
    std::unique_ptr<icu::NumberFormat> fmt_;
};

// Copies text into buf as the FormatToBuffer operations do: at most capacity
// units, a terminating zero when there is room; gives the text's length.
int32_t CopyToBuffer(const icu::UnicodeString& text, char16_t* buf, int32_t capacity);

}  // namespace Processor
