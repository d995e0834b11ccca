/*
 * Translates GPT headers and partition entries between their little-endian disk bytes and structs,
 * computes their checksums, and converts GUIDs to and from text. Decoding accepts whatever bytes
 * it gets; CheckBounds then judges a decoded header against the disk and gives an empty string or
 * the reason for refusal. ComputeCrc relies on Encode for the byte layout, so the offsets in
 * Decode and Encode must stay in step.
 */
#include "fdisk/ver2/gpt/gpt_format.h"

#include <zlib.h>

#include <cstring>

#include "processor/byte_order.h"
#include "processor/utilities_guid.h"

namespace Fdisk::Gpt {

using namespace Processor::Bytes;

namespace {

// The parse result is dropped because the callers pass only the fixed texts at the end of this
// namespace.
Guid FromText(const char* text) {
    Guid g;
    ParseGuidText(text, g);
    return g;
}

}  // namespace

// Reads bytes 0 to 91 with no length check, so the caller must supply at least that many.
Header Header::Decode(const uint8_t* p) {
    Header h;
    std::memcpy(h.signature, p, 8);
    h.revision = GetLe32(p + 8);
    h.header_size = GetLe32(p + 12);
    h.header_crc = GetLe32(p + 16);
    h.reserved = GetLe32(p + 20);
    h.my_lba = GetLe64(p + 24);
    h.alternate_lba = GetLe64(p + 32);
    h.first_usable = GetLe64(p + 40);
    h.last_usable = GetLe64(p + 48);
    std::memcpy(h.disk_guid.bytes, p + 56, 16);
    h.entry_lba = GetLe64(p + 72);
    h.entry_count = GetLe32(p + 80);
    h.entry_size = GetLe32(p + 84);
    h.entries_crc = GetLe32(p + 88);
    return h;
}

// Writes the same 92 bytes that Decode reads; whatever follows them in the sector is left to the
// caller.
void Header::Encode(uint8_t* p) const {
    std::memcpy(p, signature, 8);
    PutLe32(p + 8, revision);
    PutLe32(p + 12, header_size);
    PutLe32(p + 16, header_crc);
    PutLe32(p + 20, reserved);
    PutLe64(p + 24, my_lba);
    PutLe64(p + 32, alternate_lba);
    PutLe64(p + 40, first_usable);
    PutLe64(p + 48, last_usable);
    std::memcpy(p + 56, disk_guid.bytes, 16);
    PutLe64(p + 72, entry_lba);
    PutLe32(p + 80, entry_count);
    PutLe32(p + 84, entry_size);
    PutLe32(p + 88, entries_crc);
}

bool Header::HasSignature() const {
    return std::memcmp(signature, kSignature, 8) == 0;
}

uint32_t Header::ComputeCrc() const {
    // header_size is bounded by the sector size before it is trusted; this
    // buffer takes the largest sector the system meets.
    std::vector<uint8_t> bytes(std::max<uint32_t>(header_size, kHeaderBytes), 0);
    // The checksum is defined with its own field taken as zero, so a copy is cleared and this
    // header keeps its stored value for comparison.
    Header h = *this;
    h.header_crc = 0;
    h.Encode(bytes.data());
    // Covers header_size bytes; those beyond the 92 encoded ones count as zero, not as what the
    // disk holds there.
    return Crc32(bytes.data(), header_size);
}

GptEntry GptEntry::Decode(const uint8_t* p) {
    GptEntry e;
    std::memcpy(e.type.bytes, p, 16);
    std::memcpy(e.unique.bytes, p + 16, 16);
    e.first_lba = GetLe64(p + 32);
    e.last_lba = GetLe64(p + 40);
    e.attributes = GetLe64(p + 48);
    for (uint32_t i = 0; i < kNameUnits; ++i) e.name[i] = char16_t(GetLe16(p + 56 + 2 * i));
    return e;
}

void GptEntry::Encode(uint8_t* p) const {
    std::memcpy(p, type.bytes, 16);
    std::memcpy(p + 16, unique.bytes, 16);
    PutLe64(p + 32, first_lba);
    PutLe64(p + 40, last_lba);
    PutLe64(p + 48, attributes);
    for (uint32_t i = 0; i < kNameUnits; ++i) PutLe16(p + 56 + 2 * i, uint16_t(name[i]));
}

// Every field must be zero, not just the type: an entry with a zero type but a leftover LBA or
// name counts as used.
bool GptEntry::IsUnused() const {
    if (!type.IsZero() || !unique.IsZero() || first_lba || last_lba || attributes) return false;
    for (char16_t c : name)
        if (c) return false;
    return true;
}

void GptEntry::SetName(const std::u16string& text) {
    // Clearing the rest keeps the tail of a longer old name from showing. Text beyond kNameUnits
    // is cut.
    for (uint32_t i = 0; i < kNameUnits; ++i) name[i] = i < text.size() ? text[i] : u'\0';
}

std::u16string GptEntry::Name() const {
    std::u16string s;
    for (char16_t c : name) {
        // A name that fills the whole field has no terminator, so the end of the array also ends
        // it.
        if (!c) break;
        s.push_back(c);
    }
    return s;
}

uint32_t Crc32(const void* data, size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    const Bytef* p = static_cast<const Bytef*>(data);
    while (size > 0) {
        // zlib takes a uInt length, which may be narrower than size_t, so large input goes in
        // pieces of at most 1 GiB; 2.5 GiB takes three rounds.
        const uInt chunk = size > (1u << 30) ? (1u << 30) : uInt(size);
        crc = crc32(crc, p, chunk);
        p += chunk;
        size -= chunk;
    }
    return uint32_t(crc);
}

uint64_t ArraySectors(uint64_t bytes, uint32_t sector_size) {
    // Rounds up: with 512-byte sectors, 16384 bytes take 32 sectors and 16385 take 33. A sector
    // size of 0 gives 0 instead of a division by zero.
    return sector_size ? (bytes + sector_size - 1) / sector_size : 0;
}

std::string CheckBounds(const Header& h, const SimpleDisk& disk) {
    const uint64_t last = disk.LastSector();
    // The upper limit also bounds the buffer that ComputeCrc allocates from header_size, so this
    // check belongs before the checksum.
    if (h.header_size < kHeaderBytes || h.header_size > disk.SectorSize())
        return "header size " + std::to_string(h.header_size) + " out of bounds";
    if (h.entry_size != kEntryBytes)
        return "entry size " + std::to_string(h.entry_size) + " not handled";
    if (h.entry_count == 0 || h.ArrayBytes() > kMaxArrayBytes)
        return "entry count " + std::to_string(h.entry_count) + " out of bounds";
    const uint64_t sectors = ArraySectors(h.ArrayBytes(), disk.SectorSize());
    if (h.my_lba == 0 || h.my_lba > last || h.alternate_lba == 0 || h.alternate_lba > last ||
        h.my_lba == h.alternate_lba)
        return "header positions outside the disk";
    if (h.first_usable > h.last_usable || h.last_usable > last)
        return "usable area outside the disk";
    // Written as a subtraction so that a huge entry_lba cannot overflow a sum; the test before it
    // rules out underflow. With last sector 99 and the array at 90, ten sectors fit and eleven do
    // not.
    if (h.entry_lba == 0 || h.entry_lba > last || sectors > last - h.entry_lba + 1)
        return "entry array outside the disk";
    // Cannot wrap, since the array was just shown to end on the disk.
    const uint64_t array_last = h.entry_lba + sectors - 1;
    if (!(array_last < h.first_usable || h.entry_lba > h.last_usable))
        return "entry array overlaps the usable area";
    // The other copy's array goes right before the higher header or right
    // after the lower one; both must stay clear of the usable area.
    const uint64_t high = std::max(h.my_lba, h.alternate_lba);
    const uint64_t low = std::min(h.my_lba, h.alternate_lba);
    // The first test keeps the subtraction in the second from reaching zero or wrapping. With
    // 32-sector arrays and headers at 1 and 999, the arrays take 2 to 33 and 967 to 998, so the
    // usable area must lie within 34 to 966.
    if (high < sectors + 1 || high - sectors <= h.last_usable || low + sectors >= h.first_usable)
        return "header positions leave no room for the entry arrays";
    return std::string();
}

std::string GuidText(const Guid& g) {
    Processor::Guid pg;
    std::memcpy(pg.bytes, g.bytes, 16);
    return FormatGuid(pg);
}

bool ParseGuidText(const std::string& text, Guid& out) {
    Processor::Guid pg;
    // The length test admits only the bare 36-character form, and out stays untouched on failure.
    if (text.size() != 36 || !ParseGuid(pg, text.c_str())) return false;
    std::memcpy(out.bytes, pg.bytes, 16);
    return true;
}

// The call below needs its leading colons, because the plain name would find this function first.
Guid NewGuid() {
    Processor::Guid pg;
    ::NewGuid(pg, 0);
    Guid g;
    std::memcpy(g.bytes, pg.bytes, 16);
    return g;
}

namespace Types {
// Like its neighbours, parses its text anew on each call and returns a fresh value.
Guid MicrosoftReserved() {
    return FromText("E3C9E316-0B5C-4DB8-817D-F92DF00215AE");
}
Guid BasicData() {
    return FromText("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
}
Guid LdmMetadata() {
    return FromText("5808C8AA-7E8F-42E0-85D2-E1E90434CFB3");
}
Guid LdmData() {
    return FromText("AF9B60A0-1431-4F62-BC68-3311714A69AD");
}
Guid EfiSystem() {
    return FromText("C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
}
Guid MbrScheme() {
    return FromText("024DEE41-33E7-11D3-9D69-0008C781F39F");
}
}  // namespace Types

}  // namespace Fdisk::Gpt
