// Rank translation over bit vectors: the k-th used block of one set maps to
// the k-th free block of another. The counted bitmap indexes a bit vector by
// its set-bit counts per 128 bits, so that counting a range and finding the
// n-th set bit of a range touch at most two chunks of raw bits plus a
// binary search; the bitmap pair reads two vectors as their union.
#pragma once

#include <cstdint>
#include <vector>

#include "file/bitmap.h"

namespace resizer {

class CountedBitmap {
public:
    static constexpr uint64_t kNone = Bitmap::kNone;

    CountedBitmap() = default;
    explicit CountedBitmap(const Bitmap& vector) { Build(vector); }

    // Indexes the vector, which is not owned and must not change while the
    // index is used. NotEnoughMemory when the counts cannot be had.
    void Build(const Bitmap& vector);
    void Release() noexcept;

    // Set bits in [from, min(to, size)); 0 for an empty range.
    uint64_t CountSet(uint64_t from, uint64_t to) const;
    // The set bit with n set bits before it in [from, min(to, size)), or
    // kNone. n counts from 0.
    uint64_t FindSet(uint64_t n, uint64_t from, uint64_t to) const;
    // The clear bit with n clear bits before it at or after from; positions
    // at or beyond the size count as clear, so the answer may lie beyond it.
    uint64_t FindClear(uint64_t from, uint64_t n) const;

    // Entry 0 is 0, entry k + 1 adds the set bits of chunk k (the bits
    // [128k, 128k + 128) clipped to the size); a chunk whose bits are all
    // set adds exactly 128, also the shorter last one.
    const std::vector<uint64_t>& Counts() const { return counts_; }
    uint64_t Size() const { return vector_ ? vector_->Size() : 0; }

private:
    // [a, b) within at most two chunks.
    uint64_t PartialCount(uint64_t a, uint64_t b) const;
    bool AllSet(uint64_t chunk) const { return counts_[chunk + 1] - counts_[chunk] == 128; }

    const Bitmap* vector_ = nullptr;
    std::vector<uint64_t> counts_;
};

// Two bit vectors (not owned) read as their union, with a cursor over the
// range both cover.
class BitmapPair {
public:
    BitmapPair(const Bitmap& first, const Bitmap& second) : first_(first), second_(second) {
        Reset();
    }
    // Set in either vector; a position past a vector's size is clear in it.
    bool Test(uint64_t i) const { return first_.Test(i) || second_.Test(i); }
    // Position 0; the limit is the smaller of the two sizes.
    void Reset() {
        position_ = 0;
        limit_ = first_.Size() < second_.Size() ? first_.Size() : second_.Size();
    }
    uint64_t Position() const { return position_; }
    uint64_t Limit() const { return limit_; }
    // The next position below the limit that is set in either vector,
    // moving the cursor past it; kNone when there is none.
    uint64_t Next();

private:
    const Bitmap& first_;
    const Bitmap& second_;
    uint64_t position_ = 0;
    uint64_t limit_ = 0;
};

}  // namespace resizer
