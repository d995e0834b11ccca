#include "processor/xml_lexer.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "processor/xml_stream.h"
#include "processor/xml_utf8.h"

namespace Processor {
namespace {

constexpr uint32_t kPrologRead = 4;  // so that a binary reader can take over after the magic
constexpr uint32_t kContentRead = 1024;
constexpr size_t kLookahead = 9;  // "<![CDATA["
constexpr size_t kKeptRun = 64 * 1024;
// Columns stop growing here: a line of gigabytes (one huge attribute) must
// not overflow the count.
constexpr int32_t kMaxColumn = INT32_MAX - 8;

int32_t AddColumns(int32_t column, uint64_t n) {
    return n >= uint64_t(kMaxColumn - column) ? kMaxColumn : column + int32_t(n);
}
// Longest run of text one token takes (the parser joins the pieces); below
// kKeptRun with a window's worth to spare, so that the run keeps its buffer.
constexpr size_t kLongestRun = 60 * 1024;

bool IsSpace(uint8_t c) {
    return c == 9 || c == 10 || c == 13 || c == 32;
}
bool IsControl(uint8_t c) {
    return c < 0x20 && !IsSpace(c);
}
// Bytes of a plain word of a value, before its quote is ruled out:
// printable ASCII except blank, '&' and '<'.
constexpr auto kPlainByte = [] {
    std::array<bool, 256> plain{};
    for (int b = 0x21; b < 0x7F; ++b) plain[size_t(b)] = b != '&' && b != '<';
    return plain;
}();

bool IsNameStart(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
bool IsNameChar(uint8_t c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Appends bytes below 0x80, each the unit of its value.
void AppendAscii(std::u16string& out, const char* bytes, size_t size) {
    const size_t at = out.size();
    out.resize(at + size);
    char16_t* w = out.data() + at;
    for (size_t i = 0; i < size; ++i) w[i] = char16_t(uint8_t(bytes[i]));
}

// Appends a run decoded strictly; on failure out is as it was and offset is
// the offending byte's place. Printable ASCII, nearly all of a log, is
// widened in place without the general decoder.
bool DecodeRun(const std::string& run, std::u16string& out, size_t& offset) {
    const auto* p = reinterpret_cast<const uint8_t*>(run.data());
    const size_t size = run.size();
    const size_t base = out.size();
    // No sequence gives more UTF-16 units than it has bytes.
    out.resize(base + size);
    char16_t* w = out.data() + base;
    size_t i = 0;
    while (i < size) {
        uint8_t b = p[i];
        if (b >= 0x20 && b < 0x80) {
            *w++ = char16_t(b);
            ++i;
            continue;
        }
        uint32_t c = 0;
        size_t n = b < 0x20 ? 0 : DecodeUtf8Sequence(p + i, size - i, c);
        if (n == 0 || c == 0xFFFE || c == 0xFFFF) {
            out.resize(base);
            offset = i;
            return false;
        }
        if (c < 0x10000) {
            *w++ = char16_t(c);
        } else {
            c -= 0x10000;
            *w++ = char16_t(0xD800 + (c >> 10));
            *w++ = char16_t(0xDC00 + (c & 0x3FF));
        }
        i += n;
    }
    out.resize(size_t(w - out.data()));
    return true;
}

}  // namespace

XmlLexer::XmlLexer(ByteSource& input) : input_(input) {
    Next();
}

bool XmlLexer::Refill() {
    if (end_) return false;
    // Only the current token and what follows it are kept; the position is
    // counted over the bytes that go, a window at a time.
    CountTo(token_start_);
    dropped_ += token_start_;
    window_.erase(0, token_start_);
    cursor_ -= token_start_;
    token_start_ = 0;
    counted_ = 0;
    char chunk[kContentRead];
    uint32_t want = state_ == State::Prolog ? kPrologRead : kContentRead;
    uint32_t got = input_.Read(chunk, want);
    if (got == 0) {
        end_ = true;
        window_.push_back('\0');
        return false;
    }
    window_.append(chunk, got);
    return true;
}

void XmlLexer::NeedMore(size_t count) {
    while (!end_ && window_.size() - cursor_ < count) Refill();
}

bool XmlLexer::Matches(const char* literal) {
    size_t n = std::strlen(literal);
    Need(n);
    return window_.size() - cursor_ >= n && window_.compare(cursor_, n, literal) == 0;
}

void XmlLexer::CountTo(size_t end) {
    const char* p = window_.data() + counted_;
    const size_t n = end - counted_;
    counted_ = end;
    // Without tabs only the line breaks and the bytes after the last one
    // count; a tab needs the byte-wise walk for its stop.
    if (!std::memchr(p, '\t', n)) {
        const void* last = memrchr(p, '\n', n);
        if (!last) {
            column_ = AddColumns(column_, n);
        } else {
            // Line breaks are a few in a KiB: one search per break.
            const char* q = p;
            while ((q = static_cast<const char*>(std::memchr(q, '\n', size_t(p + n - q))))) {
                ++line_;
                ++q;
            }
            column_ = int32_t(p + n - static_cast<const char*>(last) - 1);
        }
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = uint8_t(p[i]);
        if (c == '\n') {
            ++line_;
            column_ = 0;
        } else if (c == '\t') {
            column_ = std::min((column_ | 7) + 1, kMaxColumn);
        } else {
            column_ = AddColumns(column_, 1);
        }
    }
}

int32_t XmlLexer::Line() {
    CountTo(token_start_);
    return line_;
}

int32_t XmlLexer::Column() {
    CountTo(token_start_);
    return column_;
}

XmlLexer::Token XmlLexer::Next() {
    if (kind_ == Token::EndOfInput) return kind_;
    name_.clear();
    value_.clear();
    problem_.clear();
    for (;;) {
        token_start_ = cursor_;
        Step step = Step::Continue;
        switch (state_) {
            case State::Prolog:
                step = ScanProlog();
                break;
            case State::Content:
                step = ScanContent();
                break;
            case State::CData:
                step = ScanCData();
                break;
            case State::Tag:
                step = ScanTag();
                break;
            case State::DoubleQuotedValue:
                step = ScanValue('"');
                break;
            case State::SingleQuotedValue:
                step = ScanValue('\'');
                break;
            case State::Comment:
                step = SkipUntil("-->");
                break;
            case State::ProcessingInstruction:
                step = SkipUntil("?>");
                break;
        }
        if (step == Step::Done) return kind_;
    }
}

XmlLexer::Step XmlLexer::Fail(const char* problem) {
    problem_ = problem;
    return MakeToken(Token::Invalid);
}

XmlLexer::Step XmlLexer::MakeText(std::u16string text) {
    if (whitespace_ == Whitespace::PendingBlank) text.insert(text.begin(), u' ');
    whitespace_ = Whitespace::None;
    value_ = std::move(text);
    return MakeToken(Token::Text);
}

XmlLexer::Step XmlLexer::TextFromRun() {
    value_.clear();
    if (whitespace_ == Whitespace::PendingBlank) value_.push_back(u' ');
    size_t offset = 0;
    const bool decoded = DecodeRun(run_, value_, offset);
    // A huge run (a hostile value) does not keep its memory for the rest of
    // the parse.
    if (run_.capacity() > kKeptRun) std::string().swap(run_);
    if (!decoded) {
        value_.clear();
        CountTo(token_start_);
        column_ = AddColumns(column_, offset);
        return Fail("invalid UTF-8 sequence");
    }
    whitespace_ = Whitespace::None;
    return MakeToken(Token::Text);
}

XmlLexer::Step XmlLexer::TextFromReference() {
    uint32_t cp = 0;
    if (!ScanReference(cp)) return MakeToken(Token::Invalid);
    std::u16string text;
    AppendCodePointUtf16(text, cp);
    return MakeText(std::move(text));
}

template <class Stop>
void XmlLexer::CollectRun(std::string& out, Stop stops, size_t limit) {
    out.clear();
    for (;;) {
        if (cursor_ == window_.size() && !Refill()) break;
        const char* p = window_.data();
        const size_t end = window_.size();
        size_t i = cursor_;
        while (i < end && !stops(uint8_t(p[i]))) ++i;
        out.append(p + cursor_, i - cursor_);
        cursor_ = i;
        if (i < end) break;
        if (limit != 0 && out.size() >= limit) {
            // The piece ends before the lead byte of a sequence at its end,
            // which may not be whole yet; the next piece starts with it.
            size_t k = out.size();
            while (k > 0 && out.size() - k < 3 && (uint8_t(out[k - 1]) & 0xC0) == 0x80) --k;
            const size_t cut = k > 0 && uint8_t(out[k - 1]) >= 0xC0 ? k - 1 : out.size();
            if (cut > 0 && cut < out.size()) {
                cursor_ -= out.size() - cut;
                out.resize(cut);
            }
            break;
        }
    }
}

void XmlLexer::ScanName() {
    CollectRun(name_, [](uint8_t c) { return !IsNameChar(c); });
}

bool XmlLexer::ScanReference(uint32_t& code_point) {
    size_t i = 1;
    Need(2);
    if (At(1) == '#') {
        Need(3);
        bool hex = At(2) == 'x';
        uint32_t radix = hex ? 16 : 10;
        i = hex ? 3 : 2;
        uint32_t value = 0;
        size_t digits = 0;
        for (;; ++i, ++digits) {
            Need(i + 1);
            uint8_t c = At(i);
            uint32_t d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                break;
            value = value * radix + d;
            if (value > 0x10FFFF) {
                problem_ = "character reference out of range";
                return false;
            }
        }
        if (digits == 0 || At(i) != ';') {
            problem_ = "malformed character reference";
            return false;
        }
        bool bmp = value < 0xFFFE && !(value >= 0xD800 && value <= 0xDFFF);
        if (!bmp && value < 0x10000) {
            problem_ = "character reference out of range";
            return false;
        }
        code_point = value;
    } else {
        std::string entity;
        for (;; ++i) {
            Need(i + 1);
            uint8_t c = At(i);
            if (c == ';' || entity.size() > 4) break;
            entity.push_back(char(c));
        }
        static const struct {
            const char* name;
            char value;
        } kEntities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
        code_point = 0;
        for (const auto& e : kEntities)
            if (At(i) == ';' && entity == e.name) code_point = uint8_t(e.value);
        if (code_point == 0) {
            problem_ = "unknown entity";
            return false;
        }
    }
    cursor_ += i + 1;
    return true;
}

XmlLexer::Step XmlLexer::ScanProlog() {
    Need(4);
    if (Matches("BXML")) {
        cursor_ += 4;
        state_ = State::Content;
        return MakeToken(Token::BinaryMagic);
    }
    if (Matches("\xEF\xBB\xBF")) cursor_ += 3;
    state_ = State::Content;
    return Step::Continue;
}

XmlLexer::Step XmlLexer::ScanContent() {
    // Whitespace is skipped here a byte at a time, each byte a round of its
    // own as Next would make it, without going back through Next.
    Need(kLookahead);
    uint8_t c = At(0);
    while (IsSpace(c)) {
        ++cursor_;
        token_start_ = cursor_;
        if (whitespace_ == Whitespace::None) whitespace_ = Whitespace::PendingBlank;
        Need(kLookahead);
        c = At(0);
    }
    if (c == 0 && AtSentinel()) return MakeToken(Token::EndOfInput);
    if (c < 0x20) return Fail("control character in character data");
    if (c == '<') {
        uint8_t n = At(1);
        if (IsNameStart(n)) {
            // The blank between a text and a child comes first, as a text.
            if (whitespace_ == Whitespace::PendingBlank) return MakeText(std::u16string());
            ++cursor_;
            ScanName();
            state_ = State::Tag;
            whitespace_ = Whitespace::SkipLeading;
            return MakeToken(Token::StartTagOpen);
        }
        if (n == '/' && IsNameStart(At(2))) {
            cursor_ += 2;
            ScanName();
            state_ = State::Tag;
            whitespace_ = Whitespace::None;
            return MakeToken(Token::EndTagOpen);
        }
        if (Matches("<!--")) {
            cursor_ += 4;
            state_ = State::Comment;
            return Step::Continue;
        }
        if (Matches("<![CDATA[")) {
            if (whitespace_ == Whitespace::PendingBlank) return MakeText(std::u16string());
            cursor_ += 9;
            state_ = State::CData;
            whitespace_ = Whitespace::None;
            return Step::Continue;
        }
        if (n == '?') {
            cursor_ += 2;
            state_ = State::ProcessingInstruction;
            return Step::Continue;
        }
        return Fail("unsupported markup");
    }
    if (c == '&') return TextFromReference();
    CollectRun(
        run_, [](uint8_t b) { return b < 0x20 || b == ' ' || b == '&' || b == '<'; }, kLongestRun);
    return TextFromRun();
}

XmlLexer::Step XmlLexer::ScanCData() {
    Need(3);
    uint8_t c = At(0);
    if (c == 0 && AtSentinel()) return MakeToken(Token::EndOfInput);
    if (c == '\t' || c == '\n') {
        ++cursor_;
        return MakeText(std::u16string(1, char16_t(c)));
    }
    if (c == '\r') {
        ++cursor_;
        return Step::Continue;
    }
    if (c < 0x20) return Fail("control character in CDATA section");
    if (c == ']') {
        if (Matches("]]>")) {
            cursor_ += 3;
            state_ = State::Content;
            return MakeText(std::u16string());
        }
        ++cursor_;
        return MakeText(u"]");
    }
    CollectRun(
        run_, [](uint8_t b) { return b < 0x20 || b == ']'; }, kLongestRun);
    return TextFromRun();
}

XmlLexer::Step XmlLexer::ScanTag() {
    // Blanks between attributes are skipped here, as in ScanContent.
    Need(2);
    uint8_t c = At(0);
    while (IsSpace(c)) {
        ++cursor_;
        token_start_ = cursor_;
        Need(2);
        c = At(0);
    }
    if (c == 0 && AtSentinel()) return MakeToken(Token::EndOfInput);
    if (c == '/' && At(1) == '>') {
        cursor_ += 2;
        state_ = State::Content;
        whitespace_ = Whitespace::None;
        return MakeToken(Token::EmptyTagClose);
    }
    if (c == '>') {
        ++cursor_;
        state_ = State::Content;
        return MakeToken(Token::TagClose);
    }
    if (IsNameStart(c)) {
        ScanName();
        return MakeToken(Token::AttributeName);
    }
    if (c == '=') {
        size_t i = 1;
        for (;; ++i) {
            Need(i + 1);
            if (!IsSpace(At(i))) break;
        }
        uint8_t q = At(i);
        if (q == '"' || q == '\'') {
            cursor_ += i + 1;
            state_ = q == '"' ? State::DoubleQuotedValue : State::SingleQuotedValue;
            whitespace_ = Whitespace::SkipLeading;
            return MakeToken(Token::AttributeAssign);
        }
        return Fail("attribute value without quotes");
    }
    return Fail("unexpected character in tag");
}

XmlLexer::Step XmlLexer::ScanValue(char quote) {
    Need(kLookahead);
    uint8_t c = At(0);
    if (c == 0 && AtSentinel()) return MakeToken(Token::EndOfInput);
    if (c == uint8_t(quote)) {
        // The tag goes on at once, as the next round of Next would take it.
        ++cursor_;
        state_ = State::Tag;
        whitespace_ = Whitespace::SkipLeading;
        token_start_ = cursor_;
        return ScanTag();
    }
    if (IsSpace(c)) {
        ++cursor_;
        if (whitespace_ == Whitespace::None) whitespace_ = Whitespace::PendingBlank;
        return Step::Continue;
    }
    if (c < 0x20) return Fail("control character in attribute value");
    if (c == '<') return Fail("'<' in attribute value");
    if (c == '&') return TextFromReference();
    auto stops = [quote](uint8_t b) {
        return b < 0x20 || b == ' ' || b == '&' || b == '<' || b == uint8_t(quote);
    };
    // A plain word that ends inside the window is widened from there; any
    // other run is collected and decoded strictly.
    const size_t stop = PlainWordEnd(cursor_, uint8_t(quote));
    if (stop == 0) {
        CollectRun(run_, stops, kLongestRun);
        if (TextFromRun() == Step::Done && kind_ == Token::Text) JoinFollowingWords(uint8_t(quote));
        return Step::Done;
    }
    if (whitespace_ == Whitespace::PendingBlank) value_.push_back(u' ');
    AppendAscii(value_, window_.data() + cursor_, stop - cursor_);
    cursor_ = stop;
    whitespace_ = Whitespace::None;
    JoinFollowingWords(uint8_t(quote));
    return MakeToken(Token::Text);
}

size_t XmlLexer::PlainWordEnd(size_t from, uint8_t quote) const {
    const auto* p = reinterpret_cast<const uint8_t*>(window_.data());
    const size_t end = window_.size();
    size_t stop = from;
    while (stop < end && kPlainByte[p[stop]] && p[stop] != quote) ++stop;
    // The word ends at a byte that stops a run, not at one of a sequence.
    if (stop == from || stop == end || p[stop] >= 0x7F) return 0;
    return stop;
}

void XmlLexer::JoinFollowingWords(uint8_t quote) {
    // The words that follow in the window, each after blanks and wholly
    // printable ASCII, join this text as the tokens of their own would have
    // joined it; anything else (a tab or line break, a reference, other
    // bytes, the window's end) is left to the scan as it comes. The stretch
    // is measured first so that the text grows once.
    const char* p = window_.data();
    const size_t end = window_.size();
    size_t i = cursor_;
    size_t added = 0;
    for (;;) {
        size_t word = i;
        while (word < end && p[word] == ' ') ++word;
        if (word == i) break;
        const size_t stop = PlainWordEnd(word, quote);
        if (stop == 0) break;
        added += 1 + (stop - word);
        i = stop;
    }
    if (i == cursor_) return;
    const size_t at = value_.size();
    value_.resize(at + added);
    char16_t* w = value_.data() + at;
    // The byte before the stretch ends the first word: never a blank.
    for (size_t k = cursor_; k < i; ++k) {
        if (p[k] != ' ')
            *w++ = char16_t(uint8_t(p[k]));
        else if (p[k - 1] != ' ')
            *w++ = u' ';
    }
    cursor_ = i;
}

XmlLexer::Step XmlLexer::SkipUntil(const char* terminator) {
    size_t n = std::strlen(terminator);
    Need(n);
    uint8_t c = At(0);
    if (c == 0 && AtSentinel()) return MakeToken(Token::EndOfInput);
    if (Matches(terminator)) {
        cursor_ += n;
        state_ = State::Content;
        return Step::Continue;
    }
    if (IsControl(c)) return Fail("control character in comment or processing instruction");
    ++cursor_;
    return Step::Continue;
}

}  // namespace Processor
