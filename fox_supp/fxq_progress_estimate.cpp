/*
 * Computes the figures and texts for a progress display from plain numbers. The namespace
 * functions keep no state: RemainingSeconds yields a count that RemainingText words, and
 * StepBytesText joins sizes with an optional rate. FXQStepRate is the one part with memory, a
 * queue of samples that add keeps in time order and trims, and from whose two ends bytesPerSecond
 * takes the rate. An empty optional means that there is nothing worth showing, which differs from
 * a figure of zero.
 */
#include "fox_supp/fxq_progress_estimate.h"

#include <cmath>
#include <limits>

#include "fox_supp/fxq_any_value.h"
#include "processor/nls/text_services.h"

namespace FXQProgressEstimate {

namespace {

constexpr int32_t kAutomaticUnit = 5, kAutomaticDigits = -1;

FXString Size(uint64_t bytes) {
    const Processor::String text =
        Processor::FormatSize(double(bytes), kAutomaticUnit, kAutomaticDigits);
    return FXString(static_cast<const icu::UnicodeString&>(text));
}

}  // namespace

std::optional<uint32_t> RemainingSeconds(int64_t elapsed, uint64_t position, uint64_t total) {
    // These tests also guard the arithmetic below: elapsed is at least 11 and position at least 1,
    // so neither division is by zero, and total - position cannot wrap.
    if (elapsed < kFirstEstimateSeconds || position == 0 || position > total) return std::nullopt;
    const uint64_t left = total - position;
    const uint64_t e = uint64_t(elapsed);
    uint64_t remaining = 0;
    if (left == 0) {
        remaining = 0;
    } else if (left <= std::numeric_limits<uint64_t>::max() / e) {
        // Whole-number division rounded up: 20 seconds for 3 of 10 gives 20 x 7 = 140, and 140 / 3
        // = 46 with a remainder, so 47.
        const uint64_t product = e * left;
        remaining = product / position + (product % position ? 1 : 0);
    } else {
        // The product would overflow 64 bits here, so floating point takes over. The limit is
        // tested before the cast because converting a value out of range is undefined.
        const long double r = std::ceil((long double)e * (long double)left / (long double)position);
        remaining =
            r >= 18446744073709551615.0L ? std::numeric_limits<uint64_t>::max() : uint64_t(r);
    }
    return remaining > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(remaining);
}

FXString RemainingText(uint32_t s) {
    // 93784 seconds split into 1 day, 2 hours, 3 minutes and 4 seconds; the 4 seconds are dropped
    // because there is a day.
    const uint32_t days = s / 86400, hours = (s / 3600) % 24, minutes = (s / 60) % 60,
                   seconds = s % 60;
    const AnyValue d[] = {days}, h[] = {hours}, m[] = {minutes}, sec[] = {seconds};
    FXString text;
    const auto add = [&text](const FXString& word) {
        if (!text.empty()) text += FXString(u" ");
        text += word;
    };
    if (days)
        add(AnyValue::formatMessage(
            FXString(u"{0,choice,0#0 days|1#1 day|1<{0,number,integer} days}"), d, 1));
    if (hours)
        add(AnyValue::formatMessage(
            FXString(u"{0,choice,0#0 hours|1#1 hour|1<{0,number,integer} hours}"), h, 1));
    if (minutes)
        add(AnyValue::formatMessage(
            FXString(u"{0,choice,0#0 minutes|1#1 minute|1<{0,number,integer} minutes}"), m, 1));
    // The empty-text test makes 0 come out as "0 seconds" instead of an empty string.
    if (!days && (seconds || text.empty()))
        add(AnyValue::formatMessage(
            FXString(u"{0,choice,0#0 seconds|1#1 second|1<{0,number,integer} seconds}"), sec, 1));
    return text;
}

FXString StepBytesText(uint64_t done, uint64_t total, std::optional<uint64_t> bytesPerSecond) {
    FXString text = Size(done);
    if (total != 0) {
        const AnyValue args[] = {text, Size(total)};
        text = AnyValue::formatMessage(FXString(u"{0} of {1}"), args, 2);
    }
    if (bytesPerSecond) {
        // The text built so far becomes argument {0}, so the rate follows either form, with or
        // without a total.
        const AnyValue args[] = {text, Size(*bytesPerSecond)};
        text = AnyValue::formatMessage(FXString(u"{0}, {1}/s"), args, 2);
    }
    return text;
}

}  // namespace FXQProgressEstimate

void FXQStepRate::add(int64_t millis, uint64_t bytes) {
    if (!samples_.empty() && (bytes < samples_.back().bytes || millis < samples_.back().millis))
        samples_.clear();
    // A second sample at the same time replaces the count, so times in the queue strictly
    // increase. With samples at 0, 4000 and 11000, adding 14000 drops 0, because 4000 is already a
    // full window old and becomes the anchor.
    if (!samples_.empty() && samples_.back().millis == millis)
        samples_.back().bytes = bytes;
    else
        samples_.push_back({millis, bytes});
    // One sample at least a window older than the newest stays as the
    // anchor; older ones go.
    while (samples_.size() >= 3 && samples_[1].millis <= millis - kWindowMillis)
        samples_.pop_front();
}

std::optional<uint64_t> FXQStepRate::bytesPerSecond(int64_t millis) const {
    // Samples are trimmed only in add, so a step that has gone silent is noticed only by comparing
    // with the caller's time.
    if (!samples_.empty() && millis - samples_.back().millis >= kWindowMillis) return std::nullopt;
    return bytesPerSecond();
}

std::optional<uint64_t> FXQStepRate::bytesPerSecond() const {
    if (samples_.size() < 2) return std::nullopt;
    const Sample& first = samples_.front();
    const Sample& last = samples_.back();
    const int64_t span = last.millis - first.millis;
    if (span < kLeastSpanMillis || last.bytes <= first.bytes) return std::nullopt;
    // 3000000 bytes over 2000 ms give 1500000 per second; the fraction is cut off.
    const long double rate = (long double)(last.bytes - first.bytes) * 1000.0L / (long double)span;
    return rate >= 18446744073709551615.0L ? std::numeric_limits<uint64_t>::max() : uint64_t(rate);
}
