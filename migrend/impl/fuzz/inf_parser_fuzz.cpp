// An INF or txtsetup.oem file read as the driver code reads one: the parse
// (the first byte's low bit picks the dialect), then every lookup over what
// it gave: sections by pattern, entries, values and substitution.
#include <cstdint>
#include <memory>
#include <string>

#include "file/memory_file.h"
#include "migrend/impl/driver_sources.h"
#include "migrend/impl/inf.h"
#include "processor/error.h"

namespace {
volatile uint64_t g_sink = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint32_t flags = (data[0] & 1) ? Migrend::InfFlag::Txtsetup : Migrend::InfFlag::Checksum;
    std::unique_ptr<rio_file> file(create_memory_file());
    uint32_t count = 0;
    file->Write(data + 1, uint32_t(size - 1), count);
    file->SeekSet(0);
    Migrend::InfParseError error;
    auto inf = Migrend::ParseInf(file.get(), &error, flags);
    g_sink = g_sink + error.lines + error.code;
    if (!inf) return 0;
    for (int64_t s = 0; s < inf->GetSectionCount() && s < 64; ++s) {
        const Migrend::Section* section = inf->GetSectionAt(s);
        g_sink = g_sink + (inf->GetSection(section->GetName(), true) != nullptr);
        for (int64_t e = 0; e < section->GetEntryCount() && e < 256; ++e) {
            const Migrend::SectionEntry* entry = section->GetEntryAt(e);
            g_sink = g_sink + (section->FindEntry(entry->GetKey()) != nullptr);
            for (int64_t v = 0; v < entry->GetValueCount() && v < 16; ++v) {
                auto text = inf->Substitute(*entry->GetValueAt(v));
                g_sink = g_sink + (text ? text->size() : 0);
            }
        }
        // The section as an install section: names that leave the folder
        // are refused by throwing.
        try {
            std::vector<std::u16string> names;
            Migrend::LocateSourcesImpl(*section, names);
            for (const std::u16string& n : names) {
                std::vector<Migrend::SourceFileInfo> found;
                Migrend::LocateSourceFile(*inf, n, found);
                g_sink = g_sink + found.size();
            }
        } catch (const Common::Error&) {
        }
    }
    g_sink = g_sink + inf->GetChecksum() + (inf->GetClassGuid() ? 1 : 0);
    return 0;
}
