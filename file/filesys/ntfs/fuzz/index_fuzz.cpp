// Index buffers and roots from untrusted bytes: the checks must refuse or
// pass every input without reading outside it, and a passed node must walk
// to its end entry.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "file/filesys/ntfs/index.h"
#include "file/filesys/ntfs/update_sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const ntfs::KeyKind kind = ntfs::KeyKind(data[0] % 5);
    std::vector<uint8_t> bytes(data + 1, data + size);
    try {
        ntfs::CheckIndexRoot(kind, bytes.data(), bytes.size());
    } catch (const Common::Error&) {
    }
    for (uint32_t block : {512u, 1024u, 4096u}) {
        if (bytes.size() < block) break;
        std::vector<uint8_t> b(bytes.begin(), bytes.begin() + block);
        try {
            ntfs::RemoveUpdateSequence(b.data(), 40, block);
            ntfs::CheckIndexBuffer(kind, b.data(), block, Processor::Bytes::GetLe64(b.data() + 16));
            // A sound node walks to its end entry.
            const uint8_t* node = b.data() + 0x18;
            const uint8_t* e = node + ntfs::nh::EntriesOffset(node);
            while (!ntfs::ie::IsEnd(e)) e += ntfs::ie::Length(e);
        } catch (const Common::Error&) {
        }
    }
    return 0;
}
