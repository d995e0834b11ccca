// The error value of the whole system: one pointer to a shared,
// reference-counted record. A null record means success, so the same type is
// thrown as an exception and returned as a result code.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <unicode/unistr.h>

namespace Common {

// 64-bit code of the place that raised an error. Places of one source file
// share the upper 32 bits.
constexpr uint64_t Location(uint32_t upper, uint32_t lower) {
    return (uint64_t(upper) << 32) | lower;
}

namespace detail {
constexpr uint32_t Fnv1a(const char* s) {
    uint32_t h = 2166136261u;
    for (; *s; ++s) h = (h ^ uint8_t(*s)) * 16777619u;
    return h;
}
constexpr const char* BaseName(const char* path) {
    const char* base = path;
    for (; *path; ++path)
        if (*path == '/') base = path + 1;
    return base;
}
}  // namespace detail

// A location code for a raise site that has no code of its own: the file's
// name gives the upper word, the line the lower one. Stable from build to
// build of the same source; computed at compile time.
#define COMMON_HERE                                                                            \
    (std::integral_constant<uint64_t,                                                          \
                            ::Common::Location(                                                \
                                ::Common::detail::Fnv1a(::Common::detail::BaseName(__FILE__)), \
                                0x9e3779b9u ^ uint32_t(__LINE__))>::value)

class ErrorRecord;

// Numbers with a meaning of their own for the record machinery.
constexpr uint32_t kIntegerArgumentRecord = 0xfff1;
constexpr uint32_t kOutOfMemoryRecord = 0xfff2;

class Error {
public:
    Error() noexcept : rec_(nullptr) {}
    Error(const Error& other) noexcept;
    Error(Error&& other) noexcept : rec_(other.rec_) { other.rec_ = nullptr; }
    Error& operator=(const Error& other) noexcept;
    Error& operator=(Error&& other) noexcept;
    ~Error() { Reset(); }

    // Builds an error with a plain record (number 0 gives success).
    Error(uint64_t location, uint32_t number);
    // Narrow-text record; a null text stores no text.
    Error(uint64_t location, uint32_t number, const char* text);
    // UTF-16-text record.
    Error(uint64_t location, uint32_t number, const icu::UnicodeString& text);

    static Error Make(uint64_t location, uint32_t number, const icu::UnicodeString& text) {
        return Error(location, number, text);
    }

    // Takes over a record reference (used by the constructors and the parser).
    static Error Adopt(ErrorRecord* rec) noexcept;

    uint32_t Code() const noexcept;
    bool Failed() const noexcept { return rec_ != nullptr; }
    explicit operator bool() const noexcept { return rec_ != nullptr; }

    void Reset() noexcept;
    // Makes cause the cause of this error, replacing any earlier cause. A
    // shared record is cloned first so that copies keep their own cause.
    void Chain(const Error& cause) noexcept;
    Error GetCause() const noexcept;
    // The record's text; success gives the empty string.
    void Describe(icu::UnicodeString& out) const;
    icu::UnicodeString Describe() const;
    uint64_t LocationCode() const noexcept;

    // Attaches an integer argument "code" (an operating-system error number,
    // say) as the cause of this error.
    void AddIntArgument(int32_t value) noexcept;

    int64_t IntegerArgument(const char* name) const noexcept;
    const char* NarrowArgument(const char* name) const noexcept;
    const char16_t* WideArgument(const char* name) const noexcept;
    std::string ArgumentNames() const;

    // The byte form of a whole error chain, and back.
    std::vector<uint8_t> Serialize() const;
    // Rebuilds a chain; damaged sets true when characters were undecodable or
    // the input stopped inside a record.
    static Error Deserialize(const uint8_t* data, size_t size, bool* damaged = nullptr);

    const ErrorRecord* Record() const noexcept { return rec_; }
    // Number of handles, variants and records sharing the record (tests).
    int32_t ShareCount() const noexcept;

    friend bool operator==(const Error& a, const Error& b) noexcept { return a.rec_ == b.rec_; }

protected:
    ErrorRecord* rec_;
};

// The process-wide success value.
const Error& Success() noexcept;

// Record constructors of the raise sites.
Error MakeErrorRecord(uint64_t location, uint32_t number);
inline Error MakeErrorRecordAlt(uint64_t location, uint32_t number) {
    return MakeErrorRecord(location, number);
}
Error MakeErrorRecordText(uint64_t location, uint32_t number, const char* text);
void MakeErrorRecordTextInto(Error& into, uint64_t location, uint32_t number, const char* text);
void MakeErrorTextInto(Error& into, uint64_t location, uint32_t number,
                       const icu::UnicodeString& text);
Error NewErrorRecordArgs(uint64_t location, uint32_t number, int64_t value);

// One named argument of a parsed record.
struct ErrorArgument {
    std::string name;
    char kind = 'N';  // 'N' integer, 'A' narrow text, 'W' UTF-16 text
    int64_t integer = 0;
    std::string narrow;
    std::u16string wide;
};

// The shared record. Kinds differ by their payload and answer the seven
// record operations accordingly.
class ErrorRecord {
public:
    virtual ~ErrorRecord() = default;

    std::atomic<int32_t> count{1};
    uint32_t number = 0;
    ErrorRecord* cause = nullptr;
    uint64_t location = 0;

    // Frees the record (the out-of-memory record is never freed).
    virtual void Free() noexcept { delete this; }
    // An independent copy with count 1 and no cause; null when memory is out.
    virtual ErrorRecord* Clone() const noexcept = 0;
    virtual void Text(icu::UnicodeString& out) const { out.remove(); }
    virtual int64_t IntegerArgument(const char*) const noexcept { return 0; }
    virtual const char* NarrowArgument(const char*) const noexcept { return nullptr; }
    virtual const char16_t* WideArgument(const char*) const noexcept { return nullptr; }
    virtual std::string ArgumentNames() const { return std::string(); }
};

// The record that stands in when a record cannot be allocated.
ErrorRecord* OutOfMemoryRecord() noexcept;

// Builds a parsed-kind record (used by deserialisation and by tests).
ErrorRecord* NewParsedRecord(uint64_t location, uint32_t number, std::u16string text,
                             std::vector<ErrorArgument> args) noexcept;

}  // namespace Common

namespace Processor {

// Raised by the object model and the runtime.
class Error : public Common::Error {
public:
    using Common::Error::Error;
    Error() = default;
    explicit Error(const Common::Error& e) : Common::Error(e) {}
};

// Composition of error numbers: facility in the upper 16 bits.
constexpr uint32_t MakeNumber(uint32_t facility, uint32_t code) {
    return (facility << 16) | (code & 0xffff);
}
constexpr uint32_t ModuleOf(uint32_t number) {
    return number >> 16;
}
constexpr uint32_t CodeOf(uint32_t number) {
    return number & 0xffff;
}

}  // namespace Processor
