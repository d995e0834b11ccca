// The page-mapped buffer: contents kept through every growth and shrink,
// across the size where it leaves the C allocator for pages of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/page_buffer.h"

using Processor::PageBuffer;

namespace {

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return v;
}

bool Holds(const PageBuffer& b, const std::vector<uint8_t>& want) {
    return b.size() == want.size() &&
           (want.empty() || std::equal(want.begin(), want.end(), b.data()));
}

}  // namespace

TEST(PageBuffer, KeepsItsContentsThroughGrowingAndShrinking) {
    const size_t m = PageBuffer::kMapped;
    struct Case {
        std::vector<size_t> pieces;  // appended in turn
        size_t shrink_to;            // then resized to this and shrunk
    } cases[] = {
        {{100, 200, 300}, 250},                 // small all along
        {{m - 1, 1, 1}, m - 1},                 // over the line, back under it
        {{4096, m, 3 * m + 17}, 5000},          // small, mapped, grown by pages
        {{600 * 1024}, 600 * 1024 - 4096 - 1},  // one large piece, a page given back
        {{16}, 0},                              // to nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pieces.front());
        PageBuffer b;
        std::vector<uint8_t> want;
        uint32_t seed = 1;
        for (size_t n : c.pieces) {
            const std::vector<uint8_t> piece = Pattern(n, seed++);
            b.Append(piece.data(), piece.size());
            want.insert(want.end(), piece.begin(), piece.end());
            ASSERT_TRUE(Holds(b, want));
            ASSERT_GE(b.capacity(), b.size());
        }
        b.Resize(c.shrink_to);
        want.resize(c.shrink_to);
        b.Shrink();
        EXPECT_TRUE(Holds(b, want));
        // Given back from the C allocator; a mapping keeps its pages.
        if (b.capacity() < PageBuffer::kMapped) {
            EXPECT_EQ(b.capacity(), c.shrink_to);
        }
        // Moved whole; the source is left empty.
        PageBuffer moved(std::move(b));
        EXPECT_TRUE(Holds(moved, want));
        EXPECT_TRUE(b.empty());
        EXPECT_EQ(b.data(), nullptr);
        PageBuffer assigned;
        assigned.Append(want.data(), want.empty() ? 0 : 1);
        assigned = std::move(moved);
        EXPECT_TRUE(Holds(assigned, want));
        // Reserving keeps the contents and leaves room.
        assigned.Reserve(assigned.size() + 3 * m);
        EXPECT_TRUE(Holds(assigned, want));
        EXPECT_GE(assigned.capacity(), want.size() + 3 * m);
        assigned.Clear();
        EXPECT_TRUE(assigned.empty());
        EXPECT_EQ(assigned.capacity(), 0u);
    }
}
