// UTF-8 <-> UTF-16 for the runtime's own byte formats (serialised errors,
// XML, logs). Characters outside the BMP are written as proper 4-byte
// sequences; a lone surrogate is kept as its 3-byte form so that it survives
// a round trip.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Processor {

std::string Utf16ToUtf8(std::u16string_view in);
// Appends one code point (at most 0x10FFFF) as its UTF-8 sequence.
void AppendUtf8CodePoint(std::string& out, uint32_t c);
// Undecodable bytes become '?'; damaged (when given) is set true then.
std::u16string Utf8ToUtf16(std::string_view in, bool* damaged = nullptr);

// The strict forms, for text exchanged with outside programs: false (out
// untouched) for a lone surrogate, respectively for any ill-formed byte
// sequence, an encoded surrogate included.
bool Utf16ToUtf8Strict(std::u16string_view in, std::string& out);
bool Utf8ToUtf16Strict(std::string_view in, std::u16string& out);

}  // namespace Processor
