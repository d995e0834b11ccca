// UTF-8 as XML text carries it. Characters outside the BMP are 4-byte
// sequences on the byte side and surrogate pairs on the UTF-16 side; a lone
// surrogate has no XML form and is written as U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Processor {

// Appends a text as UTF-8.
void AppendUtf8(std::string& out, std::u16string_view text);
// Appends one code point as UTF-16 (a pair above 0xFFFF).
void AppendCodePointUtf16(std::u16string& out, uint32_t code_point);

// Decodes the one well-formed sequence at bytes (size bytes available):
// shortest form only, no surrogates, at most 0x10FFFF. Returns its length,
// or 0 when the bytes do not start a well-formed sequence.
size_t DecodeUtf8Sequence(const uint8_t* bytes, size_t size, uint32_t& code_point);

}  // namespace Processor
