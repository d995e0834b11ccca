// Date formats: points in time held as milliseconds since 1970-01-01 00:00
// UTC, rendered and parsed with ICU's formats for the default locale and time
// zone in five styles (0 short, 1 medium, 2 long, 3 full, 4 the fixed
// pattern "yyyy-MM-dd H:mm:ss 'UNC'" shown in UTC). The calendar helpers read
// and change single fields of a time in the default calendar and zone.
#pragma once

#include <cstdint>
#include <memory>

#include "processor/string.h"

U_NAMESPACE_BEGIN
class DateFormat;
class TimeZone;
U_NAMESPACE_END

namespace Processor {

class DateFormat {
public:
    // Appends the text of *ms; gives the output's new length, 0 when nothing
    // was written.
    virtual int32_t Format(String& out, const double* ms) = 0;
    // 0 on success (*ms written), else a non-zero ICU error code (7 when no
    // time zone is available); *ms is unchanged on failure.
    virtual int32_t Parse(const String& text, double* ms) = 0;
    virtual ~DateFormat() = default;

    // Date and time, date only, time only. The caller owns the result; null
    // when ICU cannot make the format.
    static DateFormat* create(int32_t style);
    static DateFormat* createDate(int32_t style);
    static DateFormat* createTime(int32_t style);
};

class DateFormatICU final : public DateFormat {
public:
    enum Kind : int32_t { kDate = 0, kTime = 1, kDateTime = 2 };
    DateFormatICU(Kind kind, int32_t style);
    ~DateFormatICU() override;
    bool Valid() const { return fmt_ != nullptr; }

    int32_t Format(String& out, const double* ms) override;
    int32_t Parse(const String& text, double* ms) override;
    // Seconds are 64-bit so that times after 2038 keep their value.
    int32_t FormatSecondsToBuffer(char16_t* buf, int32_t capacity, int64_t seconds);
    int32_t FormatSeconds(String& out, int64_t seconds);
    // Copies the smaller of the text's length and capacity (no terminating
    // zero); gives the full length.
    int32_t FormatToBuffer(char16_t* buf, int32_t capacity, const double* ms);
    // As Parse; on success *seconds is the milliseconds / 1000 rounded to the
    // nearest integer, ties to even.
    int32_t ParseSeconds(const String& text, int64_t* seconds);

private:
    std::unique_ptr<icu::DateFormat> fmt_;
    Kind kind_;
    int32_t style_;
};

// The zone's daylight-saving amount in milliseconds: a simple zone's own
// amount, else the first non-zero daylight offset within a year from now.
int32_t DaylightSavings(const icu::TimeZone& zone, UErrorCode& status);

// Calendar helpers; a failing ICU call gives -1 or false.
int32_t DateGetYear(const double* ms);
// 1 to 12; name (when given) receives the locale's month name.
int32_t DateGetMonth(const double* ms, String* name = nullptr);
// The day of the month; weekday receives the week day counted from the
// locale's first day of the week (0 to 6), the texts its long and short name.
int32_t DateGetDay(const double* ms, int32_t* weekday = nullptr, String* name = nullptr,
                   String* short_name = nullptr);
int32_t DateGetHour(const double* ms);
int32_t DateGetMinute(const double* ms);
int32_t DateGetSecond(const double* ms);
// (8 - the locale's first day of the week) mod 7.
int32_t FirstWeekdayOffset();
bool DateSetYear(int32_t year, double* ms);
bool DateSetMonth(int32_t month, double* ms);  // 1 to 13
bool DateSetDay(int32_t day, double* ms);      // 1 to 31
bool DateSetHour(int32_t hour, double* ms);    // 0 to 23
bool DateSetMinute(int32_t minute, double* ms);
bool DateSetSecond(int32_t second, double* ms);
// Looks the text up among the month names, then the short ones (exact).
bool DateSetMonthByName(const String& name, double* ms);

}  // namespace Processor
