// Byte buffers: a reference-counted, fixed-size array of bytes shared by
// reference (copying a reference never copies bytes). A buffer is filled by
// its creator before anybody else sees it and only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "processor/object.h"
#include "processor/string.h"

namespace Processor {

class Binary : public RefObject {
public:
    // A buffer of size bytes, contents undefined until written; no array for
    // size 0. Throws the out-of-memory failure when the array cannot be made.
    explicit Binary(uint32_t size);
    ~Binary() override;
    Binary(const Binary&) = delete;
    Binary& operator=(const Binary&) = delete;

    // A new buffer holding a copy of the bytes; refuses more than 4 GiB - 1.
    static RefPtr<Binary> Copy(const void* bytes, size_t count);

    const uint32_t size;
    uint8_t* const data;
};

using BinaryRef = RefPtr<Binary>;

// The printable scrambled form of a text and its reverse. Every failure
// (empty input, nothing encoded or decoded) gives false and leaves the output
// as it was; nothing here throws for them.
bool EncodeScrambledText(String& out, const String& in);
bool DecodeScrambledText(String& out, const String& in);

// The whole text converted into dest in the named code page (none: the
// default one), as ICU's extract does: at most capacity bytes, a terminating
// zero when there is room; gives the length the text needs.
int32_t ExtractText(const String& text, char* dest, int32_t capacity, const char* codepage);

}  // namespace Processor
