/*
 * Turns stored times, modes and comments into the text the lists show. FXQPitDescription draws on
 * the others: FXQPitsListText gives the pattern, FXQFormatTextAndInteger puts the date and mode
 * into it, and the protected comment follows. The date format is the one piece of state, shared by
 * all callers.
 */
#include "products/imager/pits/pit_texts.h"

#include <memory>
#include <mutex>

#include "processor/catalogue.h"
#include "processor/nls/date_format.h"
#include "processor/nls/message_format.h"

namespace {

std::unique_ptr<Processor::DateFormat>& Format() {
    static std::unique_ptr<Processor::DateFormat> format;
    return format;
}

}  // namespace

FXString FXQPitDateText(int64_t seconds) {
    static std::once_flag once;
    // If no format can be made the pointer stays null for good, since the attempt is not repeated,
    // and callers get empty text.
    std::call_once(once, [] { Format().reset(Processor::DateFormat::create(1)); });
    if (!Format()) return FXString();
    Processor::String out;
    // The formatter takes milliseconds: 1800000000 seconds become 1.8e12, which a double holds
    // exactly.
    const double ms = double(seconds) * 1000.0;
    if (Format()->Format(out, &ms) == 0) return FXString();
    return FXString(out);
}

FXString FXQFormatTextAndInteger(const FXString& pattern, const FXString& text, int32_t number) {
    const AnyValue args[2] = {AnyValue(text), AnyValue(int(number))};
    return AnyValue::formatMarkup(pattern, args, 2);
}

FXString FXQFormatValueAndText(const FXString& pattern, const AnyValue& value,
                               const FXString& text) {
    const AnyValue args[2] = {AnyValue(value), AnyValue(text)};
    return AnyValue::formatMarkup(pattern, args, 2);
}

FXString FXQPitsListText(uint32_t message) {
    const char16_t* fallback = u"";
    switch (message) {
        case FXQPitsMessages::kNoDescription:
            fallback = u"No description is available for this backup archive.";
            break;
        case FXQPitsMessages::kBackupDate:
            fallback = u"Backup Date";
            break;
        case FXQPitsMessages::kDescription:
            fallback =
                u"<bold>Archive creation time:</bold> {0}\n<bold>Mode:</bold> "
                u"{1,choice,0#Full|1#Incremental|2#Differential|3#Edited}";
            break;
        default:
            break;
    }
    // The catalogue's text comes first; a null or empty one gives way to the fallback, which is
    // empty for a message not named above.
    const char16_t* t = Processor::MessageText(message);
    return FXString(t && *t ? t : fallback);
}

FXString FXQPitDescription(const FXString& date, uint32_t mode, const FXString& comment,
                           uint32_t breaks) {
    FXString text = FXQFormatTextAndInteger(FXQPitsListText(FXQPitsMessages::kDescription), date,
                                            int32_t(mode));
    for (uint32_t i = 0; i < breaks; ++i) text.append(u"\n");
    // Appended after the pattern has been filled, so a comment that contains "{0}" is not read as
    // a place for an argument.
    if (comment.empty())
        text.appendString(FXQPitsListText(FXQPitsMessages::kNoDescription));
    else
        text.appendString(FXString(static_cast<const icu::UnicodeString&>(
            Processor::ProtectMarkup(Processor::String(comment.str())))));
    return text;
}
