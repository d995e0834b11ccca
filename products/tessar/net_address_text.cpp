/*
 * Checks typed IPv4 addresses and masks, shortens UTF-8 text to a byte limit and words a link's
 * state, in three independent functions that keep no state.
 */
#include "products/tessar/net_address_text.h"

#include <cstddef>
#include <cstdint>

namespace Tessar {

std::optional<std::string> CheckAddressText(const std::string& text, bool mask) {
    const char* blanks = " \t\r\n\f\v";
    const size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) return std::string();
    const std::string t = text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
    int32_t groups = 0, digits = 0, value = 0;
    for (size_t i = 0; i <= t.size(); ++i) {
        // One step past the end acts as a dot, so the last group is closed by the same code as the
        // others.
        const char c = i < t.size() ? t[i] : '.';
        if (c >= '0' && c <= '9') {
            if (++digits > 3) return std::nullopt;
            value = value * 10 + (c - '0');
            continue;
        }
        // A dot, or the end of the text, closes a group.
        if (c != '.' || digits == 0 || value > 255) return std::nullopt;
        if (!mask && groups == 0 && (value < 1 || value > 223)) return std::nullopt;
        if (++groups > 4) return std::nullopt;
        digits = value = 0;
    }
    if (groups != 4) return std::nullopt;
    return t;
}

std::string CutUtf8(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    // The byte at end is the first one dropped. With limit 4, "abc" plus a two-byte character
    // steps back from its second byte to 3 and gives "abc".
    size_t end = limit;
    // Back over continuation bytes to the start of the character that does
    // not fit whole.
    while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The separators belong to the part before them, so a known speed alone gives "100 Mbps, " with
// the comma and blank left at the end.
std::string LinkStatusText(const network::LinkInfo& link) {
    std::string s;
    if (link.known & network::LinkInfo::kSpeedKnown)
        s += std::to_string(link.speed) + " Mbps" + ", ";
    if (link.known & network::LinkInfo::kDuplexKnown)
        s += std::string(link.full_duplex ? "Full-Duplex" : "Half-Duplex") + ", " + "\n";
    if (link.known & network::LinkInfo::kLinkKnown)
        s += link.link_detected ? "Cable connected" : "Cable not connected";
    return s;
}

}  // namespace Tessar
