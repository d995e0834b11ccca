/*
 * Serialises a document tree either as text or in the compact binary form, sending the bytes to a
 * sink. In text form a recursive writer lays out one element at a time and leaves the quoting of
 * texts and values to XmlEscape, which marks the whitespace a reader would otherwise fold. In
 * binary form the whole tree is checked before the first byte goes out, then written with numbered
 * names. Both rely on an element holding one text before each child and one after the last. Sink
 * errors are not tested along the way but once at the end.
 */
#include "processor/xml_writer.h"

#include <algorithm>
#include <cstdio>

#include "processor/errors_runtime.h"
#include "processor/utf8.h"
#include "processor/xml_utf8.h"

namespace Processor {
namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";

void Reference(std::string& out, uint32_t unit) {
    char text[16];
    // The longest result, &#4294967295; with its terminator, takes 14 bytes.
    std::snprintf(text, sizeof text, "&#%u;", unit);
    out += text;
}

void LineBreak(std::string& out, int32_t tabs) {
    out += "\r\n";
    if (tabs > 0) out.append(size_t(tabs), '\t');
}

// A CDATA section cannot hold references, so a text with control characters other than tab and
// line feed is refused, as is one containing the closing mark. Texts without a line feed gain
// nothing and use plain escaping.
bool CDataFits(const std::u16string& t) {
    if (t.find(u'\n') == std::u16string::npos) return false;
    if (t.find(u"]]>") != std::u16string::npos) return false;
    for (char16_t u : t)
        if (u < 0x20 && u != u'\t' && u != u'\n') return false;
    return true;
}

// The element writer. Each element's markup is collected in out and written
// before each child and at the element's end, so memory stays bounded by
// one element.
class TextWriter {
public:
    explicit TextWriter(ByteSink& sink) : sink_(sink) {}

    // A level of 0 or more is the indentation depth; -1 turns indentation off for the element and
    // everything below it.
    void Element(const XmlElement& e, int32_t level) {
        std::string out;
        out += '<';
        out += e.name;
        for (const auto& [name, value] : e.attributes) {
            out += ' ';
            out += name;
            out += "=\"";
            XmlEscape(out, value, true);
            out += '"';
        }
        if (e.children.empty() && (e.texts.empty() || e.texts[0].empty())) {
            out += " />";
            Flush(out);
            return;
        }
        out += '>';
        bool indent = level >= 0;
        int32_t inner = level + 1;
        for (size_t i = 0; i < e.texts.size(); ++i) {
            std::u16string t = e.texts[i];
            bool child_follows = i < e.children.size();
            bool break_before_child = false;
            // A blank before a child becomes the line break the reader turns
            // back into one blank. Not for a lone blank as the first text:
            // the reader drops whitespace after a start tag.
            if (child_follows && !t.empty() && t.back() == u' ' && !(i == 0 && t.size() == 1)) {
                t.pop_back();
                break_before_child = true;
            }
            if (!t.empty()) {
                // A blank that starts a text after a child is likewise written as a line break.
                // The size test keeps a lone blank out: erasing it would leave no text, so
                // XmlEscape writes it as a reference instead.
                if (i > 0 && t.size() >= 2 && t[0] == u' ') {
                    t.erase(0, 1);
                    LineBreak(out, inner);
                } else if (indent) {
                    LineBreak(out, inner);
                }
                XmlEscape(out, t, false);
            }
            // Before the end tag the break carries no tabs, because the tabs for this element's
            // own level are added after the loop.
            if (break_before_child || indent) LineBreak(out, child_follows ? inner : 0);
            if (child_follows) {
                // The child writes to the same sink from a buffer of its own, so the markup
                // collected so far must go out first or it would land behind the child.
                Flush(out);
                Element(*e.children[i], indent ? inner : -1);
            }
        }
        if (level > 0) out.append(size_t(level), '\t');
        out += "</";
        out += e.name;
        out += '>';
        Flush(out);
    }

    void Flush(std::string& out) {
        // The result can be ignored: the sink keeps its error, and WriteExact writes nothing more
        // after one.
        sink_.WriteExact(out.data(), out.size());
        out.clear();
    }

private:
    ByteSink& sink_;
};

// Finds what the binary form cannot hold.
const char* BinaryProblem(const XmlElement& e) {
    // The attribute count is stored in a single byte.
    if (e.attributes.size() > 255) return "an element has more than 255 attributes";
    for (const auto& [name, value] : e.attributes)
        if (value.find(u'\0') != std::u16string::npos)
            return "an attribute value holds a zero unit";
    for (const auto& t : e.texts)
        if (t.find(u'\0') != std::u16string::npos) return "a text holds a zero unit";
    // BinaryWriter::Element takes texts[0] and texts[i + 1] without a check and relies on this
    // one.
    if (e.texts.size() != e.children.size() + 1)
        return "an element's texts do not match its children";
    for (const auto& c : e.children)
        if (const char* p = BinaryProblem(*c)) return p;
    return nullptr;
}

// Writes each element as its name, attributes and text count, followed by the texts with the
// children between them. One instance must write the whole tree, since the name numbers run
// through all of it.
class BinaryWriter {
public:
    explicit BinaryWriter(ByteSink& sink) : sink_(sink) {}

    void Element(const XmlElement& e) {
        Name(e.name);
        Byte(uint8_t(e.attributes.size()));
        for (const auto& [name, value] : e.attributes) {
            Name(name);
            Text(value);
        }
        // This count also gives the number of children, which is one less.
        Number(uint32_t(e.texts.size()));
        Text(e.texts[0]);
        for (size_t i = 0; i < e.children.size(); ++i) {
            Element(*e.children[i]);
            Text(e.texts[i + 1]);
        }
        Flush();
    }

    void Header() {
        out_ += "BXML";
        Byte(1);
        Byte(1);
    }

    void Flush() {
        sink_.WriteExact(out_.data(), out_.size());
        out_.clear();
    }

private:
    void Byte(uint8_t b) { out_.push_back(char(b)); }
    // Seven bits go into each byte, lowest first, with the top bit set while more follow: 300
    // becomes AC 02. Zero still takes one byte.
    void Number(uint64_t v) {
        do {
            uint8_t b = v & 0x7F;
            v >>= 7;
            Byte(v ? b | 0x80 : b);
        } while (v);
    }
    // Element and attribute names share one numbering from 0. The first use writes the next free
    // number with the length and bytes, later uses the number alone: a, b, a gives 0 with "a", 1
    // with "b", then 0.
    void Name(const std::string& name) {
        auto it = names_.find(name);
        if (it != names_.end()) {
            Number(it->second);
            return;
        }
        uint32_t id = next_++;
        names_.emplace(name, id);
        Number(id);
        Number(name.size());
        out_ += name;
    }
    void Text(const std::u16string& text) {
        // A lone surrogate keeps its three-byte form here, which the binary
        // reader reads back.
        std::string bytes = Utf16ToUtf8(text);
        Number(bytes.size());
        out_ += bytes;
        if (out_.size() >= 64 * 1024) Flush();
    }
    ByteSink& sink_;
    std::string out_;
    std::map<std::string, uint32_t> names_;
    uint32_t next_ = 0;
};

}  // namespace

void XmlEscape(std::string& out, const std::u16string& t, bool attribute) {
    std::u16string_view text(t);
    if (!attribute && CDataFits(t)) {
        out += "<![CDATA[";
        for (size_t i = 0; i < text.size();) {
            // Without a further line feed the rest of the text is taken, and i then passes the end
            // and stops the loop.
            size_t lf = std::min(text.find(u'\n', i), text.size());
            AppendUtf8(out, text.substr(i, lf - i));
            if (lf < text.size()) out += "\r\n";
            i = lf + 1;
        }
        out += "]]>";
        return;
    }
    // "]]>" may not appear in character data.
    auto closes_cdata = [&](size_t i) {
        return !attribute && text[i] == u'>' && i >= 2 && text[i - 1] == u']' &&
               text[i - 2] == u']';
    };
    auto special = [&](size_t i) {
        char16_t u = text[i];
        return u < 0x21 || u == u'<' || u == u'&' || (u == u'"' && attribute) || closes_cdata(i);
    };
    // Blanks at either end and every second one in a run become references, so no two plain blanks
    // meet. "a  b " is written as a, a blank, &#32;, b, &#32;. Starting with true covers the
    // leading blank.
    bool after_plain_blank = true;
    for (size_t i = 0; i < text.size();) {
        char16_t u = text[i];
        if (!special(i)) {
            // Every special unit is ASCII, so a run never splits a surrogate pair and AppendUtf8
            // sees both halves.
            size_t end = i + 1;
            while (end < text.size() && !special(end)) ++end;
            AppendUtf8(out, text.substr(i, end - i));
            after_plain_blank = false;
            i = end;
            continue;
        }
        if (u == u' ') {
            bool plain = !after_plain_blank && i + 1 < text.size();
            if (plain)
                out += ' ';
            else
                Reference(out, u);
            after_plain_blank = plain;
        } else {
            after_plain_blank = false;
            if (u < 0x21)
                Reference(out, u);
            else if (u == u'<')
                out += "&lt;";
            else if (u == u'&')
                out += "&amp;";
            else if (u == u'"')
                out += "&quot;";
            else
                out += "&gt;";
        }
        ++i;
    }
}

bool BinaryXmlWriter(const XmlDocument& document, ByteSink& stream) {
    const XmlElement* root = document.Root();
    if (!root) return !stream.Failed();
    // This has to come before the header, so that a refused tree leaves no bytes in the sink.
    if (const char* problem = BinaryProblem(*root)) {
        stream.RecordError(
            Common::Error(COMMON_HERE, Err::NotSupported,
                          (std::string("binary XML cannot hold the tree: ") + problem).c_str()));
        return false;
    }
    BinaryWriter writer(stream);
    writer.Header();
    writer.Element(*root);
    writer.Flush();
    stream.Flush();
    return !stream.Failed();
}

bool XmlToText(const XmlDocument& document, ByteSink& stream, uint32_t flags) {
    const XmlElement* root = document.Root();
    if (!root) return !stream.Failed();
    if (flags & XmlFlags::Binary) return BinaryXmlWriter(document, stream);
    std::string head;
    if (flags & XmlFlags::ByteOrderMark) head += "\xEF\xBB\xBF";
    if (!(flags & XmlFlags::NoDeclaration)) head += kDeclaration;
    TextWriter writer(stream);
    writer.Flush(head);
    writer.Element(*root, (flags & XmlFlags::Indent) ? 0 : -1);
    std::string tail = "\r\n";
    writer.Flush(tail);
    stream.Flush();
    return !stream.Failed();
}

}  // namespace Processor
