// One entry of an Apple partition map and its type name. An entry keeps the
// first 140 bytes of its sector byte for byte in disk order; numbers are
// big-endian and read and written through the accessors.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Fdisk::ApplePT {

class ApplePartitionType {
public:
    static constexpr size_t kSize = 32;

    ApplePartitionType() { name_.fill(0); }
    // Bounded copy of at most 32 bytes, zero-padded.
    explicit ApplePartitionType(std::string_view text);
    static ApplePartitionType FromBytes(const uint8_t* bytes);

    // Equal as text over at most 32 bytes.
    friend bool operator==(const ApplePartitionType& a, const ApplePartitionType& b);
    std::string Text() const;
    const std::array<char, kSize>& Bytes() const { return name_; }

    static const ApplePartitionType PartitionMap;
    static const ApplePartitionType Bootstrap;
    static const ApplePartitionType Driver;
    static const ApplePartitionType Driver43;
    static const ApplePartitionType MFS;
    static const ApplePartitionType HFS;
    static const ApplePartitionType UnixSVR2;
    static const ApplePartitionType PRODOS;
    static const ApplePartitionType Free;
    static const ApplePartitionType Scratch;
    static const ApplePartitionType DriverATA;
    static const ApplePartitionType DriverATAPI;
    static const ApplePartitionType Driver43CD;
    static const ApplePartitionType FWDriver;
    static const ApplePartitionType Void;
    static const ApplePartitionType Patches;

private:
    std::array<char, kSize> name_;
};

class ApplePartitionEntry {
public:
    static constexpr size_t kSize = 140;
    static constexpr uint16_t kSignature = 0x504D;  // "PM"
    static constexpr size_t kNameSize = 32;
    // Free entries above this many blocks are named "Extra".
    static constexpr uint32_t kLargeFree = 0x40000;

    ApplePartitionEntry() { bytes_.fill(0); }
    // The first 140 bytes of an entry's sector; the type name is taken as
    // bounded text.
    static ApplePartitionEntry FromBytes(const uint8_t* sector);
    void ToBytes(uint8_t* sector) const;

    uint16_t Signature() const;
    void SetSignature(uint16_t s);
    uint32_t MapEntries() const;
    void SetMapEntries(uint32_t n);
    uint32_t FirstBlock() const;
    void SetFirstBlock(uint32_t b);
    uint32_t BlockCount() const;
    void SetBlockCount(uint32_t n);
    std::string Name() const;
    // Bounded copy of at most 32 bytes, zero-padded.
    void SetName(std::string_view name);
    ApplePartitionType Type() const;
    void SetType(const ApplePartitionType& type);
    uint32_t DataStart() const;
    uint32_t DataCount() const;
    void SetDataCount(uint32_t n);
    uint32_t Status() const;
    void SetStatus(uint32_t s);
    const std::array<uint8_t, kSize>& Raw() const { return bytes_; }
    uint8_t* NameBytes() { return bytes_.data() + 16; }

    // Moves the entry; a data area that covered the whole partition covers
    // the new one (readers refuse a map whose partitions' data areas do
    // not), and one that would reach past the new end is cut back.
    void Relocate(uint32_t first, uint32_t count);

    bool IsFree() const { return Type() == ApplePartitionType::Free; }
    // One past the last block, computed without wrapping.
    uint64_t End() const { return uint64_t(FirstBlock()) + BlockCount(); }
    bool Contains(uint64_t first, uint64_t count) const;
    bool Overlaps(uint64_t first, uint64_t count) const;

private:
    uint32_t Get32(size_t off) const;
    void Put32(size_t off, uint32_t v);

    std::array<uint8_t, kSize> bytes_;
};

using EntryList = std::vector<ApplePartitionEntry>;

// A new entry: signature, first block, count, data count = count, status,
// type and name; every other byte zero.
ApplePartitionEntry MakeEntry(uint32_t start, uint32_t count, uint32_t status,
                              const ApplePartitionType& type, std::string_view name);
// Status and name of a free entry after its count changed.
void MarkFree(ApplePartitionEntry& entry);
// Appends a new free entry of the given range.
void AddFreeEntry(EntryList& list, uint32_t start, uint32_t count);

}  // namespace Fdisk::ApplePT
