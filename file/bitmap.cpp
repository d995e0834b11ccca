/*
 * Counts and searches bits a byte at a time through a table of bit counts, and manages the heap
 * storage behind a bit vector. The static functions of BitmapBytes work on borrowed bytes, and
 * Bitmap hands its own bytes to them. Storage is allocated in Resize, which Init and CopyFrom go
 * through. Writers check the size first, and Shrink clears the bits just above the new size, so
 * FindClear can read the last byte whole.
 */
#include "file/bitmap.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "processor/error.h"
#include "processor/errors_runtime.h"

namespace {

struct PopCount {
    uint8_t table[256];
    PopCount() {
        table[0] = 0;
        // b >> 1 is below b, so its count is already there: 6 takes the 2 of 3 and adds 0.
        for (int b = 1; b < 256; ++b) table[b] = uint8_t(table[b >> 1] + (b & 1));
    }
};
const uint8_t* Table() {
    static const PopCount counts;
    return counts.table;
}

[[noreturn]] void BadIndex() {
    throw Common::Error(COMMON_HERE, Processor::Err::BitmapMisuse,
                        "Internal error: invalid bitmap index");
}

// Position of the set bit of byte b that has n set bits below it (n below
// the byte's count).
uint64_t NthSet(uint32_t b, uint64_t n) {
    for (int i = 0; i < 8; ++i) {
        if ((b >> i) & 1) {
            if (n == 0) return uint64_t(i);
            --n;
        }
    }
    return 8;
}

}  // namespace

uint64_t BitmapBytes::CountSet(const uint8_t* bytes, uint64_t a, uint64_t b) {
    if (a >= b) return 0;
    const uint8_t* t = Table();
    // Keeps the bits below b in its last byte; a b on a byte boundary keeps all 8. For [3, 13) the
    // mask is 0x1F: bits 3 to 7 come from byte 0, 8 to 12 from byte 1, and the loop has nothing to
    // do.
    uint32_t tail_mask = 0xFFu >> ((8 - (b & 7)) & 7);
    if (a / 8 == (b - 1) / 8) return t[uint8_t((bytes[a / 8] & tail_mask) >> (a & 7))];
    uint64_t count = 0;
    if (a & 7) count += t[uint8_t(bytes[a / 8] >> (a & 7))];
    if (b & 7) count += t[uint8_t(bytes[b / 8] & tail_mask)];
    for (uint64_t i = (a + 7) / 8; i < b / 8; ++i) count += t[bytes[i]];
    return count;
}

uint64_t BitmapBytes::FindSet(const BitmapBytes& v, uint64_t start, uint64_t n, uint64_t end) {
    if (end > v.size) end = v.size;
    if (start >= end) return kNone;
    const uint8_t* t = Table();
    uint32_t byte;
    // base is the position that bit 0 of byte stands for; after the shift below that is start
    // itself, not a byte boundary.
    uint64_t base = start;
    if (start & 7) {
        byte = uint32_t(v.bytes[start / 8]) >> (start & 7);
        if (t[byte] > n) goto found;
        n -= t[byte];
        start = (start + 7) & ~uint64_t(7);
    }
    for (; start < end; start += 8) {
        byte = v.bytes[start / 8];
        base = start;
        if (t[byte] > n) goto found;
        n -= t[byte];
    }
    return kNone;
found : {
    uint64_t at = base + NthSet(byte, n);
    // The last byte is counted whole, so a hit may lie at or past end.
    return at < end ? at : kNone;
}
}

uint64_t BitmapBytes::FindClear(const BitmapBytes& v, uint64_t start, uint64_t n, uint64_t limit) {
    if (start >= limit) return kNone;
    const uint8_t* t = Table();
    uint64_t stop = v.size < limit ? v.size : limit;
    uint32_t byte;
    uint64_t base = start;
    uint64_t at;
    if (start < stop && (start & 7)) {
        // Bits shifted in from above count as set, so they are never taken.
        byte = (~uint32_t(v.bytes[start / 8]) & 0xFF) >> (start & 7);
        if (t[byte] > n) goto found;
        n -= t[byte];
        start = (start + 7) & ~uint64_t(7);
    }
    for (; start < stop; start += 8) {
        byte = ~uint32_t(v.bytes[start / 8]) & 0xFF;
        base = start;
        if (t[byte] > n) goto found;
        n -= t[byte];
    }
    // Past the stored bits everything is clear.
    if (n >= limit || start >= limit - n) return kNone;
    // n has been reduced by the clear bits passed, and the test above compares without adding, so
    // the sum cannot wrap.
    return start + n;
found:
    at = base + NthSet(byte, n);
    return at < limit ? at : kNone;
}

// Leaves other empty, so only one destructor frees the bytes.
Bitmap::Bitmap(Bitmap&& other) noexcept
    : size_(std::exchange(other.size_, 0)),
      bytes_(std::exchange(other.bytes_, nullptr)),
      storage_(std::exchange(other.storage_, 0)) {}

Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
    // Without this test a self-move would free the storage it is about to take.
    if (this != &other) {
        Release();
        size_ = std::exchange(other.size_, 0);
        bytes_ = std::exchange(other.bytes_, nullptr);
        storage_ = std::exchange(other.storage_, 0);
    }
    return *this;
}

void Bitmap::Init(uint64_t n) {
    Release();
    Resize(n);
}

void Bitmap::Release() noexcept {
    std::free(bytes_);
    bytes_ = nullptr;
    size_ = 0;
    storage_ = 0;
}

void Bitmap::Resize(uint64_t n) {
    if (n == 0) {
        Release();
        return;
    }
    if (n == size_) {
        std::memset(bytes_, 0, storage_);
        return;
    }
    uint64_t wanted = StorageFor(n);
    if (wanted > SIZE_MAX) throw std::bad_alloc();
    // calloc: a large map's untouched pages cost nothing until written.
    void* fresh = std::calloc(size_t(wanted), 1);
    if (!fresh) throw std::bad_alloc();
    // Freed only once the new block exists, which is what keeps the vector intact when calloc
    // fails.
    std::free(bytes_);
    bytes_ = static_cast<uint8_t*>(fresh);
    storage_ = size_t(wanted);
    size_ = n;
}

void Bitmap::CopyFrom(const Bitmap& other) {
    if (&other == this) return;
    Resize(other.size_);
    // A shrunk vector keeps its larger storage: copy only what the size
    // needs, never past the end of the other's storage.
    uint64_t used = StorageFor(other.size_);
    if (used) std::memcpy(bytes_, other.bytes_, size_t(used));
}

void Bitmap::Shrink(uint64_t n) {
    if (n > size_)
        throw Common::Error(COMMON_HERE, Processor::Err::BitmapMisuse,
                            "Internal error: Bitmap::Shrink only shrinks");
    // The clearing runs to a word boundary but not past the old size: going from 20 bits to 10 it
    // clears 10 to 19.
    uint64_t end = (n + 31) & ~uint64_t(31);
    if (end > size_) end = size_;
    for (uint64_t i = n; i < end; ++i) bytes_[i >> 3] &= uint8_t(~(1u << (i & 7)));
    size_ = n;
}

void Bitmap::SetRange(uint64_t from, uint64_t to, bool value) {
    if (from >= to) return;
    if (to > size_) BadIndex();
    auto one = [&](uint64_t i) {
        if (value)
            bytes_[i >> 3] |= uint8_t(1u << (i & 7));
        else
            bytes_[i >> 3] &= uint8_t(~(1u << (i & 7)));
    };
    // For [3, 21) this loop does bits 3 to 7 singly, memset fills byte 1, and the last loop does
    // 16 to 20.
    for (; from < to && (from & 7); ++from) one(from);
    uint64_t whole = (to - from) / 8;
    if (whole) std::memset(bytes_ + from / 8, value ? 0xFF : 0x00, size_t(whole));
    from += whole * 8;
    for (; from < to; ++from) one(from);
}

void Bitmap::Assign(uint64_t i, bool value) {
    if (i >= size_) BadIndex();
    if (value)
        bytes_[i >> 3] |= uint8_t(1u << (i & 7));
    else
        bytes_[i >> 3] &= uint8_t(~(1u << (i & 7)));
}

uint64_t Bitmap::CountSet(uint64_t start, uint64_t end) const {
    // An empty vector gets end 0, and so a count of 0 before its null bytes are read.
    if (end > size_) end = size_;
    return BitmapBytes::CountSet(bytes_, start, end);
}
