/*
 * Checks the conversion between variants and trace values in both directions, the ownership of
 * what a trace value holds, and the narrow trace calls. Values go from Variant to TraceValue and
 * back, after which type, text and equality are compared. The last test sends events through the
 * trace calls into a recorder and reads them from its list.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "processor/binary.h"
#include "processor/tests/trace_test_support.h"
#include "processor/trace_value.h"
#include "processor/variant.h"

namespace {

using Processor::TraceValue;
using Processor::Variant;

TEST(TraceValueTest, VariantsGoThroughAndBack) {
    struct Case {
        Variant in;
        uint32_t plain;
        uint32_t back;
        const char16_t* text;
    };
    // Two rows do not come back as they went in: an identifier travels as narrow text and returns
    // as TString, and an error leaves only an empty value. A null text means that the text form is
    // not compared for that row.
    const Case cases[] = {
        {Variant::FromULong(4000000000u), TraceValue::ULong, Variant::TULong, u"4000000000"},
        {Variant::FromLong(-7), TraceValue::Long, Variant::TLong, u"-7"},
        {Variant::FromLong64(-5000000000LL), TraceValue::Long64, Variant::TLong64, u"-5000000000"},
        {Variant::FromULong64(18000000000000000000ULL), TraceValue::ULong64, Variant::TULong64,
         u"18000000000000000000"},
        {Variant::FromBool(true), TraceValue::Bool, Variant::TBool, nullptr},
        {Variant::FromString(u"t\U0001F600"), TraceValue::Text, Variant::TString, u"t\U0001F600"},
        {Variant::FromIdentifier("id-1"), TraceValue::Narrow, Variant::TString, u"id-1"},
        {Variant::FromBinary(Processor::Binary::Copy("ab", 2)), TraceValue::Bytes, Variant::TBinary,
         nullptr},
        {Variant::FromDouble(2.5), TraceValue::Double, Variant::TDouble, nullptr},
        {Variant::FromDate(86400000.0), TraceValue::Date, Variant::TDate, nullptr},
        {Variant(), TraceValue::Empty, Variant::TEmpty, u""},
        {Variant::FromError(Common::Error(1, 0x40002)), TraceValue::Empty, Variant::TEmpty, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Variant::TypeName(c.in.Type()));
        TraceValue t = Processor::VariantToTraceValue(c.in);
        EXPECT_EQ(t.GetType(), c.plain);
        Variant back = Processor::TraceValueToVariant(t);
        EXPECT_EQ(back.Type(), c.back);
        if (c.text) {
            EXPECT_EQ(Processor::TraceVariantText(back).ToU16(), c.text);
        }
        // Equality is asked only where the type survived the trip, which leaves out the identifier
        // and error rows.
        if (c.in.Type() == c.back) {
            EXPECT_TRUE(Variant::Equals(c.in, back));
        }
    }
}

TEST(TraceValueTest, ValuesOwnTheirCopies) {
    char16_t text[] = u"abc";
    TraceValue t(static_cast<const char16_t*>(text));
    // A value that had kept the pointer would now read xbc.
    text[0] = u'x';
    EXPECT_EQ(std::u16string(t.AsText()), u"abc");
    TraceValue copy = t;
    // Different addresses show that the copy has its own buffer, so clearing t leaves it readable.
    EXPECT_NE(copy.AsText(), t.AsText());
    t.Clear();
    EXPECT_EQ(t.GetType(), TraceValue::Empty);
    EXPECT_EQ(std::u16string(copy.AsText()), u"abc");

    // A null pointer with length 0 is still a Bytes value, not Empty, and converts to a real
    // Binary of size 0 rather than to a null reference.
    TraceValue none(nullptr, 0);
    EXPECT_EQ(none.GetType(), TraceValue::Bytes);
    EXPECT_EQ(none.BytesData(), nullptr);
    EXPECT_EQ(none.BytesLength(), 0u);
    EXPECT_EQ(Processor::TraceValueToVariant(none).AsBinary()->size, 0u);
    none.Clear();

    // An interface variant carries nothing.
    EXPECT_EQ(Processor::VariantToTraceValue(
                  Variant::FromInterface(Processor::AutoRef<Processor::Interface>()))
                  .GetType(),
              TraceValue::Empty);
}

TEST(TraceValueTest, NumbersAndNarrowCalls) {
    // The module sits above the low 16 bits: 4 * 65536 + 2 = 0x40002.
    EXPECT_EQ(Processor::MakeNumber(4, 2), 0x40002u);
    EXPECT_EQ(Processor::ModuleOf(0x40002), 4u);
    EXPECT_EQ(Processor::CodeOf(0x40002), 2u);

    TraceTest::Recorder rec(true);
    // The byte 0xE9 must arrive as U+00E9, so it is read as Latin-1 and not as UTF-8.
    Processor::TraceTextNarrow(2, 3, 4, "caf\xe9");
    // Level 1 does not reach the recorder, so only three of the four calls are counted below.
    Processor::TraceTextNarrow(1, 3, 4, "dropped");
    Processor::TraceField f[1];
    f[0].name = "n";
    f[0].value = TraceValue(int32_t(5));
    Processor::TraceEventNarrow(3, 3, 5, "with", f, 1);
    Processor::NamedVariant nv[] = {{"a", Variant::FromLong(1)}, {"b", Variant::FromString(u"x")}};
    Processor::TraceVariantFields(2, 9, 9, u"named", nv, 2);
    auto events = rec.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].text, u"caf\u00e9");
    EXPECT_EQ(events[1].text, u"with");
    EXPECT_EQ(events[1].field_count, 1u);
    EXPECT_EQ(events[2].field_count, 2u);
}

}  // namespace
