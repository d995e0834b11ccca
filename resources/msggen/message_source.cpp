#include "resources/msggen/message_source.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "processor/byte_order.h"

using Processor::Bytes::AppendLe16;
using Processor::Bytes::AppendLe32;

namespace MessageSource {
namespace {

constexpr int kMaxIncludeDepth = 16;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Appends one code point as UTF-16.
void AppendUtf16(std::u16string& out, uint32_t c) {
    if (c < 0x10000) {
        out.push_back(char16_t(c));
    } else {
        c -= 0x10000;
        out.push_back(char16_t(0xD800 + (c >> 10)));
        out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    }
}

// One well-formed UTF-8 sequence at p; 0 when there is none.
size_t DecodeUtf8(const std::string& s, size_t p, uint32_t& c) {
    auto byte = [&](size_t i) { return i < s.size() ? uint8_t(s[i]) : 0; };
    auto cont = [&](size_t i) { return (byte(i) & 0xC0) == 0x80; };
    uint8_t b = byte(p);
    if (b < 0x80) {
        c = b;
        return 1;
    }
    if (b >= 0xC2 && b <= 0xDF && cont(p + 1)) {
        c = uint32_t(b & 0x1F) << 6 | (byte(p + 1) & 0x3F);
        return 2;
    }
    if (b >= 0xE0 && b <= 0xEF && cont(p + 1) && cont(p + 2)) {
        c = uint32_t(b & 0x0F) << 12 | uint32_t(byte(p + 1) & 0x3F) << 6 | (byte(p + 2) & 0x3F);
        return (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4 && cont(p + 1) && cont(p + 2) && cont(p + 3)) {
        c = uint32_t(b & 0x07) << 18 | uint32_t(byte(p + 1) & 0x3F) << 12 |
            uint32_t(byte(p + 2) & 0x3F) << 6 | (byte(p + 3) & 0x3F);
        return (c >= 0x10000 && c <= 0x10FFFF) ? 4 : 0;
    }
    return 0;
}

class Reader {
public:
    Reader(Catalogue& catalogue, std::string& error, std::map<uint32_t, std::string>& seen)
        : catalogue_(catalogue), error_(error), seen_(seen) {}

    bool Text(const std::string& text, const std::string& name, const std::string& folder,
              int depth) {
        std::vector<std::string> lines;
        std::string line;
        std::istringstream in(text);
        while (std::getline(in, line)) lines.push_back(line);
        Entry* open = nullptr;  // the entry a continuation line goes on with
        for (size_t i = 0; i < lines.size(); ++i) {
            where_ = name + ":" + std::to_string(i + 1);
            const std::string& l = lines[i];
            size_t p = 0;
            while (p < l.size() && IsBlank(l[p])) ++p;
            if (p == l.size() || l[p] == '#') continue;
            if (p > 0 && l[p] == '"') {
                if (!open) return Fail("a continued text without an entry before it");
                if (!Quoted(l, p, *open) || !Rest(l, p)) return false;
                continue;
            }
            open = nullptr;
            std::string word = Word(l, p);
            if (word == "count") {
                if (depth > 0) return Fail("count belongs in the top source");
                if (catalogue_.has_count) return Fail("count given twice");
                if (!Number(l, p, catalogue_.count) || !Rest(l, p)) return false;
                catalogue_.has_count = true;
            } else if (word == "include") {
                while (p < l.size() && IsBlank(l[p])) ++p;
                std::string file = l.substr(p);
                while (!file.empty() && IsBlank(file.back())) file.pop_back();
                if (file.empty()) return Fail("include without a file");
                if (depth + 1 > kMaxIncludeDepth) return Fail("includes nested too deeply");
                std::string path = file[0] == '/' ? file : folder + "/" + file;
                std::string saved = where_;
                if (!File(path, depth + 1)) return false;
                where_ = saved;
            } else if (!word.empty() && std::all_of(word.begin(), word.end(), ::isdigit)) {
                p -= word.size();
                Entry e;
                if (!Number(l, p, e.number)) return false;
                e.where = where_;
                auto dup = seen_.find(e.number);
                if (dup != seen_.end())
                    return Fail("message " + std::to_string(e.number) + " already given at " +
                                dup->second);
                while (p < l.size() && IsBlank(l[p])) ++p;
                size_t save = p;
                if (Word(l, p) == "narrow")
                    e.narrow = true;
                else
                    p = save;
                while (p < l.size() && IsBlank(l[p])) ++p;
                if (p == l.size() || l[p] != '"')
                    return Fail("a quoted text must follow the number");
                if (!Quoted(l, p, e) || !Rest(l, p)) return false;
                seen_.emplace(e.number, e.where);
                catalogue_.entries.push_back(std::move(e));
                open = &catalogue_.entries.back();
            } else {
                return Fail("unknown line");
            }
        }
        return true;
    }

    bool File(const std::string& path, int depth) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return Fail("cannot read " + path);
        std::ostringstream text;
        text << in.rdbuf();
        size_t slash = path.rfind('/');
        std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
        return Text(text.str(), path, folder, depth);
    }

private:
    bool Fail(const std::string& why) {
        error_ = where_ + ": " + why;
        return false;
    }

    static std::string Word(const std::string& l, size_t& p) {
        while (p < l.size() && IsBlank(l[p])) ++p;
        size_t start = p;
        while (p < l.size() && !IsBlank(l[p]) && l[p] != '"' && l[p] != '#') ++p;
        return l.substr(start, p - start);
    }

    bool Number(const std::string& l, size_t& p, uint32_t& value) {
        while (p < l.size() && IsBlank(l[p])) ++p;
        uint64_t v = 0;
        size_t start = p;
        for (; p < l.size() && l[p] >= '0' && l[p] <= '9'; ++p) {
            v = v * 10 + uint64_t(l[p] - '0');
            if (v > 0xFFFFFFFFu) return Fail("number too large");
        }
        if (p == start) return Fail("a number is expected");
        value = uint32_t(v);
        return true;
    }

    // Only blanks or a comment may follow.
    bool Rest(const std::string& l, size_t p) {
        while (p < l.size() && IsBlank(l[p])) ++p;
        if (p < l.size() && l[p] != '#') return Fail("unexpected text after the entry");
        return true;
    }

    bool Hex(const std::string& l, size_t& p, int digits, uint32_t& value) {
        value = 0;
        for (int i = 0; i < digits; ++i, ++p) {
            char c = p < l.size() ? l[p] : 0;
            uint32_t d;
            if (c >= '0' && c <= '9')
                d = uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = uint32_t(c - 'A' + 10);
            else
                return Fail("bad \\u escape");
            value = value << 4 | d;
        }
        return true;
    }

    // A quoted piece at l[p] == '"', appended to the entry.
    bool Quoted(const std::string& l, size_t& p, Entry& e) {
        ++p;
        for (;;) {
            if (p >= l.size()) return Fail("unterminated text");
            char c = l[p];
            if (c == '"') {
                ++p;
                return true;
            }
            uint32_t cp;
            if (c == '\\') {
                char x = p + 1 < l.size() ? l[p + 1] : 0;
                p += 2;
                switch (x) {
                    case '"':
                        cp = '"';
                        break;
                    case '\\':
                        cp = '\\';
                        break;
                    case 'n':
                        cp = '\n';
                        break;
                    case 'r':
                        cp = '\r';
                        break;
                    case 't':
                        cp = '\t';
                        break;
                    case 'u':
                        if (!Hex(l, p, 4, cp)) return false;
                        break;
                    case 'U':
                        if (!Hex(l, p, 8, cp)) return false;
                        break;
                    default:
                        return Fail("unknown escape");
                }
                if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                    return Fail("escape of a character a text cannot hold");
            } else {
                size_t n = DecodeUtf8(l, p, cp);
                if (n == 0) return Fail("invalid UTF-8");
                if (cp < 0x20 && cp != '\t') return Fail("control character in a text");
                p += n;
            }
            if (e.narrow) {
                if (cp > 0x7F) return Fail("a narrow text holds 7-bit characters only");
                e.bytes.push_back(char(cp));
            } else {
                AppendUtf16(e.wide, cp);
            }
        }
    }

    Catalogue& catalogue_;
    std::string& error_;
    std::map<uint32_t, std::string>& seen_;
    std::string where_;
};

}  // namespace

bool Parse(const std::string& text, const std::string& name, const std::string& folder,
           Catalogue& catalogue, std::string& error) {
    std::map<uint32_t, std::string> seen;
    for (const auto& e : catalogue.entries) seen.emplace(e.number, e.where);
    return Reader(catalogue, error, seen).Text(text, name, folder, 0);
}

bool Load(const std::string& path, Catalogue& catalogue, std::string& error) {
    std::map<uint32_t, std::string> seen;
    return Reader(catalogue, error, seen).File(path, 0);
}

bool Check(const Catalogue& catalogue, std::string& error) {
    if (!catalogue.has_count) {
        error = "the source gives no count";
        return false;
    }
    for (const auto& e : catalogue.entries) {
        if (e.number >= catalogue.count) {
            error = e.where + ": message " + std::to_string(e.number) + " is not below the count " +
                    std::to_string(catalogue.count);
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> Build(const Catalogue& catalogue) {
    std::vector<const Entry*> by_number(catalogue.count, nullptr);
    for (const auto& e : catalogue.entries)
        if (e.number < catalogue.count) by_number[e.number] = &e;
    std::vector<uint32_t> offsets(catalogue.count, 0);
    std::vector<uint8_t> area;
    int64_t empty = -1;
    for (uint32_t n = 0; n < catalogue.count; ++n) {
        const Entry* e = by_number[n];
        if (e && e->narrow) continue;  // into the tail below
        if (!e || e->wide.empty()) {
            if (empty < 0) {
                empty = int64_t(area.size());
                area.push_back(0);
                area.push_back(0);
            }
            offsets[n] = uint32_t(empty);
            continue;
        }
        offsets[n] = uint32_t(area.size());
        for (char16_t u : e->wide) AppendLe16(area, uint16_t(u));
        area.push_back(0);
        area.push_back(0);
    }
    for (uint32_t n = 0; n < catalogue.count; ++n) {
        const Entry* e = by_number[n];
        if (!e || !e->narrow) continue;
        offsets[n] = uint32_t(area.size());
        area.insert(area.end(), e->bytes.begin(), e->bytes.end());
        area.push_back(0);
    }
    std::vector<uint8_t> out;
    out.reserve(8 + 4 * offsets.size() + area.size());
    AppendLe32(out, catalogue.count);
    AppendLe32(out, uint32_t(area.size()));
    for (uint32_t o : offsets) AppendLe32(out, o);
    out.insert(out.end(), area.begin(), area.end());
    return out;
}

std::string Header(const Catalogue& catalogue, const std::string& program) {
    std::string name = program;
    if (!name.empty()) name[0] = char(::toupper(uint8_t(name[0])));
    return "// Generated from the message source of " + program +
           "; do not edit.\n"
           "#pragma once\n\n"
           "#include <cstdint>\n\n"
           "namespace Resources {\n"
           "// The number of messages of " +
           program +
           ".msg.\n"
           "constexpr uint32_t k" +
           name + "MessageCount = " + std::to_string(catalogue.count) +
           ";\n"
           "}  // namespace Resources\n";
}

}  // namespace MessageSource
