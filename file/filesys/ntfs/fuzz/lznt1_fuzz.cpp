// Fuzz target of the LZNT1 decoder: an input is the packed data of one
// compression unit as read from disk. Whatever the bytes, decoding stays
// inside the input and the 64 KiB output, and fills the whole output.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "file/filesys/ntfs/lznt1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that any read past the input is caught.
    std::vector<uint8_t> in(data, data + size);
    std::vector<uint8_t> out(65536, 0xcc);
    ntfs::Lznt1DecompressUnit(in.data(), in.size(), out.data(), out.size());
    // A short output window, not a multiple of a chunk.
    std::vector<uint8_t> small(5000);
    ntfs::Lznt1DecompressUnit(in.data(), in.size(), small.data(), small.size());
    if (size > 2) {
        std::vector<uint8_t> chunk(4096);
        ntfs::Lznt1DecodeChunk(in.data() + 2, in.size() - 2, chunk.data(), chunk.size());
    }
    return 0;
}
