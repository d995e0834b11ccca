/*
 * Checks date formatting and parsing against known instants and ICU's own output, then the helpers
 * that read or change single calendar fields. An instant is a double counting milliseconds since
 * 1970 UTC and is passed by pointer; Parse returns 0 on success, and the setters return false when
 * they refuse a value. Local styles depend on the default time zone, so tests that need a certain
 * zone set it before creating their formats, and the fixture puts UTC back afterwards.
 */
#include <gtest/gtest.h>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>

#include <memory>

#include "processor/nls/date_format.h"
#include "processor/tests/nls_test_support.h"

using NlsTest::U8;
using Processor::DateFormat;
using Processor::DateFormatICU;
using Processor::String;

namespace {

class NlsDates : public ::testing::Test {
protected:
    void SetUp() override { NlsTest::SetUpTextTests(); }
    void TearDown() override {
        // The zone a test sets outlives that test, so it is restored here to keep the next one
        // independent.
        NlsTest::SetZone("UTC");
        NlsTest::TearDownTextTests();
    }
};

// Takes the time by value so that callers can pass constants, and hands Format the address it
// needs.
std::string Text(DateFormat* f, double ms) {
    String out;
    f->Format(out, &ms);
    return U8(out);
}

// What ICU itself writes for ms in the default zone.
std::string IcuText(icu::DateFormat* f, double ms) {
    icu::UnicodeString out;
    f->format(ms, out);
    return U8(out);
}

TEST_F(NlsDates, FixedStyleShowsUtcInEveryZoneAndSeason) {
    const double summer = 1151762709000.0;  // 2006-07-01 14:05:09 UTC
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata"}) {
        SCOPED_TRACE(zone);
        NlsTest::SetZone(zone);
        // If the zone's offset leaked into the fixed style, the summer instant would read 19:35:09
        // in Kolkata and 16:05:09 in Berlin instead of 14:05:09.
        std::unique_ptr<DateFormat> dt(DateFormat::create(4)), d(DateFormat::createDate(4)),
            t(DateFormat::createTime(4));
        EXPECT_EQ(Text(dt.get(), 0), "1970-01-01 0:00:00 UNC");
        EXPECT_EQ(Text(d.get(), 0), "1970-01-01");
        EXPECT_EQ(Text(t.get(), 0), "0:00:00 UNC");
        EXPECT_EQ(Text(dt.get(), summer), "2006-07-01 14:05:09 UNC");
        double back = 0;
        // Parsing has to read the text as UTC too; taken as local time, it would come back two
        // hours off in Berlin.
        ASSERT_EQ(dt->Parse(String(u"2006-07-01 14:05:09 UNC"), &back), 0);
        EXPECT_DOUBLE_EQ(back, summer);
    }
}

// Local styles use the zone's offset at that date: no daylight saving in
// winter, one hour in summer (Berlin).
TEST_F(NlsDates, LocalStylesFollowTheSeason) {
    NlsTest::SetZone("Europe/Berlin");
    const double winter = 1136124000000.0;  // 2006-01-01 14:00 UTC = 15:00 CET
    const double summer = 1151762400000.0;  // 2006-07-01 14:00 UTC = 16:00 CEST
    for (int32_t style : {0, 1, 2, 3}) {
        SCOPED_TRACE(style);
        std::unique_ptr<DateFormat> f(DateFormat::create(style));
        // The style sets the length of the date alone; the time part stays medium, as in the
        // reference format below.
        icu::DateFormat::EStyle ds = style == 0   ? icu::DateFormat::kShort
                                     : style == 1 ? icu::DateFormat::kMedium
                                     : style == 2 ? icu::DateFormat::kLong
                                                  : icu::DateFormat::kFull;
        std::unique_ptr<icu::DateFormat> ref(
            icu::DateFormat::createDateTimeInstance(ds, icu::DateFormat::kMedium));
        for (double t : {winter, summer}) {
            EXPECT_EQ(Text(f.get(), t), IcuText(ref.get(), t));
            double back = 0;
            // The short style writes a two-digit year, so this round trip also relies on ICU
            // reading 06 as 2006.
            ASSERT_EQ(f->Parse(String::FromUtf8(Text(f.get(), t)), &back), 0);
            EXPECT_DOUBLE_EQ(back, t);
        }
    }
    std::unique_ptr<DateFormat> t(DateFormat::createTime(1));
    // Searches for the digits alone, so the day-period marker and the space before it do not
    // matter. 15:00 CET appears as 3:00:00 and 16:00 CEST as 4:00:00.
    EXPECT_NE(Text(t.get(), winter).find("3:00:00"), std::string::npos) << Text(t.get(), winter);
    EXPECT_NE(Text(t.get(), summer).find("4:00:00"), std::string::npos) << Text(t.get(), summer);
}

TEST_F(NlsDates, PartialParsesTakeTheMissingHalfFromNow) {
    std::unique_ptr<DateFormat> date(DateFormat::createDate(4)), time(DateFormat::createTime(4));
    double ms = 0;
    ASSERT_EQ(date->Parse(String(u"2001-02-03"), &ms), 0);
    EXPECT_EQ(Processor::DateGetYear(&ms), 2001);
    EXPECT_EQ(Processor::DateGetMonth(&ms), 2);
    EXPECT_EQ(Processor::DateGetDay(&ms), 3);
    ASSERT_EQ(time->Parse(String(u"5:06:07 UNC"), &ms), 0);
    double now = icu::Calendar::getNow();
    EXPECT_EQ(Processor::DateGetHour(&ms), 5);
    EXPECT_EQ(Processor::DateGetMinute(&ms), 6);
    EXPECT_EQ(Processor::DateGetSecond(&ms), 7);
    // The parsed time belongs to today and may lie before or after now, but less than a day away.
    // The extra second covers the time between the parse and the reading of the clock.
    EXPECT_LT(std::abs(ms - now), 86400000.0 + 1000);
}

TEST_F(NlsDates, SecondsAndBuffers) {
    auto* f = static_cast<DateFormatICU*>(DateFormat::create(4));
    // Takes ownership of the format; f stays a plain pointer for the calls that need the derived
    // type.
    std::unique_ptr<DateFormat> owner(f);
    String out;
    f->FormatSeconds(out, 86400);
    EXPECT_EQ(U8(out), "1970-01-02 0:00:00 UNC");
    out.remove();
    f->FormatSeconds(out, 4102444800);  // 2100, past the 32-bit range
    EXPECT_EQ(U8(out), "2100-01-01 0:00:00 UNC");
    char16_t buf[10];
    double ms = 0;
    // The result is the full length, 22 units, although the buffer holds 10. The text is cut
    // without a terminator, so the comparison gives its length explicitly.
    EXPECT_EQ(f->FormatToBuffer(buf, 10, &ms), 22);
    EXPECT_EQ(std::u16string(buf, 10), u"1970-01-01");
}

TEST_F(NlsDates, ParseSeconds) {
    std::unique_ptr<DateFormat> f(DateFormat::create(4));
    auto* icu_f = static_cast<DateFormatICU*>(f.get());
    int64_t seconds = 0;
    ASSERT_EQ(icu_f->ParseSeconds(String(u"1970-01-01 0:00:01 UNC"), &seconds), 0);
    EXPECT_EQ(seconds, 1);
    // 4102444800 is above 2147483647, so a signed 32-bit count of seconds could not hold it.
    ASSERT_EQ(icu_f->ParseSeconds(String(u"2100-01-01 0:00:00 UNC"), &seconds), 0);
    EXPECT_EQ(seconds, 4102444800);
}

TEST_F(NlsDates, UnreadableTextKeepsTheTarget) {
    std::unique_ptr<DateFormat> f(DateFormat::create(1));
    // A value no parse would produce here shows whether a failed one has written to the target.
    double ms = 42;
    EXPECT_NE(f->Parse(String(u"no date at all"), &ms), 0);
    EXPECT_EQ(ms, 42);
}

TEST_F(NlsDates, CalendarFields) {
    double jan31 = 1138708800000.0;  // 2006-01-31 12:00 UTC
    double t = jan31;
    // 31 February does not exist, so the setter refuses and leaves the time alone instead of
    // rolling over into March. From 28 January the same call succeeds.
    EXPECT_FALSE(Processor::DateSetMonth(2, &t));
    EXPECT_EQ(t, jan31);
    double jan28 = jan31 - 3 * 86400000.0;
    EXPECT_TRUE(Processor::DateSetMonth(2, &jan28));
    EXPECT_EQ(Processor::DateGetMonth(&jan28), 2);
    EXPECT_EQ(Processor::DateGetDay(&jan28), 28);
    for (int32_t bad : {0, 32}) EXPECT_FALSE(Processor::DateSetDay(bad, &t));
    EXPECT_FALSE(Processor::DateSetHour(24, &t));
    String name;
    EXPECT_EQ(Processor::DateGetMonth(&jan31, &name), 1);
    EXPECT_EQ(U8(name), "January");
    int32_t weekday = -1;
    String day, short_day;
    EXPECT_EQ(Processor::DateGetDay(&jan31, &weekday, &day, &short_day), 31);
    EXPECT_EQ(U8(day), "Tuesday");
    EXPECT_EQ(U8(short_day), "Tue");
    // Counted from zero at the locale's first weekday, so Tuesday is 2 when Sunday is 0.
    EXPECT_EQ(weekday, 2);  // Sunday first in en_US
    EXPECT_EQ(Processor::FirstWeekdayOffset(), 0);
    // The refused calls above left t at 31 January, and March also has 31 days, so this change is
    // accepted.
    EXPECT_TRUE(Processor::DateSetMonthByName(String(u"Mar"), &t));
    EXPECT_EQ(Processor::DateGetMonth(&t), 3);
    EXPECT_FALSE(Processor::DateSetMonthByName(String(u"Smarch"), &t));
    EXPECT_FALSE(Processor::DateSetMonthByName(String(), &t));
    EXPECT_TRUE(Processor::DateSetYear(2040, &t));
    EXPECT_EQ(Processor::DateGetYear(&t), 2040);
}

// Setting the hour gives that wall-clock hour in summer and in winter.
TEST_F(NlsDates, SetHourKeepsTheWallClock) {
    NlsTest::SetZone("Europe/Berlin");
    for (double t : {1136124000000.0, 1151762400000.0}) {
        // Plain arithmetic on the UTC day would show 10 o'clock in winter and 11 in summer; the
        // setter has to allow for the offset on that date.
        ASSERT_TRUE(Processor::DateSetHour(9, &t));
        EXPECT_EQ(Processor::DateGetHour(&t), 9);
        ASSERT_TRUE(Processor::DateSetMinute(30, &t));
        ASSERT_TRUE(Processor::DateSetSecond(15, &t));
        EXPECT_EQ(Processor::DateGetMinute(&t), 30);
        EXPECT_EQ(Processor::DateGetSecond(&t), 15);
    }
}

TEST_F(NlsDates, DaylightSavingsAmount) {
    // Has to start as success, because ICU functions do nothing when handed a failed status. Both
    // calls share it, so one check at the end covers them.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::TimeZone> berlin(icu::TimeZone::createTimeZone("Europe/Berlin"));
    std::unique_ptr<icu::TimeZone> utc(icu::TimeZone::createTimeZone("UTC"));
    EXPECT_EQ(Processor::DaylightSavings(*berlin, status), 3600000);
    EXPECT_EQ(Processor::DaylightSavings(*utc, status), 0);
    EXPECT_TRUE(U_SUCCESS(status));
}

}  // namespace
