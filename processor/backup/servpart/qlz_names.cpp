/*
 * Converts archive names to keys and back, strictly by position: letters, then digits, then the
 * extension, with nothing allowed after it.
 */
#include "processor/backup/servpart/qlz_names.h"

namespace DaProcessor {
namespace {

// The letter's value 0-25, or 26 and above for anything else.
uint32_t LetterValue(char16_t c) {
    // Clearing bit 0x20 folds the case ("b" gives 1), and a character below "A" wraps to a huge
    // unsigned value, so one comparison with 26 checks both ends.
    return uint32_t(char16_t(c & ~char16_t(0x20))) - uint32_t(u'A');
}

bool IsLetter(char16_t c) {
    return c != 0 && LetterValue(c) < 26;
}

bool SameLetter(char16_t c, char16_t upper) {
    return c == upper || c == char16_t(upper | 0x20);
}

}  // namespace

std::optional<QLZFileKey> ParseQLZFileName(const char16_t* name) {
    if (!name) return std::nullopt;
    // Stops at the first non-letter, so a short name is not read past its terminator.
    for (int k = 0; k < 3; ++k)
        if (!IsLetter(name[k])) return std::nullopt;
    QLZFileKey key;
    const char16_t* p = name;
    // The fourth character decides what a leading F means: FAB.TSB is image archive 5*676 + 0*26 +
    // 1 = 3381, FABC.TSB file-level archive 0*676 + 1*26 + 2 = 28.
    if (IsLetter(name[3]) && SameLetter(name[0], u'F')) {
        key.kind = kPlaceFileArchive;
        p = name + 1;
    }
    key.index = LetterValue(p[0]) * 676 + LetterValue(p[1]) * 26 + LetterValue(p[2]);
    p += 3;
    // A leading zero is refused: volume 0 is written as no number at all.
    if (*p >= u'1' && *p <= u'9') {
        // Digits are read while the value stays well inside 32 bits; a
        // longer number leaves digits that the extension check refuses.
        uint32_t v = 0;
        while (*p >= u'0' && *p <= u'9' && v < 0x19999999u) {
            v = v * 10 + uint32_t(*p - u'0');
            ++p;
        }
        key.volume = v;
    }
    if (p[0] != u'.' || !SameLetter(p[1], u'T') || !SameLetter(p[2], u'S') ||
        !SameLetter(p[3], u'B') || p[4] != 0)
        return std::nullopt;
    if (key.kind >= 2 || key.index >= kQLZIndexCount) return std::nullopt;
    return key;
}

std::u16string BuildQLZFileName(const QLZFileKey& key) {
    if (key.kind >= 2 || key.index >= kQLZIndexCount) return {};
    std::u16string name;
    if (key.kind == kPlaceFileArchive) name += u'F';
    name += char16_t(u'A' + (key.index / 676) % 26);
    name += char16_t(u'A' + (key.index / 26) % 26);
    name += char16_t(u'A' + key.index % 26);
    if (key.volume != 0) {
        const std::string digits = std::to_string(key.volume);
        name.append(digits.begin(), digits.end());
    }
    name += u".TSB";
    return name;
}

}  // namespace DaProcessor
