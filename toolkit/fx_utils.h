// Free functions that the whole toolkit shares: guarded memory, diagnostics
// (assertion failure, fatal error, warning, message, trace), a small random
// generator, accelerator and hot-key texts, derived colours, RGB and HSV, the
// dictionaries' text hash, float classes, and the conversions between
// FXString texts and the 32-bit wide and 8-bit texts of the C library.
#pragma once

#include <dirent.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include <unicode/ucnv.h>

#include "toolkit/fx_string.h"

using FXColor = uint32_t;

constexpr FXColor FXRGBA(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16) | ((a & 0xFF) << 24);
}
constexpr FXColor FXRGB(uint32_t r, uint32_t g, uint32_t b) {
    return FXRGBA(r, g, b, 255);
}
constexpr uint32_t FXREDVAL(FXColor c) {
    return c & 0xFF;
}
constexpr uint32_t FXGREENVAL(FXColor c) {
    return (c >> 8) & 0xFF;
}
constexpr uint32_t FXBLUEVAL(FXColor c) {
    return (c >> 16) & 0xFF;
}
constexpr uint32_t FXALPHAVAL(FXColor c) {
    return (c >> 24) & 0xFF;
}

// Trace threshold: fxprinttrace writes only levels below it.
extern uint32_t fxtracethreshold;

// Memory.
bool fxallocmem(void** ptr, uint64_t size);
bool fxallocmemzero(void** ptr, uint64_t size);
bool fxresizemem(void** ptr, uint64_t size);
bool fxcopymem(void** ptr, uint64_t size, const void* source);
void fxfreemem(void** ptr);
char16_t* fxcopytext(const char16_t* text);

// Diagnostics to the standard error stream. The fatal forms close the screen
// first (so the text shows on the console) and abort.
[[noreturn]] void fxassertfailed(const char* expression, const char* file, int line);
[[noreturn]] void fxfatalerror(const char* format, ...) __attribute__((format(printf, 1, 2)));
void fxprintwarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void fxprintmessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void fxprinttrace(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

#define FXASSERT(exp) ((exp) ? (void)0 : fxassertfailed(#exp, __FILE__, __LINE__))

uint32_t fxnextrandom(uint32_t& state);

// Accelerators: modifier mask (1 Shift, 4 Control, 8 Alt) in the high 16
// bits, key code in the low 16.
uint32_t fxparseaccelerator(const FXString& text);
uint32_t fxhotkeyof(const FXString& text);
int32_t fxhotkeypos(const FXString& text);
uint32_t fxkeytochar(uint32_t key, uint32_t state);

FXColor fxlightercolor(FXColor c);
FXColor fxdarkercolor(FXColor c);
void fxrgbtohsv(float& h, float& s, float& v, float r, float g, float b);
void fxhsvtorgb(float& r, float& g, float& b, float h, float s, float v);

uint32_t fxtexthash(const char16_t* text);
int fxfloatkind(float value);
int fxdoublekind(double value);

// Text conversions. The wide functions of the C library use 32-bit
// characters; the toolkit's texts are UTF-16.
void fxwidentext(wchar_t* dest, const char16_t* text);
void fxwidentextn(wchar_t* dest, const char16_t* text, int32_t n);
void fxnarrowtext(char16_t* dest, const wchar_t* text);
void fxnarrowtextn(char16_t* dest, const wchar_t* text, int32_t n);
int32_t fxformattimetext(char16_t* buffer, int32_t capacity, const FXString& format,
                         const struct tm* time);
int fxformattext(char16_t* buffer, int32_t capacity, const char16_t* format, va_list args);
int fxformattextv(char16_t* buffer, int32_t capacity, const char16_t* format, ...);
int fxprintfile(FILE* stream, const char16_t* format, va_list args);
int fxscantext(const char16_t* input, const char16_t* format, ...);
int fxscantextwide(const char16_t* input, const wchar_t* format, ...);
// The current directory; a buffer of size units is made when none is given
// (the caller frees it with delete[]). Null on failure.
char16_t* fxgetcwdtext(char16_t* buffer, int32_t size);
// The whole value of the variable (never a cut one), or null when unset.
// Valid until the next call.
const char16_t* fxgetenvtext(const FXString& name);

struct FXDirEntry {
    uint64_t inode;
    char16_t name[257];
};
// The next entry, valid until the next call; null at the end.
const FXDirEntry* fxreaddirentry(DIR* dir);
char16_t* fxreadline(char16_t* buffer, int32_t size, FILE* stream);
// New buffers (delete[]); a null text gives none.
void fxtonarrow(char*& out, const char16_t* text, const char* codePage);
void fxfromnarrow(char16_t*& out, const char* text, const char* codePage);
// The cached converter of a code page (none: the default code page).
UConverter* fxconverter(const char* codePage);

// An FXString as 8-bit text in the default code page, for one C call.
class FXCharBuffer {
public:
    explicit FXCharBuffer(const FXString& text);
    ~FXCharBuffer() { delete[] data_; }
    FXCharBuffer(const FXCharBuffer&) = delete;
    FXCharBuffer& operator=(const FXCharBuffer&) = delete;
    const char* c_str() const { return data_ ? data_ : ""; }
    operator const char*() const { return c_str(); }

private:
    char* data_ = nullptr;
};

// An FXString as 32-bit wide text, for one C call.
class FXWideBuffer {
public:
    explicit FXWideBuffer(const FXString& text);
    ~FXWideBuffer() { delete[] data_; }
    FXWideBuffer(const FXWideBuffer&) = delete;
    FXWideBuffer& operator=(const FXWideBuffer&) = delete;
    const wchar_t* c_str() const { return data_; }
    operator const wchar_t*() const { return data_; }

private:
    wchar_t* data_ = nullptr;
};

// A colour product truncated toward zero, as the colour rules say, but with
// a margin of 1e-4: a value one rounding step below a whole number counts
// as that number. The 32-bit build's arithmetic keeps more precision than
// the 64-bit one's, and without the margin a channel, a pixel or a slider
// position would come out one lower there.
int32_t fxtruncate(double value);

// The opaque colour word of a hue, saturation and value: each channel
// times 255, truncated. The colour wheel and bar fill their pictures so.
FXColor fxhsvtocolor(float h, float s, float v);
