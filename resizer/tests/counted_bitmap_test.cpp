// The counted bitmap against plain counting over many vectors, and the
// cases its rules single out.
#include "resizer/counted_bitmap.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using resizer::BitmapPair;
using resizer::CountedBitmap;
// The answer of FindSet and Next when there is no further set position.
constexpr uint64_t kNone = CountedBitmap::kNone;

TEST(CountedBitmap, ShortLastChunkAllSetCountsAsWhole) {
    Bitmap v(130);
    v.Assign(128, true);
    v.Assign(129, true);
    CountedBitmap c(v);
    // The counts are running totals at chunk borders, with 128 positions to a chunk. The second
    // chunk has only positions 128 and 129, both set, and is entered as a full 128. CountSet and
    // FindSet must still answer with the real two.
    EXPECT_EQ(c.Counts(), (std::vector<uint64_t>{0, 0, 128}));
    EXPECT_EQ(c.CountSet(0, 130), 2u);
    EXPECT_EQ(c.CountSet(0, 1000), 2u);
    // The first argument is a rank counted from zero, so rank 2 asks for a third set position,
    // which does not exist.
    EXPECT_EQ(c.FindSet(0, 0, 130), 128u);
    EXPECT_EQ(c.FindSet(1, 0, 130), 129u);
    EXPECT_EQ(c.FindSet(2, 0, 130), kNone);
    // Beyond the size every position is clear.
    EXPECT_EQ(c.FindClear(128, 0), 130u);
    // Positions 100 to 127 are the clear ranks 0 to 27. Rank 28 skips the set pair 128 and 129 and
    // lands on 130, just past the vector.
    EXPECT_EQ(c.FindClear(100, 28), 130u);
    EXPECT_EQ(c.FindClear(100, 27), 127u);
}

TEST(CountedBitmap, EmptyRanges) {
    Bitmap v(300);
    // The end is exclusive: 10 to 19 are set, so a search from 20 finds nothing.
    v.SetRange(10, 20, true);
    CountedBitmap c(v);
    EXPECT_EQ(c.FindSet(0, 20, 300), kNone);
    EXPECT_EQ(c.FindSet(0, 128, 256), kNone);
    EXPECT_EQ(c.CountSet(15, 15), 0u);
    // A range whose end lies before its start counts as empty.
    EXPECT_EQ(c.CountSet(20, 10), 0u);
    EXPECT_EQ(c.FindSet(0, 15, 15), kNone);
}

// Plain answers to compare with.
uint64_t NaiveCount(const Bitmap& v, uint64_t a, uint64_t b) {
    uint64_t n = 0;
    for (uint64_t i = a; i < b && i < v.Size(); ++i) n += v.Test(i);
    return n;
}
uint64_t NaiveFindSet(const Bitmap& v, uint64_t n, uint64_t a, uint64_t b) {
    // The rank goes down only on set positions, because && skips n-- on a clear one. With 5 and 9
    // set, rank 1 passes 5 and returns 9.
    for (uint64_t i = a; i < b && i < v.Size(); ++i)
        if (v.Test(i) && n-- == 0) return i;
    return kNone;
}
uint64_t NaiveFindClear(const Bitmap& v, uint64_t a, uint64_t n) {
    // The loop has no end of its own; it stops because Test answers false beyond the size.
    for (uint64_t i = a;; ++i)
        if (!v.Test(i) && n-- == 0) return i;
}

TEST(CountedBitmap, AgreesWithPlainCountingOnMixedVectors) {
    std::mt19937 random(7);
    // The sizes lie on and around multiples of 128, where a last chunk is full, one short or just
    // begun.
    for (uint64_t size : {1u, 127u, 128u, 129u, 255u, 256u, 1000u, 4099u}) {
        for (int density : {0, 1, 50, 99, 100}) {
            Bitmap v(size);
            // Runs, so that whole chunks are all set or all clear too.
            for (uint64_t i = 0; i < size;) {
                // A run has 1 to 300 positions, enough to span two whole chunks; its end is
                // clipped to the size.
                const uint64_t run = 1 + random() % 300;
                const bool set = int(random() % 100) < density;
                v.SetRange(i, std::min(size, i + run), set);
                i += run;
            }
            CountedBitmap c(v);
            for (int k = 0; k < 300; ++k) {
                // The bounds are drawn independently and may pass the size, so reversed ranges and
                // ranges beyond the end occur too. The rank can exceed the set positions
                // available, which checks the kNone answer.
                const uint64_t a = random() % (size + 20);
                const uint64_t b = random() % (size + 200);
                const uint64_t n = random() % (size / 2 + 2);
                ASSERT_EQ(c.CountSet(a, b), NaiveCount(v, a, b)) << size << " " << a << " " << b;
                ASSERT_EQ(c.FindSet(n, a, b), NaiveFindSet(v, n, a, b))
                    << size << " n " << n << " " << a << " " << b;
                ASSERT_EQ(c.FindClear(a, n), NaiveFindClear(v, a, n))
                    << size << " " << a << " " << n;
            }
        }
    }
}

TEST(BitmapPair, UnionReachesPastTheShorterVector) {
    Bitmap a(10), b(200);
    a.Assign(3, true);
    b.Assign(150, true);
    b.Assign(5, true);
    BitmapPair pair(a, b);
    EXPECT_TRUE(pair.Test(3));
    EXPECT_TRUE(pair.Test(150));
    EXPECT_FALSE(pair.Test(4));
    // Next stops at this limit, the size of the shorter vector, so 150 is not returned although
    // Test sees it. Position 5 is returned although only b has it.
    EXPECT_EQ(pair.Limit(), 10u);
    EXPECT_EQ(pair.Next(), 3u);
    EXPECT_EQ(pair.Next(), 5u);
    EXPECT_EQ(pair.Next(), kNone);
    pair.Reset();
    EXPECT_EQ(pair.Position(), 0u);
    EXPECT_EQ(pair.Next(), 3u);
}

}  // namespace
