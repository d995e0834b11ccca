// Where one SMTP reply ends in the text read from the server so far.
//
// A reply is one or more lines ending in CR LF. Every line starts with a
// code of exactly three digits, the first 2 to 5; the code is followed by
// "-" on every line but the last, and by a blank or the line end on the
// last. A line of any other shape is no reply (the server is not speaking
// SMTP), so that "25 ok" or "0250 ok" can never count as an acceptance.
#pragma once

#include <cstddef>
#include <string_view>

namespace Network::Smtp {

enum class ReplyScan { More, Complete, Malformed };

// Scans the complete lines of text from scanned on. Complete: code holds
// the reply's code and scanned the end of its last line. More: the reply
// goes on past the text; scanned is where the next scan starts. Malformed:
// a line that is no reply line, scanned at its start.
ReplyScan ScanReply(std::string_view text, size_t& scanned, int& code);

}  // namespace Network::Smtp
