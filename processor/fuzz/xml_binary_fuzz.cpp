// An XML document in binary form read as the programs read it: the input
// is the byte stream after the "BXML" magic, which the target puts in
// front so that every input reaches the binary reader.
#include <cstdint>
#include <string>

#include "processor/xml.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"

using namespace Processor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes = "BXML";
    bytes.append(reinterpret_cast<const char*>(data), size);
    XmlDocument document;
    MemoryByteSource stream(bytes);
    int32_t line = 0, column = 0;
    std::string problem;
    ParseXmlStream(document, stream, line, column, &problem);
    return 0;
}
