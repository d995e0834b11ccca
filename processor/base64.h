// Base64 (RFC 4648 alphabet, '=' padding, no line breaks) between bytes and
// UTF-16 text, the form in which binary data is kept in XML texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Processor {

// Units Base64Encode writes for size bytes.
constexpr size_t Base64EncodedSize(size_t size) {
    return (size + 2) / 3 * 4;
}
// An upper bound of the decoded size of a text of length units (whitespace
// included), for sizing the output of Base64Decode.
constexpr size_t Base64DecodedSize(size_t length) {
    return length / 4 * 3;
}

// Writes Base64EncodedSize(size) units at out and gives the end.
char16_t* Base64Encode(char16_t* out, const uint8_t* bytes, size_t size);
std::u16string Base64Encode(const uint8_t* bytes, size_t size);

// Decodes text into out, which has room for capacity bytes. Blanks, tabs,
// line feeds and carriage returns are skipped anywhere. Gives the end of the
// decoded bytes, or null when the text is not valid base64 (or would not
// fit). An empty text decodes to zero bytes.
uint8_t* Base64Decode(uint8_t* out, size_t capacity, std::u16string_view text);
bool Base64Decode(std::vector<uint8_t>& out, std::u16string_view text);

}  // namespace Processor
