// The plain tagged value that trace fields carry, the named field itself,
// and the calls that trace a narrow text or a set of named variants. A value
// owns its copies of texts and bytes, so an event's fields stay valid however
// the caller's own data changes while sinks run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "processor/string.h"
#include "processor/variant.h"

namespace Processor {

class TraceValue {
public:
    enum Type : uint32_t {
        Long = 0,
        ULong = 1,
        Date = 2,
        Double = 3,
        Text = 4,
        Long64 = 5,
        ULong64 = 6,
        Narrow = 7,
        Bool = 8,
        Empty = 9,
        Bytes = 10,
    };

    TraceValue() noexcept = default;
    explicit TraceValue(int32_t v) noexcept : type_(Long) { v_.l = v; }
    explicit TraceValue(uint32_t v) noexcept : type_(ULong) { v_.ul = v; }
    explicit TraceValue(int64_t v) noexcept : type_(Long64) { v_.l64 = v; }
    explicit TraceValue(uint64_t v) noexcept : type_(ULong64) { v_.ul64 = v; }
    explicit TraceValue(double v) noexcept : type_(Double) { v_.d = v; }
    explicit TraceValue(bool v) noexcept : type_(Bool) { v_.b = v; }
    // A null text keeps a null pointer (no copy).
    explicit TraceValue(const char16_t* text);
    explicit TraceValue(const char* narrow);
    // Length 0 keeps a null pointer.
    TraceValue(const void* bytes, uint32_t length);
    static TraceValue FromDate(double ms) noexcept {
        TraceValue t(ms);
        t.type_ = Date;
        return t;
    }

    TraceValue(const TraceValue& other);
    TraceValue(TraceValue&& other) noexcept : type_(other.type_), v_(other.v_) {
        other.type_ = Empty;
        other.v_ = {};
    }
    TraceValue& operator=(TraceValue other) noexcept {
        std::swap(type_, other.type_);
        std::swap(v_, other.v_);
        return *this;
    }
    ~TraceValue() { Clear(); }

    // Frees the copies of texts and bytes; the value becomes empty.
    void Clear() noexcept;

    uint32_t GetType() const noexcept { return type_; }
    int32_t AsLong() const noexcept { return v_.l; }
    uint32_t AsULong() const noexcept { return v_.ul; }
    int64_t AsLong64() const noexcept { return v_.l64; }
    uint64_t AsULong64() const noexcept { return v_.ul64; }
    double AsDouble() const noexcept { return v_.d; }
    bool AsBool() const noexcept { return v_.b; }
    const char16_t* AsText() const noexcept { return type_ == Text ? v_.text : nullptr; }
    const char* AsNarrow() const noexcept { return type_ == Narrow ? v_.narrow : nullptr; }
    const uint8_t* BytesData() const noexcept { return type_ == Bytes ? v_.bytes.data : nullptr; }
    uint32_t BytesLength() const noexcept { return type_ == Bytes ? v_.bytes.length : 0; }

private:
    uint32_t type_ = Empty;
    union Value {
        int32_t l;
        uint32_t ul;
        int64_t l64;
        uint64_t ul64;
        double d;
        bool b;
        char16_t* text;
        char* narrow;
        struct {
            uint8_t* data;
            uint32_t length;
        } bytes;
    } v_{};
};

// One named value of an event; the name is a zero-terminated narrow text
// that must outlive the dispatch.
struct TraceField {
    const char* name = nullptr;
    TraceValue value;
};

// The plain value of a variant: interfaces, errors and empty variants carry
// nothing; an identifier goes as its narrow text.
TraceValue VariantToTraceValue(const Variant& v);
// And back: narrow texts become TString, bytes a new buffer with a copy.
Variant TraceValueToVariant(const TraceValue& value);

// The text form of a value as sinks show it; a value without one gives the
// empty text (a sink never throws for an event).
String TraceVariantText(const Variant& v);

// A narrow text widened byte by byte and traced.
void TraceTextNarrow(int32_t level, uint32_t module, uint32_t code, const char* text);
void TraceEventNarrow(int32_t level, uint32_t module, uint32_t code, const char* text,
                      const TraceField* fields, uint32_t count);

// An event whose fields are named variants.
struct NamedVariant {
    const char* name;
    Variant value;
};
void TraceVariantFields(int32_t level, uint32_t module, uint32_t code, const String& text,
                        const NamedVariant* values, uint32_t count);

}  // namespace Processor
