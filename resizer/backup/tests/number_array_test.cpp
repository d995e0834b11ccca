/*
 * Checks that an array of bit-packed unsigned numbers returns what was stored at widths up to 64
 * bits, and that misuse raises the exact error texts; one array goes through the error test, so
 * each step relies on the count and maximum left by the last.
 */
#include "resizer/backup/number_array.h"

#include <gtest/gtest.h>

#include "resizer/backup/tests/test_support.h"

namespace resizer {
namespace {

using ImageTest::RaisedText;

TEST(NumberArray, PackedValuesOfEveryWidth) {
    for (uint64_t maximum : {uint64_t(1), uint64_t(5), uint64_t(32000), uint64_t(0xFFFFFFFF),
                             uint64_t(0x1FFFFFFFFF), uint64_t(UINT64_MAX)}) {
        NumberArray a;
        a.Init(101, maximum);
        std::vector<uint64_t> want(101);
        for (uint64_t i = 0; i < 101; ++i) {
            // The remainder stays below maximum, so adding 1 reaches at most maximum; with maximum
            // 1 the values run 1, 0, 0, 1.
            want[i] = (i * 0x9E3779B97F4A7C15ull) % maximum + (i % 3 == 0 ? 1 : 0);
            if (want[i] > maximum) want[i] = maximum;
            a.Set(i, want[i]);
        }
        for (uint64_t i = 0; i < 101; ++i) EXPECT_EQ(a.Get(i), want[i]) << maximum << " " << i;
        // Packed neighbours can share bytes, so overwriting one element with all its bits in use
        // must leave both sides intact.
        a.Set(50, maximum);
        EXPECT_EQ(a.Get(50), maximum);
        EXPECT_EQ(a.Get(49), want[49]);
        EXPECT_EQ(a.Get(51), want[51]);
    }
}

TEST(NumberArray, Errors) {
    NumberArray a;
    EXPECT_EQ(RaisedText([&] { a.Set(0, 0); }),
              "Internal error: attempt to set element in empty array");
    EXPECT_EQ(RaisedText([&] { a.Get(0); }),
              "Internal error: attempt to get element from empty array");
    a.Init(4, 10);
    EXPECT_EQ(a.Width(), 4u);
    EXPECT_EQ(RaisedText([&] { a.Set(4, 1); }), "Internal error: invalid array index to set");
    EXPECT_EQ(RaisedText([&] { a.Get(4); }), "Internal error: invalid array index to get");
    EXPECT_NO_THROW(a.Set(3, 10));
    // Four bits could hold 11, but the limit is the maximum given to Init, not the width.
    EXPECT_EQ(RaisedText([&] { a.Set(3, 11); }), "Internal error: invalid array value to set");
    EXPECT_EQ(RaisedText([&] { a.Shrink(5); }), "Internal error: NumberArray::Shrink only shrinks");
    a.Shrink(2);
    EXPECT_EQ(a.Count(), 2u);
    // The last element always has room: storage rounds up.
    EXPECT_EQ(NumberArray::StorageFor(3, 20), 16u);  // (2 x 20) / 8 + 8 = 13, up to 16
    EXPECT_THROW(a.Init(UINT64_MAX, UINT64_MAX), NotEnoughMemory);
    a.Init(0, 5);
    EXPECT_EQ(a.Count(), 0u);
}

}  // namespace
}  // namespace resizer
