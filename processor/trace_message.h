// Formatted trace messages, and errors turned into messages for the user.
// A trace message is formatted only when its level passes the threshold.
#pragma once

#include <cstdint>

#include "processor/error.h"
#include "processor/string.h"
#include "processor/variant.h"

namespace Processor {

class Messenger;

// The pattern applied to the arguments (the pattern itself when count is 0)
// and traced; nothing at all below the threshold.
void TraceMessage(int32_t level, uint32_t module, uint32_t code, const String& format,
                  const Variant* args, uint32_t count);
void TraceMessage(int32_t level, uint32_t module, uint32_t code, const String& format,
                  const char* a);
void TraceMessage(int32_t level, uint32_t module, uint32_t code, const String& format,
                  const char* a, const String& b);
void TraceMessage(int32_t level, uint32_t module, uint32_t code, const String& format,
                  const char* a, const char16_t* b);
void TraceMessage(int32_t level, uint32_t module, uint32_t code, const String& format,
                  const char* a, const char* b, const char16_t* c);
// A finished text, traced as it is.
inline void TraceMessageText(int32_t level, uint32_t module, uint32_t code, const String& text) {
    TraceMessage(level, module, code, text, static_cast<const Variant*>(nullptr), 0);
}

// The error as an error event, when the level passes the threshold.
void TraceError(int32_t level, const Common::Error& error);

// A TString variant of a narrow text widened byte by byte.
Variant VariantFromNarrow(const char* text);

// The user's message of an error and its advice (the error's attached value
// "advice", when it has one; advice is left alone otherwise). Wrapper errors
// of the facilities 0x000e and 0x0012 are skipped for their cause. Gives the
// error number, 0x10000 for success.
uint32_t ErrorMessageAndAdvice(const Common::Error& error, String& message, String& advice);

// Shows the error through the messenger with Quit and Ignore; false when
// the user chose Quit.
bool ShowErrorMessage(const Common::Error& error, Messenger& messenger);

}  // namespace Processor
