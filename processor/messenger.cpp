#include "processor/messenger.h"

#include "processor/catalogue.h"
#include "processor/nls/message_format.h"
#include "processor/trace.h"
#include "processor/trace_message.h"

namespace Processor {
namespace {

struct AnswerName {
    uint32_t bit;
    uint32_t message;  // 0: an answer without a name
};

constexpr AnswerName kAnswers[] = {
    {Answer::Ok, Msg::AnswerOk},
    {Answer::Yes, Msg::AnswerYes},
    {Answer::No, Msg::AnswerNo},
    {Answer::Reboot, Msg::AnswerReboot},
    {Answer::Retry, Msg::AnswerRetry},
    {Answer::Ignore, Msg::AnswerIgnore},
    {Answer::IgnoreAll, Msg::AnswerIgnoreAll},
    {0x1000, 0},
    {0x2000, 0},
    {0x4000, 0},
    {0x8000, 0},
    {Answer::Quit, Msg::AnswerQuit},
    {Answer::Cancel, Msg::AnswerCancel},
};

}  // namespace

String AnswersText(uint32_t flags) {
    String text;
    for (const AnswerName& a : kAnswers) {
        if (!(flags & a.bit)) continue;
        if (a.message) text += MessageString(a.message);
        text += u"/";
    }
    text.toLower();
    for (int32_t i = 0; i < text.length(); ++i) {
        if (text.charAt(i) != u'&' || i + 1 >= text.length()) continue;
        icu::UnicodeString letter(text, i + 1, 1);
        letter.toUpper();
        text.replace(i, 2, letter);
    }
    if (text.isEmpty()) return String(u"None");
    text.truncate(text.length() - 1);
    return text;
}

String MessageLogText(const DaTextRecord& message) {
    String t = message.text;
    t += u"\n";
    t += message.details;
    return FormatMessageText3(MessageString(Msg::MessageAndAnswers), Variant::FromString(t),
                              Variant::FromString(AnswersText(message.flags)));
}

int32_t MessageLogLevel(uint32_t flags) {
    switch (flags & 0xf) {
        case MessageFlags::KindError:
            return Trace::Level::Error;
        case MessageFlags::KindInformation:
            return Trace::Level::Information;
        case MessageFlags::KindQuestion:
        case MessageFlags::KindWarning:
            return Trace::Level::Warning;
        default:
            return Trace::Level::Debug;
    }
}

void Messenger::Log(const DaTextRecord& message) {
    TraceMessageText(MessageLogLevel(message.flags), message.code >> 16, message.code & 0xffff,
                     MessageLogText(message));
}

void Messenger::LogReply(const DaTextRecord& message, uint32_t reply) {
    String u = FormatMessageText3(MessageString(Msg::UserReplied),
                                  Variant::FromString(MessageLogText(message)),
                                  Variant::FromString(AnswersText(reply)));
    TraceMessageText(Trace::Level::Information, message.code >> 16, message.code & 0xffff, u);
}

void StripMessageMarkup(String& s) {
    int32_t i = 0, column = 0, tag_start = -1;
    bool protect = false;
    while (i < s.length()) {
        char16_t c = s.charAt(i);
        if (c == kPatternQuote) {
            // A protected run's marks go; its text stays as it is.
            s.remove(i, 1);
            protect = !protect;
            continue;
        }
        if (protect) {
            if (c == u'\n') column = 0;
            ++column;
            ++i;
            continue;
        }
        if (c == u'<') {
            tag_start = i;
        } else if (c == u'\t') {
            if (column <= 7) {
                s.insert(i, u'\t');
                ++i;
            }
        } else if (c == u'\n') {
            column = 0;
        } else if (c == u'>' && tag_start >= 0) {
            String name(icu::UnicodeString(s, tag_start + 1, i - tag_start - 1));
            s.remove(tag_start, i - tag_start + 1);
            if (name == String(u"endl/")) s.insert(tag_start, u' ');
            i = tag_start;
            tag_start = -1;
            continue;
        }
        ++column;
        ++i;
    }
}

}  // namespace Processor
