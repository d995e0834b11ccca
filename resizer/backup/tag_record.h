// The tag record: the encoding of all image metadata. A record is
// a run of elements {u16 tag, length, value}; the length is one byte up to
// 127, else two bytes (0x80 | n >> 8, n & 0xFF), at most 32767. Integers
// are little-endian with their trailing zero bytes cut, so an all-zero value
// is left out unless forced; a flag is a forced empty element. Tags are
// unique and serialised in ascending order.
//
// Reading is strict, because archives outlive the program that wrote them:
// tags must ascend, every length must fit, the last element must end exactly
// at the end ("Image corrupted"); a value longer than its field, or an
// element that nobody asked for, is "Unsupported image version" (a newer
// record is refused rather than half-read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "resizer/backup/growable_block.h"

namespace resizer {

// A place in the archive byte stream: {u64 position, u32 size}. Under tag N
// it takes two elements, N (position) and N + 1 (size).
struct PositionPair {
    uint64_t position = 0;
    uint32_t size = 0;
    friend bool operator==(const PositionPair&, const PositionPair&) = default;
};
using StreamTail = PositionPair;

class TagRecord {
public:
    static constexpr size_t kMaxValue = 32767;
    static constexpr size_t kMaxText16 = 255;

    // Writer side.
    void Clear();
    // Appends one element; tag above 0xFFFF or a value of 32768 bytes or
    // more (after its trailing zeros are cut) raise internal errors. An
    // all-zero value without force adds nothing.
    void Add(uint32_t tag, const void* bytes, size_t length, bool force = false);
    void AddFlag(uint32_t tag) { Add(tag, nullptr, 0, true); }
    void AddU8(uint32_t tag, uint8_t v, bool force = false);
    void AddU16(uint32_t tag, uint16_t v, bool force = false);
    void AddU32(uint32_t tag, uint32_t v, bool force = false);
    void AddU64(uint32_t tag, uint64_t v, bool force = false);
    void AddPair(uint32_t tag, const PositionPair& pair);
    // Narrow text up to its first NUL.
    void AddText(uint32_t tag, const std::string& text);
    // A UTF-16 text up to its first 0 unit, at most 255 units: count, the
    // low bytes, then the high bytes.
    void AddText16(uint32_t tag, const std::u16string& text);
    size_t SerializedSize() const;
    // Writes SerializedSize() bytes sorted by tag; a tag added twice raises
    // "Internal error: two records with the same id".
    void Serialize(uint8_t* target) const;
    std::vector<uint8_t> Serialize() const;

    // Reader side. The bytes stay the caller's and must outlive the record.
    void Parse(const uint8_t* bytes, size_t length);
    // Marks the element read; null when absent.
    const uint8_t* Find(uint32_t tag, size_t* length);
    // Absent: target zeroed, false. Longer than width: "Unsupported image
    // version". Shorter: zero-extended.
    bool ReadFixed(uint32_t tag, void* target, size_t width);
    bool ReadFlag(uint32_t tag);
    uint8_t ReadU8(uint32_t tag);
    uint16_t ReadU16(uint32_t tag);
    uint32_t ReadU32(uint32_t tag);
    uint64_t ReadU64(uint32_t tag);
    bool Has(uint32_t tag) const;
    PositionPair ReadPair(uint32_t tag);
    std::string ReadText(uint32_t tag);
    // "Image corrupted" when the stored length cannot hold the count.
    std::u16string ReadText16(uint32_t tag);
    // "Unsupported image version" when an element was never asked for.
    void CheckAllRead() const;

private:
    struct Element {
        uint32_t tag;
        size_t offset;  // of the value: in the block (writer), in the parsed bytes (reader)
        size_t length;
        bool read;
    };
    const Element* Lookup(uint32_t tag) const;

    std::vector<Element> elements_;
    GrowableBlock block_;
    size_t used_ = 0;
    const uint8_t* parsed_ = nullptr;
};

}  // namespace resizer
