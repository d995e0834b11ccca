// An operation's XML log file read back through the file layer as the
// programs read logs: the input is the file.
#include <cstdint>
#include <memory>
#include <string>

#include "file/memory_file.h"
#include "processor/resources/xml_file.h"
#include "processor/xml.h"

using namespace Processor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<rio_file> file(create_memory_file());
    if (!file) return 0;
    uint32_t written = 0;
    file->Write(data, uint32_t(size), written);
    if (written != size) return 0;
    file->SeekSet(0);
    XmlDocument document;
    int32_t line = 0, column = 0;
    std::string problem;
    ParseXmlStream(document, file.get(), line, column, &problem);
    return 0;
}
