// An original-configuration script read from any bytes, then its boot menu
// written: whatever the script holds, an accepted menu has exactly one
// section per item, the optional continue section and the boot manager's,
// so no name of the script ever adds a section or a line of its own.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "file/file_object.h"
#include "processor/xml_reader.h"
#include "recovery/original/original_script.h"

namespace {

class MemoryOut : public o_file {
public:
    void Write(const void* buffer, uint32_t size, uint32_t& count) override {
        bytes.append(static_cast<const char*>(buffer), size);
        count = size;
    }
    std::string bytes;
};

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Processor::XmlDocument doc;
    Processor::MemoryByteSource in(data, size);
    int32_t line = 0, column = 0;
    if (!Processor::ParseXmlStream(doc, in, line, column) || !doc.Root()) return 0;
    Recovery::OriginalXMLScript script;
    script.Parse(*doc.Root());
    MemoryOut out;
    if (!script.WriteBootMenu(&out, script.key.ToUtf8(), 1)) {
        if (!out.bytes.empty()) std::abort();
        return 0;
    }
    const size_t sections = script.menu_items.size() + (script.continue_entry ? 1 : 0) + 1;
    if (Count(out.bytes, "\r\n[") + 1 != sections) std::abort();
    if (Count(out.bytes, "kernel ") != script.menu_items.size()) std::abort();
    // Every line ends in CR LF: no bare line break reached the text.
    if (Count(out.bytes, "\n") != Count(out.bytes, "\r\n")) std::abort();
    return 0;
}
