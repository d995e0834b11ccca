// Line readers over a file-layer stream, used by the /proc readers and the
// INF parser. A line ends at LF or CR LF; a lone CR is content. The bytes
// read past a line's end are given back by moving the stream back, so the
// next call starts at the next line.
//
// A line longer than kMaxTextLine units, a move back that fails and a
// buffer that cannot grow all end the read with an error recorded in the
// stream: a caller never takes the rest of a line for further lines.
#pragma once

#include <cstdint>
#include <vector>

#include "file/file_object.h"

namespace Migrend {

constexpr size_t kMaxTextLine = size_t(1) << 20;

// Reads one line of 8-bit text into buffer (zero-terminated). The buffer's
// size is the room the first read asks for; when a line fills it the buffer
// grows to twice its size plus one and the reading goes on. Answers the
// line's length, or -1 at the end of the stream or when the stream holds an
// error (the caller tells the two apart with stream->Failed()).
int64_t ReadTextLine(ri_file* stream, std::vector<char>& buffer);

// The same on UTF-16 little-endian code units.
int64_t ReadUtf16TextLine(ri_file* stream, std::vector<char16_t>& buffer);

}  // namespace Migrend
