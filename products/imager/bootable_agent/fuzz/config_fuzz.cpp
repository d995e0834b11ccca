// The agent's configuration over any XML: read, written back and read
// again; the second reading must give the same numbers and task. Nothing may crash or
// read out of bounds. (Scripts named by "script" attributes are not loaded
// here: that reads files.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "processor/batch/script.h"
#include "processor/batch/script_argv.h"
#include "processor/xml.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "products/imager/bootable_agent/remora_config.h"

namespace {

void Read(Tessarin::RemoraConfig& config, const Processor::XmlElement& root) {
    Processor::ArgvScript set(std::vector<Processor::Script*>{&config});
    set.Parse(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Processor::XmlDocument doc;
    Processor::MemoryByteSource source(data, size);
    int32_t line = 0, column = 0;
    if (!Processor::ParseXmlStream(doc, source, line, column) || !doc.Root()) return 0;
    Tessarin::RemoraConfig first;
    Read(first, *doc.Root());
    Processor::XmlElement written("config");
    Processor::XMLScript writer(&first);
    writer.Write(written);
    if (first.getBatch()) written.AppendChild(first.getBatch()->Clone());
    Tessarin::RemoraConfig second;
    Read(second, written);
    // The numbers come back as they were (texts may lose the blanks the
    // XML reader trims at their ends).
    if (second.AgentId() != first.AgentId() || second.TimeZoneOffset() != first.TimeZoneOffset() ||
        second.DaylightFlag() != first.DaylightFlag() ||
        bool(second.getBatch()) != bool(first.getBatch()))
        std::abort();
    return 0;
}
