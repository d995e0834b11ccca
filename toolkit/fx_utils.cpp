#include "toolkit/fx_utils.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "toolkit/fx_hooks.h"

uint32_t fxtracethreshold = 0;

bool fxallocmem(void** ptr, uint64_t size) {
    void* p = size <= SIZE_MAX ? std::malloc(size_t(size ? size : 1)) : nullptr;
    if (!p) return false;
    *ptr = p;
    return true;
}

bool fxallocmemzero(void** ptr, uint64_t size) {
    void* p = size <= SIZE_MAX ? std::calloc(size_t(size ? size : 1), 1) : nullptr;
    if (!p) return false;
    *ptr = p;
    return true;
}

bool fxresizemem(void** ptr, uint64_t size) {
    if (size == 0) {
        std::free(*ptr);
        *ptr = nullptr;
        return true;
    }
    void* p = size <= SIZE_MAX ? std::realloc(*ptr, size_t(size)) : nullptr;
    if (!p) return false;
    *ptr = p;
    return true;
}

bool fxcopymem(void** ptr, uint64_t size, const void* source) {
    *ptr = nullptr;
    if (!source) return false;
    if (!fxallocmem(ptr, size)) return false;
    std::memcpy(*ptr, source, size_t(size));
    return true;
}

void fxfreemem(void** ptr) {
    std::free(*ptr);
    *ptr = nullptr;
}

char16_t* fxcopytext(const char16_t* text) {
    if (!text) return nullptr;
    size_t n = size_t(u_strlen(text)) + 1;
    auto* copy = new (std::nothrow) char16_t[n];
    if (copy) std::memcpy(copy, text, n * sizeof(char16_t));
    return copy;
}

void fxassertfailed(const char* expression, const char* file, int line) {
    Toolkit::CloseScreen();
    std::fprintf(stderr, "%s:%d: FXASSERT(%s) failed.\n", file, line, expression);
    std::fflush(stderr);
    std::abort();
}

void fxfatalerror(const char* format, ...) {
    Toolkit::CloseScreen();
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
    std::abort();
}

void fxprintwarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void fxprintmessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void fxprinttrace(uint32_t level, const char* format, ...) {
    if (!(level < fxtracethreshold)) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

uint32_t fxnextrandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state;
}

namespace {

char16_t lowerUnit(char16_t u) {
    return char16_t(u_tolower(u) & 0xFFFF);
}

// Whether the text at i starts with the lower-case word (letters compared
// after lower-casing).
bool wordAt(const FXString& t, int32_t i, int32_t end, const char16_t* word) {
    int32_t n = int32_t(std::char_traits<char16_t>::length(word));
    if (i + n > end) return false;
    for (int32_t k = 0; k < n; ++k)
        if (lowerUnit(t.charAt(i + k)) != word[k]) return false;
    return true;
}

bool isSeparator(char16_t u) {
    return u == u'+' || u == u'-' || u == u' ';
}

}  // namespace

uint32_t fxparseaccelerator(const FXString& text) {
    int32_t end = 0;
    while (end < text.length() && text.charAt(end) != u'\t' && text.charAt(end) != u'\n') ++end;
    uint32_t mask = 0;
    int32_t i = 0;
    for (;;) {
        while (i < end && isSeparator(text.charAt(i))) ++i;
        if (i >= end) return 0;
        struct Mod {
            const char16_t* word;
            uint32_t mask;
        };
        static const Mod mods[] = {{u"ctrl", 4}, {u"ctl", 4}, {u"alt", 8}, {u"shift", 1}};
        bool took = false;
        for (const Mod& m : mods) {
            int32_t n = int32_t(std::char_traits<char16_t>::length(m.word));
            if (wordAt(text, i, end, m.word) && i + n < end && isSeparator(text.charAt(i + n))) {
                mask |= m.mask;
                i += n + 1;
                took = true;
                break;
            }
        }
        if (!took) break;
    }
    uint32_t key = 0;
    int32_t rest = end - i;
    char16_t c = text.charAt(i);
    if ((c == u'F' || c == u'f') && (rest == 2 || rest == 3) && u_isdigit(text.charAt(i + 1)) &&
        (rest == 2 || u_isdigit(text.charAt(i + 2)))) {
        uint32_t n = uint32_t(text.charAt(i + 1) - u'0');
        if (rest == 3) n = n * 10 + uint32_t(text.charAt(i + 2) - u'0');
        key = 0xFFBD + n;
    } else if (rest == 1) {
        key = (mask & 1) ? uint32_t(u_toupper(c)) : uint32_t(u_tolower(c));
    } else if (wordAt(text, i, end, u"bk")) {
        key = 0xFF08;
    }
    if (!key) return 0;
    return mask * 65536 + (key & 0xFFFF);
}

int32_t fxhotkeypos(const FXString& text) {
    int32_t len = text.length();
    for (int32_t i = 0; i < len; ++i) {
        char16_t u = text.charAt(i);
        if (u == u'\t') break;
        if (u == u'&') {
            if (i + 1 >= len) return -1;
            char16_t next = text.charAt(i + 1);
            if (next == u'&') {
                ++i;
                continue;
            }
            if (next == u'\t') return -1;
            return i;
        }
    }
    return -1;
}

uint32_t fxhotkeyof(const FXString& text) {
    int32_t pos = fxhotkeypos(text);
    if (pos < 0) return 0;
    char16_t u = text.charAt(pos + 1);
    if (!u_isalpha(u) && !u_isdigit(u)) return 0;
    uint32_t key = Toolkit::KeyForChar(lowerUnit(u));
    if (!key) return 0;
    return 0x80000u + (key & 0xFFFF);
}

uint32_t fxkeytochar(uint32_t key, uint32_t state) {
    if ((state & 4) && key >= 'a' && key <= 'z') return key - 'a' + 1;
    if (state & 0x2000) {
        switch (key) {
            case '7':
                return '{';
            case '8':
                return '[';
            case '9':
                return ']';
            case '0':
                return '}';
            case 'q':
                return '@';
            case 0xDF:
                return '\\';
            default:
                break;
        }
    }
    if (key >= 0xFF08 && key <= 0xFF0D) return key & 0xFF;
    if (key == 0xFF1B) return 27;
    if (key >= 0x7FB0 && key <= 0x7FB9) return '0' + (key - 0x7FB0);
    switch (key) {
        case 0x7F80:
            return ' ';
        case 0x7F89:
            return '\t';
        case 0x7F8D:
            return '\r';
        case 0x7FAB:
            return '+';
        case 0x7FAD:
            return '-';
        case 0x7FAA:
            return '*';
        case 0x7FAF:
            return '/';
        case 0x7FBD:
            return '=';
        case 0x7FAE:
            return '.';
        default:
            break;
    }
    if (key >= 0x20 && key <= 0xFF) return key;
    return 0;
}

FXColor fxlightercolor(FXColor c) {
    auto up = [](uint32_t v) {
        if (v <= 30) v = 31;
        v = v * 133 / 100;
        return v > 255 ? 255u : v;
    };
    return FXRGB(up(FXREDVAL(c)), up(FXGREENVAL(c)), up(FXBLUEVAL(c)));
}

FXColor fxdarkercolor(FXColor c) {
    return FXRGB(FXREDVAL(c) * 66 / 100, FXGREENVAL(c) * 66 / 100, FXBLUEVAL(c) * 66 / 100);
}

void fxrgbtohsv(float& h, float& s, float& v, float r, float g, float b) {
    float mx = std::fmax(r, std::fmax(g, b)), mn = std::fmin(r, std::fmin(g, b));
    float delta = mx - mn;
    v = mx;
    s = mx != 0.0f ? delta / mx : 0.0f;
    if (s == 0.0f) {
        h = 0.0f;
        return;
    }
    if (r == mx)
        h = (g - b) / delta;
    else if (g == mx)
        h = 2.0f + (b - r) / delta;
    else
        h = 4.0f + (r - g) / delta;
    h *= 60.0f;
    if (h < 0.0f) h += 360.0f;
}

void fxhsvtorgb(float& r, float& g, float& b, float h, float s, float v) {
    if (s == 0.0f) {
        r = g = b = v;
        return;
    }
    if (h == 360.0f) h = 0.0f;
    if (!(h >= 0.0f && h < 360.0f)) return;
    float hh = h / 60.0f;
    int i = int(hh);
    float f = hh - float(i);
    float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (i) {
        case 0:
            r = v, g = t, b = p;
            break;
        case 1:
            r = q, g = v, b = p;
            break;
        case 2:
            r = p, g = v, b = t;
            break;
        case 3:
            r = p, g = q, b = v;
            break;
        case 4:
            r = t, g = p, b = v;
            break;
        default:
            r = v, g = p, b = q;
            break;
    }
}

uint32_t fxtexthash(const char16_t* text) {
    uint32_t h = 0;
    if (!text) return 0;
    for (const char16_t* p = text; *p; ++p) {
        h = (h << 4) + *p;
        uint32_t g = h & 0xF0000000u;
        if (g) h ^= uint32_t(int32_t(g) >> 24);
        h &= 0x0FFFFFFFu;
    }
    return h;
}

int fxfloatkind(float value) {
    if (std::isnan(value)) return std::signbit(value) ? -2 : 2;
    if (std::isinf(value)) return value > 0 ? 1 : -1;
    return 0;
}

int fxdoublekind(double value) {
    if (std::isnan(value)) return std::signbit(value) ? -2 : 2;
    if (std::isinf(value)) return value > 0 ? 1 : -1;
    return 0;
}

void fxwidentext(wchar_t* dest, const char16_t* text) {
    while ((*dest++ = wchar_t(*text++)) != 0) {
    }
}

void fxwidentextn(wchar_t* dest, const char16_t* text, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        dest[i] = wchar_t(text[i]);
        if (!text[i]) return;
    }
}

void fxnarrowtext(char16_t* dest, const wchar_t* text) {
    while ((*dest++ = char16_t(uint32_t(*text++) & 0xFFFF)) != 0) {
    }
}

void fxnarrowtextn(char16_t* dest, const wchar_t* text, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        dest[i] = char16_t(uint32_t(text[i]) & 0xFFFF);
        if (!text[i]) return;
    }
}

namespace {
std::vector<wchar_t> widen(const char16_t* text) {
    std::vector<wchar_t> w;
    if (text)
        for (const char16_t* p = text; *p; ++p) w.push_back(wchar_t(*p));
    w.push_back(0);
    return w;
}
}  // namespace

int32_t fxformattimetext(char16_t* buffer, int32_t capacity, const FXString& format,
                         const struct tm* time) {
    if (!buffer || capacity <= 0) return 0;
    std::vector<wchar_t> scratch(static_cast<size_t>(capacity));
    std::vector<wchar_t> fmt = widen(format.text());
    size_t n = std::wcsftime(scratch.data(), size_t(capacity), fmt.data(), time);
    for (size_t i = 0; i < n; ++i) buffer[i] = char16_t(uint32_t(scratch[i]) & 0xFFFF);
    if (n < size_t(capacity)) buffer[n] = 0;
    return int32_t(n);
}

int fxformattext(char16_t* buffer, int32_t capacity, const char16_t* format, va_list args) {
    if (!buffer || capacity <= 0) return -1;
    std::vector<wchar_t> scratch(static_cast<size_t>(capacity));
    std::vector<wchar_t> fmt = widen(format);
    int n = std::vswprintf(scratch.data(), size_t(capacity), fmt.data(), args);
    int32_t copy = n < 0 ? 0 : std::min(n + 1, capacity);
    for (int32_t i = 0; i < copy; ++i) buffer[i] = char16_t(uint32_t(scratch[size_t(i)]) & 0xFFFF);
    if (n < 0) buffer[0] = 0;
    return n;
}

int fxformattextv(char16_t* buffer, int32_t capacity, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    int n = fxformattext(buffer, capacity, format, args);
    va_end(args);
    return n;
}

int fxprintfile(FILE* stream, const char16_t* format, va_list args) {
    std::vector<wchar_t> fmt = widen(format);
    return std::vfwprintf(stream, fmt.data(), args);
}

int fxscantext(const char16_t* input, const char16_t* format, ...) {
    std::vector<wchar_t> in = widen(input), fmt = widen(format);
    va_list args;
    va_start(args, format);
    int n = std::vswscanf(in.data(), fmt.data(), args);
    va_end(args);
    return n;
}

int fxscantextwide(const char16_t* input, const wchar_t* format, ...) {
    std::vector<wchar_t> in = widen(input);
    va_list args;
    va_start(args, format);
    int n = std::vswscanf(in.data(), format, args);
    va_end(args);
    return n;
}

namespace {
// 8-bit text in the default code page to UTF-16.
FXString fromDefaultCodePage(const char* text, int32_t length = -1) {
    return FXString(text, length, static_cast<UConverter*>(nullptr));
}
}  // namespace

char16_t* fxgetcwdtext(char16_t* buffer, int32_t size) {
    if (size <= 0) return nullptr;
    std::vector<char> dir(4096);
    while (!getcwd(dir.data(), dir.size())) {
        if (errno != ERANGE || dir.size() > (1u << 20)) return nullptr;
        dir.resize(dir.size() * 2);
    }
    FXString text = fromDefaultCodePage(dir.data());
    if (text.length() >= size) return nullptr;
    char16_t* out = buffer ? buffer : new char16_t[size_t(size)];
    text.extractUtf16(out, size);
    return out;
}

const char16_t* fxgetenvtext(const FXString& name) {
    static std::u16string value;
    FXCharBuffer narrow(name);
    const char* v = std::getenv(narrow.c_str());
    if (!v) return nullptr;
    FXString text = fromDefaultCodePage(v);
    value.assign(text.text(), size_t(text.length()));
    return value.c_str();
}

const FXDirEntry* fxreaddirentry(DIR* dir) {
    static FXDirEntry entry;
    if (!dir) return nullptr;
    struct dirent* e = readdir(dir);
    if (!e) return nullptr;
    entry.inode = uint64_t(e->d_ino);
    FXString name = fromDefaultCodePage(e->d_name);
    int32_t n = std::min<int32_t>(name.length(), 256);
    name.extractUnits(0, n, entry.name, 0);
    entry.name[n] = 0;
    return &entry;
}

char16_t* fxreadline(char16_t* buffer, int32_t size, FILE* stream) {
    if (!buffer || size <= 1 || !stream) return nullptr;
    std::vector<char> line(static_cast<size_t>(size));
    if (!std::fgets(line.data(), size, stream)) return nullptr;
    FXString text = fromDefaultCodePage(line.data());
    int32_t n = std::min(text.length(), size - 1);
    text.extractUnits(0, n, buffer, 0);
    buffer[n] = 0;
    return buffer;
}

UConverter* fxconverter(const char* codePage) {
    static UConverter* defaultConverter = nullptr;
    static UConverter* named = nullptr;
    static char namedName[256] = "dummy";
    UErrorCode status = U_ZERO_ERROR;
    if (!codePage) {
        if (!defaultConverter) defaultConverter = ucnv_open(nullptr, &status);
        return defaultConverter;
    }
    if (named && std::strncmp(namedName, codePage, sizeof(namedName)) == 0) return named;
    if (named) ucnv_close(named);
    named = ucnv_open(codePage, &status);
    std::strncpy(namedName, codePage, sizeof(namedName) - 1);
    namedName[sizeof(namedName) - 1] = 0;
    if (U_FAILURE(status)) named = nullptr;
    return named;
}

void fxtonarrow(char*& out, const char16_t* text, const char* codePage) {
    out = nullptr;
    if (!text) return;
    UConverter* conv = fxconverter(codePage);
    if (!conv) return;
    int32_t len = u_strlen(text);
    int32_t cap = std::max<int32_t>(3 * len + 1, ucnv_getMaxCharSize(conv) * (len + 1));
    out = new char[size_t(cap)];
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(conv);
    int32_t n = ucnv_fromUChars(conv, out, cap, text, len, &status);
    if (U_FAILURE(status) || n >= cap) n = 0;
    out[n] = 0;
}

void fxfromnarrow(char16_t*& out, const char* text, const char* codePage) {
    out = nullptr;
    if (!text) return;
    UConverter* conv = fxconverter(codePage);
    if (!conv) return;
    int32_t len = int32_t(std::strlen(text));
    out = new char16_t[size_t(len) + 1];
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(conv);
    int32_t n = ucnv_toUChars(conv, out, len + 1, text, len, &status);
    if (U_FAILURE(status) || n > len) n = 0;
    out[n] = 0;
}

FXCharBuffer::FXCharBuffer(const FXString& text) {
    int32_t need = text.extractConverted(nullptr, 0, nullptr);
    data_ = new char[size_t(need) + 1];
    int32_t n = text.extractConverted(data_, need + 1, nullptr);
    data_[std::min(n, need)] = 0;
}

FXWideBuffer::FXWideBuffer(const FXString& text) {
    int32_t n = text.length();
    data_ = new wchar_t[size_t(n) + 1];
    const char16_t* t = text.text();
    for (int32_t i = 0; i < n; ++i) data_[i] = wchar_t(t[i]);
    data_[n] = 0;
}

int32_t fxtruncate(double value) {
    return int32_t(value + 1e-4);
}

FXColor fxhsvtocolor(float h, float s, float v) {
    float r = 0.0f, g = 0.0f, b = 0.0f;
    fxhsvtorgb(r, g, b, h, s, v);
    // Held to the channel's range first: a float outside it converts to an
    // integer without a defined value.
    auto channel = [](float c) { return uint32_t(fxtruncate(std::clamp(c, 0.0f, 1.0f) * 255.0)); };
    return FXRGB(channel(r), channel(g), channel(b));
}
