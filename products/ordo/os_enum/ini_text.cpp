#include "products/ordo/os_enum/ini_text.h"

#include "products/ordo/os_enum/boot_utils.h"

namespace ordo {

ini_line read_line(std::string_view text, size_t pos) {
    ini_line l;
    l.start = pos;
    size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) {
        l.length = text.size() - pos;
        l.next = text.size();
    } else {
        size_t end = lf;
        if (end > pos && text[end - 1] == '\r') --end;
        l.length = end - pos;
        l.next = lf + 1;
    }
    return l;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

namespace {
size_t first_non_blank(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && is_blank(s[i])) ++i;
    return i;
}
std::string_view trim_right(std::string_view s) {
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}
}  // namespace

bool is_comment_line(std::string_view line) {
    size_t i = first_non_blank(line);
    return i < line.size() && line[i] == ';';
}

std::optional<std::string> section_name(std::string_view line) {
    size_t i = first_non_blank(line);
    if (i >= line.size() || line[i] != '[') return std::nullopt;
    ++i;
    while (i < line.size() && is_blank(line[i])) ++i;
    size_t close = line.find(']', i);
    std::string_view name = line.substr(i, close == std::string_view::npos ? line.npos : close - i);
    return std::string(trim_right(name));
}

std::optional<ini_key_line> key_line(std::string_view line) {
    size_t i = first_non_blank(line);
    if (i >= line.size() || line[i] == ';' || line[i] == '[') return std::nullopt;
    ini_key_line k;
    k.key_offset = i;
    size_t e = i;
    while (e < line.size() && !is_blank(line[e]) && line[e] != '=') ++e;
    k.key = line.substr(i, e - i);
    while (e < line.size() && is_blank(line[e])) ++e;
    if (e < line.size() && line[e] == '=') ++e;
    while (e < line.size() && is_blank(line[e])) ++e;
    k.value_offset = e;
    k.value = trim_right(line.substr(e));
    return k;
}

std::optional<size_t> find_section(std::string_view text, std::string_view name) {
    size_t pos = 0;
    while (pos < text.size()) {
        ini_line l = read_line(text, pos);
        std::string_view s = text.substr(l.start, l.length);
        if (!is_comment_line(s))
            if (auto n = section_name(s); n && text_equal(*n, name)) return l.next;
        pos = l.next;
    }
    return std::nullopt;
}

std::optional<std::string> read_value(std::string_view text, std::string_view section,
                                      std::string_view key) {
    auto pos = find_section(text, section);
    if (!pos) return std::nullopt;
    for (size_t p = *pos; p < text.size();) {
        ini_line l = read_line(text, p);
        std::string_view s = text.substr(l.start, l.length);
        p = l.next;
        if (is_comment_line(s)) continue;
        if (section_name(s)) break;
        auto k = key_line(s);
        if (k && text_equal(k->key, key)) return std::string(k->value);
    }
    return std::nullopt;
}

std::string_view line_end_of(std::string_view text) {
    size_t lf = text.find('\n');
    if (lf == std::string_view::npos || (lf > 0 && text[lf - 1] == '\r')) return "\r\n";
    return "\n";
}

}  // namespace ordo
