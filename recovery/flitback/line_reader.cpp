#include "recovery/flitback/line_reader.h"

#include <cstring>

#include "file/file_object.h"
#include "processor/errors_runtime.h"

namespace Flitback {

namespace {
bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}
}  // namespace

Common::Error ReadStreamLine(ri_file* stream, char* buffer, size_t size, size_t* count) {
    if (count) *count = 0;
    if (!stream) return Common::Error(COMMON_HERE, Processor::Err::OpenError);
    // One byte and the zero behind it at the least, else no call could move on.
    if (size < 2) return Common::Error(COMMON_HERE, Processor::Err::NotSupported);
    std::memset(buffer, 0, size);
    Common::Error result;
    size_t stored = 0;
    while (stored < size - 1) {
        char c = 0;
        uint32_t got = 0;
        stream->Read(&c, 1, got);
        if (stream->Failed()) {
            result = stream->Error();
            break;
        }
        if (got == 0) {
            result = Common::Error(COMMON_HERE, Processor::Err::EndOfFile);
            break;
        }
        if (IsLineEnd(c)) break;
        buffer[stored++] = c;
    }
    if (!result.Failed()) {
        // The second half of a two-byte line end; any other byte goes back.
        char c = 0;
        uint32_t got = 0;
        stream->Read(&c, 1, got);
        if (stream->Failed()) {
            result = stream->Error();
        } else if (got == 1 && !IsLineEnd(c)) {
            stream->SeekCurrent(-1);
            if (stream->Failed()) result = stream->Error();
        }
    }
    buffer[stored] = 0;
    if (count) *count = stored;
    return result;
}

size_t LineLength(const char* text) {
    size_t n = 0;
    while (text[n] && !IsLineEnd(text[n])) ++n;
    return n;
}

}  // namespace Flitback
