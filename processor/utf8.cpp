/*
 * Converts between UTF-8 and UTF-16 in a lenient and a strict form. The lenient functions accept
 * any input: a lone surrogate is encoded like any other code point, and an undecodable byte is
 * replaced. The strict ones reject such input first or by the decoder's damaged flag, and use the
 * lenient ones for the conversion itself.
 */
#include "processor/utf8.h"

#include <cstdint>

namespace Processor {

std::string Utf16ToUtf8(std::u16string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        uint32_t c = in[i];
        // The bounds test comes before the look at the next unit. A surrogate without its partner
        // fails the condition and is encoded below by itself.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        }
        AppendUtf8CodePoint(out, c);
    }
    return out;
}

void AppendUtf8CodePoint(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // Twelve bits go into the two trailing bytes, the rest into the lead: 0x20AC becomes E2 82
        // AC.
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

std::u16string Utf8ToUtf16(std::string_view in, bool* damaged) {
    std::u16string out;
    out.reserve(in.size());
    // False past the end as well, so a sequence cut off by the end of the input counts as
    // undecodable.
    auto cont = [&](size_t i) { return i < in.size() && (uint8_t(in[i]) & 0xC0) == 0x80; };
    size_t i = 0;
    while (i < in.size()) {
        uint8_t b = uint8_t(in[i]);
        uint32_t c = 0;
        // Stays 0 when no form below fits. The lead and second-byte limits shut out overlong
        // forms, such as C0 80, and values above 0x10FFFF.
        size_t n = 0;
        if (b < 0x80) {
            c = b;
            n = 1;
        } else if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
            c = ((b & 0x1Fu) << 6) | (uint8_t(in[i + 1]) & 0x3Fu);
            n = 2;
        } else if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2) &&
                   !(b == 0xE0 && uint8_t(in[i + 1]) < 0xA0)) {
            c = ((b & 0x0Fu) << 12) | ((uint8_t(in[i + 1]) & 0x3Fu) << 6) |
                (uint8_t(in[i + 2]) & 0x3Fu);
            n = 3;
        } else if (b >= 0xF0 && b <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3) &&
                   !(b == 0xF0 && uint8_t(in[i + 1]) < 0x90) &&
                   !(b == 0xF4 && uint8_t(in[i + 1]) > 0x8F)) {
            c = ((b & 0x07u) << 18) | ((uint8_t(in[i + 1]) & 0x3Fu) << 12) |
                ((uint8_t(in[i + 2]) & 0x3Fu) << 6) | (uint8_t(in[i + 3]) & 0x3Fu);
            n = 4;
        }
        if (n == 0) {
            out.push_back(u'?');
            if (damaged) *damaged = true;
            ++i;
            continue;
        }
        i += n;
        if (c >= 0x10000) {
            // The reverse of the pairing: 0x1F600 leaves 0xF600, which splits into D83D and DE00.
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return out;
}

bool Utf16ToUtf8Strict(std::u16string_view in, std::string& out) {
    for (size_t i = 0; i < in.size(); ++i) {
        const char16_t c = in[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF) {
            // Steps over the low half, which would otherwise be taken for a lone surrogate on the
            // next round.
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return false;
        }
    }
    out = Utf16ToUtf8(in);
    return true;
}

bool Utf8ToUtf16Strict(std::string_view in, std::u16string& out) {
    // The lenient decoder keeps encoded surrogates (ED A0..BF ..).
    for (size_t i = 0; i + 1 < in.size(); ++i)
        if (uint8_t(in[i]) == 0xED && uint8_t(in[i + 1]) >= 0xA0) return false;
    bool damaged = false;
    // Decoded into a local text, so out changes only once the whole input has proved well formed.
    std::u16string text = Utf8ToUtf16(in, &damaged);
    if (damaged) return false;
    out = std::move(text);
    return true;
}

}  // namespace Processor
