/*
 * Checks that RandomBytes fills the whole buffer or throws. One test uses the real source; the
 * others install a replacement that reads short, is interrupted or fails. The replacements follow
 * the getrandom convention of a byte count, or -1 with errno set. They share a call counter that
 * the fixture resets before a test.
 */
#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "processor/error.h"
#include "processor/random.h"

using namespace Processor;

namespace {

// Short reads: every call gives at most 3 bytes, all of value 0xAB.
int g_calls = 0;
ssize_t ShortReads(void* buffer, size_t length, unsigned) {
    ++g_calls;
    size_t n = std::min<size_t>(length, 3);
    std::memset(buffer, 0xAB, n);
    return ssize_t(n);
}
// Fails only on the first call since the counter was reset, then fills everything that is asked
// for.
ssize_t Interrupted(void* buffer, size_t length, unsigned) {
    if (g_calls++ == 0) {
        errno = EINTR;
        return -1;
    }
    std::memset(buffer, 0xCD, length);
    return ssize_t(length);
}
ssize_t Broken(void*, size_t, unsigned) {
    errno = EIO;
    return -1;
}

class RandomBytesTest : public ::testing::Test {
protected:
    void SetUp() override { g_calls = 0; }
    // Takes the replacement out again even after a failed check, so it cannot reach the next test.
    void TearDown() override { detail::SetGetRandomForTests(nullptr); }
};

TEST_F(RandomBytesTest, FillsFromTheKernel) {
    std::vector<uint8_t> a(64), b(64);
    RandomBytes(a.data(), a.size());
    RandomBytes(b.data(), b.size());
    // Both buffers start as zeros, so a call that wrote nothing would leave them equal; two equal
    // draws of 64 random bytes are not a practical concern.
    EXPECT_NE(a, b);
    // Count 0 touches nothing.
    uint8_t keep = 0x5A;
    RandomBytes(&keep, 0);
    EXPECT_EQ(keep, 0x5A);
}

TEST_F(RandomBytesTest, ShortReadsKeepTheirBytes) {
    detail::SetGetRandomForTests(ShortReads);
    // The zeros would show through at the end if a repeated read started again at the front of the
    // buffer. The requests are for 10, 7, 4 and 1 bytes.
    std::vector<uint8_t> buf(10, 0);
    RandomBytes(buf.data(), buf.size());
    EXPECT_EQ(buf, std::vector<uint8_t>(10, 0xAB));
    EXPECT_EQ(g_calls, 4);  // 3 + 3 + 3 + 1: nothing asked for twice
}

TEST_F(RandomBytesTest, InterruptedCallIsRepeated) {
    detail::SetGetRandomForTests(Interrupted);
    std::vector<uint8_t> buf(8, 0);
    RandomBytes(buf.data(), buf.size());
    EXPECT_EQ(buf, std::vector<uint8_t>(8, 0xCD));
}

TEST_F(RandomBytesTest, NoSourceFailsLoudly) {
    detail::SetGetRandomForTests(Broken);
    uint8_t buf[16] = {};
    try {
        RandomBytes(buf, sizeof buf);
        // Reached only if RandomBytes returns normally, which would pass off the untouched buffer
        // as random.
        FAIL() << "no failure without a random source";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0x40001u);
        EXPECT_FALSE(e.Describe().isEmpty());
    }
}

}  // namespace
