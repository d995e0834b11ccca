/*
 * Loads and checks the upcase and attribute-definition tables, and compares names with the help of
 * the first. Each Load reads from an attribute: the upcase one hands the whole content to Parse,
 * while the definitions are read one entry at a time through the decoder that Parse also uses.
 * Name comparison goes through UpcaseTable::Lookup unless it is exact, and CollateNames combines
 * both kinds into one order.
 */
#include "file/filesys/ntfs/tables.h"

#include <cstring>

#include "file/filesys/ntfs/attribute.h"
#include "file/filesys/ntfs/errors.h"
#include "processor/byte_order.h"

namespace ntfs {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe64;

void UpcaseTable::Parse(const uint8_t* bytes, size_t size) {
    if (size > kMaxUpcaseBytes) Corrupt(COMMON_HERE, "$UpCase too large");
    const size_t n = size / 2;
    if (n == 0) Corrupt(COMMON_HERE, "$UpCase empty");
    // Built aside and moved into table_ only after the checks, so a refused table leaves the
    // earlier one in place.
    std::vector<uint16_t> t(n);
    for (size_t i = 0; i < n; ++i) t[i] = GetLe16(bytes + 2 * i);
    // A second pass, because t[u] may lie after i. A target must map to itself, so looking a
    // character up twice gives the same as once; u >= n is tested first to keep t[u] inside the
    // table.
    for (size_t i = 0; i < n; ++i) {
        const uint16_t u = t[i];
        if (u != i && (u >= n || t[u] != u))
            Corrupt(COMMON_HERE, "$UpCase maps to a lower-case character");
        if (i < 0x80) {
            const uint16_t ascii = (i >= 'a' && i <= 'z') ? uint16_t(i - 'a' + 'A') : uint16_t(i);
            if (u != ascii) Corrupt(COMMON_HERE, "$UpCase differs from ASCII");
        }
        if (i != 0 && u == 0) Corrupt(COMMON_HERE, "$UpCase maps to 0");
    }
    table_ = std::move(t);
}

void UpcaseTable::Load(Attribute& data) {
    const uint64_t size = data.GetSize();
    // Checked before anything is allocated for it.
    if (size > kMaxUpcaseBytes) Corrupt(COMMON_HERE, "$UpCase too large");
    std::vector<uint8_t> bytes(size);
    // The limit above makes the cast to 32 bits lossless. An empty attribute is not read, and
    // Parse refuses it.
    if (size && data.Read(0, uint32_t(size), bytes.data()) != size)
        Raise(COMMON_HERE, Err::ReadError, "$UpCase short read");
    Parse(bytes.data(), bytes.size());
}

namespace {

// Entries at most: a volume defines some twenty types; a table that goes
// on far beyond without its end entry is damage, not a table to walk.
constexpr uint64_t kMaxAttrDefEntries = 4096;

// One entry, with the $BITMAP minimum of 0 taken as 8.
AttrDef DecodeAttrDef(const uint8_t* bytes) {
    AttrDef d;
    std::memcpy(d.raw, bytes, 160);
    d.type = GetLe32(d.raw + 0x80);
    d.display_rule = GetLe32(d.raw + 0x84);
    d.collation_rule = GetLe32(d.raw + 0x88);
    d.flags = GetLe32(d.raw + 0x8c);
    d.min_size = GetLe64(d.raw + 0x90);
    d.max_size = GetLe64(d.raw + 0x98);
    // The change is written to raw as well, so the raw bytes and the decoded fields agree. The
    // maximum is lifted along with the minimum so that it does not fall below it.
    if (d.type == 0xb0 && d.min_size == 0) {
        d.min_size = 8;
        if (d.max_size < 8) d.max_size = 8;
        PutLe64(d.raw + 0x90, d.min_size);
        PutLe64(d.raw + 0x98, d.max_size);
    }
    return d;
}

}  // namespace

void AttrDefTable::Parse(const uint8_t* bytes, size_t size) {
    defs_.clear();
    for (size_t at = 0; at < size; at += 160) {
        if (size - at < 160) Corrupt(COMMON_HERE, "$AttrDef entry cut short");
        const AttrDef d = DecodeAttrDef(bytes + at);
        // emplace keeps the first entry when a type appears twice. The end entry is stored too, so
        // Size() counts it.
        defs_.emplace(d.type, d);
        if (d.type == 0xffffffffu) break;
    }
}

void AttrDefTable::Load(Attribute& data) {
    defs_.clear();
    // Entry by entry up to the end entry: the size the header claims is
    // never allocated, so a damaged size cannot exhaust memory.
    const uint64_t size = data.GetSize();
    uint8_t entry[160];
    uint64_t count = 0;
    for (uint64_t at = 0; at < size; at += 160) {
        // Raises at entry 4097, before it is read.
        if (++count > kMaxAttrDefEntries) Corrupt(COMMON_HERE, "$AttrDef without its end");
        if (size - at < 160 || data.Read(at, 160, entry) != 160)
            Corrupt(COMMON_HERE, "$AttrDef entry cut short");
        const AttrDef d = DecodeAttrDef(entry);
        defs_.emplace(d.type, d);
        if (d.type == 0xffffffffu) break;
    }
}

// The pointer leads into the map and is good only until the next Parse or Load clears it.
const AttrDef* AttrDefTable::Find(uint32_t type) const {
    auto it = defs_.find(type);
    return it == defs_.end() ? nullptr : &it->second;
}

int CompareNames(const UpcaseTable& upcase, const char16_t* a, size_t alen, const char16_t* b,
                 size_t blen, bool exact) {
    const size_t n = alen < blen ? alen : blen;
    for (size_t i = 0; i < n; ++i) {
        uint16_t x = uint16_t(a[i]);
        uint16_t y = uint16_t(b[i]);
        // Without exact, "ab" and "AB" compare as 0; with it, 0x61 against 0x41 gives 1.
        if (!exact) {
            x = upcase.Lookup(x);
            y = upcase.Lookup(y);
        }
        if (x < y) return -1;
        if (x > y) return 1;
    }
    if (alen < blen) return -1;
    if (alen > blen) return 1;
    return 0;
}

int CompareNames(const UpcaseTable& upcase, const Processor::String& a, const Processor::String& b,
                 bool exact) {
    return CompareNames(upcase, a.getBuffer(), size_t(a.length()), b.getBuffer(),
                        size_t(b.length()), exact);
}

int CollateNames(const UpcaseTable& upcase, const Processor::String& a,
                 const Processor::String& b) {
    // The exact pass only settles ties, so 0 means that the names are identical unit by unit. "a"
    // sorts before "B" by the first pass, and after "A" by the second.
    const int r = CompareNames(upcase, a, b, false);
    return r != 0 ? r : CompareNames(upcase, a, b, true);
}

}  // namespace ntfs
