// A multi-string registry value (REG_MULTI_SZ) kept as its UTF-16LE bytes:
// each string followed by one zero unit, one more zero unit after the last.
// Bytes from a hive are untrusted: every string is bounded by the byte
// length (a string without its zero unit ends at the data's end), an odd
// last byte ends the list, and the list ends at its first empty string.
#pragma once

#include <cstdint>
#include <vector>

#include "processor/binary.h"
#include "processor/string.h"

namespace Flitback {

class MultiSz {
public:
    MultiSz() = default;
    // The list of one string.
    explicit MultiSz(const Processor::String& s);
    // Shares the bytes; empty for a null or empty binary.
    explicit MultiSz(Processor::BinaryRef bytes);
    // A private copy of a byte block with two zero bytes behind it; the
    // length is the block's. Copies of the list share that copy, so its
    // bytes are freed once. A length of 0 gives the empty list.
    MultiSz(const uint8_t* block, uint32_t length);
    // The list of these strings (none of them empty).
    static MultiSz Of(const std::vector<Processor::String>& strings);
    virtual ~MultiSz() = default;
    MultiSz(const MultiSz&) = default;
    MultiSz& operator=(const MultiSz&) = default;

    // The i-th string; empty past the last one.
    Processor::String Get(uint32_t i) const;
    // Exact comparison, code unit by code unit.
    bool Find(const Processor::String& s, uint32_t* index = nullptr) const;
    bool Contains(const Processor::String& s) const { return Find(s); }
    // The strings up to the first empty one.
    std::vector<Processor::String> Strings() const;
    // This list followed by the strings of other.
    void AppendAll(const MultiSz& other);
    bool Empty() const { return length_ == 0; }

    const uint8_t* Data() const { return data_; }
    uint32_t Length() const { return length_; }
    // The owning bytes (null for an empty list).
    Processor::BinaryRef ToBinary() const { return owner_; }

private:
    template <class F>
    void Walk(F f) const;

    const uint8_t* data_ = nullptr;
    uint32_t length_ = 0;
    Processor::BinaryRef owner_;
};

}  // namespace Flitback
