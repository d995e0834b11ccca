#include "file/filesys/ntfs/lznt1.h"

#include <algorithm>
#include <cstring>

#include "processor/byte_order.h"

namespace ntfs {

using Processor::Bytes::GetLe16;

uint32_t Lznt1LengthBits(size_t position) {
    uint32_t bits = 12;
    for (size_t v = position ? position - 1 : 0; v > 15; v >>= 1) --bits;
    return bits;
}

size_t Lznt1DecodeChunk(const uint8_t* in, size_t in_size, uint8_t* out, size_t window) {
    window = std::min(window, kLznt1ChunkBytes);
    size_t i = 0;
    size_t pos = 0;
    bool ended = false;
    while (!ended && i < in_size && pos < window) {
        const uint8_t flags = in[i++];
        if (flags == 0) {
            const size_t n = std::min({size_t(8), in_size - i, window - pos});
            std::memcpy(out + pos, in + i, n);
            pos += n;
            i += n;
            if (n < 8) ended = true;
            continue;
        }
        for (int bit = 0; bit < 8 && pos < window; ++bit) {
            if (!(flags & (1u << bit))) {
                if (i >= in_size) {
                    ended = true;
                    break;
                }
                out[pos++] = in[i++];
                continue;
            }
            if (in_size - i < 2 || pos == 0) {
                ended = true;
                break;
            }
            const uint16_t token = GetLe16(in + i);
            i += 2;
            const uint32_t bits = Lznt1LengthBits(pos);
            const size_t displacement = size_t(token >> bits) + 1;
            if (displacement > pos) {
                ended = true;
                break;
            }
            size_t length = size_t(token & ((1u << bits) - 1)) + 3;
            length = std::min(length, window - pos);
            // Byte by byte: the source may overlap what is being written.
            for (size_t k = 0; k < length; ++k, ++pos) out[pos] = out[pos - displacement];
        }
    }
    std::memset(out + pos, 0, window - pos);
    return pos;
}

void Lznt1DecompressUnit(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
    size_t pos = 0;
    size_t s = 0;
    while (pos < out_size && s < in_size) {
        if (in_size - s < 3) break;  // no header, or a header without data
        const uint16_t header = GetLe16(in + s);
        if (header == 0) break;
        const size_t length = size_t(header & 0x0fff) + 3;
        const size_t window = std::min(kLznt1ChunkBytes, out_size - pos);
        const size_t data = s + 2;
        const size_t end = std::min(s + length, in_size);
        if (header & 0x8000) {
            Lznt1DecodeChunk(in + data, end - data, out + pos, window);
        } else {
            // A stored chunk always holds a whole 4096 bytes.
            if ((header & 0x0fff) != 0x0fff) break;
            const size_t n = std::min(window, in_size - data);
            std::memcpy(out + pos, in + data, n);
            std::memset(out + pos + n, 0, window - n);
        }
        pos += window;
        s += length;
    }
    std::memset(out + pos, 0, out_size - pos);
}

}  // namespace ntfs
