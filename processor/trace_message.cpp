/*
 * Builds trace texts from a pattern and arguments, and turns errors into texts for the user. The
 * narrow-text overloads of TraceMessage pack their arguments into variants and end in the array
 * overload, which formats them and hands the result to the trace. The error functions work apart
 * from the threshold, except TraceError: they format the error itself and give the text back or
 * show it through the messenger.
 */
#include "processor/trace_message.h"

#include <memory>

#include "processor/catalogue.h"
#include "processor/messenger.h"
#include "processor/nls/error_format.h"
#include "processor/nls/message_format.h"
#include "processor/trace.h"

namespace Processor {
namespace {

// Facilities whose errors only wrap the one that caused them.
bool IsWrapperFacility(uint32_t number) {
    // The high 16 bits are the facility: 0x000E0005 gives 0x000e, a wrapper, while 0x00100005
    // gives 0x0010 and is taken as it is.
    uint32_t facility = number >> 16;
    return facility == 0x000e || facility == 0x0012;
}

// The error's own message: "{0,error,message}" applied to it.
String ErrorMessageText(const Common::Error& error) {
    Variant arg = Variant::FromError(error);
    return FormatMessageText(String(u"{0,error,message}"), &arg, 1);
}

}  // namespace

void TraceMessage(int32_t level, uint32_t module, uint32_t code, const String& format,
                  const Variant* args, uint32_t count) {
    if (level < Trace::getLevel()) return;
    // Without arguments the pattern goes out unformatted, so braces in a finished text stay as
    // they are and args may be null.
    if (count == 0) {
        Trace::dispatch(level, module, code, format);
        return;
    }
    std::unique_ptr<MessageFormat> mf(MessageFormat::create());
    String text;
    mf->Format(text, format, args, count);
    Trace::dispatch(level, module, code, text);
}

void TraceMessage(int32_t level, uint32_t module, uint32_t code, const String& format,
                  const char* a) {
    // Checked before the variant is built, so a dropped event skips the widening; the array
    // overload checks again.
    if (level < Trace::getLevel()) return;
    Variant args[] = {VariantFromNarrow(a)};
    TraceMessage(level, module, code, format, args, 1);
}

void TraceMessage(int32_t level, uint32_t module, uint32_t code, const String& format,
                  const char* a, const String& b) {
    if (level < Trace::getLevel()) return;
    Variant args[] = {VariantFromNarrow(a), Variant::FromString(b)};
    TraceMessage(level, module, code, format, args, 2);
}

void TraceMessage(int32_t level, uint32_t module, uint32_t code, const String& format,
                  const char* a, const char16_t* b) {
    // The level check is left to the String overload, so String(b) is built even for an event that
    // is then dropped.
    TraceMessage(level, module, code, format, a, String(b));
}

void TraceMessage(int32_t level, uint32_t module, uint32_t code, const String& format,
                  const char* a, const char* b, const char16_t* c) {
    if (level < Trace::getLevel()) return;
    Variant args[] = {VariantFromNarrow(a), VariantFromNarrow(b), Variant::FromString(String(c))};
    TraceMessage(level, module, code, format, args, 3);
}

void TraceError(int32_t level, const Common::Error& error) {
    if (level < Trace::getLevel()) return;
    Trace::dispatchError(level, error);
}

Variant VariantFromNarrow(const char* text) {
    std::unique_ptr<char16_t[]> wide(WidenNew(text ? text : ""));
    return Variant::FromString(String(wide.get()));
}

uint32_t ErrorMessageAndAdvice(const Common::Error& error, String& message, String& advice) {
    Common::Error e = error;
    // The cause chain is finite, but a damaged one must not loop forever.
    for (int hops = 0; e && IsWrapperFacility(e.Code()) && hops < 1024; ++hops) {
        Common::Error cause = e.GetCause();
        // A wrapper without a cause stays the reported error, so the loop never ends on a success
        // value it found itself.
        if (!cause) break;
        e = cause;
    }
    // Reached only when the caller passed in success; advice keeps its old content.
    if (!e) {
        message = MessageString(Msg::InternalError);
        return 0x10000;
    }
    message = ErrorMessageText(e);
    // An error that yields no text still gets a message: the general text is set into the internal
    // error pattern.
    if (message.isEmpty()) {
        Variant arg = Variant::FromString(MessageString(Msg::CompletedWithErrors));
        message = FormatMessageText(MessageString(Msg::InternalErrorFormat), &arg, 1);
    }
    // Read from the error the loop stopped at, not from the wrapper passed in; the narrow form is
    // tried only when there is no wide one.
    if (const char16_t* wide = e.WideArgument("advice"))
        advice = String(wide);
    else if (const char* narrow = e.NarrowArgument("advice"))
        advice = VariantFromNarrow(narrow).AsString();
    return e.Code();
}

bool ShowErrorMessage(const Common::Error& error, Messenger& messenger) {
    DaTextRecord m;
    m.code = error.Code();
    m.title = MessageString(Msg::ErrorOccurred);
    // Wrappers are not skipped here, unlike in ErrorMessageAndAdvice: code, text and details all
    // belong to the error as given.
    m.text = ErrorMessageText(error);
    Variant args[] = {Variant::FromError(error),
                      Variant::FromString(MessageString(Msg::QuitOrIgnore))};
    m.details = FormatMessageText(String(u"{0}\n\n{1}"), args, 2);
    m.flags = 0x110401;
    return messenger.Show(m) != Answer::Quit;
}

}  // namespace Processor
