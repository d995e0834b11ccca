#include "processor/base64.h"

namespace Processor {
namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(char16_t u) {
    if (u >= 'A' && u <= 'Z') return u - 'A';
    if (u >= 'a' && u <= 'z') return u - 'a' + 26;
    if (u >= '0' && u <= '9') return u - '0' + 52;
    if (u == '+') return 62;
    if (u == '/') return 63;
    return -1;
}

bool IsSkipped(char16_t u) {
    return u == '\t' || u == '\n' || u == '\r' || u == ' ';
}

}  // namespace

char16_t* Base64Encode(char16_t* out, const uint8_t* bytes, size_t size) {
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        *out++ = char16_t(kAlphabet[v >> 18]);
        *out++ = char16_t(kAlphabet[(v >> 12) & 63]);
        *out++ = char16_t(kAlphabet[(v >> 6) & 63]);
        *out++ = char16_t(kAlphabet[v & 63]);
    }
    if (size - i == 1) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        *out++ = char16_t(kAlphabet[v >> 18]);
        *out++ = char16_t(kAlphabet[(v >> 12) & 63]);
        *out++ = u'=';
        *out++ = u'=';
    } else if (size - i == 2) {
        uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8;
        *out++ = char16_t(kAlphabet[v >> 18]);
        *out++ = char16_t(kAlphabet[(v >> 12) & 63]);
        *out++ = char16_t(kAlphabet[(v >> 6) & 63]);
        *out++ = u'=';
    }
    return out;
}

std::u16string Base64Encode(const uint8_t* bytes, size_t size) {
    std::u16string out(Base64EncodedSize(size), u'\0');
    Base64Encode(out.data(), bytes, size);
    return out;
}

uint8_t* Base64Decode(uint8_t* out, size_t capacity, std::u16string_view text) {
    uint8_t* end = out + capacity;
    uint32_t group = 0;
    int have = 0;  // characters of the current group
    size_t i = 0;
    for (; i < text.size(); ++i) {
        char16_t u = text[i];
        if (IsSkipped(u)) continue;
        if (u == '=') break;
        int v = u > 127 ? -1 : Value(u);
        if (v < 0) return nullptr;
        group = group << 6 | uint32_t(v);
        if (++have == 4) {
            if (end - out < 3) return nullptr;
            *out++ = uint8_t(group >> 16);
            *out++ = uint8_t(group >> 8);
            *out++ = uint8_t(group);
            group = 0;
            have = 0;
        }
    }
    if (i < text.size()) {
        // Padding: "xx==" gives one byte, "xxx=" two.
        if (have == 2) {
            ++i;
            while (i < text.size() && IsSkipped(text[i])) ++i;
            if (i >= text.size() || text[i] != '=') return nullptr;
            if (end - out < 1) return nullptr;
            *out++ = uint8_t(group >> 4);
        } else if (have == 3) {
            if (end - out < 2) return nullptr;
            *out++ = uint8_t(group >> 10);
            *out++ = uint8_t(group >> 2);
        } else {
            return nullptr;
        }
        for (++i; i < text.size(); ++i)
            if (!IsSkipped(text[i])) return nullptr;
        return out;
    }
    return have == 0 ? out : nullptr;
}

bool Base64Decode(std::vector<uint8_t>& out, std::u16string_view text) {
    out.resize(Base64DecodedSize(text.size()));
    uint8_t none = 0;
    uint8_t* base = out.empty() ? &none : out.data();
    uint8_t* end = Base64Decode(base, out.size(), text);
    if (!end) {
        out.clear();
        return false;
    }
    out.resize(size_t(end - base));
    return true;
}

}  // namespace Processor
