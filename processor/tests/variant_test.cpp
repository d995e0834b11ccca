/*
 * Checks the Variant value type: copying, strict access, conversion, comparison, arithmetic, type
 * names and the path through interface objects. Much of it is tables of operands and wanted
 * results, walked by one loop. Failures are taken through Raised, which turns a thrown
 * Variant::Error into a number and a text. Comparison and arithmetic convert operands of different
 * types before they work on them, so a change to the conversion rules can show up in those tests
 * too.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <memory>
#include <thread>

#include "processor/errors_runtime.h"
#include "processor/errors_variant.h"
#include "processor/nls/date_format.h"
#include "processor/tests/nls_test_support.h"
#include "processor/variant.h"

using NlsTest::U8;
using Processor::BinaryRef;
using Processor::String;
using Processor::Variant;

namespace {

// The tests compare English messages and number texts such as 1,234.5, so the text support has to
// be up before the body runs and is taken down after it.
class VariantTest : public ::testing::Test {
protected:
    void SetUp() override { NlsTest::SetUpTextTests(); }
    void TearDown() override { NlsTest::TearDownTextTests(); }
};

std::string Describe(const Common::Error& e) {
    return U8(e.Describe());
}

// Runs f and gives the number and text of the Variant::Error it throws.
template <class F>
std::pair<uint32_t, std::string> Raised(F f) {
    // Only Variant::Error is caught; another exception leaves the function and fails the test. If
    // nothing is thrown the result is number 0 and no text, so a check for an error number fails.
    try {
        f();
    } catch (const Variant::Error& e) {
        return {e.Code(), Describe(e)};
    }
    return {0, ""};
}

// Reads up to the first zero character. A text with a zero inside has to be built from a String
// with an explicit length.
Variant Str(const char16_t* s) {
    return Variant::FromString(String(s));
}

TEST_F(VariantTest, DefaultAndClearedAreEmpty) {
    Variant v;
    EXPECT_EQ(v.Type(), Variant::TEmpty);
    v = Str(u"x");
    v.Clear();
    EXPECT_EQ(v.Type(), Variant::TEmpty);
    // A null reference does not become a binary or interface variant but an empty one, so a
    // variant of those types made here holds an object.
    EXPECT_EQ(Variant::FromBinary(BinaryRef()).Type(), Variant::TEmpty);
    EXPECT_EQ(Variant::FromInterface(Processor::AutoRef<Processor::Interface>()).Type(),
              Variant::TEmpty);
}

TEST_F(VariantTest, CopiesAreDeepForTextsAndSharedForReferences) {
    Variant a = Str(u"abc");
    Variant b = a;
    // The texts are equal but lie at different addresses, so changing one variant's text cannot
    // alter the other.
    EXPECT_NE(&a.AsString(), &b.AsString());
    EXPECT_TRUE(a.AsString() == b.AsString());

    BinaryRef buf(new Processor::Binary(4));
    Variant x = Variant::FromBinary(buf);
    Variant y = x;
    EXPECT_EQ(x.AsBinary()->data, y.AsBinary()->data);
    // The three references are buf, x and y. Clearing x and assigning to y give two of them back,
    // which leaves the 1 expected below.
    EXPECT_EQ(buf->RefCount(), 3);
    x.Clear();
    y = Variant::FromLong(1);  // assignment releases the old value
    EXPECT_EQ(buf->RefCount(), 1);

    Common::Error e(COMMON_HERE, 0x40007);
    Variant ev = Variant::FromError(e);
    Variant ev2 = ev;
    // An error is shared like a binary: e, ev and ev2 hold the same one.
    EXPECT_EQ(e.ShareCount(), 3);
    EXPECT_TRUE(ev2.AsError() == e);
}

TEST_F(VariantTest, StrictAccessorRefusesOtherType) {
    // The As accessors do not convert, so even a text that held a number would need ConvertTo
    // first. The message names the wanted type and then the actual one.
    auto [code, text] = Raised([] { (void)Str(u"x").AsLong(); });
    EXPECT_EQ(code, Processor::Err::VariantWrongType);
    EXPECT_EQ(text,
              "Failed to get value of type \"TLong\" from variant value of type \"TString\".");
}

// One row per (source, target) pair of the conversion matrix.
TEST_F(VariantTest, ConversionMatrix) {
    // The name goes into the failure report. The wanted variant fixes the type as well as the
    // value of the result.
    struct Case {
        const char* what;
        Variant from;
        uint32_t to;
        Variant want;
    };
    // A date counts milliseconds. It becomes a double unchanged, but integers count seconds, so
    // 1500 gives 1 and long 2 gives 2000. Narrowing an integer keeps the low bits: 0x1FFFFFFFF
    // becomes 0xFFFFFFFF, which is -1 as a long. Widening follows the sign of the source type.
    // Size units are powers of 1024, so 1.5 KB is 1536. An identifier keeps the low byte of a
    // character, which turns U+0142 into 0x42, and its literal is split because \x42b would be
    // read as one escape.
    const Case cases[] = {
        {"date to double", Variant::FromDate(1500), Variant::TDouble, Variant::FromDouble(1500)},
        {"long to date", Variant::FromLong(2), Variant::TDate, Variant::FromDate(2000)},
        {"ulong to date reads unsigned", Variant::FromULong(0xFFFFFFFFu), Variant::TDate,
         Variant::FromDate(4294967295000.0)},
        {"date to long", Variant::FromDate(1500), Variant::TLong, Variant::FromLong(1)},
        {"negative date to long", Variant::FromDate(-1500), Variant::TLong, Variant::FromLong(-1)},
        {"double to long truncates", Variant::FromDouble(-2.9), Variant::TLong,
         Variant::FromLong(-2)},
        {"ulong64 to long keeps low bits", Variant::FromULong64(0x1FFFFFFFFull), Variant::TLong,
         Variant::FromLong(-1)},
        {"double -1 to ulong", Variant::FromDouble(-1), Variant::TULong,
         Variant::FromULong(0xFFFFFFFFu)},
        {"long to long64 sign extends", Variant::FromLong(-5), Variant::TLong64,
         Variant::FromLong64(-5)},
        {"ulong to long64 zero extends", Variant::FromULong(0xFFFFFFFFu), Variant::TLong64,
         Variant::FromLong64(0xFFFFFFFFll)},
        {"long to ulong64 sign extends", Variant::FromLong(-1), Variant::TULong64,
         Variant::FromULong64(~0ull)},
        {"bool to long", Variant::FromBool(true), Variant::TLong, Variant::FromLong(1)},
        {"bool to double", Variant::FromBool(true), Variant::TDouble, Variant::FromDouble(1)},
        {"text to long", Str(u"42"), Variant::TLong, Variant::FromLong(42)},
        {"size text to ulong64", Str(u"1.5 KB"), Variant::TULong64, Variant::FromULong64(1536)},
        {"size text without blank", Str(u"2mb"), Variant::TLong64, Variant::FromLong64(2097152)},
        {"hex text to ulong", Str(u"0x1F"), Variant::TULong, Variant::FromULong(31)},
        {"big text to ulong64 is exact", Str(u"18446744073709551615"), Variant::TULong64,
         Variant::FromULong64(~0ull)},
        {"negative text to long64", Str(u"-9223372036854775808"), Variant::TLong64,
         Variant::FromLong64(INT64_MIN)},
        {"fraction text to long", Str(u"12.7"), Variant::TLong, Variant::FromLong(12)},
        {"identifier to double", Variant::FromIdentifier("2.5"), Variant::TDouble,
         Variant::FromDouble(2.5)},
        {"text 0x1F to double", Str(u"0x1F"), Variant::TDouble, Variant::FromDouble(31)},
        {"long64 to text", Variant::FromLong64(-5), Variant::TString, Str(u"-5")},
        {"ulong64 to text", Variant::FromULong64(~0ull), Variant::TString,
         Str(u"18446744073709551615")},
        {"bool to text", Variant::FromBool(false), Variant::TString, Str(u"false")},
        {"identifier to text", Variant::FromIdentifier("abc"), Variant::TString, Str(u"abc")},
        {"empty to text", Variant(), Variant::TString, Str(u"")},
        {"zero date to text", Variant::FromDate(0), Variant::TString, Str(u"")},
        {"text to identifier keeps low bytes", Str(u"a\u0142b"), Variant::TIdentifier,
         Variant::FromIdentifier("a\x42"
                                 "b")},
        {"text to identifier ends at zero", Variant::FromString(String(u"ab\0cd", 5)),
         Variant::TIdentifier, Variant::FromIdentifier("ab")},
        {"long to identifier", Variant::FromLong(7), Variant::TIdentifier,
         Variant::FromIdentifier("7")},
        {"On to bool", Str(u"On"), Variant::TBool, Variant::FromBool(true)},
        {"TRUE to bool", Str(u"TRUE"), Variant::TBool, Variant::FromBool(true)},
        {"1 to bool", Str(u"1"), Variant::TBool, Variant::FromBool(true)},
        {"OFF to bool", Str(u"OFF"), Variant::TBool, Variant::FromBool(false)},
        {"0 to bool", Str(u"0"), Variant::TBool, Variant::FromBool(false)},
        {"date to bool", Variant::FromDate(0), Variant::TBool, Variant::FromBool(true)},
        {"tiny double to bool", Variant::FromDouble(1e-17), Variant::TBool,
         Variant::FromBool(false)},
        {"empty to bool", Variant(), Variant::TBool, Variant::FromBool(false)},
        {"zero to interface is empty", Variant::FromLong(0), Variant::TInterface, Variant()},
        {"text to empty", Str(u"x"), Variant::TEmpty, Variant()},
        {"same type copies", Variant::FromLong(3), Variant::TLong, Variant::FromLong(3)},
        {"any type copies", Str(u"q"), Variant::TVariant, Str(u"q")},
    };
    // Date 0 gives an empty text yet counts as true, while a double as small as 1e-17 counts as
    // false. The word and digit forms of a bool are accepted in upper, lower or mixed case, as On,
    // TRUE and OFF show.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Variant got = c.from.ConvertTo(c.to);
        // The type is checked first because Equals converts between types: a long 2 equals a
        // double 2.0, so a wrong result type could slip through.
        ASSERT_EQ(got.Type(), c.want.Type());
        EXPECT_TRUE(Variant::Equals(got, c.want)) << U8(got.ConvertTo(Variant::TString).AsString());
    }
}

TEST_F(VariantTest, FailedConversionsNameSourceValueAndTarget) {
    // An empty text means that only the error number is checked for the row.
    struct Case {
        Variant from;
        uint32_t to;
        const char* text;
    };
    // Texts are matched strictly: yes is no bool word, 0X1F with a capital X is no double although
    // 0x1F is, and apples is no size unit. The last two rows are out of range: 3e9 exceeds
    // 2147483647 and 5000000000 exceeds 4294967295. They are refused, unlike an integer variant,
    // whose extra high bits are dropped.
    const Case cases[] = {
        {Str(u"yes"), Variant::TBool, "Failed to convert from TString(\"yes\") to TBool."},
        {Str(u"0X1F"), Variant::TDouble, "Failed to convert from TString(\"0X1F\") to TDouble."},
        {Str(u"abc"), Variant::TLong, "Failed to convert from TString(\"abc\") to TLong."},
        {Str(u"5 apples"), Variant::TLong64,
         "Failed to convert from TString(\"5 apples\") to TLong64."},
        {Variant::FromLong(3), Variant::TInterface,
         "Failed to convert from TLong(\"3\") to TInterface."},
        {Variant::FromLong(3), Variant::TError, "Failed to convert from TLong(\"3\") to TError."},
        {Str(u"not*base64"), Variant::TBinary,
         "Failed to convert from TString(\"not*base64\") to TBinary."},
        {Variant::FromBool(true), Variant::TDate,
         "Failed to convert from TBool(\"true\") to TDate."},
        {Variant::FromDouble(1e300), Variant::TLong64,
         "Failed to convert from TDouble(\"1E300\") to TLong64."},
        {Variant::FromDouble(3e9), Variant::TLong, ""},
        {Str(u"5000000000"), Variant::TULong, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A text variant copies deeply, so this copy still shows the old value if the conversion
        // were to change its source.
        Variant before = c.from;
        auto [code, text] = Raised([&] { (void)c.from.ConvertTo(c.to); });
        EXPECT_EQ(code, Processor::Err::VariantConvert);
        // The number in a double's text comes from ICU's locale format.
        if (*c.text && c.from.Type() != Variant::TDouble) {
            EXPECT_EQ(text, c.text);
        }
        EXPECT_TRUE(Variant::Equals(before, c.from));  // the source is unchanged
    }
}

TEST_F(VariantTest, ErrorsConvertOnlyToErrors) {
    Variant e = Variant::FromError(Common::Error(COMMON_HERE, 0x40001));
    // The error number survives, and the target TVariant in the next line hands the error on under
    // its own type.
    EXPECT_EQ(e.ConvertTo(Variant::TError).AsError().Code(), 0x40001u);
    EXPECT_EQ(e.ConvertTo(Variant::TVariant).Type(), Variant::TError);
    // TEmpty is in the list on purpose: other values convert to empty, as a text does in the
    // matrix above, but an error may not vanish that way.
    for (uint32_t t : {Variant::TString, Variant::TLong, Variant::TBool, Variant::TEmpty})
        EXPECT_EQ(Raised([&] { (void)e.ConvertTo(t); }).first, Processor::Err::VariantConvert);
}

// Seconds of dates are kept at full width: 2040 does not come out negative.
TEST_F(VariantTest, DatesAfter2038KeepTheirSeconds) {
    const int64_t s2040 = 2208988800;  // 2040-01-01 00:00:00 UTC
    // The extra 250 ms must drop out, since conversion to an integer cuts to whole seconds.
    Variant d = Variant::FromDate(double(s2040) * 1000.0 + 250.0);
    EXPECT_EQ(d.ConvertTo(Variant::TLong64).AsLong64(), s2040);
    EXPECT_EQ(d.ConvertTo(Variant::TULong64).AsULong64(), uint64_t(s2040));
    // 2208988800 lies above 2147483647 but below 4294967295, so the unsigned 32-bit type still
    // holds it.
    EXPECT_EQ(d.ConvertTo(Variant::TULong).AsULong(), uint32_t(s2040));
    // Signed 32 bits cannot hold it: refused, not wrapped.
    EXPECT_EQ(Raised([&] { (void)d.ConvertTo(Variant::TLong); }).first,
              Processor::Err::VariantConvert);
    // And back: the seconds times 1000.
    EXPECT_DOUBLE_EQ(Variant::FromLong64(s2040).ConvertTo(Variant::TDate).AsDate(),
                     double(s2040) * 1000.0);
    // One day before 1970: -86400000 ms is -86400 s, so the sign has to survive as well.
    Variant early = Variant::FromDate(-86400000.0);
    EXPECT_EQ(early.ConvertTo(Variant::TLong64).AsLong64(), -86400);
}

TEST_F(VariantTest, BinaryAndBase64) {
    // This is a real buffer of length 0, not a null reference, so the variant has the type TBinary
    // and yet counts as an empty value.
    Variant empty = Variant::FromBinary(BinaryRef(new Processor::Binary(0)));
    EXPECT_TRUE(empty.ConvertTo(Variant::TString).AsString().isEmpty());
    EXPECT_TRUE(Variant::IsEmptyValue(empty));

    // The rows cover the three lengths of a final group: one byte gives two padding signs, two
    // bytes give one and three give none. The last row has a zero byte inside, so its string is
    // built with an explicit length.
    struct Case {
        std::string bytes;
        const char16_t* text;
    } cases[] = {{"\x01", u"AQ=="},
                 {"ab", u"YWI="},
                 {"abc", u"YWJj"},
                 {std::string("\xff\0\x80", 3), u"/wCA"}};
    for (const auto& c : cases) {
        // The size is passed along with the pointer, as the bytes may contain a zero.
        Variant b = Variant::FromBinary(Processor::Binary::Copy(c.bytes.data(), c.bytes.size()));
        String text = b.ConvertTo(Variant::TString).AsString();
        EXPECT_TRUE(text == icu::UnicodeString(c.text)) << U8(text);
        BinaryRef back = Variant::FromString(text).ConvertTo(Variant::TBinary).AsBinary();
        ASSERT_EQ(back->size, c.bytes.size());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back->data), back->size), c.bytes);
    }
    // Whitespace is skipped; a broken padding is refused.
    EXPECT_EQ(Str(u"YW\nJj").ConvertTo(Variant::TBinary).AsBinary()->size, 3u);
    // YWJ is not a full group of four, Y=== has too few digits for one byte, YQ==YQ== goes on
    // after its padding, and YQ=x has a digit where the second padding sign belongs.
    for (const char16_t* bad : {u"YWJ", u"Y===", u"YQ==YQ==", u"YQ=x"})
        EXPECT_EQ(Raised([&] { (void)Str(bad).ConvertTo(Variant::TBinary); }).first,
                  Processor::Err::VariantConvert)
            << U8(String(bad));
    // An identifier hands over its own bytes without Base64 decoding: xyz gives 3 bytes, although
    // as a text it would not be a full group.
    EXPECT_EQ(Variant::FromIdentifier("xyz").ConvertTo(Variant::TBinary).AsBinary()->size, 3u);
    // An empty variant also yields a real buffer of size 0, so the reference can be followed
    // without a null check.
    EXPECT_EQ(Variant().ConvertTo(Variant::TBinary).AsBinary()->size, 0u);
}

TEST_F(VariantTest, DateTextsRoundTrip) {
    // The fixed style is tried first and reads back exactly.
    Variant d = Str(u"2006-03-01 14:05:09 UNC").ConvertTo(Variant::TDate);
    // The text is read as UTC: midnight of that day is 1141171200 s, and 14:05:09 adds 50709 s.
    EXPECT_DOUBLE_EQ(d.AsDate(), 1141221909000.0);
    // The text form is the locale's short date with medium time.
    Variant back = d.ConvertTo(Variant::TString);
    // The wanted text comes from the same kind of format object instead of a literal, so it
    // follows whatever locale and zone are in force. The pointer that create returns is owned
    // here.
    std::unique_ptr<Processor::DateFormat> f(Processor::DateFormat::create(0));
    String want;
    double ms = d.AsDate();
    f->Format(want, &ms);
    EXPECT_TRUE(back.AsString() == want);
    // The medium time style includes seconds, and the date has no milliseconds, so nothing is lost
    // on the way back.
    EXPECT_DOUBLE_EQ(back.ConvertTo(Variant::TDate).AsDate(), d.AsDate());
    EXPECT_EQ(Raised([] { (void)Str(u"no date").ConvertTo(Variant::TDate); }).first,
              Processor::Err::VariantConvert);
}

TEST_F(VariantTest, NumberTextsUseTheLocale) {
    Variant v = Variant::FromDouble(1234.5).ConvertTo(Variant::TString);
    // The text carries the grouping comma, and the parse in the next line has to accept it again.
    EXPECT_EQ(U8(v.AsString()), "1,234.5");
    EXPECT_DOUBLE_EQ(v.ConvertTo(Variant::TDouble).AsDouble(), 1234.5);
    EXPECT_EQ(U8(Variant::FromLong(-7).ConvertTo(Variant::TString).AsString()), "-7");
}

TEST_F(VariantTest, Comparison) {
    // Less and Equals are both listed because neither follows from the other: two errors are
    // neither less nor equal.
    struct Case {
        const char* what;
        Variant a, b;
        bool less, equals;
    };
    // Doubles are compared with a tolerance, since 0.1 + 0.2 is not exactly 0.3 in binary. Texts
    // are ordered by code unit, so B (0x42) comes before a (0x61). Identifier bytes are taken as
    // unsigned; as signed values 0xff would be -1 and sort before 0x01. A bool on the left turns
    // the text on into true before the comparison. Two errors with the same number still differ.
    const Case cases[] = {
        {"long < text converts the text", Variant::FromLong(5), Str(u"7"), true, false},
        {"text vs long converts the text", Str(u"7"), Variant::FromLong(5), false, false},
        {"empty equals empty text", Variant(), Str(u""), false, true},
        {"0.1 + 0.2 equals 0.3", Variant::FromDouble(0.1 + 0.2), Variant::FromDouble(0.3), false,
         true},
        {"signed order", Variant::FromLong(-1), Variant::FromLong(0), true, false},
        {"unsigned order", Variant::FromULong(0xFFFFFFFFu), Variant::FromULong(0), false, false},
        {"text code units", Str(u"B"), Str(u"a"), true, false},
        {"identifier prefix first", Variant::FromIdentifier("ab"), Variant::FromIdentifier("abc"),
         true, false},
        {"identifier bytes unsigned", Variant::FromIdentifier("a\x01"),
         Variant::FromIdentifier("a\xff"), true, false},
        {"bool false < true", Variant::FromBool(false), Variant::FromBool(true), true, false},
        {"bool converts the other side", Variant::FromBool(true), Str(u"on"), false, true},
        {"long equals double", Variant::FromLong(2), Variant::FromDouble(2.0), false, true},
        {"errors never equal", Variant::FromError(Common::Error(COMMON_HERE, 1)),
         Variant::FromError(Common::Error(COMMON_HERE, 1)), false, false},
        {"empty equals empty", Variant(), Variant(), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Variant::Less(c.a, c.b), c.less);
        EXPECT_EQ(Variant::Equals(c.a, c.b), c.equals);
    }
    // Empty on one side: only an empty value equals it.
    EXPECT_FALSE(Variant::Equals(Variant(), Variant::FromLong(0)));
    // The same pair the other way round, because the operand on the left takes part in choosing
    // the conversion.
    EXPECT_FALSE(Variant::Equals(Variant::FromLong(0), Variant()));
    // An identifier of length 0 counts as an empty value, as a zero-length binary does.
    EXPECT_TRUE(Variant::Equals(Variant::FromIdentifier(""), Variant()));
    // The two buffers are separate objects, so this equality cannot rest on their addresses.
    EXPECT_TRUE(Variant::Equals(Variant::FromBinary(BinaryRef(new Processor::Binary(0))),
                                Variant::FromBinary(BinaryRef(new Processor::Binary(0)))));
}

TEST_F(VariantTest, Arithmetic) {
    struct Case {
        const char* what;
        // The results are computed while the table is being built, so an exception from one row
        // stops the test before the loop begins.
        Variant r, want;
    };
    // Two texts are added as doubles. Integers wrap at their width, so 0 - 1 as a ulong is
    // 0xFFFFFFFF, and division cuts toward zero, so -7 / 2 is -3. The difference of two dates is a
    // double in milliseconds, not a date. A long plus a double becomes a double, but a long times
    // a text stays a long. Negating a ulong gives a signed long, and the smallest long64 stays
    // itself because its positive counterpart does not fit.
    const Case cases[] = {
        {"texts add as numbers", Variant::Add(Str(u"2"), Str(u"3")), Variant::FromDouble(5)},
        {"long wraps", Variant::Add(Variant::FromLong(INT32_MAX), Variant::FromLong(1)),
         Variant::FromLong(INT32_MIN)},
        {"long divides toward zero", Variant::Divide(Variant::FromLong(-7), Variant::FromLong(2)),
         Variant::FromLong(-3)},
        {"ulong wraps", Variant::Subtract(Variant::FromULong(0), Variant::FromULong(1)),
         Variant::FromULong(0xFFFFFFFFu)},
        {"long64 multiplies",
         Variant::Multiply(Variant::FromLong64(1ll << 40), Variant::FromLong64(4)),
         Variant::FromLong64(1ll << 42)},
        {"dates give doubles", Variant::Subtract(Variant::FromDate(5000), Variant::FromDate(2000)),
         Variant::FromDouble(3000)},
        {"mixed converts the left", Variant::Add(Variant::FromLong(1), Variant::FromDouble(0.5)),
         Variant::FromDouble(1.5)},
        {"text right converts", Variant::Multiply(Variant::FromLong(3), Str(u"4")),
         Variant::FromLong(12)},
        {"double division by zero", Variant::Divide(Variant::FromDouble(1), Variant::FromDouble(0)),
         Variant::FromDouble(HUGE_VAL)},
        {"negate ulong", Variant::Negate(Variant::FromULong(1)), Variant::FromLong(-1)},
        {"negate long64 min wraps", Variant::Negate(Variant::FromLong64(INT64_MIN)),
         Variant::FromLong64(INT64_MIN)},
        {"negate text", Variant::Negate(Str(u"2.5")), Variant::FromDouble(-2.5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The result type is part of the rule and is checked first, as Equals alone would accept 5
        // as a long for 5 as a double.
        ASSERT_EQ(c.r.Type(), c.want.Type());
        EXPECT_TRUE(Variant::Equals(c.r, c.want));
    }
}

// Integer division by zero and the one overflowing quotient raise the
// arithmetic error instead of a machine fault.
TEST_F(VariantTest, IntegerDivisionFaultsRaise) {
    // The smallest integer divided by -1 is one more than the largest: -2147483648 / -1 would be
    // 2147483648. The same happens at 64 bits. The unsigned types have no such quotient, so for
    // them only division by zero is listed.
    const std::pair<Variant, Variant> cases[] = {
        {Variant::FromLong(INT32_MIN), Variant::FromLong(-1)},
        {Variant::FromLong64(INT64_MIN), Variant::FromLong64(-1)},
        {Variant::FromLong(1), Variant::FromLong(0)},
        {Variant::FromULong(1), Variant::FromULong(0)},
        {Variant::FromLong64(1), Variant::FromLong64(0)},
        {Variant::FromULong64(1), Variant::FromULong64(0)},
    };
    for (const auto& operands : cases) {
        const Variant& a = operands.first;
        auto [code, text] = Raised([&] { (void)Variant::Divide(a, operands.second); });
        EXPECT_EQ(code, Processor::Err::VariantArithmetic);
        // The message must name the type of the left operand; the rest of its wording is left
        // open.
        EXPECT_NE(text.find(Variant::TypeName(a.Type())), std::string::npos) << text;
    }
}

TEST_F(VariantTest, TypesWithoutArithmeticRaise) {
    // Both operands have the same type here, so the refusal comes from the type itself and not
    // from a conversion between them.
    auto [code, text] =
        Raised([] { (void)Variant::Add(Variant::FromBool(true), Variant::FromBool(true)); });
    EXPECT_EQ(code, Processor::Err::VariantArithmetic);
    EXPECT_EQ(text, "Data type \"TBool\" does not support arithmetical operations.");
    // The unary operation refuses unsupported types with the same error as the binary ones.
    EXPECT_EQ(Raised([] { (void)Variant::Negate(Variant()); }).first,
              Processor::Err::VariantArithmetic);
}

TEST_F(VariantTest, TypeNames) {
    // Type numbers run from 0 to 13 without a gap, and a name leads back to its number. A new type
    // has to extend this bound, and the 14 used below as the first unknown number has to move with
    // it.
    for (uint32_t t = 0; t < 14; ++t) EXPECT_EQ(Variant::TypeFromName(Variant::TypeName(t)), t);
    EXPECT_STREQ(Variant::TypeName(Variant::TIdentifier), "TIdentifier");
    try {
        Variant::TypeName(14);
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), Processor::Err::EnumValueUnknown);
        EXPECT_EQ(Describe(e),
                  "Failed to convert value \"14\" of enumerator \"Type\" to string value.");
        EXPECT_EQ(e.ArgumentNames(), "ErrorValue,EnumTypeName");
        EXPECT_STREQ(e.NarrowArgument("ErrorValue"), "14");
        EXPECT_STREQ(e.NarrowArgument("EnumTypeName"), "Type");
        // Arguments are kept by kind: 14 is stored as narrow text, so asking for it as an integer
        // gives 0 and as wide text gives null, without an exception.
        EXPECT_EQ(e.IntegerArgument("ErrorValue"), 0);
        EXPECT_EQ(e.WideArgument("ErrorValue"), nullptr);
        EXPECT_EQ(e.LocationCode(), Processor::Err::kEnumValueUnknownAt);
    }
    try {
        // Names are matched with exact case, so tlong does not find TLong.
        Variant::TypeFromName("tlong");
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), Processor::Err::EnumNameUnknown);
        EXPECT_STREQ(e.NarrowArgument("ErrorValue"), "tlong");
    }
}

TEST_F(VariantTest, EnumTableDeclarations) {
    // An entry without a value takes the one before it plus 1, starting at 0, so C is 6 after B =
    // 5. A later value may go back down: D is 2 and E then 3. Blanks and tabs around the equals
    // sign do not become part of the name.
    Processor::EnumTextTable t("Kind", {"A", "B = 5", "C", "D\t=2", "E"});
    const std::pair<const char*, int32_t> want[] = {
        {"A", 0}, {"B", 5}, {"C", 6}, {"D", 2}, {"E", 3}};
    ASSERT_EQ(t.Entries().size(), 5u);
    // The table is looked up in both directions, which needs the values in it to be distinct.
    for (const auto& [name, value] : want) {
        EXPECT_EQ(t.Value(name), value);
        EXPECT_STREQ(t.Name(value), name);
    }
}

// Objects for the interface rows.
class Valued : public Processor::ValueConvert, public Processor::Compare {
    PROCESSOR_IMPLEMENTS(Processor::ValueConvert, Processor::Compare)
public:
    explicit Valued(int32_t v) : v_(v) {}
    // Answers a request for a long properly and any other request with a text. The wrong answer
    // lets a test see what Variant does when an object returns a type that was not asked for.
    Variant ConvertValue(uint32_t type) override {
        if (type == Variant::TLong) return Variant::FromLong(v_);
        return Str(u"wrong");
    }
    // The cast gives null for a null pointer and for an object of another class, and both count as
    // not equal.
    bool IsEqual(Processor::RefObject* other) override {
        auto* o = dynamic_cast<Valued*>(other);
        return o && o->v_ == v_;
    }

private:
    int32_t v_;
};

// Offers comparison but no value conversion, so a variant that holds it has nothing to ask for a
// long. It also serves as the object that the factory hook hands out.
class Plain : public Processor::Compare {
    PROCESSOR_IMPLEMENTS(Processor::Compare)
public:
    bool IsEqual(Processor::RefObject*) override { return false; }
};

TEST_F(VariantTest, InterfacesConvertThroughTheObject) {
    Processor::AutoRef<Processor::ValueConvert> obj(new Valued(9));
    // The variant is made from a reference and shares the object with obj, which the address check
    // at the end of the test relies on.
    Variant v = Variant::FromInterface(obj);
    ASSERT_EQ(v.Type(), Variant::TInterface);
    EXPECT_EQ(v.ConvertTo(Variant::TLong).AsLong(), 9);
    // The object's answer of another type is a mismatch.
    EXPECT_EQ(Raised([&] { (void)v.ConvertTo(Variant::TDouble); }).first,
              Processor::Err::VariantWrongType);
    // Equality asks the object; the order compares addresses.
    Variant same =
        Variant::FromInterface(Processor::AutoRef<Processor::ValueConvert>(new Valued(9)));
    Variant other =
        Variant::FromInterface(Processor::AutoRef<Processor::ValueConvert>(new Valued(1)));
    // v and same hold different objects with the value 9, so only the call of IsEqual can make
    // them equal.
    EXPECT_TRUE(Variant::Equals(v, same));
    EXPECT_FALSE(Variant::Equals(v, other));
    // The addresses of two live objects differ, so exactly one of the two orders holds; which one
    // is not fixed.
    EXPECT_NE(Variant::Less(v, same), Variant::Less(same, v));
    // An object without the conversion interface fails.
    Variant p = Variant::FromInterface(Processor::AutoRef<Processor::Compare>(new Plain()));
    EXPECT_EQ(Raised([&] { (void)p.ConvertTo(Variant::TLong); }).first,
              Processor::Err::VariantConvert);
    // Conversion to empty works without the conversion interface, so the object need not be asked.
    EXPECT_EQ(p.ConvertTo(Variant::TEmpty).Type(), Variant::TEmpty);
    // Valued inherits from two interfaces, so its base pointers may have different addresses. Both
    // sides are brought to RefObject before they are compared.
    EXPECT_EQ(v.AsRefObject().Get(), static_cast<Processor::RefObject*>(obj.Raw()));
}

// Makes an object only for the Compare interface and a long key, and gives an empty reference
// otherwise. The two conditions let the test see that both the id and the variant reach the hook.
Processor::AutoRef<Processor::Interface> FactoryHook(uint32_t id, const Variant& key) {
    if (id != Processor::IID::Compare || key.Type() != Variant::TLong) return {};
    Processor::AutoRef<Processor::Compare> made(new Plain());
    return Processor::AutoRef<Processor::Interface>(made);
}

TEST_F(VariantTest, QueryFallsBackToTheFactory) {
    // A long holds no object, so without a hook the query comes back empty.
    EXPECT_FALSE(Variant::FromLong(1).QueryInterface(Processor::IID::Compare));
    Processor::SetInterfaceFactoryHook(&FactoryHook);
    EXPECT_TRUE(Variant::FromLong(1).QueryInterface(Processor::IID::Compare));
    // The text 1 is not converted to a long for the hook; it is passed with its own type and
    // refused.
    EXPECT_FALSE(Str(u"1").QueryInterface(Processor::IID::Compare));
    // The hook is not tied to the fixture, so it has to be taken out here or later tests would
    // still get objects from it.
    Processor::SetInterfaceFactoryHook(nullptr);
}

// The number parse keeps its formatters per thread.
TEST_F(VariantTest, ParseNumberOnThreads) {
    // The hexadecimal and the decimal form alternate, so both ways of reading a number are used in
    // turn while the other thread does the same.
    auto work = [] {
        for (int i = 0; i < 50; ++i) {
            EXPECT_DOUBLE_EQ(Variant::ParseNumber(String(u"0x10")), 16.0);
            EXPECT_DOUBLE_EQ(Variant::ParseNumber(String(u"2.5")), 2.5);
        }
    };
    std::thread a(work), b(work);
    // Both threads must be joined before the test returns, because destroying a thread that is
    // still joinable ends the program.
    a.join();
    b.join();
}

}  // namespace
