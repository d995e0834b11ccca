/*
 * Cuts one source compression unit at its chunk boundaries into target units, recompressing
 * nothing. Chunk headers are walked to find where each target unit ends, the chunks are decoded
 * once as a check, and then either the chunks or their expansion go to the output. It works on
 * memory only and the same input gives the same output, so planning and copying can both call it
 * and compare cluster counts.
 */
#include "resizer/ntfs/ntfs_resplit.h"

#include <cstring>

#include "file/filesys/ntfs/lznt1.h"
#include "processor/byte_order.h"
#include "resizer/fs_processor.h"
#include "resizer/ntfs/ntfs_growth.h"

namespace resizer {
namespace Ntfs {

using Processor::Bytes::GetLe16;

uint64_t ResplitUnits::TotalClusters() const {
    uint64_t n = 0;
    for (uint32_t c : clusters) n += c;
    return n;
}

void ResplitCompressionUnit(const uint8_t* in, size_t in_bytes, bool stored,
                            size_t source_unit_bytes, size_t target_cluster_bytes,
                            ResplitUnits& out) {
    constexpr size_t kChunk = ntfs::kLznt1ChunkBytes;
    constexpr uint32_t kUnitClusters = 16;
    const size_t cb = target_cluster_bytes;
    const size_t unit = cb * kUnitClusters;
    if (cb < 512 || cb > 4096 || (cb & (cb - 1)) != 0 || source_unit_bytes == 0 ||
        source_unit_bytes % unit != 0 || source_unit_bytes > (size_t(1) << 20))
        RaiseInternal(COMMON_HERE, "Internal error: invalid compression method");
    if (in_bytes > source_unit_bytes || (stored && in_bytes != source_unit_bytes))
        Raise(COMMON_HERE, Err::FileRecordCorrupted);
    out.bytes.clear();
    out.clusters.clear();
    const size_t units = source_unit_bytes / unit;
    if (stored) {
        out.bytes.assign(in, in + in_bytes);
        out.clusters.assign(units, kUnitClusters);
        return;
    }
    // With 512-byte clusters a target unit is 8192 bytes and takes 2 chunks; with 4096-byte
    // clusters it is 65536 bytes and takes 16.
    const size_t chunks_per_unit = unit / kChunk;
    std::vector<uint8_t> expanded(unit);
    size_t at = 0;  // the next chunk header in `in`
    bool ended = false;
    for (size_t u = 0; u < units; ++u) {
        // The chunks of this target unit: [from, at).
        const size_t from = at;
        // `ended` is never reset, so once the data stops, each later unit gets length 0 and
        // becomes a hole.
        for (size_t k = 0; k < chunks_per_unit && !ended; ++k) {
            if (in_bytes - at < 2) {
                ended = true;
                break;
            }
            const uint16_t header = GetLe16(in + at);
            if (header == 0) {
                ended = true;
                break;
            }
            // The low 12 bits hold the data size less one: 0x0fff means 4096 bytes, and `at` moves
            // on by 4098 with the header.
            const size_t data = size_t(header & 0x0fff) + 1;
            if (data > in_bytes - at - 2) Raise(COMMON_HERE, Err::FileRecordCorrupted);
            at += 2 + data;
        }
        // A chunk after the last one the unit holds.
        if (u + 1 == units && !ended && in_bytes - at >= 2 && GetLe16(in + at) != 0)
            Raise(COMMON_HERE, Err::FileRecordCorrupted);
        const size_t length = at - from;
        if (length == 0) {
            out.clusters.push_back(0);
            continue;
        }
        // Checked in any case: a chunk that does not decode is damage.
        DecompressChunks(in + from, length, expanded.data(), unit);
        // With 512-byte clusters, 7680 bytes of chunks take 15 clusters and stay compressed; 7681
        // bytes round up to 16, which would read as stored data, so the expansion is written
        // instead.
        const size_t clusters = (length + cb - 1) / cb;
        if (clusters < kUnitClusters) {
            const size_t place = out.bytes.size();
            out.bytes.resize(place + clusters * cb, 0);
            std::memcpy(out.bytes.data() + place, in + from, length);
            out.clusters.push_back(uint32_t(clusters));
        } else {
            out.bytes.insert(out.bytes.end(), expanded.begin(), expanded.end());
            out.clusters.push_back(kUnitClusters);
        }
    }
}

}  // namespace Ntfs
}  // namespace resizer
