// The records of the ZIP format that the reader and the writer use, decoded
// and encoded explicitly (little-endian) with every length checked against
// the buffer it lies in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zip_format {

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint32_t kCentralEntrySize = 46;
constexpr uint32_t kEndRecordSize = 22;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kFlagDataDescriptor = 0x0008;

struct EndRecord {
    uint16_t disk = 0;
    uint16_t directory_disk = 0;
    uint16_t entries_here = 0;
    uint16_t entries_total = 0;
    uint32_t directory_size = 0;
    uint32_t directory_offset = 0;
    uint16_t comment_length = 0;

    static EndRecord Decode(const uint8_t* p);
    void Encode(uint8_t* p) const;
    // One disk, at least one entry, and the directory before the record.
    bool Usable(uint64_t record_position) const;
};

// One central-directory entry, decoded from the directory buffer.
struct CentralEntry {
    uint32_t offset = 0;  // of the entry in the directory buffer
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t compressed_size = 0;
    uint32_t size = 0;
    uint16_t name_length = 0;
    uint16_t extra_length = 0;
    uint16_t comment_length = 0;
    uint32_t local_offset = 0;
    const uint8_t* name = nullptr;

    uint32_t TotalLength() const {
        return kCentralEntrySize + uint32_t(name_length) + extra_length + comment_length;
    }
};

// False when the entry (fixed part and its three variable parts) does not
// lie wholly inside the buffer.
bool DecodeEntry(const std::vector<uint8_t>& directory, uint32_t offset, CentralEntry& out);

// Case-insensitive for A to Z, and '\\' matches '/'.
bool NamesMatch(const char16_t* wanted, const uint8_t* name, size_t length);

}  // namespace zip_format
