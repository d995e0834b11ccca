/*
 * Converts 16-byte GUIDs to and from their 36-character text and makes random ones. Format and
 * Parse hold the shared loops; the public text functions differ only in the index table they pass,
 * which says which byte each pair of digits stands for. With kOrder a text starting 01020304 is
 * stored as the bytes 04 03 02 01, with kStoredOrder as 01 02 03 04.
 */
#include "fdisk/ver2/ldm/ldm_guid.h"

#include <cstring>
#include <random>

namespace Fdisk::Ldm {
namespace {

// Byte index shown at each pair of hexadecimal digits, in text order.
constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr int kStoredOrder[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsDashPosition(size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

std::string Format(const uint8_t b[16], const int order[16]) {
    std::string text;
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[b[order[i]] >> 4]);
        text.push_back(digits[b[order[i]] & 15]);
    }
    return text;
}

// Collects the bytes in a local array and copies them out only at the end, so a text refused
// halfway leaves out untouched.
bool Parse(std::string_view text, uint8_t out[16], const int order[16]) {
    if (text.size() != kGuidTextLength) return false;
    uint8_t bytes[16];
    int pair = 0;
    for (size_t i = 0; i < text.size();) {
        if (IsDashPosition(i)) {
            if (text[i] != '-') return false;
            ++i;
            continue;
        }
        // The runs between dashes hold 8, 4, 4, 4 and 12 digits, all even, so a pair starts at 34
        // at the latest and i + 1 stays inside the 36 characters.
        int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0 || IsDashPosition(i + 1)) return false;
        bytes[order[pair++]] = uint8_t(hi << 4 | lo);
        i += 2;
    }
    if (pair != 16) return false;
    std::memcpy(out, bytes, 16);
    return true;
}

}  // namespace

std::string FormatGuidText(const uint8_t b[16]) {
    return Format(b, kOrder);
}
bool ParseGuidText(std::string_view text, uint8_t out[16]) {
    return Parse(text, out, kOrder);
}
std::string FormatStoredOrderGuidText(const uint8_t b[16]) {
    return Format(b, kStoredOrder);
}
bool ParseStoredOrderGuidText(std::string_view text, uint8_t out[16]) {
    return Parse(text, out, kStoredOrder);
}

Guid NewRandomGuid() {
    Guid g;
    std::random_device source;
    for (int i = 0; i < 16; i += 4) {
        uint32_t v = source();
        std::memcpy(g.bytes + i, &v, 4);
    }
    // Version 4 in the high nibble of the little-endian field at bytes 6-7,
    // variant binary 10 in the top bits of byte 8.
    g.bytes[7] = uint8_t((g.bytes[7] & 0x0f) | 0x40);
    // Byte 8 ends up between 0x80 and 0xbf; 0xff, for example, becomes 0xbf.
    g.bytes[8] = uint8_t((g.bytes[8] & 0x3f) | 0x80);
    return g;
}

bool IsZeroGuid(const uint8_t bytes[16]) {
    for (int i = 0; i < 16; ++i)
        if (bytes[i]) return false;
    return true;
}

}  // namespace Fdisk::Ldm
