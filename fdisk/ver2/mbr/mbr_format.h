// The bytes of a master boot record and of an extended boot record: the
// four 16-byte partition entries, the table tail with the saved-type record
// in front of the disk signature, and the rules that map a partition's real
// type and hide mode to the type byte on disk.
//
// A table occupies the first 512 bytes of its sector, whatever the device's
// sector size; starts and sizes count device sectors.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "fdisk/ver2/errors.h"
#include "storage/simple_disk.h"

namespace Fdisk::Mbr {

constexpr uint32_t kTableBytes = 512;
constexpr size_t kTailOffset = 0x1AA;
constexpr size_t kTailSize = kTableBytes - kTailOffset;  // 86
constexpr size_t kEntriesOffset = 0x1BE;
constexpr uint8_t kProtectiveType = 0xEE;
constexpr uint8_t kHiddenPlaceholderType = 0xBB;

enum HiddenMode : uint32_t {
    Visible = 0,
    Hidden = 1,
    HiddenAsEmpty = 2,
};

struct Entry {
    uint8_t boot = 0;
    uint8_t chs_first[3] = {};
    uint8_t type = 0;
    uint8_t chs_last[3] = {};
    uint32_t start = 0;  // relative, see the chain rules
    uint32_t count = 0;

    bool IsEmpty() const { return type == 0 && start == 0; }
    static Entry Decode(const uint8_t* p);
    void Encode(uint8_t* p) const;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// Bytes 0x1AA-0x1FF of a table sector: the saved-type record (14 bytes),
// disk signature, reserved word, four entries and 0xAA55.
class Tail {
public:
    // 86 zero bytes ending in 0xAA55: the tail of a new table.
    Tail();
    static Tail FromSector(const uint8_t* sector);
    void ToSector(uint8_t* sector) const {
        std::copy(bytes_.begin(), bytes_.end(), sector + kTailOffset);
    }

    bool HasSignature() const { return bytes_[84] == 0x55 && bytes_[85] == 0xAA; }
    Entry GetEntry(int slot) const { return Entry::Decode(&bytes_[20 + 16 * slot]); }
    void PutEntry(int slot, const Entry& e) { e.Encode(&bytes_[20 + 16 * slot]); }

    // Length 14 and the 14 bytes summing to 0 modulo 256.
    bool SavedTypesValid() const;
    // The saved type of a slot; 0 when the record is not valid.
    uint8_t SavedType(int slot) const;
    // Stores a saved type and makes the record valid (length 14, checksum).
    void SetSavedType(int slot, uint8_t type);

    const std::array<uint8_t, kTailSize>& Bytes() const { return bytes_; }
    friend bool operator==(const Tail&, const Tail&) = default;

private:
    std::array<uint8_t, kTailSize> bytes_{};
};

// What a type byte and a saved type mean.
struct TypeState {
    uint32_t real_type = 0;
    HiddenMode mode = Visible;
};
TypeState ReadType(uint8_t raw, uint8_t saved);

// The type byte and the saved type that show a real type in a hide mode.
struct RawType {
    uint8_t raw = 0;
    uint8_t saved = 0;
};
RawType MakeRaw(uint8_t real_type, HiddenMode mode);

// Writes an entry with its type into a slot. The saved-type record is
// touched only when it must say something (a saved type to keep) or is
// already valid (its old word on this slot must not outlive the entry), so
// boot code that lies over those bytes stays as it was.
void PutEntryWithType(Tail& tail, int slot, Entry e, uint8_t real_type, HiddenMode mode);

// First empty slot, data order 0,1,2,3 or extended order 1,2,3,0; -1 when
// the table is full.
int FreeSlot(const Tail& tail, bool extended);

// One table sector of the device (the device's sector size, at least 512
// bytes): read, and checked for 0xAA55. MbrTableIo with the cause on a read
// failure, MbrTableSignature without the signature.
Common::Error ReadTableSector(SimpleDisk& disk, uint64_t sector, std::vector<uint8_t>& out);
// Writes a whole device sector; MbrTableIo with the cause on failure.
Common::Error WriteTableSector(SimpleDisk& disk, uint64_t sector,
                               const std::vector<uint8_t>& bytes);

// How an extended boot record lays out its table. Near: a data entry starts
// before the second track of the cylinder after the table (the MBR is always
// near). Empty: no data entry and at most one link. Far: every data entry
// starts later, or there is no data entry but several links.
enum EbrStyle : int {
    StyleNear = 0,
    StyleEmpty = 1,
    StyleFar = 2,
};
// Without a geometry the distance cannot be told and a table with data is
// near.
EbrStyle ClassifyTable(const Tail& tail, uint64_t sector, const Geometry& g);

// Recomputes an entry's two CHS fields from its absolute first and last
// sector with the device's geometry.
void SetEntryChs(Entry& e, uint64_t first, uint64_t last, const SimpleDisk& disk);

}  // namespace Fdisk::Mbr
