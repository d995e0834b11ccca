// The texts of the log viewer's item fields: the shared date, time and
// number formats and the code, message-line, cut-marker and file-name
// texts.
#pragma once

#include <cstdint>

#include "toolkit/fx_string.h"

namespace LogTexts {

// Which of the shared formatters a date text is made by.
enum class DateKind { ShortDate, MediumTime, LongDateMediumTime };

// The time (seconds since 1970-01-01, 64-bit so that times after 2038 keep
// their value) in the shared formatter of that kind; false when the
// formatter is missing or fails.
bool formatTime(DateKind kind, int64_t seconds, FXString& out);

// "15 (0x0002000F)": the code in the locale's digits, then module and code
// as one 32-bit word in hexadecimal.
FXString codeText(uint32_t module, uint32_t code);

// The message made one line: mark-up tags dropped (an end-of-line tag
// becomes a blank), line feeds become "|" and tabs blanks.
FXString messageLine(const FXString& text);

// What ends a message cut for display, with the size of the whole message
// (bytes in UTF-8): " … (cut: 200 MB)".
FXString cutMarker(uint64_t bytes);

// The file time in whole seconds broken down in local time as
// year-month-day-hhmmss, e.g. 2006-05-17-134502; empty when the calendar
// cannot be read.
FXString fileNameText(int64_t milliseconds);

}  // namespace LogTexts
