// A byte block that grows by reallocation. The block does not know how many
// of its bytes are in use: the owner keeps that count and passes it to every
// reservation. Sizes are size_t throughout, and a sum that wraps is refused,
// so an append never reserves less than it then writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace resizer {

class GrowableBlock {
public:
    using Reallocator = void* (*)(void* data, size_t size);

    GrowableBlock() = default;
    // A block whose growth goes through the given allocator (tests make it
    // fail).
    explicit GrowableBlock(Reallocator reallocate) : reallocate_(reallocate) {}
    ~GrowableBlock() { std::free(data_); }
    GrowableBlock(const GrowableBlock&) = delete;
    GrowableBlock& operator=(const GrowableBlock&) = delete;

    // Makes room for wanted bytes, of which used are in use: nothing when
    // wanted fits already; otherwise the capacity becomes the larger of
    // wanted and twice used. The bytes up to the old capacity keep their
    // values. Raises NotEnoughMemory when the allocation fails (the block is
    // unchanged) or when wanted is below used (a wrapped size).
    void Reserve(size_t used, size_t wanted);

    // Reserves used + n (refusing a sum that wraps), copies the n bytes to
    // data + used and answers used + n.
    size_t Append(size_t used, const void* bytes, size_t n);

    uint8_t* Data() { return data_; }
    const uint8_t* Data() const { return data_; }
    size_t Capacity() const { return capacity_; }

private:
    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
    Reallocator reallocate_ = &std::realloc;
};

}  // namespace resizer
