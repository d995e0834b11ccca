// The scanner of XML text. It reads its stream through a small window (the
// current token and at most 1024 unread bytes; a run of character data or
// of an attribute value longer than 60 KiB comes as several text tokens, so
// that a huge value never has to sit in the window whole) and applies the
// whitespace rule of character data and attribute values: leading and trailing
// whitespace is dropped, inner runs become one blank, and whitespace between
// text or an end tag and a following child or CDATA section becomes one
// blank. Characters that must survive literally are written as references
// or inside CDATA.
#pragma once

#include <cstdint>
#include <string>

namespace Processor {

class ByteSource;

class XmlLexer {
public:
    enum class Token : uint8_t {
        EndOfInput,
        Invalid,
        StartTagOpen,  // Name() is the element name
        TagClose,
        EmptyTagClose,
        EndTagOpen,     // Name() is the element name
        AttributeName,  // Name()
        AttributeAssign,
        Text,  // Value()
        BinaryMagic,
    };

    // Scans the first token at once.
    explicit XmlLexer(ByteSource& input);
    XmlLexer(const XmlLexer&) = delete;
    XmlLexer& operator=(const XmlLexer&) = delete;

    // Scans the next token; EndOfInput is final.
    Token Next();

    Token Kind() const { return kind_; }
    const std::string& Name() const { return name_; }
    const std::u16string& Value() const { return value_; }
    // The same text for the caller to take by swapping instead of copying;
    // the next token replaces whatever is left in it.
    std::u16string& TakeValue() { return value_; }
    // Position of the current token's first byte (of the offending byte for
    // an encoding error): line from 1, column from 0 in bytes. Counted on
    // demand and when bytes leave the window, not per token.
    int32_t Line();
    int32_t Column();
    // Why the current token is Invalid.
    const std::string& Problem() const { return problem_; }
    // Byte offsets in the stream (from where the lexer started reading, 64-bit
    // so that a file past 4 GiB keeps them): of the current token's first
    // byte, and of the byte after it.
    uint64_t Offset() const { return dropped_ + token_start_; }
    uint64_t EndOffset() const { return dropped_ + cursor_; }

private:
    enum class State : uint8_t {
        Prolog,
        Content,
        CData,
        Tag,
        DoubleQuotedValue,
        SingleQuotedValue,
        Comment,
        ProcessingInstruction,
    };
    enum class Whitespace : uint8_t { SkipLeading, PendingBlank, None };
    enum class Step : uint8_t { Continue, Done };

    bool Refill();
    // Refills until count bytes follow the cursor or the input ends.
    void Need(size_t count) {
        if (window_.size() - cursor_ < count) NeedMore(count);
    }
    void NeedMore(size_t count);
    uint8_t At(size_t offset) const {
        return cursor_ + offset < window_.size() ? uint8_t(window_[cursor_ + offset]) : 0;
    }
    bool AtSentinel() const { return end_ && cursor_ + 1 == window_.size(); }
    bool Matches(const char* literal);
    // Brings line and column from counted_ to the window index end.
    void CountTo(size_t end);

    Step ScanProlog();
    Step ScanContent();
    Step ScanCData();
    Step ScanTag();
    Step ScanValue(char quote);
    Step SkipUntil(const char* terminator);

    void ScanName();
    // A reference at the cursor ('&'); false (with the problem set) when it
    // is not a valid one.
    bool ScanReference(uint32_t& code_point);
    Step TextFromReference();
    // Replaces out with the bytes from the cursor up to the first one for
    // which stops() is true, taken a window at a time; with a limit, at most
    // about that many bytes, ending before a UTF-8 sequence that would cross
    // it (the rest is the next run).
    template <class Stop>
    void CollectRun(std::string& out, Stop stops, size_t limit = 0);
    // A text token from the bytes in run_.
    Step TextFromRun();
    // Appends to a value's text token the plain words that follow it in the
    // window.
    void JoinFollowingWords(uint8_t quote);
    // The end of the word of printable ASCII at from when it ends at a stop
    // inside the window; 0 when there is no such word.
    size_t PlainWordEnd(size_t from, uint8_t quote) const;
    Step MakeText(std::u16string text);
    Step MakeToken(Token kind) {
        kind_ = kind;
        return Step::Done;
    }
    Step Fail(const char* problem);

    ByteSource& input_;
    bool end_ = false;
    std::string window_;
    size_t token_start_ = 0;
    size_t cursor_ = 0;
    // Line and column are those of this window index.
    size_t counted_ = 0;
    // Bytes that have left the window.
    uint64_t dropped_ = 0;
    int32_t line_ = 1;
    int32_t column_ = 0;
    State state_ = State::Prolog;
    Whitespace whitespace_ = Whitespace::SkipLeading;
    Token kind_ = Token::Invalid;
    std::string name_;
    std::u16string value_;
    std::string problem_;
    // The bytes of the current run; kept between tokens for its capacity.
    std::string run_;
};

}  // namespace Processor
