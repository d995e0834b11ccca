// The text type of the object model: an ICU UnicodeString (UTF-16) with a
// class of its own. Every ICU operation applies to it directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <unicode/unistr.h>

namespace Processor {

class String : public icu::UnicodeString {
public:
    String() = default;
    // A null text gives the empty string.
    String(const char16_t* text) : icu::UnicodeString(text ? text : u"") {}
    String(const char16_t* text, int32_t length) : icu::UnicodeString(text, length) {}
    String(const icu::UnicodeString& other) : icu::UnicodeString(other) {}
    String(icu::UnicodeString&& other) noexcept : icu::UnicodeString(std::move(other)) {}
    String(const String& other) = default;
    String(String&& other) noexcept = default;
    // Narrow text as ICU's invariant-character conversion reads it.
    String(const char* narrow)
        : icu::UnicodeString(narrow ? narrow : "", -1, icu::UnicodeString::kInvariant) {}
    explicit String(char16_t unit) : icu::UnicodeString(unit) {}
    ~String() override = default;

    String& operator=(const String& other) = default;
    String& operator=(String&& other) noexcept = default;
    String& operator=(const icu::UnicodeString& other) {
        icu::UnicodeString::operator=(other);
        return *this;
    }

    // Zero-terminated UTF-16 buffer, valid while the string is unchanged.
    const char16_t* Buffer() { return getTerminatedBuffer(); }
    const char16_t* Buffer() const { return const_cast<String*>(this)->getTerminatedBuffer(); }

    // True when the string differs from the zero-terminated text (code-unit
    // comparison).
    bool Differs(const char16_t* text) const { return compare(String(text)) != 0; }

    // Conversions used throughout the system.
    static String FromUtf8(std::string_view utf8);
    std::string ToUtf8() const;
    std::u16string ToU16() const { return std::u16string(getBuffer(), size_t(length())); }
};

// Two texts with a kind word, passed by the GUI to ask for a message.
struct StringPair {
    uint32_t kind = 0;
    uint32_t extra = 0;
    String first;
    String second;
};

// Widens a narrow text byte by byte: each byte becomes the code unit of the
// same value (names of the system's own files and fields, which are ASCII).
std::u16string Widen(std::string_view narrow);
// The same into a new zero-terminated buffer; null gives null. The caller
// frees the buffer with delete[].
char16_t* WidenNew(const char* narrow);
// Bounded form: copies at most dest_len - 1 units and always terminates; a
// length of 0 or less copies nothing.
void WidenInto(char16_t* dest, int32_t dest_len, const char* narrow);

}  // namespace Processor
