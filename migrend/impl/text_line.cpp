#include "migrend/impl/text_line.h"

#include <cstring>
#include <new>

#include "processor/errors_runtime.h"

namespace Migrend {

namespace {

// One reader for both unit widths. Units are read as bytes; an odd byte
// left at the end of a UTF-16 piece is given back with the rest.
template <class Unit>
int64_t ReadLine(ri_file* stream, std::vector<Unit>& buffer) {
    if (buffer.empty()) return 0;
    size_t have = 0;
    for (;;) {
        if (buffer.size() - have < 2) {
            // No room for one unit and the terminator.
            if (buffer.size() > kMaxTextLine) {
                stream->RecordFirstError(COMMON_HERE, Processor::Err::Corrupted);
                return -1;
            }
            try {
                buffer.resize(buffer.size() * 2 + 1);
            } catch (const std::bad_alloc&) {
                stream->RecordFirstError(COMMON_HERE, Processor::Err::OutOfMemory);
                return -1;
            }
        }
        const size_t room = buffer.size() - have - 1;
        uint32_t count = 0;
        if (stream->Failed()) return -1;
        stream->Read(buffer.data() + have, uint32_t(room * sizeof(Unit)), count);
        if (stream->Failed()) return -1;
        const size_t units = count / sizeof(Unit);
        const size_t odd = count % sizeof(Unit);
        if (units == 0) {
            if (have == 0) return -1;
            break;
        }
        Unit* piece = buffer.data() + have;
        size_t part = units;
        size_t back = odd;
        bool ended = false;
        for (size_t i = 0; i + 1 < units; ++i) {
            if (piece[i] == Unit('\n')) {
                part = i;
                back += (units - i - 1) * sizeof(Unit);
                ended = true;
                break;
            }
            if (piece[i] == Unit('\r') && piece[i + 1] == Unit('\n')) {
                part = i;
                back += (units - i - 2) * sizeof(Unit);
                ended = true;
                break;
            }
        }
        if (!ended && piece[units - 1] == Unit('\n')) {
            part = units - 1;
            ended = true;
        }
        if (back > 0) {
            stream->SeekCurrent(-int64_t(back));
            if (stream->Failed()) return -1;
        }
        have += part;
        if (have > kMaxTextLine) {
            stream->RecordFirstError(COMMON_HERE, Processor::Err::Corrupted);
            return -1;
        }
        if (ended || units < room) break;
        // The piece filled all the room: the line goes on in a larger buffer.
        if (buffer.size() > kMaxTextLine) {
            stream->RecordFirstError(COMMON_HERE, Processor::Err::Corrupted);
            return -1;
        }
        try {
            buffer.resize(buffer.size() * 2 + 1);
        } catch (const std::bad_alloc&) {
            stream->RecordFirstError(COMMON_HERE, Processor::Err::OutOfMemory);
            return -1;
        }
    }
    buffer[have] = Unit(0);
    return int64_t(have);
}

}  // namespace

int64_t ReadTextLine(ri_file* stream, std::vector<char>& buffer) {
    return ReadLine(stream, buffer);
}

int64_t ReadUtf16TextLine(ri_file* stream, std::vector<char16_t>& buffer) {
    return ReadLine(stream, buffer);
}

}  // namespace Migrend
