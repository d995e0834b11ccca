#include "file/native_name.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>

#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include "processor/mutex.h"
#include "processor/platform.h"

namespace {

bool IsEscape(char16_t c) {
    return c >= kNativeEscapeFirst && c <= kNativeEscapeLast;
}

char16_t EscapeByte(uint8_t b) {
    return b < 0x80 ? char16_t(b) : char16_t(0xF800 | b);
}

// The one converter of the process and what guards it. Static storage that
// is never destroyed, so that conversions during exit still find it.
struct NameConverter {
    Processor::Mutex lock;
    UConverter* converter = nullptr;
    std::string charset;
    bool charset_given = false;
    // Bytes below 0x80 decode to the character of the same value and back.
    std::atomic<bool> ascii_compatible{false};
    std::atomic<bool> opened{false};

    NameConverter() { lock.Init(); }
};

NameConverter& Names() {
    static NameConverter* names = new NameConverter;
    return *names;
}

bool CheckAsciiCompatible(UConverter* c) {
    for (int b = 1; b < 0x80; ++b) {
        char in = char(b);
        UChar out[4];
        UErrorCode st = U_ZERO_ERROR;
        ucnv_resetToUnicode(c);
        int32_t n = ucnv_toUChars(c, out, 4, &in, 1, &st);
        if (U_FAILURE(st) || n != 1 || out[0] != UChar(b)) return false;
    }
    ucnv_resetToUnicode(c);
    return true;
}

// Under the lock. A converter that cannot be had ends the process: no file
// name could be trusted after that.
UConverter* OpenedConverter(NameConverter& n) {
    if (n.converter) return n.converter;
    UErrorCode st = U_ZERO_ERROR;
    UConverter* c = ucnv_open(n.charset_given ? n.charset.c_str() : nullptr, &st);
    if (U_FAILURE(st) || !c) abort();
    // Both directions stop at anything they cannot convert; the callers
    // below turn those places into escapes (bytes) or a refusal (texts).
    ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
    ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
    if (U_FAILURE(st)) abort();
    n.ascii_compatible = CheckAsciiCompatible(c);
    n.converter = c;
    n.opened.store(true, std::memory_order_release);
    return c;
}

bool AllAsciiOrEscapes(const char16_t* text) {
    for (const char16_t* p = text; *p; ++p)
        if (*p >= 0x80 && !IsEscape(*p)) return false;
    return true;
}

void AppendLowBytes(std::string& out, const char16_t* text) {
    for (const char16_t* p = text; *p; ++p) out.push_back(char(uint8_t(*p)));
}

// Converts one run of characters that holds no escapes.
bool ConvertRun(UConverter* c, const char16_t* run, int32_t length, std::string& out) {
    UErrorCode st = U_ZERO_ERROR;
    ucnv_resetFromUnicode(c);
    int32_t need = ucnv_fromUChars(c, nullptr, 0, run, length, &st);
    if (st != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(st)) return false;
    size_t at = out.size();
    out.resize(at + size_t(need) + 1);
    st = U_ZERO_ERROR;
    ucnv_resetFromUnicode(c);
    int32_t got = ucnv_fromUChars(c, out.data() + at, need + 1, run, length, &st);
    if (U_FAILURE(st) || got != need) return false;
    out.resize(at + size_t(got));
    return true;
}

bool ToNative(const char16_t* text, std::string& out) {
    out.clear();
    NameConverter& n = Names();
    bool opened = n.opened.load(std::memory_order_acquire);
    if ((!opened || n.ascii_compatible) && AllAsciiOrEscapes(text)) {
        AppendLowBytes(out, text);
        return true;
    }
    Processor::ScopedLock hold(n.lock);
    UConverter* c = OpenedConverter(n);
    const char16_t* p = text;
    while (*p) {
        if (IsEscape(*p)) {
            out.push_back(char(uint8_t(*p)));
            ++p;
            continue;
        }
        const char16_t* run = p;
        while (*p && !IsEscape(*p)) ++p;
        if (!ConvertRun(c, run, int32_t(p - run), out)) return false;
    }
    return true;
}

void AppendEscaped(std::u16string& out, const char* from, const char* to) {
    for (const char* q = from; q < to; ++q) out.push_back(EscapeByte(uint8_t(*q)));
}

bool FromNative(const char* bytes, std::u16string& out) {
    out.clear();
    NameConverter& n = Names();
    Processor::ScopedLock hold(n.lock);
    UConverter* c = OpenedConverter(n);
    const char* p = bytes;
    const char* end = bytes + strlen(bytes);
    if (n.ascii_compatible) {
        const char* q = p;
        while (q < end && uint8_t(*q) < 0x80) ++q;
        if (q == end) {
            for (; p < end; ++p) out.push_back(char16_t(uint8_t(*p)));
            return true;
        }
    }
    ucnv_resetToUnicode(c);
    while (p < end) {
        const char* start = p;
        UErrorCode st = U_ZERO_ERROR;
        UChar32 ch = ucnv_getNextUChar(c, &p, end, &st);
        if (p == start) {
            // The converter made no progress; carry the byte as it is.
            ++p;
            st = U_ILLEGAL_CHAR_FOUND;
        }
        if (U_FAILURE(st)) {
            ucnv_resetToUnicode(c);
            AppendEscaped(out, start, p);
        } else if (ch >= kNativeEscapeFirst && ch <= kNativeEscapeLast) {
            // A genuine escape-range character would come back as one byte;
            // its bytes are carried as escapes instead.
            AppendEscaped(out, start, p);
        } else if (U_IS_BMP(ch)) {
            out.push_back(char16_t(ch));
        } else {
            out.push_back(U16_LEAD(ch));
            out.push_back(U16_TRAIL(ch));
        }
    }
    return true;
}

template <class C>
C* CopyOut(const C* data, size_t length) {
    C* block = static_cast<C*>(malloc((length + 1) * sizeof(C)));
    if (!block) return nullptr;
    memcpy(block, data, length * sizeof(C));
    block[length] = 0;
    return block;
}

}  // namespace

void FreeDeleter::operator()(void* p) const noexcept {
    free(p);
}

void SetFileNameCharset(const char* name) {
    NameConverter& n = Names();
    Processor::ScopedLock hold(n.lock);
    n.charset_given = name != nullptr;
    n.charset = name ? name : "";
    if (n.converter) {
        ucnv_close(n.converter);
        n.converter = nullptr;
        n.opened.store(false, std::memory_order_release);
    }
}

std::string NativeFromText(const char16_t* text, bool* ok) {
    std::string out;
    bool good = false;
    if (text) {
        try {
            good = ToNative(text, out);
        } catch (const std::bad_alloc&) {
            good = false;
        }
    }
    if (!good) out.clear();
    if (ok) *ok = good;
    return out;
}

std::u16string TextFromNative(const char* bytes, bool* ok) {
    std::u16string out;
    bool good = false;
    if (bytes) {
        try {
            good = FromNative(bytes, out);
        } catch (const std::bad_alloc&) {
            good = false;
        }
    }
    if (!good) out.clear();
    if (ok) *ok = good;
    return out;
}

char* ConvertPathToNative(const char16_t* text) {
    bool ok = false;
    std::string out = NativeFromText(text, &ok);
    return ok ? CopyOut(out.data(), out.size()) : nullptr;
}

char16_t* ConvertPathFromNative(const char* bytes) {
    bool ok = false;
    std::u16string out = TextFromNative(bytes, &ok);
    return ok ? CopyOut(out.data(), out.size()) : nullptr;
}

std::string GetExecutablePath() {
    char buffer[4096];
    std::string link = Platform::Path("/proc/self/exe");
    ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return std::string();
    return std::string(buffer, size_t(n));
}

const char16_t* GetExecutablePathW() {
    static std::mutex made_lock;
    static char16_t* made = nullptr;
    std::lock_guard<std::mutex> hold(made_lock);
    if (made) return made;
    std::string bytes = GetExecutablePath();
    char16_t* text = static_cast<char16_t*>(malloc((bytes.size() + 1) * sizeof(char16_t)));
    if (!text) return nullptr;
    for (size_t i = 0; i < bytes.size(); ++i) text[i] = EscapeByte(uint8_t(bytes[i]));
    text[bytes.size()] = 0;
    made = text;
    return made;
}
