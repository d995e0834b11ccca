/*
 * Makes random GUIDs and converts them to and from their 36-character text. The first three
 * numbers are stored little-endian and the last eight bytes in text order; FormatGuid and
 * ParseGuid share this layout, so a formatted GUID parses back to the same bytes.
 */
#include "processor/utilities_guid.h"

#include <cstdio>

#include "processor/byte_order.h"
#include "processor/random.h"

bool NewGuid(Processor::Guid& guid, int kind) {
    // Only kind 0 is made; for others the caller's guid stays untouched.
    if (kind != 0) return false;
    Processor::RandomBytes(guid.bytes, sizeof guid.bytes);
    guid.bytes[8] = uint8_t((guid.bytes[8] & 0x3F) | 0x80);  // variant 10
    // Byte 7 is the high byte of the third number, so that group of the text starts with 4: FF
    // becomes 4F.
    guid.bytes[7] = uint8_t((guid.bytes[7] & 0x0F) | 0x40);  // version 4 (top of the number at 6-7)
    return true;
}

void FormatGuid(char* buffer, const Processor::Guid& guid) {
    if (!buffer) return;
    const uint8_t* b = guid.bytes;
    unsigned long data1 = Processor::Bytes::GetLe32(b);
    unsigned data2 = Processor::Bytes::GetLe16(b + 4);
    unsigned data3 = Processor::Bytes::GetLe16(b + 6);
    // The buffer must hold 37 chars: 32 digits, 4 hyphens and the terminator. Stored bytes 00 11
    // 22 33 print as 33221100.
    std::snprintf(buffer, 37, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", data1, data2,
                  data3, b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

std::string FormatGuid(const Processor::Guid& guid) {
    char text[37];
    FormatGuid(text, guid);
    return text;
}

namespace {

// Up to max_digits hexadecimal digits, at least one.
bool HexField(const char*& p, int max_digits, uint32_t& value) {
    // On return p stands on the first character not taken. The terminator is no digit, so the loop
    // cannot run past it.
    value = 0;
    int n = 0;
    for (; n < max_digits; ++n, ++p) {
        char c = *p;
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = uint32_t(c - 'A' + 10);
        else
            break;
        value = value << 4 | d;
    }
    return n > 0;
}

}  // namespace

bool ParseGuid(Processor::Guid& guid, const char* text) {
    if (!text) return false;
    const char* p = text;
    uint32_t data1, data2, data3, v;
    if (!HexField(p, 8, data1) || *p++ != '-') return false;
    if (!HexField(p, 4, data2) || *p++ != '-') return false;
    if (!HexField(p, 4, data3) || *p++ != '-') return false;
    uint8_t tail[8];
    for (int i = 0; i < 8; ++i) {
        // The last hyphen comes after the second of the eight tail bytes.
        if (i == 2 && *p++ != '-') return false;
        if (!HexField(p, 2, v)) return false;
        tail[i] = uint8_t(v);
    }
    // Written only after the whole text has parsed, so a failure leaves guid as it was.
    uint8_t* b = guid.bytes;
    Processor::Bytes::PutLe32(b, data1);
    Processor::Bytes::PutLe16(b + 4, uint16_t(data2));
    Processor::Bytes::PutLe16(b + 6, uint16_t(data3));
    for (int i = 0; i < 8; ++i) b[8 + i] = tail[i];
    return true;
}
