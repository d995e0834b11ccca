// The binary form: after "BXML" a version byte (0 or 1), a second version
// byte, then the root element. An element is its name, an attribute count
// (one byte), for each attribute its name and value, the number of texts
// (children + 1), text 0, then each child followed by the next text. A name
// is an identifier, followed by its length and bytes the first time it
// occurs; a text is a length and UTF-8 bytes; numbers are unsigned LEB128.
//
// Everything here comes from outside: every number is bounded, every length
// and count is checked against the input that is left (when the stream can
// tell) and read in pieces otherwise, names must be XML names, and nesting
// is bounded.
#include <algorithm>
#include <unordered_map>

#include "processor/utf8.h"
#include "processor/xml_reader.h"

namespace Processor {
namespace {

constexpr uint32_t kPiece = 64 * 1024;
// The least input that one more child and its following text take: name
// identifier, attribute count, text count, text 0 length and the next text
// length, one byte each.
constexpr uint64_t kLeastChildBytes = 5;

bool IsNameStart(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
bool IsNameChar(uint8_t c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

class BinaryReader {
public:
    BinaryReader(ByteSource& in, std::string* problem) : in_(in), problem_(problem) {}

    bool Document(XmlDocument& document) {
        uint8_t version[2];
        if (!in_.ReadExact(version, 1)) return Fail("binary XML: no version byte");
        if (version[0] > 1)
            return Fail("binary XML: unknown version " + std::to_string(version[0]));
        if (!in_.ReadExact(version + 1, 1)) return Fail("binary XML: truncated header");
        std::string name;
        if (!Name(name)) return false;
        XmlElement* root = document.SetRoot(std::make_unique<XmlElement>(name));
        return Body(*root, 1) && !in_.Failed();
    }

private:
    bool Fail(const std::string& why) {
        if (problem_ && problem_->empty()) *problem_ = why;
        return false;
    }
    bool Truncated() { return Fail("binary XML: truncated input"); }

    bool Number(uint32_t& value) {
        value = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            uint8_t b;
            if (!in_.ReadExact(&b, 1)) return Truncated();
            if (shift == 28 && (b & 0xF0)) return Fail("binary XML: number does not fit 32 bits");
            value |= uint32_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return true;
        }
        return false;  // not reached: the fifth byte either ends or fails above
    }

    // Checks a length or count against the input left, when that is known.
    bool Fits(uint64_t bytes, const char* what) {
        int64_t left = in_.Remaining();
        if (left >= 0 && bytes > uint64_t(left))
            return Fail(std::string("binary XML: ") + what + " of " + std::to_string(bytes) +
                        " bytes runs past the end of the input (" + std::to_string(left) +
                        " left)");
        return true;
    }

    bool Bytes(uint32_t length, std::string& out, const char* what) {
        if (!Fits(length, what)) return false;
        out.clear();
        // In pieces, so that a false length on a stream of unknown size
        // costs no more memory than the input really holds.
        while (out.size() < length) {
            size_t piece = std::min<size_t>(kPiece, length - out.size());
            size_t at = out.size();
            out.resize(at + piece);
            if (!in_.ReadExact(&out[at], uint32_t(piece))) return Truncated();
        }
        return true;
    }

    bool Name(std::string& name) {
        uint32_t id;
        if (!Number(id)) return false;
        auto it = names_.find(id);
        if (it != names_.end()) {
            name = it->second;
            return true;
        }
        uint32_t length;
        if (!Number(length)) return false;
        if (!Bytes(length, name, "name")) return false;
        bool valid = !name.empty() && IsNameStart(uint8_t(name[0]));
        for (char c : name) valid = valid && IsNameChar(uint8_t(c));
        if (!valid) return Fail("binary XML: invalid name for identifier " + std::to_string(id));
        names_.emplace(id, name);
        return true;
    }

    bool Text(std::u16string& text) {
        uint32_t length;
        if (!Number(length)) return false;
        std::string bytes;
        if (!Bytes(length, bytes, "text")) return false;
        size_t nul = bytes.find('\0');
        if (nul != std::string::npos) bytes.resize(nul);
        text = Utf8ToUtf16(bytes);
        return true;
    }

    bool Body(XmlElement& e, uint32_t depth) {
        uint8_t count;
        if (!in_.ReadExact(&count, 1)) return Truncated();
        for (uint32_t i = 0; i < count; ++i) {
            std::string name;
            std::u16string value;
            if (!Name(name) || !Text(value)) return false;
            e.attributes[name] = std::move(value);
        }
        uint32_t texts;
        if (!Number(texts)) return false;
        if (texts == 0) return Fail("binary XML: element \"" + e.name + "\" without text");
        if (!Fits(uint64_t(texts - 1) * kLeastChildBytes, "child list")) return false;
        if (!Text(e.texts[0])) return false;
        for (uint32_t i = 1; i < texts; ++i) {
            if (depth >= kXmlMaxDepth) return Fail("binary XML: elements nested too deeply");
            std::string name;
            if (!Name(name)) return false;
            XmlElement* child = e.AppendChild(std::make_unique<XmlElement>(name));
            if (!Body(*child, depth + 1)) return false;
            if (!Text(e.texts.back())) return false;
        }
        return true;
    }

    ByteSource& in_;
    std::string* problem_;
    std::unordered_map<uint32_t, std::string> names_;
};

}  // namespace

bool ReadBinaryXml(XmlDocument& document, ByteSource& stream, std::string* problem) {
    if (problem) problem->clear();
    return BinaryReader(stream, problem).Document(document);
}

}  // namespace Processor
