// Formatted GUI texts: value arguments keep their whole value on every word
// size and in every locale, copies are independent, and the mark-up form
// protects every text argument.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fox_supp/fxq_any_value.h"
#include "processor/nls/message_format.h"

namespace {

// The length is passed along with the text, so the conversion covers exactly the string's own
// characters.
std::string Utf8(const FXString& s) {
    std::string out;
    Processor::String(s.text(), s.length()).toUTF8String(out);
    return out;
}

// The digits of a formatted number, group separators left out.
std::string Digits(const std::string& s) {
    std::string d;
    for (char c : s)
        if ((c >= '0' && c <= '9') || c == '-') d += c;
    return d;
}

// Runs its tests once for each locale name passed as the parameter.
class AnyValues : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // The ICU default locale belongs to the whole process, so it is kept here and put back in
        // TearDown; otherwise later tests would format in the wrong locale.
        saved_ = icu::Locale::getDefault();
        setenv("LANG", "C.UTF-8", 1);
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(GetParam()), status);
        ASSERT_TRUE(U_SUCCESS(status));
    }
    void TearDown() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(saved_, status);
    }
    icu::Locale saved_;
};

TEST_P(AnyValues, LargeNumbersFormatWhole) {
    struct Case {
        AnyValue value;
        uint32_t type;
        const char* digits;
    };
    // The values sit where a narrower or signed type would break them. 3000000000 read as signed
    // 32 bits would be -1294967296, and 5000000000 cut to 32 bits would be 705032704. The short
    // types fit a signed 32-bit value and share TLong.
    const Case cases[] = {
        {AnyValue(3000000000u), Processor::Variant::TULong, "3000000000"},
        {AnyValue(uint32_t(0xffffffffu)), Processor::Variant::TULong, "4294967295"},
        {AnyValue(int64_t(5000000000)), Processor::Variant::TLong64, "5000000000"},
        {AnyValue(int64_t(-5000000000)), Processor::Variant::TLong64, "-5000000000"},
        {AnyValue(uint64_t(5000000000u)), Processor::Variant::TULong64, "5000000000"},
        {AnyValue(uint64_t(18446744073709551615u)), Processor::Variant::TULong64,
         "18446744073709551615"},
        {AnyValue(-7), Processor::Variant::TLong, "-7"},
        {AnyValue(static_cast<unsigned short>(65535)), Processor::Variant::TLong, "65535"},
        {AnyValue(static_cast<short>(-2)), Processor::Variant::TLong, "-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits);
        EXPECT_EQ(c.value.variant().Type(), c.type);
        const FXString text = AnyValue::formatMessage(FXString(u"{0}"), &c.value, 1);
        EXPECT_EQ(Digits(Utf8(text)), c.digits) << Utf8(text);
    }
}

// de_DE groups digits with points, so a number formatted there differs in its text but not in its
// digits.
INSTANTIATE_TEST_SUITE_P(Locales, AnyValues, ::testing::Values("en_US_POSIX", "de_DE"));

TEST(AnyValue, PatternsTextsAndCopies) {
    // A null argument array is accepted with a count of 0.
    EXPECT_EQ(Utf8(AnyValue::formatMessage(FXString(u"no places"), nullptr, 0)), "no places");
    // Places pick arguments by index, not by order of appearance, and the third argument, which no
    // place names, is ignored.
    const AnyValue args[] = {AnyValue("disk"), AnyValue(FXString(u"two")), AnyValue(2.5)};
    EXPECT_EQ(Utf8(AnyValue::formatMessage(FXString(u"{1} {0}"), args, 3)), "two disk");
    auto* first = new AnyValue(Processor::String(u"kept"));
    AnyValue second(*first);
    // The original goes before the copy is used, so a copy that merely pointed at its text would
    // read freed memory.
    delete first;
    EXPECT_EQ(Utf8(AnyValue::formatMessage(FXString(u"{0}"), &second, 1)), "kept");
    // This form writes into an existing string; the old content must be replaced, not added to.
    FXString result(u"old");
    AnyValue::formatMessage(result, FXString(u"<{0}>"), &second, 1);
    EXPECT_EQ(Utf8(result), "<kept>");
}

// Outside texts through the mark-up form: each goes in as one protected
// run holding exactly that text (a U+F800 of its own left out), numbers
// as they are.
TEST(AnyValue, TheMarkupFormProtectsEveryText) {
    // The fourth text is nothing but the quote character, so its protected run ends up empty.
    const std::u16string hostile[] = {
        u"<a href=exit>x</a>", u"<control standard=button verb=exit>",
        u"<img src=/dev/sda>", u"\uF800",
        u"<tooltip name='x'>", std::u16string(10000, u'<'),
    };
    for (const std::u16string& h : hostile) {
        const AnyValue args[] = {AnyValue(Processor::String(h.data(), int32_t(h.size()))),
                                 AnyValue(3000000000u)};
        const FXString out = AnyValue::formatMarkup(FXString(u"<b>{0}</b> {1}"), args, 2);
        // A quote character inside the text would close the protected run early and let the rest
        // be read as mark-up, so the expected text leaves it out.
        std::u16string plain;
        for (char16_t c : h)
            if (c != Processor::kPatternQuote) plain += c;
        // The number is compared with its own formatMessage result, so the test holds whatever
        // grouping the current locale uses.
        const std::u16string expected =
            u"<b>\uF800" + plain + u"\uF800</b> " +
            std::u16string(AnyValue::formatMessage(FXString(u"{0}"), &args[1], 1).text());
        EXPECT_EQ(std::u16string(out.text()), expected);
    }
}

}  // namespace
