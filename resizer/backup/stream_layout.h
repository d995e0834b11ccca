// The stored form of image streams and disk streams: chunks (unit presence
// bitmap, then the present units encoded in one go by the stream's
// codec), the chunk map with its position deltas and byte planes, the stream
// tail's header block, the hash block, the auxiliary-map block and the disk
// stream's tail. Decoding checks every count and size against the bytes it
// was given before it allocates or reads, and refuses ("Image corrupted")
// what does not add up exactly.
#pragma once

#include <cstdint>
#include <vector>

#include "resizer/backup/compressor.h"

namespace resizer {

struct ChunkMapEntry {
    uint64_t position = 0;
    uint32_t size = 0;  // 0: the stream holds nothing for the chunk
    friend bool operator==(const ChunkMapEntry&, const ChunkMapEntry&) = default;
};

// The header block of an image stream's tail.
struct StreamHeader {
    uint32_t sectorSize = 0;      // B
    uint32_t sectorsPerUnit = 0;  // S
    uint32_t unitsPerChunk = 0;   // U
    uint32_t firstSectorOffset = 0;
    uint32_t chunkCount = 0;    // N
    bool storeOnly = false;     // codec 0
    bool randomAccess = false;  // never written here
    // Bytes of one unit and of a chunk's full payload (checked to fit).
    uint64_t UnitBytes() const { return uint64_t(sectorSize) * sectorsPerUnit; }
};

// Zigzag code of a signed 64-bit difference.
inline uint64_t ZigZag(int64_t d) {
    return d >= 0 ? uint64_t(d) << 1 : ((uint64_t(0) - uint64_t(d)) << 1) | 1;
}
inline int64_t UnZigZag(uint64_t code) {
    return (code & 1) ? -int64_t(code >> 1) : int64_t(code >> 1);
}

// Chunk map entries to and from their stored, transformed but unencoded form
// (N x 12 bytes in 12 byte planes).
std::vector<uint8_t> PlaneChunkMap(const std::vector<ChunkMapEntry>& entries);
std::vector<ChunkMapEntry> UnplaneChunkMap(const uint8_t* planes, size_t count);

// Header block and encoded chunk map: the bytes of the tail's first pair.
std::vector<uint8_t> EncodeStreamTail(const StreamHeader& header,
                                      const std::vector<ChunkMapEntry>& entries, int codec);
void DecodeStreamTail(const uint8_t* bytes, size_t length, StreamHeader& header,
                      std::vector<ChunkMapEntry>& entries);

// A chunk's stored form and back. units is the unit data of the present
// units only, in unit order.
std::vector<uint8_t> EncodeChunk(const StreamHeader& header, const std::vector<uint8_t>& presence,
                                 const std::vector<uint8_t>& units, Compressor& encoder);
void DecodeChunk(const StreamHeader& header, const uint8_t* stored, size_t length,
                 Compressor& decoder, std::vector<uint8_t>& presence, std::vector<uint8_t>& units);
// Whether a stored form is its presence bitmap alone with no unit present
// (a random-access chunk that reads as zeros).
bool EmptyStoredChunk(uint32_t units_per_chunk, const uint8_t* stored, size_t length);
// MD5 of a chunk's unencoded form: presence bitmap and raw unit data.
void ChunkMd5(const std::vector<uint8_t>& presence, const std::vector<uint8_t>& units,
              uint8_t digest[16]);

// The hash block: one digest per entry of non-zero size.
std::vector<std::vector<uint8_t>> DecodeHashBlock(const uint8_t* bytes, size_t length,
                                                  const std::vector<ChunkMapEntry>& entries);

// Auxiliary-map block: a bitmap cut after its last set byte, then 16 bytes
// per set bit.
struct AuxiliaryMaps {
    std::vector<uint8_t> bitmap;
    std::vector<std::vector<uint8_t>> records;  // 16 bytes each, in bit order
};
std::vector<uint8_t> EncodeAuxiliaryMaps(const AuxiliaryMaps& maps);
AuxiliaryMaps DecodeAuxiliaryMaps(const uint8_t* bytes, size_t length);

// Disk stream: chunk index entries and the tail.
struct DiskChunkEntry {
    uint64_t position = 0;
    uint32_t size = 0;
    uint64_t firstSector = 0;  // fits 32 bits unless the header is wide
    friend bool operator==(const DiskChunkEntry&, const DiskChunkEntry&) = default;
};
struct DiskStreamHeader {
    uint32_t sectorSize = 0;       // B
    uint32_t recordsPerChunk = 0;  // P
    uint32_t chunkCount = 0;       // C
    bool storeOnly = false;
    // Tag 8 (a flag): records carry u64 sector numbers ({u64 sector, B
    // bytes}) and index entries are 20 bytes {u64 code, u32 size, u64 first
    // sector} in 20 planes. Written only for a disk whose sectors do not all
    // fit 32 bits, so smaller disks keep the narrow form byte for byte, and
    // a reader that does not know the tag refuses the stream ("Unsupported
    // image version") instead of misreading it.
    bool wideSectors = false;
    uint32_t RecordBytes() const { return sectorSize + (wideSectors ? 8 : 4); }
    uint32_t IndexEntryBytes() const { return wideSectors ? 20 : 16; }
};
std::vector<uint8_t> EncodeDiskTail(const DiskStreamHeader& header,
                                    const std::vector<DiskChunkEntry>& entries, int codec);
void DecodeDiskTail(const uint8_t* bytes, size_t length, DiskStreamHeader& header,
                    std::vector<DiskChunkEntry>& entries);

}  // namespace resizer
