/*
 * Pulls the children of an XML root out of a byte source one at a time, with no tree built. open,
 * or resume in its place, makes the scanner and sets inRoot_; next then hands out an event per
 * call until the root's end tag or a fault. A sink picked by attribute name takes a value in
 * pieces, and the sinks for numbers write their field at finish. The parsing helpers share one
 * scanner and, on success, leave it at the first token past what they consumed. FileSource
 * supplies the bytes in blocks.
 */
#include "products/imager/logview/fxq_log_reader.h"

#include <algorithm>
#include <cstring>

#include "file/file_object.h"
#include "processor/errors_runtime.h"
#include "processor/xml_reader.h"

namespace LogRead {

using Token = Processor::XmlLexer::Token;

// Takes the pieces of one attribute value as the scanner gives them.
class Reader::Sink {
public:
    virtual ~Sink() = default;
    virtual void add(const std::u16string& piece) = 0;
};

namespace {

bool IsCSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A text kept as far as a bound; the whole text only counted.
class TextSink : public Reader::Sink {
public:
    TextSink(size_t units, CutText& out) : units_(units), out_(out) {}
    void add(const std::u16string& piece) override {
        // Runs before the test of the cut flag, so the size goes on growing after the text is
        // full. A surrogate counts 2, so a pair makes the 4 bytes UTF-8 needs even when its halves
        // come in different pieces.
        for (char16_t u : piece)
            out_.fullBytes += u < 0x80 ? 1 : u < 0x800 ? 2 : (u >= 0xD800 && u <= 0xDFFF) ? 2 : 3;
        std::u16string& text = out_.text;
        if (out_.cut) return;
        if (text.size() + piece.size() <= units_) {
            text += piece;
            return;
        }
        // With a bound of 1024 and 1000 units held, a piece of 50 gives its first 24. The bound
        // may already be reached here; then nothing is appended, but the high half that ended the
        // piece before still has to go.
        text.append(piece, 0, units_ - text.size());
        // Half a surrogate pair is no character.
        if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
        out_.cut = true;
    }

private:
    size_t units_;
    CutText& out_;
};

// A decimal number read piece by piece from the low byte of every unit:
// leading blanks, one sign, then digits up to the first other byte. The
// two readers below differ only in how they keep the digits.
class DecimalSink : public Reader::Sink {
public:
    // The state outlives the call, so "12" followed by "34" reads as 1234.
    void add(const std::u16string& piece) override {
        for (char16_t u : piece) {
            if (state_ == State::Stopped) return;
            // The high byte is dropped: U+0131 has the low byte 0x31 and counts as the digit 1.
            const char c = char(uint8_t(u));
            if (state_ == State::Leading) {
                if (IsCSpace(c)) continue;
                // Set before the sign is looked at, so a second sign finds the state at Digits and
                // ends the number: "--5" has no digits.
                state_ = State::Digits;
                if (c == '+' || c == '-') {
                    negative_ = c == '-';
                    continue;
                }
            }
            if (c < '0' || c > '9') {
                state_ = State::Stopped;
                continue;
            }
            digit(uint64_t(c - '0'));
        }
    }

protected:
    virtual void digit(uint64_t d) = 0;
    bool negative_ = false;

private:
    enum class State { Leading, Digits, Stopped };
    State state_ = State::Leading;
};

// As XmlElement::GetAttributeUnsigned reads one: the magnitude held just
// past 32 bits.
class UnsignedSink : public DecimalSink {
public:
    explicit UnsignedSink(uint32_t& out) : out_(out) {}
    // Once the value is whole.
    void finish() {
        // Too large a magnitude gives the top value whatever the sign. Below that a minus wraps
        // modulo 2^32, so "-1" becomes 4294967295.
        if (magnitude_ > 0xFFFFFFFFull) {
            out_ = 0xFFFFFFFFu;
            return;
        }
        const uint32_t v = uint32_t(magnitude_);
        out_ = negative_ ? uint32_t(0u - v) : v;
    }

private:
    void digit(uint64_t d) override {
        // The clamp at 2^32 is one past the largest good value: it marks the overflow for finish
        // and keeps the product small however many digits follow.
        magnitude_ = std::min<uint64_t>(magnitude_ * 10 + d, 0x100000000ull);
    }
    uint32_t& out_;
    uint64_t magnitude_ = 0;
};

// As strtoll reads the low bytes in base 10, with a value out of range or
// no digits at all giving 0 (event times).
class Signed64Sink : public DecimalSink {
public:
    explicit Signed64Sink(int64_t& out) : out_(out) {}
    void finish() {
        // A magnitude of exactly 2^63 passes digit but is good only with a minus, where it gives
        // INT64_MIN.
        if (!digits_ || over_ || (!negative_ && magnitude_ > uint64_t(INT64_MAX))) {
            out_ = 0;
            return;
        }
        out_ = negative_ ? int64_t(0 - magnitude_) : int64_t(magnitude_);
    }

private:
    void digit(uint64_t d) override {
        digits_ = true;
        // The division is tested first so that the product cannot wrap. over_ stays set, because
        // the magnitude is left as it was and a later small digit could fit again.
        if (magnitude_ > kLimit / 10 || magnitude_ * 10 + d > kLimit)
            over_ = true;
        else
            magnitude_ = magnitude_ * 10 + d;
    }
    static constexpr uint64_t kLimit = uint64_t(1) << 63;  // the magnitude of INT64_MIN
    int64_t& out_;
    bool digits_ = false;
    bool over_ = false;
    uint64_t magnitude_ = 0;
};

// The sinks of one event's attributes.
struct EventSinks {
    // The sinks hold references into the event, so it must stay in place while they are used.
    EventSinks(Event& e, size_t units)
        : event(e),
          id(e.id),
          level(e.level),
          module(e.module),
          code(e.code),
          time(e.time),
          message(units, e.message) {}
    // Call after the whole tag is read: the numbers reach the event here, while the message is
    // written as its pieces arrive.
    void finish() {
        if (event.hasId) id.finish();
        level.finish();
        module.finish();
        code.finish();
        time.finish();
    }
    // Static with a plain context pointer, to fit the callback of Reader::attributes. For a null
    // result the value is still scanned, but dropped.
    static Reader::Sink* choose(const std::string& name, void* context) {
        auto* s = static_cast<EventSinks*>(context);
        if (name == "message") return &s->message;
        if (name == "id") {
            s->event.hasId = true;
            return &s->id;
        }
        // An absent number keeps its 0, as the sinks start from nothing.
        if (name == "level") return &s->level;
        if (name == "module") return &s->module;
        if (name == "code") return &s->code;
        if (name == "time") return &s->time;
        return nullptr;
    }
    Event& event;
    UnsignedSink id, level, module, code;
    Signed64Sink time;
    TextSink message;
};

}  // namespace

Reader::Reader(Processor::ByteSource& source, size_t messageUnits)
    : source_(source), messageUnits_(messageUnits) {}

Reader::~Reader() = default;

// Puts the reader in its final state: next gives false from here on. The false result lets callers
// return it directly.
bool Reader::fail() {
    faulted_ = true;
    complete_ = false;
    inRoot_ = false;
    return false;
}

// Expects the scanner just past the tag's name. Open means that content and an end tag follow;
// Empty means that the element is over.
Reader::Tag Reader::attributes(Sink* (*choose)(const std::string&, void*), void* context) {
    seen_.clear();
    seenMany_.clear();
    Processor::XmlLexer& lex = *lex_;
    for (;;) {
        switch (lex.Kind()) {
            case Token::AttributeName: {
                const std::string& name = lex.Name();
                // A handful of names is searched; a tag with very many goes
                // by a hash set.
                bool duplicate = false;
                if (seen_.size() < 16) {
                    duplicate = std::find(seen_.begin(), seen_.end(), name) != seen_.end();
                    if (!duplicate) seen_.push_back(name);
                    // The sixteenth name copies the whole list into the set, so from the
                    // seventeenth on the set alone knows them all.
                    if (seen_.size() == 16) seenMany_.insert(seen_.begin(), seen_.end());
                } else {
                    duplicate = !seenMany_.insert(name).second;
                }
                if (duplicate) return Tag::Fault;
                Sink* sink = choose ? choose(name, context) : nullptr;
                if (lex.Next() != Token::AttributeAssign) return Tag::Fault;
                // Stops at the first token that is not text, which the outer loop then judges:
                // another name, the end of the tag, or a fault.
                while (lex.Next() == Token::Text)
                    if (sink) sink->add(lex.Value());
                break;
            }
            case Token::EmptyTagClose:
                // Taken before Next moves the scanner off the tag. An open tag sets nothing here,
                // as its element ends in endTag.
                lastEnd_ = lex.EndOffset();
                lex.Next();
                return Tag::Empty;
            case Token::TagClose:
                lex.Next();
                return Tag::Open;
            default:
                return Tag::Fault;
        }
    }
}

bool Reader::endTag(const std::string& name) {
    Processor::XmlLexer& lex = *lex_;
    if (lex.Name() != name) return false;
    if (lex.Next() != Token::TagClose) return false;
    lastEnd_ = lex.EndOffset();
    lex.Next();
    return true;
}

// Reads and drops everything up to the end tag of name, whose element lies at the given depth.
bool Reader::content(const std::string& name, uint32_t depth) {
    Processor::XmlLexer& lex = *lex_;
    for (;;) {
        switch (lex.Kind()) {
            case Token::Text:
                lex.Next();
                break;
            case Token::StartTagOpen: {
                // Bounds the recursion as well as the nesting, so a deeply nested file cannot use
                // up the stack.
                if (depth >= Processor::kXmlMaxDepth) return false;
                const std::string child = lex.Name();
                lex.Next();
                const Tag tag = attributes(nullptr, nullptr);
                if (tag == Tag::Fault) return false;
                if (tag == Tag::Open && !content(child, depth + 1)) return false;
                break;
            }
            case Token::EndTagOpen:
                return endTag(name);
            default:
                return false;
        }
    }
}

bool Reader::open() {
    // A repeated call reads nothing and only tells whether a fault has come up since.
    if (opened_) return !faulted_;
    opened_ = true;
    lex_ = std::make_unique<Processor::XmlLexer>(source_);
    if (lex_->Kind() != Token::StartTagOpen) return fail();
    rootName_ = lex_->Name();
    lex_->Next();
    TextSink uuid(kUuidUnits, uuid_);
    const Tag tag = attributes(
        [](const std::string& name, void* context) -> Sink* {
            return name == "uuid" ? static_cast<TextSink*>(context) : nullptr;
        },
        &uuid);
    if (tag == Tag::Fault) return fail();
    if (tag == Tag::Empty) {
        // An empty root is a whole document without events: inRoot_ stays false, so next ends at
        // once. The source is asked too, since a failed read can look like the end of input.
        complete_ = lex_->Kind() == Token::EndOfInput && !source_.Failed();
        return complete_ ? true : fail();
    }
    inRoot_ = true;
    return true;
}

void Reader::resume(const std::string& rootName) {
    // Keeps a later open from replacing the scanner in the middle of the root.
    opened_ = true;
    lex_ = std::make_unique<Processor::XmlLexer>(source_);
    rootName_ = rootName;
    inRoot_ = true;
}

bool Reader::startTag(Event& event) {
    // The message's buffer is kept from event to event.
    std::u16string text = std::move(event.message.text);
    text.clear();
    // Clears what the last event left, such as hasId, before the sinks are tied to the fields.
    event = Event();
    event.message.text = std::move(text);
    event.offset = lex_->Offset();
    const std::string name = lex_->Name();
    lex_->Next();
    EventSinks sinks(event, messageUnits_);
    const Tag tag = attributes(&EventSinks::choose, &sinks);
    if (tag == Tag::Fault) return false;
    sinks.finish();
    // The root is depth 1 and its children are depth 2.
    if (tag == Tag::Open && !content(name, 2)) return false;
    // Nested elements set lastEnd_ too, but this element's own end comes last. An event at 100
    // whose end tag stops before byte 180 has length 80.
    event.length = lastEnd_ - event.offset;
    return true;
}

bool Reader::next(Event& event) {
    if (!inRoot_ || faulted_) return false;
    Processor::XmlLexer& lex = *lex_;
    for (;;) {
        switch (lex.Kind()) {
            case Token::Text:
                lex.Next();
                break;
            case Token::StartTagOpen:
                return startTag(event) ? true : fail();
            case Token::EndTagOpen:
                if (!endTag(rootName_)) return fail();
                inRoot_ = false;
                // endTag has moved past the root, so this token is whatever follows it.
                complete_ = lex.Kind() == Token::EndOfInput && !source_.Failed();
                if (!complete_) faulted_ = true;
                return false;
            default:
                return fail();
        }
    }
}

bool ReadEventAt(Processor::ByteSource& source, size_t messageUnits, Event& event) {
    Reader reader(source, messageUnits);
    reader.opened_ = true;
    reader.lex_ = std::make_unique<Processor::XmlLexer>(source);
    if (reader.lex_->Kind() != Token::StartTagOpen) return false;
    // Only the start tag is read: the message is an attribute.
    const uint64_t offset = reader.lex_->Offset();
    reader.lex_->Next();
    // The length stays 0, as the element's end is not looked for.
    event = Event();
    EventSinks sinks(event, messageUnits);
    if (reader.attributes(&EventSinks::choose, &sinks) == Reader::Tag::Fault) return false;
    sinks.finish();
    event.offset = offset;
    return !source.Failed();
}

// --- the file source ---

FileSource::FileSource(i_file* file, uint64_t offset, uint64_t limit)
    : file_(file), left_(limit), offset_(offset) {}

bool FileSource::skipTo(uint64_t offset) {
    if (offset == 0) return true;
    // SeekSet takes a signed offset.
    if (offset > uint64_t(INT64_MAX)) return false;
    if (auto* seekable = dynamic_cast<raccess_file*>(file_)) {
        seekable->SeekSet(int64_t(offset));
        return !file_->Failed();
    }
    // A stream without seeking is read up to the place.
    while (offset > 0) {
        uint32_t count = 0;
        file_->Read(buffer_.data(), uint32_t(std::min<uint64_t>(offset, kBlock)), count);
        // No bytes means the end or a failure; without this test the loop would not finish. An
        // offset of 40000 takes reads of 16384, 16384 and 7232 when they come back full.
        if (count == 0) return false;
        offset -= count;
    }
    return true;
}

uint32_t FileSource::Read(void* buffer, uint32_t size) {
    if (!positioned_) {
        // Set before the attempt, so a failed skip is not tried again.
        positioned_ = true;
        if (!skipTo(offset_)) {
            // The place is past the end of the file.
            left_ = 0;
            file_->RecordFirstError(offset_, Processor::Err::EndOfFile);
        }
    }
    if (next_ == filled_) {
        // Both go to 0 first, so that a return without data leaves an empty block behind.
        next_ = filled_ = 0;
        if (file_->Failed() || left_ == 0) return 0;
        uint32_t count = 0;
        file_->Read(buffer_.data(), uint32_t(std::min<uint64_t>(kBlock, left_)), count);
        filled_ = count;
        left_ -= count;
        if (count == 0) return 0;
    }
    // May give less than asked though more follows: with 100 bytes left in the block, a request
    // for 1024 gets 100.
    const uint32_t n = std::min(size, filled_ - next_);
    std::memcpy(buffer, buffer_.data() + next_, n);
    next_ += n;
    return n;
}

bool FileSource::Failed() const {
    return file_->Failed();
}

void FileSource::RecordError(const Common::Error& error) {
    // The first error stays; a later one does not replace it.
    if (!file_->Failed()) file_->SetError(error);
}

}  // namespace LogRead
