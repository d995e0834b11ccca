#include "processor/nls/date_format.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>

#include "processor/nls/number_format.h"

namespace Processor {
namespace {

icu::DateFormat::EStyle IcuStyle(int32_t style) {
    switch (style) {
        case 1:
            return icu::DateFormat::kMedium;
        case 2:
            return icu::DateFormat::kLong;
        case 3:
            return icu::DateFormat::kFull;
        default:
            return icu::DateFormat::kShort;
    }
}

const char16_t* FixedPattern(DateFormatICU::Kind kind) {
    switch (kind) {
        case DateFormatICU::kDate:
            return u"yyyy-MM-dd";
        case DateFormatICU::kTime:
            return u"H:mm:ss 'UNC'";
        default:
            return u"yyyy-MM-dd H:mm:ss 'UNC'";
    }
}

DateFormat* Make(DateFormatICU::Kind kind, int32_t style) {
    auto* f = new DateFormatICU(kind, style);
    if (!f->Valid()) {
        delete f;
        return nullptr;
    }
    return f;
}

}  // namespace

DateFormat* DateFormat::create(int32_t style) {
    return Make(DateFormatICU::kDateTime, style);
}
DateFormat* DateFormat::createDate(int32_t style) {
    return Make(DateFormatICU::kDate, style);
}
DateFormat* DateFormat::createTime(int32_t style) {
    return Make(DateFormatICU::kTime, style);
}

DateFormatICU::DateFormatICU(Kind kind, int32_t style) : kind_(kind), style_(style) {
    icu::DateFormat::EStyle s = style == 4 ? icu::DateFormat::kMedium : IcuStyle(style);
    icu::DateFormat* f = nullptr;
    if (kind == kDate)
        f = icu::DateFormat::createDateInstance(s);
    else if (kind == kTime)
        f = icu::DateFormat::createTimeInstance(s);
    else
        f = icu::DateFormat::createDateTimeInstance(s, icu::DateFormat::kMedium);
    if (f && style == 4) {
        auto* simple = dynamic_cast<icu::SimpleDateFormat*>(f);
        if (!simple) {
            delete f;
            return;
        }
        simple->applyPattern(icu::UnicodeString(FixedPattern(kind)));
        // The fixed style shows UTC whatever the zone and season.
        simple->adoptTimeZone(icu::TimeZone::getGMT()->clone());
    }
    fmt_.reset(f);
}

DateFormatICU::~DateFormatICU() = default;

int32_t DateFormatICU::Format(String& out, const double* ms) {
    if (!fmt_ || !ms) return 0;
    // ICU applies the zone's offset at that date, daylight saving included.
    int32_t before = out.length();
    fmt_->format(*ms, out);
    return out.length() > before ? out.length() : 0;
}

int32_t DateFormatICU::Parse(const String& text, double* ms) {
    if (!fmt_) return U_UNSUPPORTED_ERROR;
    UErrorCode status = U_ZERO_ERROR;
    UDate parsed = fmt_->parse(text, status);
    if (U_FAILURE(status)) return status;
    if (kind_ != kDateTime) {
        // Date only keeps the current time of day; time only takes today's
        // date. Both in the format's own zone, at the offset of that day.
        std::unique_ptr<icu::Calendar> now(
            icu::Calendar::createInstance(fmt_->getTimeZone().clone(), status));
        std::unique_ptr<icu::Calendar> got(
            icu::Calendar::createInstance(fmt_->getTimeZone().clone(), status));
        if (U_FAILURE(status)) return status;
        now->setTime(icu::Calendar::getNow(), status);
        got->setTime(parsed, status);
        icu::Calendar& target = kind_ == kDate ? *got : *now;
        const icu::Calendar& from = kind_ == kDate ? *now : *got;
        for (UCalendarDateFields f : {UCAL_HOUR_OF_DAY, UCAL_MINUTE, UCAL_SECOND}) {
            int32_t v = from.get(f, status);
            target.set(f, v);
        }
        if (kind_ == kTime) target.set(UCAL_MILLISECOND, from.get(UCAL_MILLISECOND, status));
        parsed = target.getTime(status);
        if (U_FAILURE(status)) return status;
    }
    *ms = parsed;
    return 0;
}

int32_t DateFormatICU::FormatToBuffer(char16_t* buf, int32_t capacity, const double* ms) {
    String text;
    Format(text, ms);
    int32_t n = text.length() < capacity ? text.length() : capacity;
    if (buf && n > 0) text.extract(0, n, buf);
    return text.length();
}

int32_t DateFormatICU::FormatSecondsToBuffer(char16_t* buf, int32_t capacity, int64_t seconds) {
    double ms = double(seconds) * 1000.0;
    return FormatToBuffer(buf, capacity, &ms);
}

int32_t DateFormatICU::FormatSeconds(String& out, int64_t seconds) {
    double ms = double(seconds) * 1000.0;
    return Format(out, &ms);
}

int32_t DateFormatICU::ParseSeconds(const String& text, int64_t* seconds) {
    double ms = 0;
    int32_t r = Parse(text, &ms);
    if (r == 0 && seconds) *seconds = int64_t(std::nearbyint(ms / 1000.0));
    return r;
}

int32_t DaylightSavings(const icu::TimeZone& zone, UErrorCode& status) {
    if (U_FAILURE(status)) return 0;
    if (auto* simple = dynamic_cast<const icu::SimpleTimeZone*>(&zone))
        return simple->getDSTSavings();
    UDate t = icu::Calendar::getNow();
    for (int i = 0; i < 53; ++i, t += 604800000.0) {
        int32_t raw = 0, dst = 0;
        zone.getOffset(t, false, raw, dst, status);
        if (U_FAILURE(status)) return 0;
        if (dst != 0) return dst;
    }
    return 0;
}

}  // namespace Processor
