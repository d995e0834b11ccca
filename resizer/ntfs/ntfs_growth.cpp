#include "resizer/ntfs/ntfs_growth.h"

#include <algorithm>
#include <cstring>

#include "file/filesys/ntfs/lznt1.h"
#include "processor/byte_order.h"
#include "resizer/ntfs/ntfs_processor.h"

namespace resizer {
namespace Ntfs {

using Processor::Bytes::GetLe16;

uint64_t GrowthSparseGroups(uint64_t start, uint64_t length, uint32_t g) {
    if (g == 0) RaiseInternal(COMMON_HERE, "Internal error: invalid growth ratio");
    if (length > UINT64_MAX - start) Raise(COMMON_HERE, Err::FileRecordCorrupted);
    const uint64_t first = start / g + (start % g != 0);
    const uint64_t end = (start + length) / g;
    return end > first ? end - first : 0;
}

std::vector<GrowthRun> GroupGrowthRuns(const std::vector<GrowthRun>& runs, uint32_t g) {
    if (g == 0) RaiseInternal(COMMON_HERE, "Internal error: invalid growth ratio");
    std::vector<GrowthRun> out;
    auto add = [&](uint64_t vcn, uint64_t length, bool sparse) {
        if (length == 0) return;
        if (!out.empty() && out.back().sparse == sparse &&
            out.back().vcn + out.back().length == vcn) {
            out.back().length += length;
            return;
        }
        out.push_back({vcn, length, sparse});
    };
    // Holes that meet are one hole: a group may lie across both.
    std::vector<GrowthRun> merged;
    uint64_t next = 0;  // the next source VCN expected
    for (const GrowthRun& run : runs) {
        if (run.vcn != next || run.length == 0 || run.length > UINT64_MAX - run.vcn)
            Raise(COMMON_HERE, Err::FileRecordCorrupted);
        next = run.vcn + run.length;
        if (!merged.empty() && merged.back().sparse && run.sparse)
            merged.back().length += run.length;
        else
            merged.push_back(run);
    }
    uint64_t data_end = 0;  // target groups [.., data_end) already placed
    for (const GrowthRun& run : merged) {
        const uint64_t run_end = run.vcn + run.length;
        if (run.sparse) {
            // Only the groups wholly in the hole stay sparse; the group it
            // starts in (if partial) holds data of the run before.
            const uint64_t n = GrowthSparseGroups(run.vcn, run.length, g);
            if (n == 0) continue;
            const uint64_t first = run.vcn / g + (run.vcn % g != 0);
            if (first > data_end) add(data_end, first - data_end, false);
            add(first, n, true);
            data_end = first + n;
        } else {
            // Everything before is placed, a partial group included.
            const uint64_t end = run_end / g + (run_end % g != 0);
            add(data_end, end - data_end, false);
            data_end = end;
        }
    }
    const uint64_t total = next / g + (next % g != 0);
    if (total > data_end) add(data_end, total - data_end, false);
    return out;
}

namespace {

// Decodes one compressed chunk strictly into out[0, room); answers the
// bytes made. Unlike the tolerant reader, any token that leaves its input
// or reaches before the chunk's output is damage.
size_t DecodeChunkStrict(const uint8_t* in, size_t in_size, uint8_t* out, size_t room) {
    size_t i = 0, pos = 0;
    while (i < in_size) {
        const uint8_t flags = in[i++];
        for (int bit = 0; bit < 8 && i < in_size; ++bit) {
            if (!(flags & (1u << bit))) {
                if (pos >= room) Raise(COMMON_HERE, Err::FileRecordCorrupted);
                out[pos++] = in[i++];
                continue;
            }
            if (in_size - i < 2 || pos == 0) Raise(COMMON_HERE, Err::FileRecordCorrupted);
            const uint16_t token = GetLe16(in + i);
            i += 2;
            const uint32_t bits = ntfs::Lznt1LengthBits(pos);
            const size_t displacement = size_t(token >> bits) + 1;
            const size_t length = size_t(token & ((1u << bits) - 1)) + 3;
            if (displacement > pos || length > room - pos)
                Raise(COMMON_HERE, Err::FileRecordCorrupted);
            // Byte by byte: the source may overlap what is being written.
            for (size_t k = 0; k < length; ++k, ++pos) out[pos] = out[pos - displacement];
        }
    }
    return pos;
}

}  // namespace

void DecompressUnit(uint8_t* buffer, size_t in_bytes, size_t unit_bytes) {
    if (unit_bytes != 8192 && unit_bytes != 16384 && unit_bytes != 32768 && unit_bytes != 65536)
        RaiseInternal(COMMON_HERE, "Internal error: invalid size to decompress");
    if (in_bytes > unit_bytes) Raise(COMMON_HERE, Err::FileRecordCorrupted);
    std::vector<uint8_t> out(unit_bytes, 0);
    size_t s = 0, pos = 0;
    while (in_bytes - s >= 2) {
        const uint16_t header = GetLe16(buffer + s);
        if (header == 0) break;
        const size_t data = size_t(header & 0x0fff) + 1;
        if (data > in_bytes - s - 2 || pos >= unit_bytes)
            Raise(COMMON_HERE, Err::FileRecordCorrupted);
        const size_t room = std::min(ntfs::kLznt1ChunkBytes, unit_bytes - pos);
        const uint8_t* chunk = buffer + s + 2;
        if (header & 0x8000) {
            DecodeChunkStrict(chunk, data, out.data() + pos, room);
        } else {
            // A stored chunk holds a whole 4096 bytes.
            if (data != ntfs::kLznt1ChunkBytes || room < data)
                Raise(COMMON_HERE, Err::FileRecordCorrupted);
            std::memcpy(out.data() + pos, chunk, data);
        }
        pos += room;
        s += 2 + data;
    }
    std::memcpy(buffer, out.data(), unit_bytes);
}

}  // namespace Ntfs
}  // namespace resizer
