// Writing an XML document as UTF-8 text, chosen so that the reader gives
// back the same tree despite its whitespace rule, or in the binary form.
#pragma once

#include <cstdint>
#include <string>

#include "processor/xml.h"
#include "processor/xml_stream.h"

namespace Processor {

namespace XmlFlags {
constexpr uint32_t Indent = 1;         // line breaks and tab indentation
constexpr uint32_t ByteOrderMark = 2;  // EF BB BF first
constexpr uint32_t NoDeclaration = 4;  // leave out <?xml ...?>
constexpr uint32_t Binary = 8;         // the binary form; the other bits are ignored
}  // namespace XmlFlags

// Writes the document and flushes the stream; a document without a root
// writes nothing and does not flush. Write failures stay in the stream's
// error state; the result is false when the stream holds an error at the
// end or the binary form cannot hold the tree.
bool XmlToText(const XmlDocument& document, ByteSink& stream, uint32_t flags);

// Appends one text (attribute false) or attribute value in escaped UTF-8.
void XmlEscape(std::string& out, const std::u16string& text, bool attribute);

// The binary form. A tree that it cannot hold exactly (an element with more
// than 255 attributes, a text or value containing the unit 0) is refused:
// nothing is written and 0x4000e is recorded in the stream.
bool BinaryXmlWriter(const XmlDocument& document, ByteSink& stream);

}  // namespace Processor
