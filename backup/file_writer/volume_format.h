// The volume files of an archive kept as files. Every volume starts with a
// 12-byte header (magic 0x44686EB4, the archive id, the volume number from
// 1), then the next payload bytes of the archive stream. The last volume
// then holds zero padding, one u64 per volume (its payload size: header,
// padding and table not counted) and the end mark 0x179631B4 as its last 4
// bytes, its length a multiple of the medium's block size. All integers
// are little-endian.
//
// Readers also accept the magic 0x8F5C36C6: an archive whose last volume
// bears the base file name; it is never written and cannot be continued.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace backupmedia {

constexpr uint32_t kVolumeMagic = 0x44686EB4;
constexpr uint32_t kBaseNamedVolumeMagic = 0x8F5C36C6;
constexpr uint32_t kVolumeEndMark = 0x179631B4;
constexpr uint32_t kVolumeHeaderSize = 12;
constexpr uint32_t kVolumeEndMarkSize = 4;
constexpr uint32_t kVolumeTableEntrySize = 8;

struct VolumeHeader {
    uint32_t magic = kVolumeMagic;
    uint32_t archive_id = 0;
    uint32_t volume = 0;

    void Encode(uint8_t out[kVolumeHeaderSize]) const;
    // False unless size is at least 12, the magic is one of the two and the
    // volume number is not 0.
    bool Decode(const uint8_t* in, size_t size);
};

// The running stream offsets of a size table of count entries: offsets[0]
// = 0, offsets[k] = the payload of volumes 1 to k. False when a sum would
// pass the largest stream position (2^63 - 1).
bool SizeTableOffsets(const uint8_t* table, uint32_t count, std::vector<uint64_t>& offsets);

}  // namespace backupmedia
