#include "migrend/impl/inf.h"

#include <unicode/uchar.h>

#include <new>

#include "migrend/impl/text_compare.h"
#include "migrend/impl/text_line.h"

namespace Migrend {

namespace {

bool IsSpace(char16_t c) {
    return u_isspace(UChar32(c));
}

// The longest header, brackets included.
constexpr size_t kMaxHeader = 257;

// Trims white space and one double quote at each end (a lone quote stays).
std::u16string TrimField(std::u16string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsSpace(text[begin])) ++begin;
    if (begin < end && text[begin] == u'"') ++begin;
    while (end > begin && IsSpace(text[end - 1])) --end;
    if (end > begin && text[end - 1] == u'"' && end - begin > 1) --end;
    return std::u16string(text.substr(begin, end - begin));
}

// A pattern's tree: literal texts and bracketed groups.
struct PatternNode {
    bool literal = false;
    std::u16string text;
    std::vector<PatternNode> children;
};

// Parses children until the closing bracket of the group (or the end).
// Answers whether a closing bracket ended it.
bool ParseGroup(std::u16string_view pattern, size_t& at, PatternNode& group) {
    std::u16string literal;
    auto flush = [&] {
        if (!literal.empty()) {
            PatternNode node;
            node.literal = true;
            node.text = std::move(literal);
            group.children.push_back(std::move(node));
            literal.clear();
        }
    };
    while (at < pattern.size()) {
        char16_t c = pattern[at++];
        if (c == u'[') {
            flush();
            PatternNode child;
            ParseGroup(pattern, at, child);
            group.children.push_back(std::move(child));
        } else if (c == u']') {
            flush();
            return true;
        } else {
            literal += c;
        }
    }
    flush();
    return false;
}

void Expand(const PatternNode& group, std::vector<std::u16string>& list) {
    std::vector<std::u16string> w = list;
    bool has_literal = false;
    for (const PatternNode& child : group.children) {
        if (child.literal) {
            has_literal = true;
            if (w.empty())
                w.push_back(child.text);
            else
                for (std::u16string& e : w) e += child.text;
        } else {
            Expand(child, w);
        }
    }
    if (!has_literal && !w.empty()) w.erase(w.begin());
    list.insert(list.end(), w.begin(), w.end());
}

}  // namespace

const std::u16string* SectionEntry::GetValueAt(int64_t index) const {
    if (index < 0 || index >= GetValueCount()) return nullptr;
    return &values_[size_t(index)];
}

const SectionEntry* Section::GetEntryAt(int64_t index) const {
    if (index < 0 || index >= GetEntryCount()) return nullptr;
    return &entries_[size_t(index)];
}

const SectionEntry* Section::FindEntry(std::u16string_view key) const {
    if (key.empty()) return nullptr;
    if (key.size() >= 2 && key.front() == u'%' && key.back() == u'%') {
        std::u16string_view inner = key.substr(1, key.size() - 2);
        for (const SectionEntry& e : entries_)
            if (EqualIgnoringCase(e.GetKey(), inner)) return &e;
        return nullptr;
    }
    for (const SectionEntry& e : entries_)
        if (!e.GetKey().empty() && EqualIgnoringCase(e.GetKey(), key)) return &e;
    return nullptr;
}

const Section* Inf::GetSectionAt(int64_t index) const {
    if (index < 0 || index >= GetSectionCount()) return nullptr;
    return sections_[size_t(index)].get();
}

const Section* Inf::GetSection(std::u16string_view pattern, bool prefix) const {
    if (pattern.empty()) return nullptr;
    PatternNode top;
    size_t at = 0;
    // A closing bracket at the top ends the pattern.
    ParseGroup(pattern, at, top);
    std::vector<std::u16string> candidates;
    Expand(top, candidates);
    for (auto c = candidates.rbegin(); c != candidates.rend(); ++c) {
        for (const auto& s : sections_) {
            if (prefix ? StartsIgnoringCase(s->GetName(), *c) : EqualIgnoringCase(s->GetName(), *c))
                return s.get();
        }
    }
    return nullptr;
}

std::optional<std::u16string> Inf::VersionValue(std::u16string_view key) const {
    const Section* version = GetSection(u"Version");
    if (!version) return std::nullopt;
    const SectionEntry* entry = version->FindEntry(key);
    if (!entry) return std::nullopt;
    const std::u16string* value = entry->GetValueAt(0);
    if (!value || value->empty()) return std::nullopt;
    return *value;
}

std::optional<std::u16string> Inf::GetClassGuid() const {
    return VersionValue(u"ClassGuid");
}

std::optional<std::u16string> Inf::GetLayoutFile() const {
    return VersionValue(u"LayoutFile");
}

std::optional<std::u16string> Inf::Substitute(std::u16string_view text,
                                              const ExternalVariables* resolver) const {
    if (text.empty()) return std::nullopt;
    std::vector<std::u16string_view> tokens;
    size_t at = 0;
    bool paired = false;
    for (;;) {
        size_t first = text.find(u'%', at);
        if (first == std::u16string_view::npos) break;
        size_t second = text.find(u'%', first + 1);
        if (second == std::u16string_view::npos) break;
        paired = true;
        if (first > at) tokens.push_back(text.substr(at, first - at));
        if (second == first + 1)
            tokens.push_back(text.substr(first, 1));
        else
            tokens.push_back(text.substr(first, second - first + 1));
        at = second + 1;
    }
    if (!paired) return std::u16string(text);
    if (at < text.size()) tokens.push_back(text.substr(at));
    const Section* strings = GetSection(u"Strings");
    if (!strings) return std::u16string(text);
    std::u16string result;
    for (std::u16string_view token : tokens) {
        if (token.size() > 2 && token.front() == u'%' && token.back() == u'%') {
            if (const SectionEntry* e = strings->FindEntry(token)) {
                result += *e->GetValueAt(0);
                continue;
            }
            if (resolver) {
                result += resolver->Resolve(token);
                continue;
            }
        }
        result += token;
    }
    return result;
}

// Reads the file section by section.
class InfReader {
public:
    InfReader(ri_file* stream, bool utf16, bool txtsetup)
        : stream_(stream), utf16_(utf16), txtsetup_(txtsetup) {
        if (utf16_)
            wide_.resize(1024);
        else
            narrow_.resize(1024);
    }

    uint64_t lines() const { return lines_; }
    uint64_t column() const { return column_; }

    // The next section's name and lines; an empty name at the end.
    uint32_t ReadSectionLines(std::u16string& name, std::vector<std::u16string>& list) {
        name.clear();
        list.clear();
        std::u16string accumulated;
        bool pending = false;
        int64_t remembered = 0;
        while (!stream_->Failed()) {
            std::u16string line;
            if (!ReadLine(line)) {
                if (stream_->Failed()) break;
                return InfParseCode::Ok;
            }
            size_t begin = 0;
            while (begin < line.size() && IsSpace(line[begin])) ++begin;
            std::u16string_view content(line);
            content.remove_prefix(begin);
            if (txtsetup_ && !content.empty() && content.front() == u'#') {
                content = {};
            } else {
                size_t semicolon = content.find(u';');
                if (semicolon != std::u16string_view::npos) content = content.substr(0, semicolon);
                while (!content.empty() && IsSpace(content.back())) content.remove_suffix(1);
            }
            ++lines_;
            if (content.empty()) {
                if (pending) {
                    list.push_back(std::move(accumulated));
                    accumulated.clear();
                    pending = false;
                }
                continue;
            }
            if (content.front() == u'[') {
                if (content.back() != u']' || content.size() < 2 || pending) {
                    column_ = begin;
                    return InfParseCode::BadHeader;
                }
                if (!name.empty()) {
                    stream_->SeekSet(remembered);
                    if (stream_->Failed()) return InfParseCode::StreamError;
                    return InfParseCode::Ok;
                }
                if (content.size() > kMaxHeader || content.size() == 2) {
                    column_ = begin;
                    return InfParseCode::BadHeader;
                }
                name = std::u16string(content.substr(1, content.size() - 2));
                if (!Position(remembered)) return InfParseCode::StreamError;
                continue;
            }
            bool continues = false;
            if (!txtsetup_ && content.back() == u'\\') {
                content.remove_suffix(1);
                continues = true;
            }
            if (pending)
                accumulated += content;
            else
                accumulated = std::u16string(content);
            if (!continues) {
                list.push_back(std::move(accumulated));
                accumulated.clear();
            }
            pending = continues;
            if (!Position(remembered)) return InfParseCode::StreamError;
        }
        return InfParseCode::StreamError;
    }

    static void SetChecksum(Inf& inf, uint32_t checksum) { inf.checksum_ = checksum; }

    // Builds the section; false when a line has an equals sign and no key.
    static bool AddSection(Inf& inf, std::u16string name,
                           const std::vector<std::u16string>& lines) {
        auto section = std::make_unique<Section>();
        section->name_ = std::move(name);
        section->inf_ = &inf;
        for (const std::u16string& line : lines) {
            SectionEntry entry;
            size_t equals = std::u16string::npos;
            bool quoted = false;
            for (size_t i = 0; i < line.size(); ++i) {
                if (line[i] == u'"')
                    quoted = !quoted;
                else if (line[i] == u'=' && !quoted) {
                    equals = i;
                    break;
                }
            }
            std::u16string_view values(line);
            if (equals != std::u16string::npos) {
                entry.key_ = TrimField(values.substr(0, equals));
                if (entry.key_.empty()) return false;
                values.remove_prefix(equals + 1);
            }
            size_t field = 0;
            quoted = false;
            for (size_t i = 0; i <= values.size(); ++i) {
                if (i == values.size() || (values[i] == u',' && !quoted)) {
                    entry.values_.push_back(TrimField(values.substr(field, i - field)));
                    field = i + 1;
                    quoted = false;
                } else if (values[i] == u'"') {
                    quoted = !quoted;
                }
            }
            section->entries_.push_back(std::move(entry));
        }
        inf.sections_.push_back(std::move(section));
        return true;
    }

private:
    bool Position(int64_t& position) {
        position = stream_->SeekCurrent(0);
        return !stream_->Failed();
    }

    // False at the end of the stream or on a stream error.
    bool ReadLine(std::u16string& line) {
        if (utf16_) {
            int64_t n = ReadUtf16TextLine(stream_, wide_);
            if (n < 0) return false;
            line.assign(wide_.data(), size_t(n));
        } else {
            int64_t n = ReadTextLine(stream_, narrow_);
            if (n < 0) return false;
            line.resize(size_t(n));
            for (size_t i = 0; i < size_t(n); ++i) line[i] = char16_t(uint8_t(narrow_[i]));
        }
        return true;
    }

    ri_file* stream_;
    bool utf16_;
    bool txtsetup_;
    std::vector<char> narrow_;
    std::vector<char16_t> wide_;
    uint64_t lines_ = 0;
    uint64_t column_ = 0;
};

uint32_t StreamChecksum(ri_file* stream) {
    stream->SeekSet(0);
    uint32_t sum = 0;
    for (;;) {
        if (stream->Failed()) return 0;
        uint8_t word[4] = {0, 0, 0, 0};
        uint32_t count = 0;
        stream->Read(word, 4, count);
        if (stream->Failed()) return 0;
        sum += uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 |
               uint32_t(word[3]) << 24;
        if (count < 4) return sum;
    }
}

std::unique_ptr<Inf> ParseInf(ri_file* stream, InfParseError* error, uint32_t flags) {
    InfParseError local;
    InfParseError& record = error ? *error : local;
    record = InfParseError{};
    if (!stream) {
        record.code = InfParseCode::StreamError;
        return nullptr;
    }
    try {
        auto inf = std::make_unique<Inf>();
        if (flags & InfFlag::Checksum) {
            InfReader::SetChecksum(*inf, StreamChecksum(stream));
            // A failed checksum read leaves the checksum 0; the parse decides.
            stream->ResetError();
        }
        stream->SeekSet(0);
        uint8_t mark[2] = {0, 0};
        uint32_t count = 0;
        if (!stream->Failed()) stream->Read(mark, 2, count);
        if (stream->Failed() || count < 2) {
            record.code = InfParseCode::StreamError;
            return nullptr;
        }
        const bool utf16 = mark[0] == 0xFF && mark[1] == 0xFE;
        if (!utf16) {
            stream->SeekSet(0);
            if (stream->Failed()) {
                record.code = InfParseCode::StreamError;
                return nullptr;
            }
        }
        InfReader reader(stream, utf16, (flags & InfFlag::Txtsetup) != 0);
        for (;;) {
            std::u16string name;
            std::vector<std::u16string> lines;
            uint32_t code = reader.ReadSectionLines(name, lines);
            record.lines = reader.lines();
            if (code != InfParseCode::Ok) {
                record.code = code;
                record.column = code == InfParseCode::BadHeader ? reader.column() : 0;
                return nullptr;
            }
            if (name.empty()) return inf;
            if (!InfReader::AddSection(*inf, std::move(name), lines)) {
                record.code = InfParseCode::Ok;
                return nullptr;
            }
        }
    } catch (const std::bad_alloc&) {
        record.code = InfParseCode::StreamError;
        return nullptr;
    }
}

}  // namespace Migrend
