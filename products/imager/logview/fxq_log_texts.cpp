#include "products/imager/logview/fxq_log_texts.h"

#include <memory>
#include <mutex>
#include <string>

#include "processor/messenger.h"
#include "processor/nls/date_format.h"
#include "processor/string.h"

namespace LogTexts {
namespace {

// Made once on first use and kept until exit; every item shares them.
struct Formatters {
    std::unique_ptr<Processor::DateFormat> date;
    std::unique_ptr<Processor::DateFormat> time;
    std::unique_ptr<Processor::DateFormat> dateTime;
    std::mutex mutex;  // ICU formats are not safe to share between threads
};

Formatters& shared() {
    static Formatters* formatters = [] {
        auto* f = new Formatters;
        f->date.reset(Processor::DateFormat::createDate(0));
        f->time.reset(Processor::DateFormat::createTime(1));
        f->dateTime.reset(Processor::DateFormat::create(2));
        return f;
    }();
    return *formatters;
}

void appendDigits(std::u16string& out, int64_t value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0) out += u'-';
    for (int i = int(digits.size()); i < width; ++i) out += u'0';
    for (char c : digits) out += char16_t(c);
}

}  // namespace

bool formatTime(DateKind kind, int64_t seconds, FXString& out) {
    Formatters& f = shared();
    std::lock_guard<std::mutex> lock(f.mutex);
    Processor::DateFormat* format = kind == DateKind::ShortDate    ? f.date.get()
                                    : kind == DateKind::MediumTime ? f.time.get()
                                                                   : f.dateTime.get();
    if (!format) return false;
    double ms = double(seconds) * 1000.0;
    Processor::String text;
    if (format->Format(text, &ms) <= 0) return false;
    // The locale data puts a narrow no-break space before the day period,
    // which the program's fonts lack: it would show as "?".
    text.findAndReplace(Processor::String(u"\u202F"), Processor::String(u" "));
    out = FXString(text);
    return true;
}

FXString codeText(uint32_t module, uint32_t code) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    uint32_t word = (module << 16) | code;
    char16_t hex[8];
    for (int i = 7; i >= 0; --i, word >>= 4) hex[i] = kHex[word & 0xF];
    std::u16string text = FXString::fromUnsigned(code).text();
    text += u" (0x";
    text.append(hex, 8);
    text += u')';
    return FXString(text.c_str());
}

FXString messageLine(const FXString& text) {
    // Tabs go first, so that the mark-up flattener has none to widen.
    std::u16string units(text.text(), size_t(text.length()));
    for (char16_t& c : units)
        if (c == u'\t') c = u' ';
    Processor::String flat(units.c_str(), int32_t(units.size()));
    Processor::StripMessageMarkup(flat);
    std::u16string line(flat.getBuffer(), size_t(flat.length()));
    for (char16_t& c : line)
        if (c == u'\n') c = u'|';
    return FXString(line.c_str());
}

FXString cutMarker(uint64_t bytes) {
    // Whole units, rounded down: the size says how much more there is, not
    // an exact count.
    static const struct {
        uint64_t unit;
        const char16_t* name;
    } kUnits[] = {
        {uint64_t(1) << 30, u" GB"}, {uint64_t(1) << 20, u" MB"}, {uint64_t(1) << 10, u" KB"}};
    std::u16string text = u" \u2026 (cut: ";
    const char16_t* name = u" bytes";
    uint64_t value = bytes;
    for (const auto& u : kUnits) {
        if (bytes >= u.unit) {
            value = bytes / u.unit;
            name = u.name;
            break;
        }
    }
    for (char c : std::to_string(value)) text += char16_t(c);
    text += name;
    text += u')';
    return FXString(text.c_str());
}

FXString fileNameText(int64_t milliseconds) {
    // Whole seconds, as the folder gives the time.
    int64_t whole = milliseconds / 1000 * 1000;
    if (milliseconds < 0 && whole != milliseconds) whole -= 1000;
    double ms = double(whole);
    int32_t year = Processor::DateGetYear(&ms);
    int32_t month = Processor::DateGetMonth(&ms);
    int32_t day = Processor::DateGetDay(&ms);
    int32_t hour = Processor::DateGetHour(&ms);
    int32_t minute = Processor::DateGetMinute(&ms);
    int32_t second = Processor::DateGetSecond(&ms);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return FXString();
    std::u16string out;
    appendDigits(out, year, 1);
    out += u'-';
    appendDigits(out, month, 2);
    out += u'-';
    appendDigits(out, day, 2);
    out += u'-';
    appendDigits(out, hour, 2);
    appendDigits(out, minute, 2);
    appendDigits(out, second, 2);
    return FXString(out.c_str());
}

}  // namespace LogTexts
