/*
 * Encodes and decodes single entries of an Apple partition map. An entry is held as its raw
 * on-disk bytes: numeric accessors convert big-endian fields at fixed offsets, and bytes without
 * an accessor survive a read and write. Type names are normalised to zero-padded 32-byte text, so
 * the type constants compare equal to names read from disk. MakeEntry, AddFreeEntry and MarkFree
 * build on the setters, the last two sharing one size threshold for free space.
 */
#include "fdisk/ver2/applept/apple_entry.h"

#include <cstring>

#include "processor/byte_order.h"

using namespace Processor::Bytes;

namespace Fdisk::ApplePT {

namespace {

// Field offsets of a map entry.
constexpr size_t kOffSignature = 0;
constexpr size_t kOffMapEntries = 4;
constexpr size_t kOffFirstBlock = 8;
constexpr size_t kOffBlockCount = 12;
constexpr size_t kOffName = 16;
constexpr size_t kOffType = 48;
constexpr size_t kOffDataStart = 80;
constexpr size_t kOffDataCount = 84;
constexpr size_t kOffStatus = 88;

constexpr uint32_t kStatusLargeFree = 0x33;

// Fills all size bytes: a longer source is cut and gets no terminator, a shorter one is padded
// with zeros. With size 32, an 11-character name is followed by 21 zeros and a 40-character one
// keeps its first 32, so readers must bound the length themselves.
void BoundedCopy(char* to, size_t size, std::string_view from) {
    const size_t n = from.size() < size ? from.size() : size;
    std::memcpy(to, from.data(), n);
    std::memset(to + n, 0, size - n);
}

}  // namespace

ApplePartitionType::ApplePartitionType(std::string_view text) {
    // find answers npos when there is no zero, and substr then takes the whole text.
    BoundedCopy(name_.data(), kSize, text.substr(0, text.find('\0')));
}

ApplePartitionType ApplePartitionType::FromBytes(const uint8_t* bytes) {
    const char* p = reinterpret_cast<const char*>(bytes);
    return ApplePartitionType(std::string_view(p, strnlen(p, kSize)));
}

bool operator==(const ApplePartitionType& a, const ApplePartitionType& b) {
    // strncmp stops at the first zero or after 32 bytes, so a name that fills the field needs no
    // terminator. Case counts.
    return std::strncmp(a.name_.data(), b.name_.data(), ApplePartitionType::kSize) == 0;
}

std::string ApplePartitionType::Text() const {
    return std::string(name_.data(), strnlen(name_.data(), kSize));
}

const ApplePartitionType ApplePartitionType::PartitionMap("Apple_partition_map");
const ApplePartitionType ApplePartitionType::Bootstrap("Apple_Bootstrap");
const ApplePartitionType ApplePartitionType::Driver("Apple_Driver");
const ApplePartitionType ApplePartitionType::Driver43("Apple_Driver43");
const ApplePartitionType ApplePartitionType::MFS("Apple_MFS");
const ApplePartitionType ApplePartitionType::HFS("Apple_HFS");
const ApplePartitionType ApplePartitionType::UnixSVR2("Apple_Unix_SVR2");
const ApplePartitionType ApplePartitionType::PRODOS("Apple_PRODOS");
const ApplePartitionType ApplePartitionType::Free("Apple_Free");
const ApplePartitionType ApplePartitionType::Scratch("Apple_scratch");
const ApplePartitionType ApplePartitionType::DriverATA("Apple_Driver_ATA");
const ApplePartitionType ApplePartitionType::DriverATAPI("Apple_Driver_ATAPI");
const ApplePartitionType ApplePartitionType::Driver43CD("Apple_Driver43_CD");
const ApplePartitionType ApplePartitionType::FWDriver("Apple_FWDriver");
const ApplePartitionType ApplePartitionType::Void("Apple_Void");
const ApplePartitionType ApplePartitionType::Patches("Apple_Patches");

ApplePartitionEntry ApplePartitionEntry::FromBytes(const uint8_t* sector) {
    ApplePartitionEntry e;
    std::memcpy(e.bytes_.data(), sector, kSize);
    // Rewriting the type zeroes whatever followed its terminator on disk; the other bytes stay as
    // read.
    e.SetType(ApplePartitionType::FromBytes(sector + kOffType));
    return e;
}

// Touches only the first 140 bytes; the rest of the sector is the caller's to fill.
void ApplePartitionEntry::ToBytes(uint8_t* sector) const {
    std::memcpy(sector, bytes_.data(), kSize);
}

uint32_t ApplePartitionEntry::Get32(size_t off) const {
    return GetBe32(bytes_.data() + off);
}
void ApplePartitionEntry::Put32(size_t off, uint32_t v) {
    PutBe32(bytes_.data() + off, v);
}

uint16_t ApplePartitionEntry::Signature() const {
    return GetBe16(bytes_.data() + kOffSignature);
}
void ApplePartitionEntry::SetSignature(uint16_t s) {
    PutBe16(bytes_.data() + kOffSignature, s);
}
uint32_t ApplePartitionEntry::MapEntries() const {
    return Get32(kOffMapEntries);
}
void ApplePartitionEntry::SetMapEntries(uint32_t n) {
    Put32(kOffMapEntries, n);
}
uint32_t ApplePartitionEntry::FirstBlock() const {
    return Get32(kOffFirstBlock);
}
void ApplePartitionEntry::SetFirstBlock(uint32_t b) {
    Put32(kOffFirstBlock, b);
}
uint32_t ApplePartitionEntry::BlockCount() const {
    return Get32(kOffBlockCount);
}
void ApplePartitionEntry::SetBlockCount(uint32_t n) {
    Put32(kOffBlockCount, n);
}
uint32_t ApplePartitionEntry::DataStart() const {
    return Get32(kOffDataStart);
}
uint32_t ApplePartitionEntry::DataCount() const {
    return Get32(kOffDataCount);
}
void ApplePartitionEntry::SetDataCount(uint32_t n) {
    Put32(kOffDataCount, n);
}
uint32_t ApplePartitionEntry::Status() const {
    return Get32(kOffStatus);
}
void ApplePartitionEntry::SetStatus(uint32_t s) {
    Put32(kOffStatus, s);
}

std::string ApplePartitionEntry::Name() const {
    const char* p = reinterpret_cast<const char*>(bytes_.data() + kOffName);
    return std::string(p, strnlen(p, kNameSize));
}

void ApplePartitionEntry::SetName(std::string_view name) {
    BoundedCopy(reinterpret_cast<char*>(bytes_.data() + kOffName), kNameSize, name);
}

ApplePartitionType ApplePartitionEntry::Type() const {
    return ApplePartitionType::FromBytes(bytes_.data() + kOffType);
}

void ApplePartitionEntry::SetType(const ApplePartitionType& type) {
    std::memcpy(bytes_.data() + kOffType, type.Bytes().data(), ApplePartitionType::kSize);
}

void ApplePartitionEntry::Relocate(uint32_t first, uint32_t count) {
    // The old values are read before the setters run, because the test for a fully covering data
    // area needs the old count.
    const uint32_t old_count = BlockCount();
    const uint32_t data_start = DataStart();
    const uint32_t data_count = DataCount();
    SetFirstBlock(first);
    SetBlockCount(count);
    // With data start 0 and 100 data blocks in a 100-block entry, a new count of 150 gives 150
    // data blocks. With data start 10 and 90 data blocks, a new count of 50 leaves 40, and one of
    // 10 or less leaves 0.
    if (data_start == 0 && data_count == old_count)
        SetDataCount(count);
    else if (uint64_t(data_start) + data_count > count)
        SetDataCount(data_start < count ? count - data_start : 0);
}

bool ApplePartitionEntry::Contains(uint64_t first, uint64_t count) const {
    // The subtraction is reached only when first <= End(), so it cannot wrap, and first + count is
    // never formed. An empty range right at End() counts as contained.
    return FirstBlock() <= first && first <= End() && count <= End() - first;
}

bool ApplePartitionEntry::Overlaps(uint64_t first, uint64_t count) const {
    // Ranges are half-open: an entry at 10 with 5 blocks ends at 15, so a range from 15 does not
    // overlap it. Empty ranges overlap nothing. The sum first + count must fit 64 bits.
    return count > 0 && BlockCount() > 0 && first < End() && FirstBlock() < first + count;
}

ApplePartitionEntry MakeEntry(uint32_t start, uint32_t count, uint32_t status,
                              const ApplePartitionType& type, std::string_view name) {
    ApplePartitionEntry e;
    e.SetSignature(ApplePartitionEntry::kSignature);
    e.SetFirstBlock(start);
    e.SetBlockCount(count);
    e.SetDataCount(count);
    e.SetStatus(status);
    e.SetType(type);
    e.SetName(name);
    return e;
}

void MarkFree(ApplePartitionEntry& e) {
    // The count must already be the new one; the type is left alone.
    uint8_t* name = e.NameBytes();
    if (e.BlockCount() > ApplePartitionEntry::kLargeFree) {
        e.SetStatus(kStatusLargeFree);
        // Six bytes include the terminator, so Name reads back Extra even if a longer name was
        // there.
        std::memcpy(name, "Extra", 6);
    } else {
        e.SetStatus(0);
        name[0] = name[1] = 0;
    }
}

void AddFreeEntry(EntryList& list, uint32_t start, uint32_t count) {
    const bool large = count > ApplePartitionEntry::kLargeFree;
    list.push_back(MakeEntry(start, count, large ? kStatusLargeFree : 0, ApplePartitionType::Free,
                             large ? "Extra" : ""));
}

}  // namespace Fdisk::ApplePT
