/*
 * Stores unsigned numbers back to back at a fixed bit width, so that an element may start inside
 * one byte and end in another. Init derives the width from the largest value and allocates zeroed
 * storage; Get and Set turn an index into a byte and a bit offset and work through the bytes
 * touched. Both depend on the count, width and mask that Init sets and Release clears.
 */
#include "resizer/backup/number_array.h"

#include <cstdlib>

#include "resizer/backup/errors.h"

namespace resizer {

uint64_t NumberArray::StorageFor(uint64_t count, uint32_t width) {
    if (count == 0 || width == 0) return 0;
    // Checked by division, because the product itself could wrap. For 10 elements of 5 bits the
    // result is 45 / 8 + 8 = 13, rounded up to 16.
    if (count - 1 > (UINT64_MAX - 64) / width) return UINT64_MAX;  // never allocatable
    uint64_t bytes = (count - 1) * width / 8 + 8;
    return (bytes + 3) & ~uint64_t(3);
}

void NumberArray::Init(uint64_t count, uint64_t maximum) {
    // The old contents are gone even if the allocation below fails; the array is then empty.
    Release();
    if (count == 0 || maximum == 0) return;
    uint32_t width = 0;
    while (width < 64 && (maximum >> width) != 0) ++width;
    uint64_t bytes = StorageFor(count, width);
    // One spare byte: an element of 64 bits at an odd bit spans nine bytes.
    if (bytes >= SIZE_MAX - 1) throw NotEnoughMemory();
    void* storage = std::calloc(size_t(bytes) + 1, 1);
    if (!storage) throw NotEnoughMemory();
    bytes_ = static_cast<uint8_t*>(storage);
    count_ = count;
    width_ = width;
    // Shifting a 64-bit value by 64 is undefined, so the full width gets its mask directly.
    mask_ = width == 64 ? UINT64_MAX : (uint64_t(1) << width) - 1;
    maximum_ = maximum;
}

void NumberArray::Release() noexcept {
    std::free(bytes_);
    bytes_ = nullptr;
    count_ = 0;
    width_ = 0;
    mask_ = 0;
    maximum_ = 0;
}

uint64_t NumberArray::Get(uint64_t i) const {
    if (i >= count_) {
        RaiseInternal(COMMON_HERE, count_ == 0
                                       ? "Internal error: attempt to get element from empty array"
                                       : "Internal error: invalid array index to get");
    }
    if (width_ == 0) return 0;
    // The storage was allocated, so i x width fits.
    uint64_t bit = i * width_;
    size_t byte = size_t(bit / 8);
    unsigned shift = unsigned(bit % 8);
    // With width 5, element 3 starts at bit 15: byte 1 gives one bit, byte 2 the other four, and
    // the mask removes the neighbour's bits.
    uint64_t value = bytes_[byte] >> shift;
    for (unsigned have = 8 - shift, k = 1; have < width_; have += 8, ++k)
        value |= uint64_t(bytes_[byte + k]) << have;
    return value & mask_;
}

void NumberArray::Set(uint64_t i, uint64_t value) {
    if (i >= count_) {
        RaiseInternal(COMMON_HERE, count_ == 0
                                       ? "Internal error: attempt to set element in empty array"
                                       : "Internal error: invalid array index to set");
    }
    // The limit is the maximum, not the width: a maximum of 5 takes 3 bits, yet 6 is refused.
    if (value > maximum_) RaiseInternal(COMMON_HERE, "Internal error: invalid array value to set");
    if (width_ == 0) return;
    uint64_t bit = i * width_;
    size_t byte = size_t(bit / 8);
    unsigned pos = unsigned(bit % 8);
    for (unsigned left = width_; left > 0; ++byte) {
        unsigned take = 8 - pos < left ? 8 - pos : left;
        // Only the bits under field change, as neighbouring elements share the byte. Threads
        // setting such neighbours therefore need a common lock.
        uint8_t field = uint8_t(((1u << take) - 1) << pos);
        bytes_[byte] = uint8_t((bytes_[byte] & ~field) | (uint8_t(value << pos) & field));
        value >>= take;
        left -= take;
        pos = 0;
    }
}

void NumberArray::Shrink(uint64_t n) {
    if (n > count_) RaiseInternal(COMMON_HERE, "Internal error: NumberArray::Shrink only shrinks");
    // The storage, width and maximum stay as they are; the cut elements merely fail the index
    // check.
    count_ = n;
}

}  // namespace resizer
