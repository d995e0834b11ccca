// The process-wide text services: the locale's number and percent formats,
// the fraction formats of size texts, and three ICU converters (the default
// code page and the two code pages the catalogue names). Sizes, numbers,
// percentages and hexadecimal texts are formatted and parsed through it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "processor/nls/number_format.h"
#include "processor/string.h"

struct UConverter;

namespace Processor {

class TextServices {
public:
    ~TextServices();
    TextServices(const TextServices&) = delete;
    TextServices& operator=(const TextServices&) = delete;

    // The object, built first when there is none.
    static TextServices& Get();
    // Builds a new object and installs it, deleting the old one. The
    // arguments are accepted and not used.
    static void Recreate(const char* locale, const char* codepage);
    // Deletes the object; the next Get builds a new one.
    static void Release();

    NumberFormat* Number() const { return number_.get(); }
    NumberFormat* Percent() const { return percent_.get(); }
    NumberFormat* const* Fractions() const { return fractions_; }

    // Shared converters, opened on first use; null when they cannot be
    // opened. Users never close them.
    UConverter* Default();
    UConverter* Oem();
    UConverter* Ansi();
    // Names to open the two code-page converters by instead of the
    // catalogue's; an open converter is closed so that the next use reopens.
    void SetConverterNames(const char* oem, const char* ansi);
    const std::string& OemName() const { return oem_name_; }
    const std::string& AnsiName() const { return ansi_name_; }

private:
    TextServices();
    UConverter* Open(UConverter*& slot, std::string& name, uint32_t message);

    std::unique_ptr<NumberFormat> number_;
    std::unique_ptr<NumberFormat> percent_;
    NumberFormat* fractions_[4] = {};
    UConverter* default_ = nullptr;
    UConverter* oem_ = nullptr;
    UConverter* ansi_ = nullptr;
    std::string oem_name_;
    std::string ansi_name_;
    std::mutex converters_;
};

// Sizes. Unit 0 to 4 (bytes to TB) or 5 to choose; digits -1 to choose or
// 0 to 3.
String FormatSize(double value, int32_t unit, int32_t digits);
int32_t PickSizeUnit(double value, int32_t smallest);
int32_t SizeDigits(double value, int32_t unit, uint32_t cap);
// The size of a text such as "1.5 GB", "2k" or "512" (the default unit when
// it names none). An unreadable text gives 0.0 and leaves count unwritten;
// on success count is the length of the blank-free text.
double ParseSize(const String& text, int32_t default_unit, int32_t* count);
// The same, but an unreadable text throws the variant's conversion error.
double ParseSizeOrThrow(const String& text, int32_t default_unit);
// A percentage of total when the text reads as one, else a size.
double ParseSizeOrPercent(const String& text, double total, int32_t default_unit, int32_t* count);
double UnitFactor(int32_t unit);
double UnitThreshold(int32_t unit);
String UnitWord(int32_t unit);

// Numbers.
String FormatNumberText(double value);
String FormatPercentText(double value);
// The whole text must be read; otherwise 0.0 and count unwritten.
double ParseNumberText(const String& text, int32_t* count);
double ParsePercentText(const String& text, int32_t* count);
// Hexadecimal when the text holds "X", "x", "H" or "h" (0x1F, 1Fh, 1F H);
// else decimal.
double ParseNumberOrHex(const String& text, int32_t* count);
uint32_t ParseHexText(const String& text, int32_t* count);

UConverter* DefaultConverter();
UConverter* OemConverter();
UConverter* AnsiConverter();

}  // namespace Processor
