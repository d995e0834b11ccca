// The two tables a mount loads from the volume: the upcase table ($UpCase,
// record 10), which makes names compare without regard to case, and the
// attribute-definition table ($AttrDef, record 4), which gives each type's
// size limits and flags.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "processor/string.h"

namespace ntfs {

class Attribute;

// Larger tables are refused: characters are 16-bit, so only 65536 entries
// are ever looked up.
constexpr uint64_t kMaxUpcaseBytes = 131072;

class UpcaseTable {
public:
    // Checks and takes the table's bytes (0x4000d when it is not a sound
    // upcase table).
    void Parse(const uint8_t* bytes, size_t size);
    // Reads and checks the unnamed $DATA of $UpCase.
    void Load(Attribute& data);
    uint16_t Lookup(uint16_t c) const { return c < table_.size() ? table_[c] : c; }
    size_t Length() const { return table_.size(); }

private:
    std::vector<uint16_t> table_;
};

// One 160-byte $AttrDef entry.
struct AttrDef {
    uint32_t type = 0;
    uint32_t display_rule = 0;
    uint32_t collation_rule = 0;
    uint32_t flags = 0;
    uint64_t min_size = 0;
    uint64_t max_size = 0;
    uint8_t raw[160] = {};
};

// Flags of an $AttrDef entry.
constexpr uint32_t kAttrDefIndexable = 0x02;
constexpr uint32_t kAttrDefMustBeResident = 0x40;
constexpr uint32_t kAttrDefMayBeNonResident = 0x80;

class AttrDefTable {
public:
    // Entries of 160 bytes until the one of type 0xFFFFFFFF; a short entry
    // is 0x4000d.
    void Parse(const uint8_t* bytes, size_t size);
    void Load(Attribute& data);
    // None when the type is not defined.
    const AttrDef* Find(uint32_t type) const;
    size_t Size() const { return defs_.size(); }

private:
    std::map<uint32_t, AttrDef> defs_;
};

// -1, 0 or 1: unit by unit over the shorter length (through the table
// unless exact), then the shorter name is lower.
int CompareNames(const UpcaseTable& upcase, const char16_t* a, size_t alen, const char16_t* b,
                 size_t blen, bool exact);
int CompareNames(const UpcaseTable& upcase, const Processor::String& a, const Processor::String& b,
                 bool exact);
// The order of names everywhere: without case first, then exactly.
int CollateNames(const UpcaseTable& upcase, const Processor::String& a, const Processor::String& b);

}  // namespace ntfs
