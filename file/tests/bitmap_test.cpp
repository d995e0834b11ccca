/*
 * Checks the bitmap's counts, searches, resizing and copying, first on cases worked out by hand,
 * then on random vectors against plain loops, and last on a map with positions past 2^32.
 * LoopCount and LoopFind rest on Test and Size alone, so they give an answer that does not depend
 * on the byte-wise routines. Raised turns a thrown error into its message, so that a refused call
 * can be compared as text.
 */
#include "file/bitmap.h"

#include "processor/error.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

namespace {

constexpr uint64_t kNone = Bitmap::kNone;

// Catches Common::Error only; a std::bad_alloc passes through, so failed allocations are tested
// with EXPECT_THROW instead.
std::string Raised(const std::function<void()>& f) {
    try {
        f();
    } catch (const Common::Error& e) {
        std::string out;
        e.Describe().toUTF8String(out);
        return out;
    }
    return std::string();
}

// Plain loops that the byte-wise routines must agree with.
uint64_t LoopCount(const Bitmap& v, uint64_t a, uint64_t b) {
    uint64_t n = 0;
    for (uint64_t i = a; i < b && i < v.Size(); ++i) n += v.Test(i);
    return n;
}
// n is the number of matches to skip, so 0 asks for the first. A search for set bits ends at the
// size, but one for clear bits runs on to end, since positions past the size read as clear: in a
// full vector of 16, start 20 with n 3 skips 20, 21 and 22 and gives 23.
uint64_t LoopFind(const Bitmap& v, uint64_t start, uint64_t n, uint64_t end, bool set) {
    for (uint64_t i = start; i < end; ++i) {
        if (set && i >= v.Size()) return kNone;
        if (v.Test(i) == set) {
            if (n == 0) return i;
            --n;
        }
    }
    return kNone;
}

TEST(Bitmap, EdgeCases) {
    uint8_t ff = 0xFF;
    EXPECT_EQ(BitmapBytes::CountSet(&ff, 5, 5), 0u);
    EXPECT_EQ(BitmapBytes::CountSet(&ff, 6, 3), 0u);
    EXPECT_EQ(BitmapBytes::CountSet(&ff, 3, 6), 3u);
    EXPECT_EQ(BitmapBytes::CountSet(&ff, 0, 8), 8u);

    Bitmap ten(10);
    ten.SetRange(0, 10, true);
    EXPECT_EQ(ten.CountSet(0, kNone), 10u);
    // Reading past the end answers false, while writing there raises an error.
    EXPECT_FALSE(ten.Test(10));
    EXPECT_EQ(Raised([&] { ten.Assign(10, true); }), "Internal error: invalid bitmap index");
    EXPECT_EQ(Raised([&] { ten.SetRange(0, 11, false); }), "Internal error: invalid bitmap index");
    EXPECT_EQ(ten.CountSet(0), 10u);  // unchanged

    Bitmap v(64);
    EXPECT_EQ(v.FindSet(0, 0), kNone);
    v.Assign(5, true);
    v.Assign(9, true);
    EXPECT_EQ(v.FindSet(0, 0), 5u);
    EXPECT_EQ(v.FindSet(0, 1), 9u);
    EXPECT_EQ(v.FindSet(0, 2), kNone);
    EXPECT_EQ(v.FindSet(0, 1, 9), kNone);  // end below the size hides bit 9
    EXPECT_EQ(v.FindSet(6, 0), 9u);

    Bitmap full(16);
    full.SetRange(0, 16, true);
    // Position 16 lies just past the vector and counts as clear, but is found only if the
    // exclusive end lies beyond it.
    EXPECT_EQ(full.FindClear(0, 0, 17), 16u);
    EXPECT_EQ(full.FindClear(0, 0, 16), kNone);
    EXPECT_EQ(full.FindClear(20, 3, 100), 23u);
    EXPECT_EQ(full.FindClear(20, 3, 23), kNone);

    Bitmap r;
    r.Resize(33);
    // Storage grows in steps of 4 bytes: 33 bits would fit in 5 bytes but take 8.
    EXPECT_EQ(r.StorageBytes(), 8u);
    r.Resize(32);
    EXPECT_EQ(r.StorageBytes(), 4u);
    // The range starts and ends inside a byte: bits 3 to 7, the whole second byte, then bits 16 to
    // 20.
    r.SetRange(3, 21, true);
    for (uint64_t i = 0; i < 32; ++i) EXPECT_EQ(r.Test(i), i >= 3 && i < 21) << i;
    // Resizing clears the contents even when the size stays the same.
    r.Resize(32);
    EXPECT_EQ(r.CountSet(0), 0u);
    r.Resize(0);
    EXPECT_EQ(r.Size(), 0u);
    EXPECT_EQ(r.Data(), nullptr);

    Bitmap s(40);
    s.SetRange(0, 40, true);
    // The bits from 20 on were set before, and the cut falls inside the third byte; they must read
    // as clear afterwards.
    s.Shrink(20);
    for (uint64_t i = 20; i < 40; ++i) EXPECT_FALSE(s.Test(i));
    EXPECT_EQ(s.FindClear(0, 0), 20u);
    EXPECT_EQ(s.CountSet(0), 20u);
    EXPECT_EQ(Raised([&] { s.Shrink(21); }), "Internal error: Bitmap::Shrink only shrinks");

    // A size whose storage cannot be allocated: refused, the vector kept.
    EXPECT_THROW(s.Resize(UINT64_MAX), std::bad_alloc);
    EXPECT_EQ(s.Size(), 20u);
    EXPECT_EQ(s.CountSet(0), 20u);

    Bitmap copy;
    copy.CopyFrom(s);
    EXPECT_EQ(copy.Size(), 20u);
    EXPECT_EQ(copy.CountSet(0), 20u);

    // Copying a small vector into a shrunk one of the same size: only the
    // small vector's storage is read, and every bit of it comes across.
    Bitmap shrunk(4096);
    shrunk.SetRange(0, 4096, true);
    shrunk.Shrink(20);
    Bitmap small(20);
    small.Assign(3, true);
    small.Assign(19, true);
    shrunk.CopyFrom(small);
    EXPECT_EQ(shrunk.Size(), 20u);
    EXPECT_EQ(shrunk.CountSet(0), 2u);
    EXPECT_TRUE(shrunk.Test(3));
    EXPECT_TRUE(shrunk.Test(19));
    // Bits 3 and 19 are set, so 18 of the 20 are clear; skipping those leads to position 20, the
    // first past the end.
    EXPECT_EQ(shrunk.FindClear(0, 18), 20u);
}

TEST(Bitmap, CountsAndSearchesAgreeWithPlainLoops) {
    std::mt19937_64 random(42);
    // The sizes lie on both sides of byte and 32-bit word borders, where partial bytes are
    // handled.
    for (uint64_t size : {1u, 7u, 8u, 9u, 31u, 32u, 33u, 100u, 257u}) {
        Bitmap v(size);
        for (uint64_t i = 0; i < size; ++i) v.Assign(i, random() % 3 == 0);
        for (uint64_t a = 0; a <= size + 2; ++a) {
            for (uint64_t b = a; b <= size + 10; b += 3) {
                ASSERT_EQ(v.CountSet(a, b), LoopCount(v, a, b)) << size << " " << a << " " << b;
                for (uint64_t n : {0u, 1u, 4u}) {
                    // Set bits end at the size, so the loop's end is cut there; the clear search
                    // below keeps b uncut.
                    ASSERT_EQ(v.FindSet(a, n, b), LoopFind(v, a, n, std::min(b, size), true))
                        << size << " " << a << " " << n << " " << b;
                    ASSERT_EQ(v.FindClear(a, n, b), LoopFind(v, a, n, b, false))
                        << size << " " << a << " " << n << " " << b;
                }
            }
        }
    }
}

// A sector map of a disk past 2 TiB has more than 2^32 bits; calloc leaves
// the untouched pages unallocated.
TEST(Bitmap, MoreThan32BitsOfPositions) {
    const uint64_t size = (uint64_t(1) << 32) + 4096;
    Bitmap v;
    try {
        v.Resize(size);
    } catch (const std::bad_alloc&) {
        GTEST_SKIP() << "no address space for a 512 MiB map";
    }
    const uint64_t edge = uint64_t(1) << 32;
    // A position cut to 32 bits would turn edge + 1 into 1. These six bits and the 100 of the
    // range make 106.
    for (uint64_t i : {edge - 3, edge - 1, edge, edge + 1, edge + 100, size - 1}) v.Assign(i, true);
    v.SetRange(edge + 200, edge + 300, true);
    EXPECT_EQ(v.CountSet(0), 106u);
    const uint64_t from = edge - 64;
    // Skipping 105 reaches the last of the 106 set bits, at size - 1.
    for (uint64_t n : {0u, 1u, 2u, 3u, 50u, 105u}) {
        EXPECT_EQ(v.FindSet(from, n), LoopFind(v, from, n, size, true)) << n;
        EXPECT_EQ(v.FindClear(from, n), LoopFind(v, from, n, size + 1000, false)) << n;
    }
    EXPECT_EQ(v.CountSet(edge - 64, edge + 400), LoopCount(v, edge - 64, edge + 400));
    EXPECT_EQ(v.FindSet(edge + 1, 0), edge + 1);
    EXPECT_EQ(v.FindClear(size - 1, 0), size);
    v.Shrink(edge + 150);
    EXPECT_FALSE(v.Test(size - 1));
    // The shrink drops the range and the bit at size - 1, leaving edge - 3, edge - 1, edge, edge +
    // 1 and edge + 100.
    EXPECT_EQ(v.CountSet(0), 5u);
}

}  // namespace
