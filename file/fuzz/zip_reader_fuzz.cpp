// A ZIP archive read as the resource lookup reads one: the end record, the
// central directory and every member through its local header, inflated
// and checked against its CRC. The input is the archive file.
#include <cstdint>
#include <memory>
#include <vector>

#include "file/memory_file.h"
#include "file/zip_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<rio_file> file(create_memory_file());
    if (!file) return 0;
    uint32_t written = 0;
    file->Write(data, uint32_t(size), written);
    if (written != size) return 0;
    file->SeekSet(0);
    zip_file zip(file.get());
    std::unique_ptr<i_dir::iterator> it(zip.Iterate());
    if (!it) return 0;
    std::vector<uint8_t> buffer(4096);
    // Every member once; a directory never has more entries than its count.
    for (uint32_t n = 0; n <= zip.EntryCount() && !it->Failed() && it->GetName(); ++n, it->Next()) {
        std::unique_ptr<si_file> member(zip.OpenFileAt(it.get(), false));
        if (!member) continue;
        for (;;) {
            uint32_t count = 0;
            member->Read(buffer.data(), uint32_t(buffer.size()), count);
            if (member->Failed() || count == 0) break;
        }
    }
    return 0;
}
