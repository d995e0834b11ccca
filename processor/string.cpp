#include "processor/string.h"

#include <cstring>

#include "processor/utf8.h"

namespace Processor {

String String::FromUtf8(std::string_view utf8) {
    std::u16string u = Utf8ToUtf16(utf8);
    return String(u.data(), int32_t(u.size()));
}

std::string String::ToUtf8() const {
    return Utf16ToUtf8(std::u16string_view(getBuffer(), size_t(length())));
}

std::u16string Widen(std::string_view narrow) {
    std::u16string out;
    out.reserve(narrow.size());
    for (char c : narrow) out.push_back(char16_t(uint8_t(c)));
    return out;
}

char16_t* WidenNew(const char* narrow) {
    if (!narrow) return nullptr;
    size_t n = std::strlen(narrow);
    auto* out = new char16_t[n + 1];
    for (size_t i = 0; i < n; ++i) out[i] = char16_t(static_cast<unsigned char>(narrow[i]));
    out[n] = 0;
    return out;
}

void WidenInto(char16_t* dest, int32_t dest_len, const char* narrow) {
    if (!dest || dest_len <= 0) return;
    int32_t i = 0;
    if (narrow) {
        for (; i < dest_len - 1 && narrow[i]; ++i)
            dest[i] = char16_t(static_cast<unsigned char>(narrow[i]));
    }
    dest[i] = 0;
}

}  // namespace Processor
