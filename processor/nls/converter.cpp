#include "processor/nls/converter.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "processor/nls/text_services.h"

namespace Processor {

Converter* Converter::create(int32_t kind) {
    switch (kind) {
        case 0:
            return ConverterICU::create(nullptr);
        case 1:
            return new ConverterUTF8();
        case 2:
        case 3:
            return new ConverterStd(kind);
        case 4:
            return new ConverterEncode(1);
        default:
            return nullptr;
    }
}

// ---------------------------------------------------------------------------
// ICU.

ConverterICU* ConverterICU::create(const char* codepage) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* h = ucnv_open(codepage, &status);
    if (U_FAILURE(status)) h = nullptr;
    return new ConverterICU(h);
}

ConverterICU::~ConverterICU() {
    if (handle_) ucnv_close(handle_);
}

uint32_t ConverterICU::MaxBytes(const char16_t*, uint32_t count) {
    return handle_ ? count * uint32_t(ucnv_getMaxCharSize(handle_)) : 0;
}

uint32_t ConverterICU::MaxBytesForString(const String& s) {
    return MaxBytes(nullptr, uint32_t(s.length()));
}

uint32_t ConverterICU::ToUnicode(char16_t* buf, uint32_t capacity, const uint8_t* bytes,
                                 uint32_t count) {
    if (!handle_) return 0;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetToUnicode(handle_);
    UChar* target = buf;
    const char* source = reinterpret_cast<const char*>(bytes);
    ucnv_toUnicode(handle_, &target, buf + capacity, &source, source + count, nullptr, true,
                   &status);
    return U_FAILURE(status) ? 0 : uint32_t(target - buf);
}

uint32_t ConverterICU::ToUnicodeString(String& out, const uint8_t* bytes, uint32_t count) {
    const char* src = reinterpret_cast<const char*>(bytes);
    if (!handle_) {
        out = icu::UnicodeString(src, int32_t(count), static_cast<const char*>(nullptr));
        return uint32_t(out.length());
    }
    // Converted here rather than by UnicodeString's converting constructor:
    // when the converter still holds output after the last input byte (a
    // supplementary character of a BOCU-1 tail), that constructor asks for
    // no more room than it has and loops for ever on a 16-byte input.
    ucnv_resetToUnicode(handle_);
    std::u16string buffer(size_t(count) * 2 + 16, u'\0');
    const char* source = src;
    const char* const end = src + count;
    size_t used = 0;
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        UChar* target = reinterpret_cast<UChar*>(buffer.data()) + used;
        ucnv_toUnicode(handle_, &target, reinterpret_cast<UChar*>(buffer.data()) + buffer.size(),
                       &source, end, nullptr, true, &status);
        used = size_t(target - reinterpret_cast<UChar*>(buffer.data()));
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (U_FAILURE(status)) {
            out.setToBogus();
            return 0;
        }
        break;
    }
    out = icu::UnicodeString(buffer.data(), int32_t(used));
    return uint32_t(out.length());
}

uint32_t ConverterICU::FromUnicode(uint8_t* buf, uint32_t capacity, const char16_t* units,
                                   uint32_t count) {
    if (!handle_) return 0;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetFromUnicode(handle_);
    char* target = reinterpret_cast<char*>(buf);
    const UChar* source = units;
    ucnv_fromUnicode(handle_, &target, target + capacity, &source, units + count, nullptr, true,
                     &status);
    return U_FAILURE(status) ? 0 : uint32_t(target - reinterpret_cast<char*>(buf));
}

uint32_t ConverterICU::FromUnicodeString(uint8_t* buf, uint32_t capacity, const String& s) {
    char* dest = reinterpret_cast<char*>(buf);
    if (!handle_) return uint32_t(s.extract(0, s.length(), dest, capacity, nullptr));
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = s.extract(dest, int32_t(capacity), handle_, status);
    return uint32_t(n);
}

bool ConverterICU::SetErrorMode(uint32_t mode) {
    if (!handle_ || mode > 2) return false;
    UErrorCode status = U_ZERO_ERROR;
    UConverterFromUCallback action = mode == 0   ? UCNV_FROM_U_CALLBACK_SUBSTITUTE
                                     : mode == 1 ? UCNV_FROM_U_CALLBACK_SKIP
                                                 : UCNV_FROM_U_CALLBACK_STOP;
    ucnv_setFromUCallBack(handle_, action, nullptr, nullptr, nullptr, &status);
    return U_SUCCESS(status);
}

ConverterStd::ConverterStd(int32_t kind)
    : ConverterICU(kind == 2 ? OemConverter() : AnsiConverter()) {}

// The handle belongs to the text services.
ConverterStd::~ConverterStd() {
    handle_ = nullptr;
}

// ---------------------------------------------------------------------------
// Lenient UTF-8.

namespace {

// Decodes one character at bytes[i]; gives the units (1 or 2) in u and the
// bytes used.
uint32_t DecodeUtf8(const uint8_t* b, uint32_t i, uint32_t count, char16_t u[2], uint32_t* n) {
    uint8_t lead = b[i];
    uint32_t extra = lead >= 0xC0 && lead <= 0xDF   ? 1
                     : lead >= 0xE0 && lead <= 0xEF ? 2
                     : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                    : 0;
    // A sequence cut off by the end of the input passes through byte by
    // byte, so that nothing is read past the end and nothing is lost.
    if (extra == 0 || count - i <= extra) {
        u[0] = lead;
        *n = 1;
        return 1;
    }
    if (extra == 1) {
        u[0] = char16_t((lead & 0x1F) << 6 | (b[i + 1] & 0x3F));
        *n = 1;
        return 2;
    }
    if (extra == 2) {
        u[0] = char16_t((lead & 0x0F) << 12 | (b[i + 1] & 0x3F) << 6 | (b[i + 2] & 0x3F));
        *n = 1;
        return 3;
    }
    uint32_t cp = uint32_t(lead & 0x07) << 18 | uint32_t(b[i + 1] & 0x3F) << 12 |
                  uint32_t(b[i + 2] & 0x3F) << 6 | (b[i + 3] & 0x3F);
    if (cp > 0x10FFFF) {
        u[0] = lead;
        *n = 1;
        return 1;
    }
    if (cp < 0x10000) {
        u[0] = char16_t(cp);
        *n = 1;
    } else {
        u[0] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
        u[1] = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        *n = 2;
    }
    return 4;
}

}  // namespace

uint32_t ConverterUTF8::ToUnicode(char16_t* buf, uint32_t capacity, const uint8_t* bytes,
                                  uint32_t count) {
    uint32_t written = 0, i = 0;
    while (i < count && written < capacity) {
        char16_t u[2];
        uint32_t n;
        uint32_t used = DecodeUtf8(bytes, i, count, u, &n);
        if (written + n > capacity) break;  // a pair is never split
        for (uint32_t k = 0; k < n; ++k) buf[written++] = u[k];
        i += used;
    }
    return written;
}

uint32_t ConverterUTF8::ToUnicodeString(String& out, const uint8_t* bytes, uint32_t count) {
    uint32_t i = 0;
    while (i < count) {
        char16_t u[2];
        uint32_t n;
        i += DecodeUtf8(bytes, i, count, u, &n);
        out.append(u, 0, int32_t(n));
    }
    return uint32_t(out.length());
}

uint32_t ConverterUTF8::FromUnicode(uint8_t* buf, uint32_t capacity, const char16_t* units,
                                    uint32_t count) {
    uint32_t w = 0;
    for (uint32_t i = 0; i < count; ++i) {
        char16_t u = units[i];
        // A surrogate pair is one character: four bytes, as every other
        // reader of UTF-8 expects. A lone surrogate keeps its 3-byte form.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            if (w + 4 > capacity) break;
            uint32_t cp = 0x10000 + ((uint32_t(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            buf[w++] = uint8_t(0xF0 | (cp >> 18));
            buf[w++] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
            buf[w++] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
            buf[w++] = uint8_t(0x80 | (cp & 0x3F));
            ++i;
            continue;
        }
        uint32_t need = u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        if (w + need > capacity) break;
        if (need == 1) {
            buf[w++] = uint8_t(u);
        } else if (need == 2) {
            buf[w++] = uint8_t(0xC0 | (u >> 6));
            buf[w++] = uint8_t(0x80 | (u & 0x3F));
        } else {
            buf[w++] = uint8_t(0xE0 | (u >> 12));
            buf[w++] = uint8_t(0x80 | ((u >> 6) & 0x3F));
            buf[w++] = uint8_t(0x80 | (u & 0x3F));
        }
    }
    return w;
}

uint32_t ConverterUTF8::FromUnicodeString(uint8_t* buf, uint32_t capacity, const String& s) {
    return FromUnicode(buf, capacity, s.getBuffer(), uint32_t(s.length()));
}

// ---------------------------------------------------------------------------
// One byte per unit.

uint32_t ConverterFast::ToUnicode(char16_t* buf, uint32_t capacity, const uint8_t* bytes,
                                  uint32_t count) {
    uint32_t n = count < capacity ? count : capacity;
    for (uint32_t i = 0; i < n; ++i) buf[i] = bytes[i];
    return n;
}

uint32_t ConverterFast::ToUnicodeString(String& out, const uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) out.append(char16_t(bytes[i]));
    return count;
}

uint32_t ConverterFast::FromUnicode(uint8_t* buf, uint32_t capacity, const char16_t* units,
                                    uint32_t count) {
    uint32_t n = count < capacity ? count : capacity;
    for (uint32_t i = 0; i < n; ++i) buf[i] = uint8_t(units[i]);
    return n;
}

uint32_t ConverterFast::FromUnicodeString(uint8_t* buf, uint32_t capacity, const String& s) {
    return FromUnicode(buf, capacity, s.getBuffer(), uint32_t(s.length()));
}

// ---------------------------------------------------------------------------
// Scrambling encoder.

namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";
static_assert(sizeof(kAlphabet) == 65, "the alphabet has 64 characters");

// The key table: a fixed sequence (a 32-bit linear congruential generator
// from the seed, upper 16 bits). Stored texts depend on it: never change the
// constants or the default seed.
struct KeyTable {
    uint16_t key[ConverterEncode::kKeyCount];
    constexpr explicit KeyTable(uint32_t seed) : key() {
        uint32_t x = seed;
        for (uint32_t i = 0; i < ConverterEncode::kKeyCount; ++i) {
            x = x * 1664525u + 1013904223u;
            key[i] = uint16_t(x >> 16);
        }
    }
};
constexpr KeyTable kDefaultKeys(kDefaultScrambleKeySeed);

std::mutex g_keys_lock;
std::atomic<ScrambleKeySeedSource> g_seed_source{nullptr};
// The table in use: the default one, or one made from another seed. Tables
// made for tests are kept until the process ends (a reader may hold one).
std::atomic<const KeyTable*> g_keys{nullptr};
uint32_t g_seed = kDefaultScrambleKeySeed;

const KeyTable& Keys() {
    if (const KeyTable* k = g_keys.load(std::memory_order_acquire)) return *k;
    std::lock_guard<std::mutex> hold(g_keys_lock);
    if (const KeyTable* k = g_keys.load(std::memory_order_relaxed)) return *k;
    uint32_t seed = kDefaultScrambleKeySeed;
    const ScrambleKeySeedSource source = g_seed_source.load();
    if (!source || !source(seed)) seed = kDefaultScrambleKeySeed;
    g_seed = seed;
    const KeyTable* table = seed == kDefaultScrambleKeySeed ? &kDefaultKeys : new KeyTable(seed);
    g_keys.store(table, std::memory_order_release);
    return *table;
}

}  // namespace

void SetScrambleKeySeedSource(ScrambleKeySeedSource source) {
    g_seed_source.store(source);
}

uint32_t ScrambleKeySeed() {
    Keys();
    std::lock_guard<std::mutex> hold(g_keys_lock);
    return g_seed;
}

namespace detail {
void ResetScrambleKeysForTests() {
    std::lock_guard<std::mutex> hold(g_keys_lock);
    g_keys.store(nullptr);
    g_seed = kDefaultScrambleKeySeed;
}
}  // namespace detail

uint16_t ConverterEncode::Key(uint32_t position) {
    return Keys().key[position % kKeyCount];
}

ConverterEncode::ConverterEncode(uint16_t header) : header_(header) {
    for (uint8_t i = 0; i < 64; ++i) digit_[uint8_t(kAlphabet[i])] = i;
}

uint16_t ConverterEncode::Decode3(const uint8_t* p, uint32_t position) const {
    uint32_t w = uint32_t(digit_[p[0]]) << 12 | uint32_t(digit_[p[1]]) << 6 | digit_[p[2]];
    return uint16_t(w ^ Key(position));
}

bool ConverterEncode::HeaderMatches(const uint8_t* bytes, uint32_t count) const {
    return count >= 3 && Decode3(bytes, 0) == header_;
}

uint32_t ConverterEncode::FromUnicode(uint8_t* buf, uint32_t capacity, const char16_t* units,
                                      uint32_t count) {
    if (capacity < 3) return 0;
    auto put = [&](uint8_t* p, uint16_t v, uint32_t position) {
        uint16_t w = uint16_t(v ^ Key(position));
        p[0] = uint8_t(kAlphabet[w >> 12]);
        p[1] = uint8_t(kAlphabet[(w >> 6) & 63]);
        p[2] = uint8_t(kAlphabet[w & 63]);
    };
    put(buf, header_, 0);
    uint32_t written = 3, position = 1, i = 0;
    for (; i < count && written + 3 <= capacity; ++i) {
        put(buf + written, units[i], position);
        written += 3;
        position = (position + 1) % kKeyCount;
    }
    return 3 * (i + 1);
}

uint32_t ConverterEncode::FromUnicodeString(uint8_t* buf, uint32_t capacity, const String& s) {
    return FromUnicode(buf, capacity, s.getBuffer(), uint32_t(s.length()));
}

uint32_t ConverterEncode::ToUnicode(char16_t* buf, uint32_t capacity, const uint8_t* bytes,
                                    uint32_t count) {
    if (!HeaderMatches(bytes, count)) return 0;
    uint32_t n = 0, position = 1;
    for (uint32_t i = 3; i + 3 <= count && n < capacity; i += 3) {
        buf[n++] = char16_t(Decode3(bytes + i, position));
        position = (position + 1) % kKeyCount;
    }
    return n;
}

uint32_t ConverterEncode::ToUnicodeString(String& out, const uint8_t* bytes, uint32_t count) {
    if (!HeaderMatches(bytes, count)) return 0;
    uint32_t n = 0, position = 1;
    for (uint32_t i = 3; i + 3 <= count; i += 3, ++n) {
        out.append(char16_t(Decode3(bytes + i, position)));
        position = (position + 1) % kKeyCount;
    }
    return n;
}

}  // namespace Processor
