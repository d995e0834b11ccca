// A packed array of unsigned numbers, each element as wide as the bits of
// the largest allowed value: the region lists of a backup and the
// processors' link and state arrays. Element i occupies bits [w i, w (i+1))
// of the storage, least significant first. Values are 64-bit in memory
// (region lists hold sector numbers).
#pragma once

#include <cstddef>
#include <cstdint>

namespace resizer {

class NumberArray {
public:
    NumberArray() = default;
    ~NumberArray() { Release(); }
    NumberArray(const NumberArray&) = delete;
    NumberArray& operator=(const NumberArray&) = delete;

    // count elements of 0, each able to hold maximum; a count or maximum of
    // 0 releases the storage. A size that cannot be allocated raises
    // NotEnoughMemory.
    void Init(uint64_t count, uint64_t maximum);
    void Resize(uint64_t count, uint64_t maximum) { Init(count, maximum); }
    void Release() noexcept;

    // Index errors and a value above the maximum raise internal errors.
    uint64_t Get(uint64_t i) const;
    void Set(uint64_t i, uint64_t value);
    // Keeps the first n elements.
    void Shrink(uint64_t n);

    uint64_t Count() const { return count_; }
    uint64_t Maximum() const { return maximum_; }
    uint32_t Width() const { return width_; }
    // Bytes of storage: ((count - 1) x width) / 8 + 8, rounded up to 4.
    static uint64_t StorageFor(uint64_t count, uint32_t width);

private:
    uint64_t count_ = 0;
    uint32_t width_ = 0;
    uint64_t mask_ = 0;
    uint64_t maximum_ = 0;
    uint8_t* bytes_ = nullptr;
};

}  // namespace resizer
