// The CRC-32 of record contents (the one zlib and the record format use),
// through libdeflate: the same value as zlib's crc32 for the same start,
// several times faster on the processors that have carry-less multiply,
// where the writer's workers and the reader spend a tenth of their time.
#pragma once

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>

namespace Archive {

// crc continues a checksum; 0 starts one.
inline uint32_t Crc32(uint32_t crc, const void* bytes, size_t count) {
    return count ? libdeflate_crc32(crc, bytes, count) : crc;
}

}  // namespace Archive
