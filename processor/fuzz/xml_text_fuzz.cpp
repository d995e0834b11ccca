// An XML document in text form read as the programs read scripts and
// settings: the input is the byte stream.
#include <cstdint>
#include <string>

#include "processor/xml.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"

using namespace Processor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The binary form has a target of its own.
    if (size >= 4 && data[0] == 'B' && data[1] == 'X' && data[2] == 'M' && data[3] == 'L') return 0;
    XmlDocument document;
    MemoryByteSource stream(data, size);
    int32_t line = 0, column = 0;
    std::string problem;
    ParseXmlStream(document, stream, line, column, &problem);
    return 0;
}
