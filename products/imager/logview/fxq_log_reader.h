// A log file read in one streaming pass, for the log viewer on machines with
// little memory: the root's uuid and, one after another, the children of the
// root with the fields the viewer shows, each with its place in the file, and
// the message text cut at a bound. Nothing of the file is kept beyond the
// event at hand, so a log of any size (one huge attribute included) is read
// in bounded memory.
//
// The text form is judged as the XML reader judges it (the same scanner,
// the same rules: matching end tags, no duplicate attribute, the nesting
// limit, nothing after the root, a failed read fails): a file the reader
// refuses is refused here, also when the fault comes after the events read
// so far; attribute values are decoded exactly as the reader decodes them.
// The binary form is not a log and is refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "processor/xml_lexer.h"
#include "processor/xml_stream.h"

class i_file;

namespace LogRead {

// Units of a message an item of the list keeps.
constexpr size_t kListTextUnits = 1024;
// Units of a message the message view shows.
constexpr size_t kViewTextUnits = 64 * 1024;
// Units of a uuid kept (a real one has 36).
constexpr size_t kUuidUnits = 1024;

// A text as far as a bound, and the size of the whole text.
struct CutText {
    std::u16string text;
    uint64_t fullBytes = 0;  // of the whole text in UTF-8
    bool cut = false;
};

// One child of the root with the fields the viewer reads.
struct Event {
    bool hasId = false;
    uint32_t id = 0;
    uint32_t level = 0;
    uint32_t module = 0;
    uint32_t code = 0;
    int64_t time = 0;
    CutText message;
    // Of the element (from its "<" to the byte after its end) in the file.
    uint64_t offset = 0;
    uint64_t length = 0;
};

class Reader {
public:
    // messageUnits: how much of each message is kept.
    Reader(Processor::ByteSource& source, size_t messageUnits);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader();

    // Reads the root's start tag: false when the file does not start with
    // one (or is the binary form).
    bool open();
    const CutText& uuid() const { return uuid_; }
    // The next child of the root; false after the last one, or at a fault.
    bool next(Event& event);
    // After next gave false: true when the whole document was well-formed
    // to its end and the stream did not fail.
    bool complete() const { return complete_; }
    const std::string& rootName() const { return rootName_; }
    // Instead of open: the source stands at a child of the root (of a file
    // read whole before), whose name is given; next goes on from there.
    void resume(const std::string& rootName);

    // Takes the pieces of one attribute value.
    class Sink;

private:
    friend bool ReadEventAt(Processor::ByteSource&, size_t, Event&);
    enum class Tag { Empty, Open, Fault };
    // From the start tag of a child of the root through its end.
    bool startTag(Event& event);
    Tag attributes(Sink* (*choose)(const std::string&, void*), void* context);
    bool content(const std::string& name, uint32_t depth);
    bool endTag(const std::string& name);
    bool fail();

    Processor::ByteSource& source_;
    std::unique_ptr<Processor::XmlLexer> lex_;
    size_t messageUnits_;
    CutText uuid_;
    std::string rootName_;
    bool opened_ = false;
    bool inRoot_ = false;
    bool faulted_ = false;
    bool complete_ = false;
    // The byte after the last tag that ended an element.
    uint64_t lastEnd_ = 0;
    // Names of the attributes of the tag at hand, for the duplicate check.
    std::vector<std::string> seen_;
    std::unordered_set<std::string> seenMany_;
};

// Reads the start tag of the element at the start of the source (a source
// standing at an event's offset) into event; false when there is none.
bool ReadEventAt(Processor::ByteSource& source, size_t messageUnits, Event& event);

// A file read ahead in blocks (the scanner asks for 1 KiB at a time, which
// unbuffered would be one system call per KiB), from a byte offset and at
// most limit bytes. A seek or read failure stays in the file's error state.
class FileSource : public Processor::ByteSource {
public:
    explicit FileSource(i_file* file, uint64_t offset = 0, uint64_t limit = UINT64_MAX);
    uint32_t Read(void* buffer, uint32_t size) override;
    bool Failed() const override;
    void RecordError(const Common::Error& error) override;

private:
    static constexpr uint32_t kBlock = 16 * 1024;
    bool skipTo(uint64_t offset);
    i_file* file_;
    uint64_t left_;
    bool positioned_ = false;
    uint64_t offset_;
    // In the source (a log is read on the stack of whoever reads it): a
    // heap block per file makes the allocator sweep its free lists each time.
    std::array<uint8_t, kBlock> buffer_;
    uint32_t next_ = 0;
    uint32_t filled_ = 0;
};

}  // namespace LogRead
