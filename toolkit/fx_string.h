// FXString, the text value of the toolkit: a handle over a reference-counted
// body that owns one ICU UnicodeString. Copying costs one atomic increment;
// a change copies the text only when the body is shared. Positions and
// counts are UTF-16 units and are pinned the way ICU pins them.
//
// Every body is kept NUL-terminated after each change made through a
// handle, so text() only reads and handles of one body may be read on
// several threads at once. A text changed directly through unicode() and
// not terminated gets a terminated copy of its own, made once and kept in
// the body.
#pragma once

#include <atomic>
#include <cstdint>
#include <cwchar>

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

class FXStream;

class FXString {
public:
    FXString();
    FXString(const char16_t* text);
    FXString(int32_t capacity, int32_t codePoint, int32_t count);
    FXString(const char* narrow, int32_t byteCount, const char* codePage);
    FXString(const char* narrow, int32_t byteCount, UConverter* converter);
    // A read-only alias of the caller's array: no copy until the first change.
    FXString(bool nulTerminated, const char16_t* units, int32_t count);
    // Writes into the caller's buffer while the text fits.
    FXString(char16_t* buffer, int32_t count, int32_t capacity);
    FXString(const char16_t* first, const char16_t* second);
    FXString(const icu::UnicodeString& text);
    FXString(const FXString& other);
    FXString(FXString&& other) noexcept;
    ~FXString();

    static FXString fromUtf16(const char16_t* units, int32_t count);
    static FXString fromChar(char16_t unit);
    static FXString fromUtf32(const char32_t* text);
    static FXString fromNarrow(const char* narrow, const char* codePage);
    static FXString copyFrom(const icu::UnicodeString& text);

    // Access.
    int32_t length() const;
    bool empty() const { return length() == 0; }
    bool isEmpty() const { return length() == 0; }
    // The units and a terminating NUL; never null.
    const char16_t* text() const;
    const char16_t* buffer() const { return text(); }
    // The units without a guaranteed NUL; null while invalid.
    const char16_t* getBuffer() const;
    // 0xFFFF outside the text.
    char16_t charAt(int32_t index) const;
    char16_t unitAt(int32_t index) const { return charAt(index); }
    char16_t operator[](int32_t index) const { return charAt(index); }
    // The body made private, for a change through ICU.
    icu::UnicodeString& unicode();
    // The text for reading through ICU.
    const icu::UnicodeString& str() const;

    // Copy on write: bit 0 old content not needed, bit 1 empty the text.
    void detach(int mode);
    FXString& unshare();
    char16_t* openBuffer(int32_t minCapacity);
    void closeBuffer(int32_t newLength);

    // Assignment.
    FXString& operator=(const FXString& other) { return assignString(other); }
    FXString& operator=(FXString&& other) noexcept;
    FXString& operator=(const char16_t* text) { return assign(text); }
    FXString& assignString(const FXString& other);
    FXString& assign(const char16_t* text);
    FXString& assignUnicode(const icu::UnicodeString& text);
    FXString& assignUnit(char16_t unit);
    FXString& assignChar(int32_t codePoint);
    FXString& assignNarrow(const char* narrow, const char* codePage);
    FXString& assignNarrow(const char* narrow, int32_t byteCount, const char* codePage);

    // Appending, inserting, replacing.
    FXString& appendOther(const FXString& other) { return appendString(other); }
    FXString& appendString(const FXString& other);
    FXString& append(const char16_t* text);
    FXString& appendChars(const char16_t* units, int32_t count);
    FXString& appendRange(const char16_t* units, int32_t start, int32_t count);
    FXString& appendUnit(char16_t unit);
    FXString& appendChar(int32_t codePoint);
    FXString& appendRepeated(char16_t unit, int32_t count);
    FXString& operator+=(const FXString& other) { return appendString(other); }
    FXString& operator+=(const char16_t* text) { return append(text); }
    FXString& operator+=(char16_t unit) { return appendUnit(unit); }
    FXString& prepend(char16_t unit);
    FXString& prepend(const FXString& other);
    FXString& insertChar(int32_t pos, char16_t unit);
    FXString& insert(int32_t pos, int32_t codePoint);
    FXString& insert(int32_t pos, const char16_t* units, int32_t count);
    FXString& insert(int32_t pos, const FXString& other);
    FXString& insert(int32_t pos, const FXString& other, int32_t start, int32_t count);
    FXString& replace(int32_t start, int32_t count, char16_t unit);
    FXString& replaceChar(int32_t start, int32_t count, int32_t codePoint);
    FXString& replace(int32_t start, int32_t count, const char16_t* units, int32_t n);
    FXString& replace(int32_t start, int32_t count, const FXString& other);
    FXString& replace(int32_t start, int32_t count, const FXString& other, int32_t oStart,
                      int32_t oCount);
    FXString& substitute(const FXString& oldText, const FXString& newText);
    FXString& setCharAt(int32_t index, char16_t unit);
    FXString& remove(int32_t start, int32_t count);
    FXString& removeBetween(int32_t start, int32_t limit);
    bool truncate(int32_t length);

    // New strings from old.
    static FXString concat(const FXString& a, const FXString& b);
    static FXString concatChar(const FXString& a, char16_t unit);
    static FXString concatWide(const FXString& a, const char16_t* text);
    static FXString concatPrefixChar(char16_t unit, const FXString& b);
    static FXString concatPrefix(const char16_t* text, const FXString& b);
    FXString left(int32_t n) const;
    FXString right(int32_t n) const;
    FXString mid(int32_t start, int32_t count) const;
    void copyRange(int32_t start, int32_t count, FXString& target) const;
    static FXString section(const FXString& s, int32_t index, char16_t delimiter);
    static FXString fieldAt(const FXString& s, int32_t index, char16_t delimiter, int32_t& pos);
    static FXString sectionStripped(const FXString& s, int32_t index, char16_t delimiter,
                                    char16_t removed);
    static FXString afterDelimiter(const FXString& s, char16_t delimiter, int32_t n);
    static FXString beforeDelimiter(const FXString& s, char16_t delimiter, int32_t n);

    // Searching; -1 when not found.
    int32_t find(char16_t unit) const;
    int32_t find(char16_t unit, int32_t start) const;
    int32_t find(const FXString& other) const;
    int32_t find(const char16_t* text, int32_t unusedCount, int32_t start) const;
    int32_t rfind(char16_t unit) const;
    int32_t rfindFrom(char16_t unit, int32_t start) const;
    int32_t rfindWithin(char16_t unit, int32_t n) const;
    int32_t rfind(const char16_t* units, int32_t n) const;
    int32_t rfindFrom(const char16_t* units, int32_t n, int32_t start) const;
    int32_t rfindWithin(const char16_t* units, int32_t n, int32_t m) const;

    // Comparison by unit values: -1, 0 or 1.
    static int32_t compare(const FXString& a, const FXString& b);
    static int32_t compare(const FXString& a, const char16_t* text);
    static int32_t compare(const FXString& a, const char16_t* units, int32_t n);
    static int32_t compareRange(const FXString& a, int32_t start, int32_t count, const FXString& b);
    static int32_t compareN(const FXString& a, const char16_t* units, int32_t n);
    static int32_t compareN(const FXString& a, const FXString& b, int32_t n);
    static int32_t compareNoCase(const FXString& a, const FXString& b);
    static int32_t compareNoCase(const FXString& a, const char16_t* text);
    static int32_t compareNoCase(const char16_t* a, const char16_t* b);
    static int32_t compareNoCase(const FXString& a, const char16_t* units, int32_t n);
    static int32_t compareText(const char16_t* a, const char16_t* b);
    static int32_t compareText(const char16_t* a, const char16_t* b, int32_t n);
    friend bool operator==(const FXString& a, const FXString& b) {
        return a.length() == b.length() && compare(a, b) == 0;
    }
    friend bool operator!=(const FXString& a, const FXString& b) { return !(a == b); }
    friend bool operator<(const FXString& a, const FXString& b) { return compare(a, b) < 0; }
    friend bool operator<=(const FXString& a, const FXString& b) { return compare(a, b) <= 0; }
    friend bool operator>(const FXString& a, const FXString& b) { return compare(a, b) > 0; }
    friend bool operator>=(const FXString& a, const FXString& b) { return compare(a, b) >= 0; }
    friend FXString operator+(const FXString& a, const FXString& b) { return concat(a, b); }
    friend FXString operator+(const FXString& a, const char16_t* b) { return concatWide(a, b); }
    friend FXString operator+(const FXString& a, char16_t b) { return concatChar(a, b); }
    friend FXString operator+(const char16_t* a, const FXString& b) { return concatPrefix(a, b); }
    friend FXString operator+(char16_t a, const FXString& b) { return concatPrefixChar(a, b); }

    // Extraction.
    void extractUnits(int32_t start, int32_t count, char16_t* dest, int32_t destStart) const;
    int32_t extractUtf16(char16_t* dest, int32_t capacity) const;
    // Bytes the whole conversion needs; writes at most capacity bytes and a
    // NUL when there is room. No buffer: only the size.
    int32_t extractNarrow(char* dest, int32_t capacity, const char* codePage) const;
    int32_t extractNarrow(int32_t start, int32_t count, char* dest, int32_t capacity,
                          const char* codePage) const;
    int32_t extractConverted(char* dest, int32_t capacity, UConverter* converter) const;

    // Case and white space (ICU full mapping, default locale).
    FXString& changeCase();
    FXString& upperCase();
    FXString& titleCase();
    FXString& trim();

    // Numbers. Radix 2 to 16; anything else is a fatal toolkit error.
    static FXString fromInt(int32_t value, int32_t radix = 10);
    static FXString fromUnsigned(uint32_t value, int32_t radix = 10);
    static FXString fromDouble(double value, int32_t precision = 6, int32_t style = 1);
    static FXString fromFloat(float value, int32_t precision = 6, int32_t style = 1);
    static int64_t toLong(const FXString& s, int32_t radix = 10, bool* complete = nullptr);
    static uint64_t toULong(const FXString& s, int32_t radix = 10, bool* complete = nullptr);
    static int32_t toInt(const FXString& s, int32_t radix = 10);
    static double toDouble(const FXString& s);
    static float toFloat(const FXString& s);

    // Formatting with the C library's vswprintf (at most 32767 characters).
    FXString& format(const wchar_t* fmt, ...);
    FXString& vformatWide(const wchar_t* fmt, va_list args);
    FXString& formatUtf16(const char16_t* fmt, ...);
    FXString& vformat(const char16_t* fmt, va_list args);

    static void save(FXStream& stream, const FXString& s);
    static void load(FXStream& stream, FXString& s);

    // Bodies alive, for tests of sharing.
    bool sharesBodyWith(const FXString& other) const { return body_ == other.body_; }
    bool isSharedEmpty() const;

    struct Body;  // defined in the implementation

private:
    explicit FXString(Body* body) : body_(body) {}
    static Body* newBody(icu::UnicodeString* text);
    static void acquire(Body* body);
    static void release(Body* body);
    // Seals the private body after a change: NUL-terminated again.
    FXString& done();
    icu::UnicodeString& mut(int mode = 0);
    Body* body_;
};
