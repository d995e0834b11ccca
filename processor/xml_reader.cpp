/*
 * Builds an XmlDocument from a stream by recursive descent over the tokens of XmlLexer, or hands
 * the stream to ReadBinaryXml when the first token is the binary magic. ParseXmlStream owns the
 * lexer and creates the root, then TextParser fills it: Element reads attributes and Content reads
 * texts and children, each calling the other. They share the lexer's current token as their only
 * lookahead, so a function starts on a token already scanned and, on success, leaves the one after
 * its element. On failure they return false at once, and the lexer stays on the token that gives
 * the reported position.
 */
#include "processor/xml_reader.h"

#include <cstdint>
#include <map>
#include <string>

#include "processor/xml_lexer.h"

namespace Processor {
namespace {

using Token = XmlLexer::Token;
using Attributes = std::map<std::string, std::u16string>;

// Up to this many attributes the place of a new one is found by walking them.
constexpr size_t kLinearPlace = 8;

// The first attribute not ordered before name: the hint under which it
// goes in with the fewest comparisons of the map's own. An element has a
// handful of attributes, and their names mostly differ in the first byte,
// which is compared here without a call.
Attributes::iterator PlaceOf(Attributes& attributes, const std::string& name) {
    if (attributes.size() > kLinearPlace) return attributes.lower_bound(name);
    const uint8_t first = name.empty() ? 0 : uint8_t(name[0]);
    auto it = attributes.begin();
    for (; it != attributes.end(); ++it) {
        const std::string& key = it->first;
        const uint8_t k = key.empty() ? 0 : uint8_t(key[0]);
        // First bytes are compared unsigned, which is how std::string orders them; equal ones need
        // the full comparison. With keys "b" and "d", the name "c" passes "b" and stops at "d". An
        // equal key also stops the walk, so the hint then points at the duplicate.
        if (k != first ? k > first : key >= name) break;
    }
    return it;
}

class TextParser {
public:
    TextParser(XmlLexer& lexer, std::string* problem) : lex_(lexer), problem_(problem) {}

    // Expects the token after StartTagOpen to be current, with e already named.
    bool Element(XmlElement& e, uint32_t depth) {
        for (;;) {
            switch (lex_.Kind()) {
                case Token::AttributeName: {
                    // An attribute without a value is taken out again so
                    // that it never shows.
                    const size_t before = e.attributes.size();
                    // emplace_hint returns only an iterator, to the existing entry if the name is
                    // taken, so an unchanged size is what reveals a duplicate.
                    auto at = e.attributes.emplace_hint(PlaceOf(e.attributes, lex_.Name()),
                                                        lex_.Name(), std::u16string());
                    if (e.attributes.size() == before)
                        return Fail("duplicate attribute \"" + at->first + "\"");
                    if (lex_.Next() != Token::AttributeAssign) {
                        // The name is copied first because erase destroys the key that at->first
                        // refers to.
                        std::string name = at->first;
                        e.attributes.erase(at);
                        return Fail("attribute \"" + name + "\" without a value");
                    }
                    std::u16string& value = at->second;
                    // A value may come in pieces: a&amp;b gives "a", "&" and "b". An empty value
                    // gives none and stays empty. The token that ends this loop is judged by the
                    // outer switch, so a lexer error inside the value is reported there.
                    while (lex_.Next() == Token::Text) {
                        if (value.empty())
                            value.swap(lex_.TakeValue());
                        else
                            value += lex_.Value();
                    }
                    break;
                }
                case Token::EmptyTagClose:
                    lex_.Next();
                    return true;
                case Token::TagClose:
                    lex_.Next();
                    return Content(e, depth);
                default:
                    return Unexpected("in the start tag of \"" + e.name + "\"");
            }
        }
    }

private:
    bool Content(XmlElement& e, uint32_t depth) {
        for (;;) {
            switch (lex_.Kind()) {
                case Token::Text:
                    // Needs e.texts to hold at least one entry, as back() on an empty container is
                    // undefined.
                    e.texts.back() += lex_.Value();
                    lex_.Next();
                    break;
                case Token::StartTagOpen: {
                    // The root has depth 1, so elements exist down to depth kXmlMaxDepth and the
                    // recursion is bounded by it.
                    if (depth >= kXmlMaxDepth) return Fail("elements nested too deeply");
                    XmlElement* child = e.AppendChild(std::make_unique<XmlElement>(lex_.Name()));
                    lex_.Next();
                    if (!Element(*child, depth + 1)) return false;
                    break;
                }
                case Token::EndTagOpen:
                    // The name must be compared before Next(), which clears it.
                    if (lex_.Name() != e.name)
                        return Fail("end tag \"" + lex_.Name() + "\" does not match \"" + e.name +
                                    "\"");
                    if (lex_.Next() != Token::TagClose) return Unexpected("in an end tag");
                    lex_.Next();
                    return true;
                default:
                    return Unexpected("in the content of \"" + e.name + "\"");
            }
        }
    }

    bool Unexpected(const std::string& where) {
        // The lexer's own reason takes precedence over the place given in where.
        if (lex_.Kind() == Token::Invalid) return Fail(lex_.Problem());
        if (lex_.Kind() == Token::EndOfInput) return Fail("unexpected end of input " + where);
        return Fail("unexpected token " + where);
    }
    bool Fail(const std::string& why) {
        if (problem_) *problem_ = why;
        return false;
    }

    XmlLexer& lex_;
    std::string* problem_;
};

}  // namespace

bool ParseXmlStream(XmlDocument& document, ByteSource& stream, int32_t& line, int32_t& column,
                    std::string* problem) {
    document.Clear();
    if (problem) problem->clear();
    XmlLexer lex(stream);
    if (lex.Kind() == Token::BinaryMagic) {
        line = 1;
        column = 1;
        return ReadBinaryXml(document, stream, problem);
    }
    bool ok = false;
    if (lex.Kind() == Token::StartTagOpen) {
        XmlElement* root = document.SetRoot(std::make_unique<XmlElement>(lex.Name()));
        lex.Next();
        TextParser parser(lex, problem);
        ok = parser.Element(*root, 1);
        // Blanks, comments and processing instructions after the root yield no token before the
        // end of input, so they are accepted.
        if (ok && lex.Kind() != Token::EndOfInput) {
            ok = false;
            if (problem)
                *problem =
                    lex.Kind() == Token::Invalid ? lex.Problem() : "content after the root element";
        }
    } else if (problem) {
        *problem = lex.Kind() == Token::Invalid      ? lex.Problem()
                   : lex.Kind() == Token::EndOfInput ? "no root element"
                                                     : "content before the root element";
    }
    // Checked last so that it replaces a misleading syntax error and also overturns an apparent
    // success.
    if (stream.Failed()) {
        // A read error looks like the end of the input to the scanner.
        ok = false;
        if (problem) *problem = "the stream failed while reading";
    }
    // The lexer counts columns from 0, callers get them from 1. For <a b> the missing value is
    // noticed at '>', byte 4, so column 5 is reported.
    line = lex.Line();
    column = lex.Column() + 1;
    return ok;
}

}  // namespace Processor
