/*
 * Converts volume headers to and from little-endian bytes and turns a table of volume sizes into
 * running stream offsets.
 */
#include "backup/file_writer/volume_format.h"

#include <cstdint>
#include <utility>

#include "processor/byte_order.h"

namespace backupmedia {

using namespace Processor::Bytes;

void VolumeHeader::Encode(uint8_t out[kVolumeHeaderSize]) const {
    PutLe32(out, magic);
    PutLe32(out + 4, archive_id);
    PutLe32(out + 8, volume);
}

bool VolumeHeader::Decode(const uint8_t* in, size_t size) {
    if (!in || size < kVolumeHeaderSize) return false;
    const uint32_t m = GetLe32(in);
    if (m != kVolumeMagic && m != kBaseNamedVolumeMagic) return false;
    const uint32_t v = GetLe32(in + 8);
    if (v == 0) return false;
    // Assigned only after both checks, so a refused header keeps its previous fields.
    magic = m;
    archive_id = GetLe32(in + 4);
    volume = v;
    return true;
}

// Sizes 100 and 50 give 0, 100, 150; table must hold count * 8 readable bytes.
bool SizeTableOffsets(const uint8_t* table, uint32_t count, std::vector<uint64_t>& offsets) {
    std::vector<uint64_t> sums;
    sums.reserve(size_t(count) + 1);
    sums.push_back(0);
    for (uint32_t k = 0; k < count; ++k) {
        const uint64_t size = GetLe64(table + size_t(k) * kVolumeTableEntrySize);
        // Comparing with the room left, rather than adding first, keeps a huge size from wrapping
        // around uint64_t.
        if (size > uint64_t(INT64_MAX) - sums.back()) return false;
        sums.push_back(sums.back() + size);
    }
    // Reached only on success, so a failure leaves the caller's offsets as they were.
    offsets = std::move(sums);
    return true;
}

}  // namespace backupmedia
