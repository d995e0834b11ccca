// Converters between UTF-16 text and byte strings: ICU converters by code
// page name, the text services' two catalogue-named code pages, a lenient
// UTF-8 converter, a one-byte converter and a scrambling encoder that turns
// text into printable characters and back. None writes a terminating zero
// unless said.
#pragma once

#include <cstdint>

#include "processor/string.h"

struct UConverter;

namespace Processor {

class Converter {
public:
    // The largest number of bytes count units can need.
    virtual uint32_t MaxBytes(const char16_t* units, uint32_t count) = 0;
    virtual uint32_t MaxBytesForString(const String& s) = 0;
    // Decodes into buf; gives the units written.
    virtual uint32_t ToUnicode(char16_t* buf, uint32_t capacity, const uint8_t* bytes,
                               uint32_t count) = 0;
    virtual uint32_t ToUnicodeString(String& out, const uint8_t* bytes, uint32_t count) = 0;
    // Encodes; gives the bytes written.
    virtual uint32_t FromUnicode(uint8_t* buf, uint32_t capacity, const char16_t* units,
                                 uint32_t count) = 0;
    virtual uint32_t FromUnicodeString(uint8_t* buf, uint32_t capacity, const String& s) = 0;
    // How unconvertible characters are treated: 0 substitute, 1 skip,
    // 2 stop. Only ICU converters accept a mode.
    virtual bool SetErrorMode(uint32_t) { return false; }
    virtual ~Converter() = default;

    // 0 the default code page, 1 UTF-8, 2 and 3 the text services' two code
    // pages, 4 the scrambling encoder; any other kind gives null. The caller
    // owns the result.
    static Converter* create(int32_t kind);
};

class ConverterICU : public Converter {
public:
    // Opened by ICU with that name (null: ICU's default converter). A code
    // page ICU does not know leaves the converter without a handle.
    static ConverterICU* create(const char* codepage);
    ~ConverterICU() override;
    bool HasHandle() const { return handle_ != nullptr; }

    uint32_t MaxBytes(const char16_t* units, uint32_t count) override;
    uint32_t MaxBytesForString(const String& s) override;
    uint32_t ToUnicode(char16_t* buf, uint32_t capacity, const uint8_t* bytes,
                       uint32_t count) override;
    uint32_t ToUnicodeString(String& out, const uint8_t* bytes, uint32_t count) override;
    uint32_t FromUnicode(uint8_t* buf, uint32_t capacity, const char16_t* units,
                         uint32_t count) override;
    // ICU's extract: at most capacity bytes, a terminating zero when there is
    // room; gives the full length the text needs.
    uint32_t FromUnicodeString(uint8_t* buf, uint32_t capacity, const String& s) override;
    bool SetErrorMode(uint32_t mode) override;

protected:
    explicit ConverterICU(UConverter* handle) : handle_(handle) {}
    UConverter* handle_;
};

// Borrows a converter of the text services, which it must not outlive.
class ConverterStd final : public ConverterICU {
public:
    explicit ConverterStd(int32_t kind);
    ~ConverterStd() override;
};

// Lenient UTF-8: stray and invalid bytes pass through as the units of the
// same value; four-byte sequences become surrogate pairs.
class ConverterUTF8 final : public Converter {
public:
    uint32_t MaxBytes(const char16_t*, uint32_t count) override { return 4 * count; }
    uint32_t MaxBytesForString(const String& s) override { return 4 * uint32_t(s.length()); }
    uint32_t ToUnicode(char16_t* buf, uint32_t capacity, const uint8_t* bytes,
                       uint32_t count) override;
    uint32_t ToUnicodeString(String& out, const uint8_t* bytes, uint32_t count) override;
    uint32_t FromUnicode(uint8_t* buf, uint32_t capacity, const char16_t* units,
                         uint32_t count) override;
    uint32_t FromUnicodeString(uint8_t* buf, uint32_t capacity, const String& s) override;
};

// Each byte is the unit of the same value and back (the low byte).
class ConverterFast final : public Converter {
public:
    static ConverterFast* create() { return new ConverterFast(); }
    uint32_t MaxBytes(const char16_t*, uint32_t count) override { return count; }
    uint32_t MaxBytesForString(const String& s) override { return uint32_t(s.length()); }
    uint32_t ToUnicode(char16_t* buf, uint32_t capacity, const uint8_t* bytes,
                       uint32_t count) override;
    uint32_t ToUnicodeString(String& out, const uint8_t* bytes, uint32_t count) override;
    uint32_t FromUnicode(uint8_t* buf, uint32_t capacity, const char16_t* units,
                         uint32_t count) override;
    uint32_t FromUnicodeString(uint8_t* buf, uint32_t capacity, const String& s) override;
};

// The scrambling encoder: a header value, then each unit, every 16-bit value
// XORed with a key of its position and written as three characters of a
// 64-character alphabet. Encoded texts are stored and read by peers, so the
// alphabet and the key table's generator never change; the generator's seed
// is a setting of the program ("scramble-key-seed", see ScrambleKeySeed),
// whose default gives the table every stored text was made with. The
// scrambling hides a password from a glance only: the files that hold one
// are kept owner-only (processor/secret_file.h).
class ConverterEncode final : public Converter {
public:
    explicit ConverterEncode(uint16_t header);
    uint32_t MaxBytes(const char16_t*, uint32_t count) override { return 3 * count + 3; }
    uint32_t MaxBytesForString(const String& s) override { return 3 * uint32_t(s.length()) + 3; }
    uint32_t ToUnicode(char16_t* buf, uint32_t capacity, const uint8_t* bytes,
                       uint32_t count) override;
    // Appends the decoded units; gives their number.
    uint32_t ToUnicodeString(String& out, const uint8_t* bytes, uint32_t count) override;
    uint32_t FromUnicode(uint8_t* buf, uint32_t capacity, const char16_t* units,
                         uint32_t count) override;
    uint32_t FromUnicodeString(uint8_t* buf, uint32_t capacity, const String& s) override;
    // Whether the bytes start with this encoder's header.
    bool HeaderMatches(const uint8_t* bytes, uint32_t count) const;

    static constexpr uint32_t kKeyCount = 2040;
    // The key of the position in the table of the process's seed.
    static uint16_t Key(uint32_t position);

private:
    uint16_t Decode3(const uint8_t* p, uint32_t position) const;
    uint8_t digit_[256] = {};
    uint16_t header_;
};

// The seed of the scrambling key table. The table is made once per process,
// on first use, from the seed the source gives (when a source is set and
// gives one) or else the default; a source is set by a higher layer (the
// program's settings, processor/resources/program_resources.h).
constexpr uint32_t kDefaultScrambleKeySeed = 0x2545F491u;
using ScrambleKeySeedSource = bool (*)(uint32_t& seed);
void SetScrambleKeySeedSource(ScrambleKeySeedSource source);
// The seed the table is (or will be) made from.
uint32_t ScrambleKeySeed();

namespace detail {
// Forgets the table, so that the next use asks the source again (tests only).
void ResetScrambleKeysForTests();
}  // namespace detail

}  // namespace Processor
