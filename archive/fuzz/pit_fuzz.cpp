// A file-level archive read as the pit finder reads one: every pit header
// section from the end backwards through the record reader (inflate and CRC
// checked), and each pit's item tree loaded and walked. The input is the
// archive file.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "archive/header.h"
#include "archive/record_reader.h"
#include "file/memory_file.h"

namespace {

volatile uint64_t g_sink = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    std::unique_ptr<rio_file> file(create_memory_file());
    if (!file) return 0;
    uint32_t written = 0;
    file->Write(data, uint32_t(size), written);
    if (written != size) return 0;
    file->SeekSet(0);
    Archive::CachedFile cache(file.get());
    Archive::ReaderImpl2 reader(&cache, 0, 0);
    Common::Error error;
    // A pit names the one before it; a damaged chain may not run for ever.
    for (int pits = 0; pits < 64; ++pits) {
        std::unique_ptr<Archive::PitData> pit = Archive::PitData::Read(reader, error);
        if (!pit) break;
        uint64_t items = 0;
        std::function<void(const Archive::Header::Slot&)> walk =
            [&](const Archive::Header::Slot& s) {
                for (const auto& child : s.Children()) {
                    ++items;
                    walk(*child);
                }
            };
        walk(pit->Root(&cache));
        g_sink = items;
    }
    return 0;
}
