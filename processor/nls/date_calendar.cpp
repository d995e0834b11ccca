// Calendar helpers of the date formats: single fields of a time in ICU's
// default calendar and time zone.
#include <unicode/calendar.h>
#include <unicode/dtfmtsym.h>

#include <memory>

#include "processor/nls/date_format.h"

namespace Processor {
namespace {

std::unique_ptr<icu::Calendar> CalendarAt(double ms, UErrorCode& status) {
    std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(status));
    if (U_FAILURE(status) || !cal) return nullptr;
    cal->setTime(ms, status);
    if (U_FAILURE(status)) return nullptr;
    return cal;
}

int32_t GetField(const double* ms, UCalendarDateFields field, int32_t add = 0) {
    if (!ms) return -1;
    UErrorCode status = U_ZERO_ERROR;
    auto cal = CalendarAt(*ms, status);
    if (!cal) return -1;
    int32_t v = cal->get(field, status);
    return U_FAILURE(status) ? -1 : v + add;
}

// Sets one field. The value must not exceed the field's actual maximum at
// that time; a month change must not push the day past the new month's end.
bool SetField(int32_t value, UCalendarDateFields field, double* ms) {
    if (!ms) return false;
    UErrorCode status = U_ZERO_ERROR;
    auto cal = CalendarAt(*ms, status);
    if (!cal) return false;
    int32_t max = cal->getActualMaximum(field, status);
    if (U_FAILURE(status) || value > max) return false;
    if (field == UCAL_MONTH) {
        std::unique_ptr<icu::Calendar> first(cal->clone());
        first->set(UCAL_DAY_OF_MONTH, 1);
        first->set(UCAL_MONTH, value);
        int32_t length = first->getActualMaximum(UCAL_DAY_OF_MONTH, status);
        int32_t day = cal->get(UCAL_DAY_OF_MONTH, status);
        if (U_FAILURE(status) || day > length) return false;
    }
    cal->set(field, value);
    // ICU places the new wall-clock time at the zone's offset of that day.
    UDate t = cal->getTime(status);
    if (U_FAILURE(status)) return false;
    *ms = t;
    return true;
}

// Values outside the field's fixed range fail before ICU is asked.
bool SetRanged(int32_t value, int32_t low, int32_t high, UCalendarDateFields field, double* ms) {
    return value >= low && value <= high && SetField(value, field, ms);
}

}  // namespace

int32_t DateGetYear(const double* ms) {
    return GetField(ms, UCAL_YEAR);
}

int32_t DateGetMonth(const double* ms, String* name) {
    int32_t m = GetField(ms, UCAL_MONTH);
    if (m < 0) return -1;
    if (name) {
        UErrorCode status = U_ZERO_ERROR;
        icu::DateFormatSymbols symbols(status);
        int32_t count = 0;
        const icu::UnicodeString* months = symbols.getMonths(count);
        if (U_SUCCESS(status) && m < count) *name = months[m];
    }
    return m + 1;
}

int32_t DateGetDay(const double* ms, int32_t* weekday, String* name, String* short_name) {
    if (!ms) return -1;
    UErrorCode status = U_ZERO_ERROR;
    auto cal = CalendarAt(*ms, status);
    if (!cal) return -1;
    int32_t day = cal->get(UCAL_DAY_OF_MONTH, status);
    int32_t dow = cal->get(UCAL_DAY_OF_WEEK, status);
    if (U_FAILURE(status)) return -1;
    if (weekday) *weekday = (dow - int32_t(cal->getFirstDayOfWeek(status)) + 7) % 7;
    if (name || short_name) {
        icu::DateFormatSymbols symbols(status);
        int32_t count = 0;
        if (name) {
            const icu::UnicodeString* days = symbols.getWeekdays(count);
            if (U_SUCCESS(status) && dow < count) *name = days[dow];
        }
        if (short_name) {
            const icu::UnicodeString* days = symbols.getShortWeekdays(count);
            if (U_SUCCESS(status) && dow < count) *short_name = days[dow];
        }
    }
    return day;
}

int32_t DateGetHour(const double* ms) {
    return GetField(ms, UCAL_HOUR_OF_DAY);
}
int32_t DateGetMinute(const double* ms) {
    return GetField(ms, UCAL_MINUTE);
}
int32_t DateGetSecond(const double* ms) {
    return GetField(ms, UCAL_SECOND);
}

int32_t FirstWeekdayOffset() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(status));
    if (U_FAILURE(status) || !cal) return -1;
    int32_t first = int32_t(cal->getFirstDayOfWeek(status));
    return U_FAILURE(status) ? -1 : (8 - first) % 7;
}

bool DateSetYear(int32_t year, double* ms) {
    return SetField(year, UCAL_YEAR, ms);
}

bool DateSetMonth(int32_t month, double* ms) {
    if (month < 1 || month > 13) return false;
    return SetField(month - 1, UCAL_MONTH, ms);
}

bool DateSetDay(int32_t day, double* ms) {
    return SetRanged(day, 1, 31, UCAL_DAY_OF_MONTH, ms);
}
bool DateSetHour(int32_t hour, double* ms) {
    return SetRanged(hour, 0, 23, UCAL_HOUR_OF_DAY, ms);
}
bool DateSetMinute(int32_t minute, double* ms) {
    return SetRanged(minute, 0, 59, UCAL_MINUTE, ms);
}
bool DateSetSecond(int32_t second, double* ms) {
    return SetRanged(second, 0, 59, UCAL_SECOND, ms);
}

bool DateSetMonthByName(const String& name, double* ms) {
    if (name.isEmpty()) return false;
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(status);
    if (U_FAILURE(status)) return false;
    int32_t count = 0;
    const icu::UnicodeString* months = symbols.getMonths(count);
    for (int32_t i = 0; i < count; ++i)
        if (months[i] == name) return DateSetMonth(i + 1, ms);
    const icu::UnicodeString* short_months = symbols.getShortMonths(count);
    for (int32_t i = 0; i < count; ++i)
        if (short_months[i] == name) return DateSetMonth(i + 1, ms);
    return false;
}

}  // namespace Processor
