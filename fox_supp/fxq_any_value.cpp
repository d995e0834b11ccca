#include "fox_supp/fxq_any_value.h"

#include <vector>

#include "processor/nls/message_format.h"

using Processor::Variant;

namespace {

template <class T>
Variant* FromSigned(T v) {
    if constexpr (sizeof(T) <= 4) return new Variant(Variant::FromLong(int32_t(v)));
    return new Variant(Variant::FromLong64(int64_t(v)));
}

template <class T>
Variant* FromUnsigned(T v) {
    if constexpr (sizeof(T) <= 4) return new Variant(Variant::FromULong(uint32_t(v)));
    return new Variant(Variant::FromULong64(uint64_t(v)));
}

Processor::String StringOf(const FXString& s) {
    return Processor::String(s.text(), s.length());
}

FXString& Format(FXString& result, const FXString& pattern, const AnyValue* args, int32_t count,
                 bool markup) {
    const int32_t n = args && count > 0 ? count : 0;
    std::vector<Variant> values(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const Variant& v = args[i].variant();
        if (markup && v.Type() == Variant::TString)
            values[size_t(i)] = Variant::FromString(Processor::ProtectMarkup(v.AsString()));
        else
            values[size_t(i)].Assign(v);
    }
    result = FXString();
    const Processor::String text =
        Processor::FormatMessageText(StringOf(pattern), values.data(), uint32_t(n));
    result = FXString(static_cast<const icu::UnicodeString&>(text));
    return result;
}

}  // namespace

AnyValue::AnyValue() : value_(new Variant()) {}
AnyValue::AnyValue(const char* text) : value_(new Variant(Variant::FromText(text))) {}
AnyValue::AnyValue(const FXString& text)
    : value_(new Variant(Variant::FromString(StringOf(text)))) {}
AnyValue::AnyValue(const Processor::String& text)
    : value_(new Variant(Variant::FromString(text))) {}
AnyValue::AnyValue(float value) : value_(new Variant(Variant::FromDouble(double(value)))) {}
AnyValue::AnyValue(double value) : value_(new Variant(Variant::FromDouble(value))) {}
AnyValue::AnyValue(short value) : value_(FromSigned(value)) {}
AnyValue::AnyValue(unsigned short value) : value_(new Variant(Variant::FromLong(int32_t(value)))) {}
AnyValue::AnyValue(int value) : value_(FromSigned(value)) {}
AnyValue::AnyValue(unsigned int value) : value_(FromUnsigned(value)) {}
AnyValue::AnyValue(long value) : value_(FromSigned(value)) {}
AnyValue::AnyValue(unsigned long value) : value_(FromUnsigned(value)) {}
AnyValue::AnyValue(long long value) : value_(FromSigned(value)) {}
AnyValue::AnyValue(unsigned long long value) : value_(FromUnsigned(value)) {}
AnyValue::AnyValue(const Variant& value) : value_(new Variant(value)) {}
AnyValue::AnyValue(const AnyValue& other) : value_(new Variant(*other.value_)) {}
AnyValue& AnyValue::operator=(const AnyValue& other) {
    if (this != &other) value_->Assign(*other.value_);
    return *this;
}
AnyValue::~AnyValue() {
    delete value_;
}

FXString& AnyValue::formatMessage(FXString& result, const FXString& pattern, const AnyValue* args,
                                  int32_t count) {
    return Format(result, pattern, args, count, false);
}

FXString AnyValue::formatMessage(const FXString& pattern, const AnyValue* args, int32_t count) {
    FXString result;
    Format(result, pattern, args, count, false);
    return result;
}

FXString& AnyValue::formatMarkup(FXString& result, const FXString& pattern, const AnyValue* args,
                                 int32_t count) {
    return Format(result, pattern, args, count, true);
}

FXString AnyValue::formatMarkup(const FXString& pattern, const AnyValue* args, int32_t count) {
    FXString result;
    Format(result, pattern, args, count, true);
    return result;
}
