// AnyValue: one argument of a formatted GUI text, made implicitly from a
// text or a number and held as a variant of its own (a copy holds a copy).
// Texts are TString; floating values TDouble; signed values up to 32 bits
// TLong, unsigned 32-bit values TULong, and 64-bit values TLong64 or
// TULong64, so a large size or sector count formats whole on every word
// size.
//
// formatMessage fills a catalogue pattern ("{0}", "{1,number,hex}", choice
// and error sub-formats) with the arguments. formatMarkup does the same for
// a pattern that is mark-up: every text argument goes in protected
// (Processor::ProtectMarkup), so a name, a comment or an error text from
// outside can never become a tag, a link or a button.
#pragma once

#include <cstdint>

#include "processor/string.h"
#include "processor/variant.h"
#include "toolkit/fx_string.h"

class AnyValue {
public:
    AnyValue();
    AnyValue(const char* text);
    AnyValue(const FXString& text);
    AnyValue(const Processor::String& text);
    AnyValue(float value);
    AnyValue(double value);
    AnyValue(short value);
    AnyValue(unsigned short value);
    AnyValue(int value);
    AnyValue(unsigned int value);
    AnyValue(long value);
    AnyValue(unsigned long value);
    AnyValue(long long value);
    AnyValue(unsigned long long value);
    AnyValue(const Processor::Variant& value);
    AnyValue(const AnyValue& other);
    AnyValue& operator=(const AnyValue& other);
    ~AnyValue();

    const Processor::Variant& variant() const { return *value_; }

    // The pattern filled with count arguments; result is replaced and
    // returned.
    static FXString& formatMessage(FXString& result, const FXString& pattern, const AnyValue* args,
                                   int32_t count);
    static FXString formatMessage(const FXString& pattern, const AnyValue* args, int32_t count);
    // As formatMessage, with every text argument protected for mark-up.
    static FXString& formatMarkup(FXString& result, const FXString& pattern, const AnyValue* args,
                                  int32_t count);
    static FXString formatMarkup(const FXString& pattern, const AnyValue* args, int32_t count);

private:
    Processor::Variant* value_;
};
