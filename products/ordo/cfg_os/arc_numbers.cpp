#include "products/ordo/cfg_os/arc_numbers.h"

namespace ordo {

std::optional<arc_component> find_arc_component(std::string_view path, std::string_view name) {
    size_t at = path.find(name);
    if (at == std::string_view::npos) return std::nullopt;
    size_t open = at + name.size();
    if (open >= path.size() || path[open] != '(') return std::nullopt;
    size_t close = path.find(')', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return arc_component{open + 1, close - open - 1};
}

namespace {

std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<uint32_t> digits(std::string_view s, uint32_t base) {
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        int d = base == 16 ? hex_digit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (d < 0) return std::nullopt;
        v = v * base + uint32_t(d);
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return uint32_t(v);
}

}  // namespace

std::optional<uint32_t> parse_arc_number(std::string_view text) {
    std::string_view s = trim_spaces(text);
    size_t x = s.find_first_of("xX");
    if (x != std::string_view::npos) {
        if (x == 0) return std::nullopt;
        for (size_t i = 0; i < x; ++i)
            if (s[i] != '0') return std::nullopt;
        return digits(s.substr(x + 1), 16);
    }
    if (!s.empty() && (s.back() == 'h' || s.back() == 'H'))
        return digits(s.substr(0, s.size() - 1), 16);
    return digits(s, 10);
}

std::optional<uint32_t> parse_arc_signature(std::string_view text) {
    return digits(trim_spaces(text), 16);
}

std::optional<uint32_t> arc_value(std::string_view path, std::string_view name) {
    auto c = find_arc_component(path, name);
    if (!c) return std::nullopt;
    std::string_view text = path.substr(c->number_start, c->number_length);
    return name == "signature" ? parse_arc_signature(text) : parse_arc_number(text);
}

std::optional<std::string> replace_arc_number(std::string_view path, std::string_view name,
                                              std::string_view number) {
    auto c = find_arc_component(path, name);
    if (!c) return std::nullopt;
    std::string out(path);
    out.replace(c->number_start, c->number_length, number);
    return out;
}

std::string signature_text(uint32_t s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i, s >>= 4) out[size_t(i)] = kHex[s & 0xF];
    return out;
}

}  // namespace ordo
