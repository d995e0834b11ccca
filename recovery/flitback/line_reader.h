// Lines of a text stream, one byte at a time, for the lists the wider boot
// file collection reads ("layout.inf" and the like). A line ends at CR or
// LF; one further CR or LF right behind it belongs to the same end, so
// CR LF, LF CR, CR CR and LF LF each end one line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "processor/error.h"

class ri_file;

namespace Flitback {

// Reads one line into buffer (size bytes, at least 2) and puts a zero byte
// behind it; count gets the number of bytes stored. A line longer than
// size - 1 bytes is cut there and its rest comes with the next call. The
// stream's error ends the line with that error; the end of the stream ends
// it with 0x40002. In both cases the bytes stored so far are the line.
Common::Error ReadStreamLine(ri_file* stream, char* buffer, size_t size, size_t* count);
inline Common::Error ReadStreamLine(ri_file* stream, char* buffer, size_t size) {
    return ReadStreamLine(stream, buffer, size, nullptr);
}

// Characters of a zero-terminated text before its first CR or LF.
size_t LineLength(const char* text);

}  // namespace Flitback
