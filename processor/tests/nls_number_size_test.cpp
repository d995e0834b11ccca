/*
 * Checks how numbers and byte sizes become text and are read back, using tables that give the
 * exact text, value and character count expected. The digit, locale and unit code is tested on its
 * own objects first; later tests go through the text services' free functions, which rest on
 * process-wide state. A fixture therefore sets up that state before a test and undoes the locale
 * afterwards. Counts matter as much as values, because the parsers differ in whether they write
 * one for a refused text.
 */
#include <gtest/gtest.h>

#include <unicode/numfmt.h>

#include <memory>
#include <thread>

#include "processor/nls/number_format.h"
#include "processor/nls/size_format.h"
#include "processor/nls/text_services.h"
#include "processor/tests/nls_test_support.h"
#include "processor/variant.h"

using NlsTest::U8;
using Processor::String;
using Processor::Variant;

namespace {

// The expected texts depend on this set-up: unit names such as " KB" come from the installed
// catalogue and the grouping comma from en_US.
class NlsNumbers : public ::testing::Test {
protected:
    void SetUp() override { NlsTest::SetUpTextTests(); }
    void TearDown() override { NlsTest::TearDownTextTests(); }
};

TEST_F(NlsNumbers, PlainDigitFormatting) {
    struct Case {
        uint32_t radix;
        // The variant's width decides how a negative prints in radix 16: -1 as a 32-bit long gives
        // eight F digits, as a 64-bit one sixteen.
        Variant v;
        // Least number of digits, padded with zeros. The sign is not counted, so -7 with a minimum
        // of 3 gives -007.
        int32_t min;
        const char* want;  // null: not handled
    } cases[] = {
        {16, Variant::FromLong(255), 0, "FF"},
        {16, Variant::FromLong(255), 4, "00FF"},
        {16, Variant::FromLong(-1), 0, "FFFFFFFF"},
        {16, Variant::FromULong64(0), 0, "0"},
        {16, Variant::FromLong64(-1), 0, "FFFFFFFFFFFFFFFF"},
        {10, Variant::FromULong64(~0ull), 0, "18446744073709551615"},
        {10, Variant::FromLong64(-42), 0, "-42"},
        {10, Variant::FromLong(-7), 3, "-007"},
        {10, Variant::FromULong(1234567), 0, "1234567"},
        {16, Variant::FromString(String(u"1")), 0, nullptr},
        {10, Variant::FromDouble(1.5), 0, nullptr},
    };
    for (const auto& c : cases) {
        Processor::NumberFormatHEX f(c.radix);
        // Preset so that both outcomes show: a refused variant must leave this text, a handled one
        // must replace it rather than append.
        String out(u"untouched");
        int32_t n = f.Format(out, c.v, c.min);
        if (!c.want) {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(U8(out), "untouched");
        } else {
            EXPECT_EQ(U8(out), c.want);
            EXPECT_EQ(n, out.length());
        }
    }
    // A short buffer loses the most significant digits.
    Processor::NumberFormatHEX hex(16);
    char16_t buf[2];
    EXPECT_EQ(hex.FormatToBuffer(buf, 2, Variant::FromULong(0x1234), 0), 2);
    EXPECT_EQ(std::u16string(buf, 2), u"34");
}

TEST_F(NlsNumbers, PlainDigitParsing) {
    struct Case {
        uint32_t radix;
        const char16_t* text;
        double want;
        // Characters consumed, with sign and prefix. An x may follow while the value is still
        // zero, so 00x5 is hex 5 with 4 used, but 1x2 stops after 1. In +-1 the second sign ends
        // the parse, with 1 used.
        int32_t used;
    } cases[] = {
        {10, u"0x1F", 31, 4},
        {10, u"-12", -12, 3},
        {10, u"12.5", 12, 2},
        {10, u"+-1", 0, 1},
        {10, u"1x2", 1, 1},
        {16, u"ff", 255, 2},
        {16, u"0X10", 16, 4},
        {10, u"00x5", 5, 4},
        {10, u"12,3", 12, 2},
        {10, u"9a", 9, 1},
        {16, u"1g", 1, 1},
        {10, u"", 0, 0},
        // The punctuation between the digits and the letters ends a number.
        {10, u"1:5", 1, 1},
        {16, u"A@", 10, 1},
        {16, u"7=", 7, 1},
        {16, u"F[", 15, 1},
    };
    for (const auto& c : cases) {
        Processor::NumberFormatHEX f(c.radix);
        int32_t used = -1;
        EXPECT_DOUBLE_EQ(f.Parse(String(c.text), &used), c.want) << U8(String(c.text));
        EXPECT_EQ(used, c.used) << U8(String(c.text));
    }
}

// The locale format writes what ICU writes; 64-bit values go as plain digits.
TEST_F(NlsNumbers, LocaleFormatIsIcus) {
    UErrorCode status = U_ZERO_ERROR;
    // With no locale argument this follows the default locale the fixture set, so the two formats
    // are compared under the same locale.
    std::unique_ptr<icu::NumberFormat> icu_fmt(icu::NumberFormat::createInstance(status));
    ASSERT_TRUE(U_SUCCESS(status));
    std::unique_ptr<Processor::NumberFormat> f(
        Processor::NumberFormat::create(Processor::fmt_locale));
    for (double d : {0.0, 1234.5, -0.001, 1e9}) {
        icu::UnicodeString want;
        icu_fmt->format(d, want);
        String got;
        f->Format(got, Variant::FromDouble(d), 0);
        EXPECT_TRUE(got == want) << U8(got);
    }
    String got;
    f->Format(got, Variant::FromULong(4000000000u), 0);
    EXPECT_EQ(U8(got), "4,000,000,000");
    f->Format(got, Variant::FromLong64(12345678901ll), 0);
    EXPECT_EQ(U8(got), "12345678901");
    got = String(u"kept");
    EXPECT_EQ(f->Format(got, Variant::FromDate(5), 0), 0);
    EXPECT_EQ(U8(got), "kept");

    int32_t used = 0;
    EXPECT_DOUBLE_EQ(f->Parse(String(u"1,234.5xyz"), &used), 1234.5);
    EXPECT_EQ(used, 7);
    EXPECT_DOUBLE_EQ(f->Parse(String(u"abc"), &used), 0.0);
    EXPECT_EQ(used, 0);
    // The leading zeros come from the pattern here, since the minimum passed to Format is 0.
    Processor::NumberFormatICU pattern(String(u"0000"));
    pattern.Format(got, Variant::FromLong(42), 0);
    EXPECT_EQ(U8(got), "0042");
}

TEST_F(NlsNumbers, UnitChoiceAndDigits) {
    // A unit is kept up to 999 of it, not 1023: 1022976 is 999 * 1024 and stays in unit 1, one
    // more byte moves to unit 2. The second argument is a floor, and unit 4 takes whatever is
    // bigger.
    struct Pick {
        double v;
        int32_t smallest, want;
    } picks[] = {{999, 0, 0}, {1000, 0, 1}, {1022976, 0, 1}, {1022977, 0, 2},
                 {10, 2, 2},  {5000, 3, 3}, {1e18, 0, 4}};
    for (const auto& p : picks)
        EXPECT_EQ(Processor::SizeUnits::Pick(p.v, p.smallest), p.want) << p.v;
    // Fraction digits shrink as the scaled value grows: 5 gets 3, 50 gets 2, 999 gets 1, and
    // 1048576000 in unit 2 is 1000 MB and gets none. The cap limits the result, so 5 with cap 1
    // gets 1.
    struct Digits {
        double v;
        int32_t unit;
        uint32_t cap;
        int32_t want;
    } digits[] = {{999, 0, 1000, 1}, {5, 0, 1000, 3},    {5, 0, 1, 1},
                  {50, 0, 1000, 2},  {1536, 5, 1000, 3}, {1048576000, 2, 1000, 0}};
    for (const auto& d : digits)
        EXPECT_EQ(Processor::SizeUnits::FractionDigits(d.v, d.unit, d.cap), d.want) << d.v;
}

// Size texts both ways, through the size format and the text services.
TEST_F(NlsNumbers, SizeTexts) {
    struct Case {
        double v;
        // Units run from 0 for bytes to 4 for TB; unit 5 and digits -1 leave the choice to the
        // value. 1048575 bytes is over 999 KB, so it is shown in MB, where three fraction digits
        // round it to 1.
        int32_t unit, digits;
        const char* want;
    } cases[] = {
        {0, 5, -1, "0 bytes"},          {512, 5, -1, "512 bytes"},
        {999, 5, -1, "999 bytes"},      {1023, 5, -1, "0.999 KB"},
        {1536, 5, -1, "1.5 KB"},        {10485760, 5, -1, "10 MB"},
        {123456789, 5, -1, "117.7 MB"}, {1048575, 5, -1, "1 MB"},
        {1048576, 2, -1, "1 MB"},       {1536, 0, 0, "1,536 bytes"},
        {1610612736, 3, 2, "1.5 GB"},   {1099511627776.0 * 2000, 5, -1, "2,000 TB"},
    };
    std::unique_ptr<Processor::SizeFormat> f(Processor::SizeFormat::create());
    for (const auto& c : cases) {
        String out;
        f->Format(out, c.v, c.unit, c.digits);
        EXPECT_EQ(U8(out), c.want);
        EXPECT_EQ(U8(Processor::FormatSize(c.v, c.unit, c.digits)), c.want);
    }
}

TEST_F(NlsNumbers, SizeFormatParse) {
    struct Case {
        const char16_t* text;
        double want;
        // The number's length plus the unit's, without the space between: 1.5 KB gives 3 + 2 = 5.
        // An unknown unit gives value 0 but still counts the number, so 7 apples gives 1.
        int32_t count;
    } cases[] = {
        {u"1.5 KB", 1536, 5}, {u"2 mb", 2097152, 3}, {u"100", 100, 3},
        {u"KB", 0, 0},        {u"2 bytes", 2, 6},    {u"3 TB", 3 * 1099511627776.0, 3},
        {u"1.5K", 1536, 4},   {u"7 apples", 0, 1},   {u"1,024 KB", 1048576, 7},
    };
    std::unique_ptr<Processor::SizeFormat> f(Processor::SizeFormat::create());
    for (const auto& c : cases) {
        int32_t count = -1;
        EXPECT_DOUBLE_EQ(f->Parse(String(c.text), &count), c.want) << U8(String(c.text));
        EXPECT_EQ(count, c.count) << U8(String(c.text));
    }
}

// The text services' parse reads the same forms; "2 bytes" is two bytes, not
// a misread TB.
TEST_F(NlsNumbers, TextServicesParseSize) {
    struct Case {
        const char16_t* text;
        // Unit for a number that names none: 12 with unit 2 is 12582912. With 5 a bare number is
        // refused, and a unit in the text takes precedence over this one.
        int32_t unit;
        double want;
        int32_t count;  // -1: left unwritten
    } cases[] = {
        {u"1.5 GB", 5, 1610612736, 5},
        {u"1.5GB", 0, 1610612736, 5},
        {u"2k", 5, 2048, 2},
        {u"512", 0, 512, 3},
        {u"512", 5, 0, -1},
        {u"K5", 5, 0, -1},
        {u"2 bytes", 5, 2, 6},
        {u"2 Bytes", 0, 2, 6},
        {u"2 b", 5, 2, 2},
        {u"4 T", 5, 4 * 1099511627776.0, 2},
        {u"12", 2, 12582912, 2},
        {u"1.5 XB", 0, 0, -1},
        {u"", 0, 0, -1},
    };
    for (const auto& c : cases) {
        // Unlike SizeFormat::Parse, a refused text leaves the count alone, so -1 must survive; the
        // value 0 alone would not show a refusal.
        int32_t count = -1;
        EXPECT_DOUBLE_EQ(Processor::ParseSize(String(c.text), c.unit, &count), c.want)
            << U8(String(c.text));
        EXPECT_EQ(count, c.count) << U8(String(c.text));
    }
    EXPECT_DOUBLE_EQ(Processor::ParseSizeOrThrow(String(u"3 MB"), 0), 3145728);
    EXPECT_THROW(Processor::ParseSizeOrThrow(String(u"three"), 0), Variant::Error);
    EXPECT_THROW(Processor::ParseSizeOrThrow(String(u"2 parsecs"), 0), Variant::Error);
}

TEST_F(NlsNumbers, TextServicesNumbers) {
    struct Hex {
        const char16_t* text;
        uint32_t want;
        int32_t count;
    } hex[] = {{u"0x1f", 31, 4}, {u"12g4", 18, 2}, {u"FFFFFFFF", 0xFFFFFFFFu, 8}, {u"1:2", 1, 1}};
    for (const auto& h : hex) {
        int32_t count = -1;
        EXPECT_EQ(Processor::ParseHexText(String(h.text), &count), h.want);
        EXPECT_EQ(count, h.count);
    }
    // A trailing h, in either case and also after a space, makes the text hex: 10h is 16, while
    // plain 10 stays decimal.
    for (auto [text, want] :
         {std::pair{u"10h", 16.0}, {u"10", 10.0}, {u"0x1F", 31.0}, {u"1Fh", 31.0}, {u"1F H", 31.0}})
        EXPECT_DOUBLE_EQ(Processor::ParseNumberOrHex(String(text), nullptr), want);
    // The whole text must be a number here: 12abc gives 0 and keeps the 77, whereas ParseHexText
    // accepts the leading digits of 12g4.
    int32_t count = 77;
    EXPECT_DOUBLE_EQ(Processor::ParseNumberText(String(u"12abc"), &count), 0.0);
    EXPECT_EQ(count, 77);
    EXPECT_DOUBLE_EQ(Processor::ParseNumberText(String(u"1,234"), &count), 1234.0);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(U8(Processor::FormatPercentText(0.25)), "25%");
    EXPECT_DOUBLE_EQ(Processor::ParsePercentText(String(u"25%"), nullptr), 0.25);
    // The second argument is the whole that a percentage refers to, so 50% of 1000 is 500; a text
    // with a unit ignores it.
    EXPECT_DOUBLE_EQ(Processor::ParseSizeOrPercent(String(u"50%"), 1000, 0, nullptr), 500);
    EXPECT_DOUBLE_EQ(Processor::ParseSizeOrPercent(String(u"2 KB"), 1000, 0, nullptr), 2048);
    EXPECT_EQ(U8(Processor::FormatNumberText(1234.5)), "1,234.5");
}

TEST_F(NlsNumbers, TextServicesRebuildAfterRelease) {
    Processor::TextServices* before = &Processor::TextServices::Get();
    Processor::TextServices::Release();
    // Nothing rebuilds the services explicitly after the release, so this call has to bring them
    // up itself.
    EXPECT_EQ(U8(Processor::FormatSize(1536, 5, -1)), "1.5 KB");
    Processor::TextServices::Recreate("en_US", "windows-850");
    EXPECT_EQ(U8(Processor::FormatSize(2048, 5, -1)), "2 KB");
    (void)before;
}

// Each thread has its own size format, made once.
TEST_F(NlsNumbers, SizeFormatIsCachedPerThread) {
    Processor::SizeFormat* mine = &Processor::ThreadSizeFormat();
    EXPECT_EQ(mine, &Processor::ThreadSizeFormat());
    // After the join only this address is compared; the format itself is used inside the thread
    // that made it.
    Processor::SizeFormat* theirs = nullptr;
    std::thread t([&] {
        theirs = &Processor::ThreadSizeFormat();
        int32_t count = 0;
        EXPECT_DOUBLE_EQ(theirs->Parse(String(u"1 KB"), &count), 1024);
    });
    t.join();
    EXPECT_NE(mine, theirs);
}

}  // namespace
