#include "resizer/counted_bitmap.h"

#include <algorithm>
#include <new>

#include "resizer/backup/errors.h"

namespace resizer {

namespace {
constexpr uint64_t kChunk = 128;
}

void CountedBitmap::Build(const Bitmap& vector) {
    const uint64_t size = vector.Size();
    const uint64_t entries = size / kChunk + 2;
    std::vector<uint64_t> counts;
    try {
        counts.resize(size_t(entries));
    } catch (const std::bad_alloc&) {
        throw NotEnoughMemory();
    } catch (const std::length_error&) {
        throw NotEnoughMemory();
    }
    for (uint64_t k = 0; k + 1 < entries; ++k) {
        const uint64_t a = k * kChunk;
        const uint64_t b = std::min(a + kChunk, size);
        uint64_t n = a < b ? BitmapBytes::CountSet(vector.Data(), a, b) : 0;
        if (b > a && n == b - a) n = kChunk;
        counts[size_t(k + 1)] = counts[size_t(k)] + n;
    }
    vector_ = &vector;
    counts_ = std::move(counts);
}

void CountedBitmap::Release() noexcept {
    vector_ = nullptr;
    counts_.clear();
    counts_.shrink_to_fit();
}

uint64_t CountedBitmap::PartialCount(uint64_t a, uint64_t b) const {
    if (a >= b) return 0;
    const uint64_t k1 = a / kChunk, k2 = (b + kChunk - 1) / kChunk;
    const uint64_t diff = counts_[size_t(k2)] - counts_[size_t(k1)];
    if (diff == 0) return 0;
    if (diff == kChunk * (k2 - k1)) return b - a;
    return BitmapBytes::CountSet(vector_->Data(), a, std::min(b, vector_->Size()));
}

uint64_t CountedBitmap::CountSet(uint64_t from, uint64_t to) const {
    to = std::min(to, Size());
    if (from >= to) return 0;
    if (to - from < kChunk) return PartialCount(from, to);
    const uint64_t head_end = (from + kChunk - 1) / kChunk * kChunk;
    const uint64_t tail_start = to / kChunk * kChunk;
    return PartialCount(from, head_end) +
           (counts_[size_t(tail_start / kChunk)] - counts_[size_t(head_end / kChunk)]) +
           PartialCount(tail_start, to);
}

uint64_t CountedBitmap::FindSet(uint64_t n, uint64_t from, uint64_t to) const {
    to = std::min(to, Size());
    if (from >= to) return kNone;
    const BitmapBytes bytes = vector_->Bytes();
    if (from % kChunk != 0) {
        const uint64_t chunk = from / kChunk;
        const uint64_t head_end = std::min((chunk + 1) * kChunk, to);
        const uint64_t length = head_end - from;
        if (counts_[size_t(chunk + 1)] == counts_[size_t(chunk)]) {
            // no set bit in the head
        } else if (AllSet(chunk)) {
            if (n < length) return from + n;
            n -= length;
        } else {
            const uint64_t at = BitmapBytes::FindSet(bytes, from, n, head_end);
            if (at != BitmapBytes::kNone) return at;
            n -= BitmapBytes::CountSet(vector_->Data(), from, head_end);
        }
        from = head_end;
        if (from >= to) return kNone;
    }
    const uint64_t k1 = from / kChunk, k2 = to / kChunk;
    const uint64_t base = counts_[size_t(k1)];
    if (n >= counts_[size_t(k2 + 1)] - base) return kNone;
    const uint64_t target = n + base;
    // The last chunk in [k1, k2] whose entry is not above target.
    const auto first = counts_.begin() + ptrdiff_t(k1);
    const auto last = counts_.begin() + ptrdiff_t(k2 + 1);
    const uint64_t c = uint64_t(std::upper_bound(first, last, target) - counts_.begin()) - 1;
    const uint64_t rest = target - counts_[size_t(c)];
    if (AllSet(c)) {
        const uint64_t at = c * kChunk + rest;
        return at < to ? at : kNone;
    }
    const uint64_t at =
        BitmapBytes::FindSet(bytes, c * kChunk, rest, std::min(c * kChunk + kChunk, to));
    return at;
}

uint64_t CountedBitmap::FindClear(uint64_t from, uint64_t n) const {
    const BitmapBytes bytes = vector_ ? vector_->Bytes() : BitmapBytes{};
    const uint64_t full = Size() / kChunk;  // chunks that lie wholly inside
    if (from >= full * kChunk) return BitmapBytes::FindClear(bytes, from, n, BitmapBytes::kNone);
    if (from % kChunk != 0) {
        const uint64_t end = (from / kChunk + 1) * kChunk;
        const uint64_t clear = (end - from) - PartialCount(from, end);
        if (n < clear) return BitmapBytes::FindClear(bytes, from, n, end);
        n -= clear;
        from = end;
    }
    // Clear bits before chunk c: 128c - counts[c], never decreasing.
    const uint64_t k1 = from / kChunk;
    auto clear_before = [&](uint64_t c) { return c * kChunk - counts_[size_t(c)]; };
    const uint64_t target = n + clear_before(k1);
    uint64_t lo = k1, hi = full;  // the last c in [k1, full] with clear_before(c) <= target
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo + 1) / 2;
        if (clear_before(mid) <= target)
            lo = mid;
        else
            hi = mid - 1;
    }
    const uint64_t rest = target - clear_before(lo);
    if (lo == full) return BitmapBytes::FindClear(bytes, full * kChunk, rest, BitmapBytes::kNone);
    return BitmapBytes::FindClear(bytes, lo * kChunk, rest, lo * kChunk + kChunk);
}

uint64_t BitmapPair::Next() {
    while (position_ < limit_) {
        const uint64_t i = position_++;
        if (Test(i)) return i;
    }
    return CountedBitmap::kNone;
}

}  // namespace resizer
