// GUIDs as the dynamic-disk database keeps them: 16 bytes whose first three
// fields are little-endian, shown as lower-case text
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (36 characters).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fdisk/ver2/guid.h"

namespace Fdisk::Ldm {

constexpr size_t kGuidTextLength = 36;

// The text of bytes b3 b2 b1 b0 - b5 b4 - b7 b6 - b8 b9 - b10 ... b15.
std::string FormatGuidText(const uint8_t bytes[16]);
inline std::string FormatGuidText(const Guid& g) {
    return FormatGuidText(g.bytes);
}

// The inverse; either case of hexadecimal digit is accepted. False (and out
// unchanged) unless the text is exactly a GUID text.
bool ParseGuidText(std::string_view text, uint8_t out[16]);
inline bool ParseGuidText(std::string_view text, Guid& out) {
    return ParseGuidText(text, out.bytes);
}

// The binary GUIDs of revision-4 disk and disk-group records are stored
// with their bytes in text order (b0 b1 ... b15): their text must equal the
// PRIVHEAD's text of the same disk.
std::string FormatStoredOrderGuidText(const uint8_t bytes[16]);
bool ParseStoredOrderGuidText(std::string_view text, uint8_t out[16]);

// A random version-4 GUID of the RFC 4122 variant.
Guid NewRandomGuid();

// Whether all 16 bytes are zero.
bool IsZeroGuid(const uint8_t bytes[16]);

}  // namespace Fdisk::Ldm
