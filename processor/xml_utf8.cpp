/*
 * Converts between UTF-16 and UTF-8 one text or one character at a time. Appending a text first
 * looks for unpaired surrogates and copies it only when there is one to replace, while decoding
 * checks every byte before it builds the code point.
 */
#include "processor/xml_utf8.h"

#include "processor/utf8.h"

namespace Processor {

void AppendCodePointUtf16(std::u16string& out, uint32_t c) {
    if (c < 0x10000) {
        out.push_back(char16_t(c));
        return;
    }
    // U+1F600 leaves 0xF600 here, whose upper ten bits give 0xD83D and lower ten 0xDE00.
    c -= 0x10000;
    out.push_back(char16_t(0xD800 + (c >> 10)));
    out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
}

namespace {
bool IsLoneSurrogate(std::u16string_view t, size_t i) {
    char16_t u = t[i];
    if (u >= 0xD800 && u <= 0xDBFF)
        return !(i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF);
    if (u >= 0xDC00 && u <= 0xDFFF) return !(i > 0 && t[i - 1] >= 0xD800 && t[i - 1] <= 0xDBFF);
    return false;
}
}  // namespace

void AppendUtf8(std::string& out, std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && !IsLoneSurrogate(text, i)) ++i;
    if (i == text.size()) {
        out += Utf16ToUtf8(text);
        return;
    }
    std::u16string fixed(text);
    // One unit replaces one unit, so the indexes of text and fixed stay aligned.
    for (; i < fixed.size(); ++i)
        if (IsLoneSurrogate(text, i)) fixed[i] = 0xFFFD;
    out += Utf16ToUtf8(fixed);
}

size_t DecodeUtf8Sequence(const uint8_t* p, size_t n, uint32_t& cp) {
    if (n == 0) return 0;
    // The index is tested before the byte is read, so a sequence cut off at n gives 0.
    auto cont = [&](size_t i, uint8_t lo = 0x80, uint8_t hi = 0xBF) {
        return i < n && p[i] >= lo && p[i] <= hi;
    };
    uint8_t b = p[0];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    // C0 and C1 could only start overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF && cont(1)) {
        cp = (uint32_t(b & 0x1F) << 6) | (p[1] & 0x3Fu);
        return 2;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        uint8_t lo = b == 0xE0 ? 0xA0 : 0x80;
        // After ED, a second byte above 9F would encode a surrogate.
        uint8_t hi = b == 0xED ? 0x9F : 0xBF;
        if (!cont(1, lo, hi) || !cont(2)) return 0;
        cp = (uint32_t(b & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3Fu);
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        uint8_t lo = b == 0xF0 ? 0x90 : 0x80;
        uint8_t hi = b == 0xF4 ? 0x8F : 0xBF;
        if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return 0;
        cp = (uint32_t(b & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) |
             (uint32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3Fu);
        return 4;
    }
    return 0;
}

}  // namespace Processor
