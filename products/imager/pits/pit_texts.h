// Texts the archive lists share: the date of a stored creation time, the
// description of a point in time, and the two-argument message forms.
//
// Stored creation times are unsigned 32-bit seconds; they are read into
// 64-bit times, so a backup made after January 2038 keeps its date.
// Whatever came from the archive or a server (the comment) goes into the
// mark-up protected: it is always shown as typed, never as a tag or link.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_any_value.h"
#include "toolkit/fx_string.h"

// The program's date and time (style 1) of seconds since 1970; empty when
// no format can be made. The format is made once, by the first caller.
FXString FXQPitDateText(int64_t seconds);
// A stored 32-bit time: unsigned, so every value is a date after 1970.
inline FXString FXQPitDateText32(uint32_t seconds) {
    return FXQPitDateText(int64_t(seconds));
}

// The two-argument message forms; text arguments are protected for
// mark-up, since these patterns are mark-up.
FXString FXQFormatTextAndInteger(const FXString& pattern, const FXString& text, int32_t number);
FXString FXQFormatValueAndText(const FXString& pattern, const AnyValue& value,
                               const FXString& text);

// The mark-up of a point in time: its creation time and mode, an empty
// line (by default), then its comment as plain text (or the catalogue's "none" text).
// breaks: the line breaks between the mode and the comment (the server's
// list keeps the comment on the next line).
FXString FXQPitDescription(const FXString& date, uint32_t mode, const FXString& comment,
                           uint32_t breaks = 2);

// Catalogue texts of the lists, with the built-in wording as fallback.
FXString FXQPitsListText(uint32_t message);
namespace FXQPitsMessages {
constexpr uint32_t kNoDescription = 345;
constexpr uint32_t kBackupDate = 2798;
constexpr uint32_t kDescription = 2799;
}  // namespace FXQPitsMessages
