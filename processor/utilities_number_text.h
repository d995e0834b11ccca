// Fixed-width decimal and hexadecimal text of unsigned numbers, narrow and
// UTF-16, and the parser of number texts.
//
// Flags (one byte):
//   0x01 decimal: leading zeros are written as blanks (right-aligned field)
//   0x02 decimal: the field is filled with blanks before the digits
//   0x04 a terminating NUL follows the text
//   0x10 hexadecimal: upper-case prefix and suffix ("0X", "H")
//   0x20 hexadecimal: prefix "0x"
//   0x40 hexadecimal: prefix "0" and suffix "h"
// Decimal fields are 3, 5, 10 and 20 characters wide; hexadecimal texts have
// all 2, 4 or 8 digits, A-F in upper case. Each writer gives the end of what
// it wrote (the NUL, when written, lies there). The buffer must have room
// for the field and its prefix, suffix and NUL (at most 24 characters).
#pragma once

#include <cstdint>
#include <string_view>

namespace NumberTextFlags {
constexpr uint8_t BlankZeros = 0x01;
constexpr uint8_t FillField = 0x02;
constexpr uint8_t Terminate = 0x04;
constexpr uint8_t UpperCase = 0x10;
constexpr uint8_t PrefixX = 0x20;
constexpr uint8_t PrefixSuffixH = 0x40;
}  // namespace NumberTextFlags

char* FormatDec8(char* out, uint8_t value, uint8_t flags);
char* FormatDec16(char* out, uint16_t value, uint8_t flags);
char* FormatDec32(char* out, uint32_t value, uint8_t flags);
char* FormatDec64(char* out, uint64_t value, uint8_t flags);
char16_t* FormatDec8(char16_t* out, uint8_t value, uint8_t flags);
char16_t* FormatDec16(char16_t* out, uint16_t value, uint8_t flags);
char16_t* FormatDec32(char16_t* out, uint32_t value, uint8_t flags);
char16_t* FormatDec64(char16_t* out, uint64_t value, uint8_t flags);

char* FormatHex8(char* out, uint8_t value, uint8_t flags);
char* FormatHex16(char* out, uint16_t value, uint8_t flags);
char* FormatHex32(char* out, uint32_t value, uint8_t flags);
char16_t* FormatHex8(char16_t* out, uint8_t value, uint8_t flags);
char16_t* FormatHex16(char16_t* out, uint16_t value, uint8_t flags);
char16_t* FormatHex32(char16_t* out, uint32_t value, uint8_t flags);

// An unsigned 64-bit number in the radix (2 to 36). Leading and trailing
// blanks are allowed. With radix 10 the text may also be hexadecimal, with a
// "0x" prefix or an "h" suffix ("1Fh", "0x1f" and "31" all read 31). False
// for anything else, for a number that does not fit 64 bits, and for a text
// without digits.
bool ParseNumberText(uint64_t& value, std::u16string_view text, int radix);
bool ParseNumberText(uint64_t& value, std::string_view text, int radix);
