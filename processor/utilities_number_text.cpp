#include "processor/utilities_number_text.h"

namespace {

template <class Char>
Char* Decimal(Char* out, uint64_t value, int width, uint8_t flags) {
    if (flags & NumberTextFlags::FillField)
        for (int i = 0; i < width; ++i) out[i] = Char(' ');
    uint64_t divisor = 1;
    for (int i = 1; i < width; ++i) divisor *= 10;
    bool started = false;
    for (; divisor >= 10; divisor /= 10) {
        unsigned digit = unsigned(value / divisor % 10);
        if (digit || started) {
            *out++ = Char('0' + digit);
            started = true;
        } else if (flags & NumberTextFlags::BlankZeros) {
            *out++ = Char(' ');
        }
    }
    *out++ = Char('0' + value % 10);
    if (flags & NumberTextFlags::Terminate) *out = Char(0);
    return out;
}

template <class Char>
Char* Hex(Char* out, uint32_t value, int digits, uint8_t flags) {
    bool upper = flags & NumberTextFlags::UpperCase;
    if (flags & (NumberTextFlags::PrefixX | NumberTextFlags::PrefixSuffixH)) *out++ = Char('0');
    if (flags & NumberTextFlags::PrefixX) *out++ = Char(upper ? 'X' : 'x');
    for (int i = digits - 1; i >= 0; --i)
        *out++ = Char("0123456789ABCDEF"[(value >> (4 * i)) & 15]);
    if (flags & NumberTextFlags::PrefixSuffixH) *out++ = Char(upper ? 'H' : 'h');
    if (flags & NumberTextFlags::Terminate) *out = Char(0);
    return out;
}

template <class Char>
bool Parse(uint64_t& value, std::basic_string_view<Char> text, int radix_asked) {
    if (radix_asked < 2 || radix_asked > 36) return false;
    auto blank = [](Char c) { return c == Char(' '); };
    uint64_t radix = uint64_t(radix_asked);
    if (radix_asked == 10) {
        size_t last = text.size();
        while (last > 0 && blank(text[last - 1])) --last;
        if (last > 0 && (text[last - 1] == Char('h') || text[last - 1] == Char('H'))) radix = 16;
    }
    size_t i = 0;
    while (i < text.size() && blank(text[i])) ++i;
    value = 0;
    size_t digits = 0;  // since the last prefix
    bool prefix = false, suffix = false, trailing = false;
    for (; i < text.size(); ++i) {
        Char c = text[i];
        if (blank(c)) {
            trailing = true;
            continue;
        }
        if (trailing || suffix) return false;
        if (radix_asked == 10) {
            if (c == Char('h') || c == Char('H')) {
                if (prefix) return false;
                suffix = true;
                continue;
            }
            if ((c == Char('x') || c == Char('X')) && !prefix && value == 0 && digits > 0) {
                prefix = true;
                radix = 16;
                digits = 0;
                continue;
            }
        }
        uint64_t d;
        if (c >= Char('0') && c <= Char('9'))
            d = uint64_t(c - Char('0'));
        else if (c >= Char('a') && c <= Char('z'))
            d = uint64_t(c - Char('a')) + 10;
        else if (c >= Char('A') && c <= Char('Z'))
            d = uint64_t(c - Char('A')) + 10;
        else
            return false;
        if (d >= radix) return false;
        if (value > (UINT64_MAX - d) / radix) return false;
        value = value * radix + d;
        ++digits;
    }
    return digits > 0;
}

}  // namespace

char* FormatDec8(char* out, uint8_t v, uint8_t f) {
    return Decimal(out, v, 3, f);
}
char* FormatDec16(char* out, uint16_t v, uint8_t f) {
    return Decimal(out, v, 5, f);
}
char* FormatDec32(char* out, uint32_t v, uint8_t f) {
    return Decimal(out, v, 10, f);
}
char* FormatDec64(char* out, uint64_t v, uint8_t f) {
    return Decimal(out, v, 20, f);
}
char16_t* FormatDec8(char16_t* out, uint8_t v, uint8_t f) {
    return Decimal(out, v, 3, f);
}
char16_t* FormatDec16(char16_t* out, uint16_t v, uint8_t f) {
    return Decimal(out, v, 5, f);
}
char16_t* FormatDec32(char16_t* out, uint32_t v, uint8_t f) {
    return Decimal(out, v, 10, f);
}
char16_t* FormatDec64(char16_t* out, uint64_t v, uint8_t f) {
    return Decimal(out, v, 20, f);
}

char* FormatHex8(char* out, uint8_t v, uint8_t f) {
    return Hex(out, v, 2, f);
}
char* FormatHex16(char* out, uint16_t v, uint8_t f) {
    return Hex(out, v, 4, f);
}
char* FormatHex32(char* out, uint32_t v, uint8_t f) {
    return Hex(out, v, 8, f);
}
char16_t* FormatHex8(char16_t* out, uint8_t v, uint8_t f) {
    return Hex(out, v, 2, f);
}
char16_t* FormatHex16(char16_t* out, uint16_t v, uint8_t f) {
    return Hex(out, v, 4, f);
}
char16_t* FormatHex32(char16_t* out, uint32_t v, uint8_t f) {
    return Hex(out, v, 8, f);
}

bool ParseNumberText(uint64_t& value, std::u16string_view text, int radix) {
    return Parse(value, text, radix);
}
bool ParseNumberText(uint64_t& value, std::string_view text, int radix) {
    return Parse(value, text, radix);
}
