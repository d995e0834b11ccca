/*
 * Checks the writing of unsigned integers as decimal and hexadecimal text and the parsing of such
 * text. The formatters write into a caller's buffer, take a set of flag bits and return the end of
 * what they wrote. Both parts are run with narrow and wide characters. The parse table passes the
 * same text through both widths and expects the same answer.
 */
#include <gtest/gtest.h>

#include <string>

#include "processor/utilities_number_text.h"

namespace {

template <class F, class V>
std::string Narrow(F f, V value, uint8_t flags) {
    // The longest result here is the 20 digits of UINT64_MAX, so 32 characters are enough. The
    // string is built up to the returned end and needs no NUL in the buffer.
    char buf[32];
    char* end = f(buf, value, flags);
    return std::string(buf, end);
}

TEST(UtilNumberText, Decimal) {
    // The function pointer type picks one overload by character and integer width. Flag 0x01
    // aligns the number to the right in the width of the largest value, 20 for 64 bits and 3 for 8
    // bits; flag 0x04 adds a NUL that the returned end does not count.
    EXPECT_EQ(Narrow<char* (*)(char*, uint64_t, uint8_t)>(FormatDec64, 0, 0x04), "0");
    EXPECT_EQ(Narrow<char* (*)(char*, uint64_t, uint8_t)>(FormatDec64, 0, 0x05),
              std::string(19, ' ') + "0");
    EXPECT_EQ(Narrow<char* (*)(char*, uint64_t, uint8_t)>(FormatDec64, UINT64_MAX, 0),
              "18446744073709551615");
    EXPECT_EQ(Narrow<char* (*)(char*, uint8_t, uint8_t)>(FormatDec8, 7, 0x01), "  7");
    EXPECT_EQ(Narrow<char* (*)(char*, uint8_t, uint8_t)>(FormatDec8, 255, 0), "255");
    EXPECT_EQ(Narrow<char* (*)(char*, uint16_t, uint8_t)>(FormatDec16, 305, 0), "305");
    EXPECT_EQ(Narrow<char* (*)(char*, uint32_t, uint8_t)>(FormatDec32, 4000000000u, 0),
              "4000000000");
    // Flag 0x02 blanks the field first; the digits start at its beginning.
    char buf[12];
    char* end = FormatDec32(buf, 42, 0x06);
    EXPECT_EQ(end - buf, 2);
    // The field is 10 wide for 32 bits: two digits, the NUL of flag 0x04, then the seven blanks
    // that flag 0x02 left.
    EXPECT_EQ(std::string(buf, 10), std::string("42\0       ", 10));
    // The NUL lies at the end that is returned.
    char16_t wide[24];
    char16_t* wend = FormatDec16(wide, 65535, 0x04);
    EXPECT_EQ(std::u16string(wide), u"65535");
    EXPECT_EQ(*wend, 0);
}

TEST(UtilNumberText, Hexadecimal) {
    // Digits are upper case and fill the full width. Flag 0x20 puts 0x in front, 0x40 puts h
    // behind, and 0x10 makes both letters upper case. With the suffix but no prefix one more 0
    // leads, so 0xbe in 16 bits becomes 0, 00BE, h.
    EXPECT_EQ(Narrow<char* (*)(char*, uint8_t, uint8_t)>(FormatHex8, 0x2a, 0x64), "0x2Ah");
    EXPECT_EQ(Narrow<char* (*)(char*, uint8_t, uint8_t)>(FormatHex8, 0x2a, 0x74), "0X2AH");
    EXPECT_EQ(Narrow<char* (*)(char*, uint16_t, uint8_t)>(FormatHex16, 0xbe, 0x40), "000BEh");
    EXPECT_EQ(Narrow<char* (*)(char*, uint32_t, uint8_t)>(FormatHex32, 0xdeadbeef, 0x20),
              "0xDEADBEEF");
    EXPECT_EQ(Narrow<char* (*)(char*, uint32_t, uint8_t)>(FormatHex32, 1, 0), "00000001");
    char16_t wide[16];
    FormatHex32(wide, 0xabc, 0x24);
    EXPECT_EQ(std::u16string(wide), u"0x00000ABC");
}

TEST(UtilNumberText, Parse) {
    // Radix 10 also accepts hexadecimal marked by 0x in front or h behind, but not by both: 1Fh is
    // 1 * 16 + 15 = 31. With radix 16 the h is just a wrong digit. Blanks may stand around the
    // number but not inside it, a sign is refused, and so is the first value above UINT64_MAX. In
    // radix 36, zz is 35 * 36 + 35 = 1295.
    struct Case {
        const char* text;
        int radix;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"  1Fh", 10, true, 31},
        {"0x1f", 10, true, 31},
        {"31", 10, true, 31},
        {"31  ", 10, true, 31},
        {"1Fh ", 10, true, 31},
        {"0X1F", 10, true, 31},
        {"x1", 10, false, 0},
        {"12 3", 10, false, 0},
        {"18446744073709551616", 10, false, 0},
        {"18446744073709551615", 10, true, UINT64_MAX},
        {"1h", 16, false, 0},
        {"ff", 16, true, 255},
        {"FF", 16, true, 255},
        {"", 10, false, 0},
        {"   ", 10, false, 0},
        {"0x", 10, false, 0},
        {"0xh", 10, false, 0},
        {"0x1fh", 10, false, 0},
        {"1a", 10, false, 0},
        {"-1", 10, false, 0},
        {"1h2", 10, false, 0},
        {"101", 2, true, 5},
        {"12", 2, false, 0},
        {"zz", 36, true, 1295},
        {"7", 1, false, 0},
        {"00x10", 10, true, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t v = 0;
        EXPECT_EQ(ParseNumberText(v, std::string_view(c.text), c.radix), c.ok);
        // The value is compared only after a success; what a failed parse leaves in it is not
        // checked here.
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
        // The texts are plain ASCII, so widening them character by character keeps their meaning.
        std::u16string wide(c.text, c.text + std::char_traits<char>::length(c.text));
        uint64_t w = 0;
        EXPECT_EQ(ParseNumberText(w, std::u16string_view(wide), c.radix), c.ok);
        if (c.ok) {
            EXPECT_EQ(w, c.value);
        }
    }
}

}  // namespace
