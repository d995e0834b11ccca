// Byte sizes as texts such as "1.5 KB": a unit chosen from bytes, KB, MB, GB
// and TB (powers of 1024) and up to three fraction digits, and the way back.
// The unit words come from the message catalogue.
#pragma once

#include <cstdint>
#include <memory>

#include "processor/nls/number_format.h"
#include "processor/string.h"

namespace Processor {

// Unit indexes: 0 bytes, 1 KB, 2 MB, 3 GB, 4 TB; 5 chooses the unit from the
// value wherever a unit is passed.
namespace SizeUnits {
constexpr int32_t kAuto = 5;
double Factor(int32_t unit);
double Threshold(int32_t unit);
// The catalogue word of the unit (with its leading blank), empty without a
// catalogue.
String Word(int32_t unit);
// The first unit whose threshold is at least value (else TB), not below
// smallest.
int32_t Pick(double value, int32_t smallest);
// Fraction digits for value in unit: 3 below 10 of the unit, 2 below 100,
// 1 below 1000, else 0; at most cap.
int32_t FractionDigits(double value, int32_t unit, uint32_t cap);

// Reads a size text: blanks are ignored, the number comes first and an
// optional unit follows, written as its word or its word's first letter in
// any case ("1.5 KB", "1.5kb", "1.5K", "2 bytes"). Without a unit the default
// unit applies; default unit 5 then refuses the text. On success value is
// number x factor and the result is true; otherwise value is 0 and used
// receives the units of the blank-free text that were read.
bool Parse(const String& text, int32_t default_unit, NumberFormat& parser, double* value,
           int32_t* used, int32_t* blank_free_length);
}  // namespace SizeUnits

class SizeFormat {
public:
    // Replaces out with the size text (unit 0 to 5, digits -1 for automatic
    // or 0 to 3) and gives its length.
    virtual int32_t Format(String& out, double value, int32_t unit, int32_t digits) = 0;
    // The size in bytes; count receives the length of the blank-free text
    // when all of it was read, else the units read.
    virtual double Parse(const String& text, int32_t* count) = 0;
    virtual int32_t PickUnit(double value, int32_t smallest) = 0;
    virtual int32_t FractionDigits(double value, int32_t unit, uint32_t cap) = 0;
    virtual ~SizeFormat() = default;

    // The caller owns the result.
    static SizeFormat* create();
};

class SizeFormatImpl final : public SizeFormat {
public:
    SizeFormatImpl();
    int32_t Format(String& out, double value, int32_t unit, int32_t digits) override;
    double Parse(const String& text, int32_t* count) override;
    int32_t PickUnit(double value, int32_t smallest) override;
    int32_t FractionDigits(double value, int32_t unit, uint32_t cap) override;
    int32_t FormatToBuffer(char16_t* buf, int32_t capacity, double value, int32_t unit,
                           int32_t digits);

private:
    std::unique_ptr<NumberFormat> parser_;
    std::unique_ptr<NumberFormat> digits_[4];
};

// The calling thread's own size format, made on its first use and deleted
// when the thread ends.
SizeFormat& ThreadSizeFormat();

// Size text of value in unit with the given fraction formats (one per digit
// count 0 to 3, entries may be null), as the size formats build it.
String SizeText(double value, int32_t unit, int32_t digits, NumberFormat* const fractions[4]);

}  // namespace Processor
