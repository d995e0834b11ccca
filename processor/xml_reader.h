// Reading an XML document, in text form (UTF-8, optional byte-order mark)
// or in the binary form that starts with "BXML", from a byte stream.
#pragma once

#include <cstdint>
#include <string>

#include "processor/xml.h"
#include "processor/xml_stream.h"

namespace Processor {

// Deepest element nesting either reader accepts; deeper input is refused
// rather than exhausting the stack.
constexpr uint32_t kXmlMaxDepth = 256;

// Clears the document and reads one from the stream's current position.
// True when a whole document was read and the stream shows no error. Bad
// input never throws: on failure the document keeps what was built so far,
// line and column (both from 1) tell where reading stopped, and problem
// (when given) says why.
bool ParseXmlStream(XmlDocument& document, ByteSource& stream, int32_t& line, int32_t& column,
                    std::string* problem = nullptr);

// The binary form after its magic (used by ParseXmlStream).
bool ReadBinaryXml(XmlDocument& document, ByteSource& stream, std::string* problem = nullptr);

}  // namespace Processor
