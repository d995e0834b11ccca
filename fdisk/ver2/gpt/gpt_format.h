// The bytes of a GUID partition table: the 92-byte header, the 128-byte
// partition entries, their CRC-32 (zlib's), the sizes a table takes on a
// disk of a given sector size, and the checks that a header read from a
// disk describes a table that lies inside that disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fdisk/ver2/guid.h"
#include "storage/simple_disk.h"

namespace Fdisk::Gpt {

constexpr uint32_t kHeaderBytes = 92;
constexpr uint32_t kEntryBytes = 128;
constexpr uint32_t kNewEntryCount = 128;
constexpr uint32_t kNameUnits = 36;
constexpr uint32_t kRevision = 0x00010000;
// Larger arrays are refused: no tool writes them and the count comes from
// the disk.
constexpr uint64_t kMaxArrayBytes = 4u << 20;
inline constexpr char kSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};

struct Header {
    char signature[8] = {};
    uint32_t revision = 0;
    uint32_t header_size = 0;
    uint32_t header_crc = 0;
    uint32_t reserved = 0;
    uint64_t my_lba = 0;
    uint64_t alternate_lba = 0;
    uint64_t first_usable = 0;
    uint64_t last_usable = 0;
    Guid disk_guid;
    uint64_t entry_lba = 0;
    uint32_t entry_count = 0;
    uint32_t entry_size = 0;
    uint32_t entries_crc = 0;

    static Header Decode(const uint8_t* p);
    // The 92 bytes.
    void Encode(uint8_t* p) const;
    bool HasSignature() const;
    // CRC-32 over header_size bytes of the header's sector as the system
    // writes it (92 bytes, zeros after), with the CRC field taken as 0.
    uint32_t ComputeCrc() const;
    uint64_t ArrayBytes() const { return uint64_t(entry_count) * entry_size; }
};

struct GptEntry {
    Guid type;
    Guid unique;
    uint64_t first_lba = 0;
    uint64_t last_lba = 0;
    uint64_t attributes = 0;
    char16_t name[kNameUnits] = {};
    // The entry's place in the array (its partition number less one), not
    // part of its 128 bytes: a table written back keeps every partition at
    // its number. kNoSlot: the first free one when it is entered.
    static constexpr uint32_t kNoSlot = 0xFFFFFFFF;
    uint32_t slot = kNoSlot;

    static GptEntry Decode(const uint8_t* p);
    void Encode(uint8_t* p) const;
    // All 128 bytes zero: an unused slot.
    bool IsUnused() const;
    // Both GUIDs zero: a free region of a layout.
    bool IsFree() const { return type.IsZero() && unique.IsZero(); }
    // The first 36 units, then a 0 unit when shorter.
    void SetName(const std::u16string& text);
    std::u16string Name() const;
};

uint32_t Crc32(const void* data, size_t size);

// Whole sectors that an array of the given bytes takes.
uint64_t ArraySectors(uint64_t bytes, uint32_t sector_size);

// Why a header that carries the signature and a good CRC still cannot be
// used on this disk (sizes, counts and positions out of bounds); empty
// when it can.
std::string CheckBounds(const Header& h, const SimpleDisk& disk);

// GUID text, upper-case, 36 characters.
std::string GuidText(const Guid& g);
bool ParseGuidText(const std::string& text, Guid& out);
Guid NewGuid();

// The well-known type GUIDs.
namespace Types {
Guid MicrosoftReserved();
Guid BasicData();
Guid LdmMetadata();
Guid LdmData();
Guid EfiSystem();
Guid MbrScheme();
}  // namespace Types

}  // namespace Fdisk::Gpt
