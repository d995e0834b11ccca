// The bit vector of the whole system: the file-system drivers' block and
// inode bitmaps, the image engine's presence maps and the resizer
// processors' used-block maps. Bit i is bit i % 8 of byte i / 8 (least
// significant first), the same bit as bit i % 32 of little-endian word
// i / 32. Sizes and positions are 64-bit: a sector map of a disk past 2 TiB
// has more than 2^32 bits.
//
// Invariant: every stored bit at or beyond the size is 0; the search for
// clear bits relies on it.
//
// It lives in the file layer, the lowest library that all its users link
// (the drivers here, the image engine, the processors and the recovery
// code above); its misuse errors are its own (Processor::Err::BitmapMisuse,
// with an "Internal error: ..." text), thrown as Common::Error.
#pragma once

#include <cstddef>
#include <cstdint>

// The byte view that counting and searching work on; it also serves any
// plain byte array laid out the same way.
struct BitmapBytes {
    static constexpr uint64_t kNone = UINT64_MAX;

    uint64_t size = 0;  // bits
    const uint8_t* bytes = nullptr;

    // Set bits in [a, b) of a byte array; 0 when a >= b. The caller
    // guarantees that the bytes exist.
    static uint64_t CountSet(const uint8_t* bytes, uint64_t a, uint64_t b);
    // The first set bit at or after start with exactly n set bits between
    // start and itself, below min(size, end); kNone when there is none.
    static uint64_t FindSet(const BitmapBytes& v, uint64_t start, uint64_t n, uint64_t end);
    // The same for clear bits; every position at or beyond the size counts
    // as clear; the answer must be below limit, else kNone.
    static uint64_t FindClear(const BitmapBytes& v, uint64_t start, uint64_t n, uint64_t limit);
};

class Bitmap {
public:
    static constexpr uint64_t kNone = BitmapBytes::kNone;

    Bitmap() = default;
    explicit Bitmap(uint64_t n) { Init(n); }
    ~Bitmap() { Release(); }
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    Bitmap(Bitmap&& other) noexcept;
    Bitmap& operator=(Bitmap&& other) noexcept;

    // Empties the vector, then resizes it to n clear bits.
    void Init(uint64_t n);
    // Frees the storage; the vector is empty afterwards.
    void Release() noexcept;
    // n = 0 frees the storage; otherwise reallocates when n differs from the
    // size. All bits become clear in every case. The storage is one 32-bit
    // word per started 32 bits, computed in 64 bits; a size that cannot be
    // allocated raises std::bad_alloc and leaves the vector as it was.
    void Resize(uint64_t n);
    // An equal copy of other, reallocating only when the sizes differ.
    void CopyFrom(const Bitmap& other);
    void Assign(const Bitmap& other) { CopyFrom(other); }
    // Clears the bits from n up to the next multiple of 32 and lowers the
    // size; n above the size raises "Internal error: Bitmap::Shrink only
    // shrinks".
    void Shrink(uint64_t n);
    // Sets or clears [from, to); nothing when from >= to; to above the size
    // raises "Internal error: invalid bitmap index".
    void SetRange(uint64_t from, uint64_t to, bool value);

    // False at or beyond the size.
    bool Test(uint64_t i) const { return i < size_ && (bytes_[i >> 3] >> (i & 7)) & 1; }
    // i at or beyond the size raises "Internal error: invalid bitmap index";
    // the vector is unchanged.
    void Assign(uint64_t i, bool value);
    // Set bits in [start, min(size, end)); kNone as end means up to the size.
    uint64_t CountSet(uint64_t start, uint64_t end = kNone) const;
    uint64_t FindSet(uint64_t start, uint64_t n, uint64_t end = kNone) const {
        return BitmapBytes::FindSet(Bytes(), start, n, end);
    }
    uint64_t FindClear(uint64_t start, uint64_t n, uint64_t limit = kNone) const {
        return BitmapBytes::FindClear(Bytes(), start, n, limit);
    }

    uint64_t Size() const { return size_; }
    // Bytes of storage (a multiple of 4).
    size_t StorageBytes() const { return storage_; }
    uint8_t* Data() { return bytes_; }
    const uint8_t* Data() const { return bytes_; }
    BitmapBytes Bytes() const { return BitmapBytes{size_, bytes_}; }

    // Storage bytes for n bits: ((n + 31) / 8) rounded down to a multiple
    // of 4, in 64 bits.
    static uint64_t StorageFor(uint64_t n) { return n == 0 ? 0 : ((n / 32) + (n % 32 != 0)) * 4; }

private:
    uint64_t size_ = 0;
    uint8_t* bytes_ = nullptr;
    size_t storage_ = 0;
};
