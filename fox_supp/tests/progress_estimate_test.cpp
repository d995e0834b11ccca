// The figures of the progress window from samples alone: the time left
// from elapsed seconds and the overall position, its text, the step's rate
// over its last ten seconds from (time, bytes) samples, and the bytes line.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fox_supp/fxq_progress_estimate.h"
#include "processor/tests/nls_test_support.h"

namespace {

using namespace FXQProgressEstimate;

std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

constexpr uint64_t kMiB = 1024 * 1024;

// The texts read the catalogue's unit words and the locale's numbers.
class ProgressEstimate : public ::testing::Test {
protected:
    void SetUp() override { NlsTest::SetUpTextTests(); }
    void TearDown() override { NlsTest::TearDownTextTests(); }
};

TEST_F(ProgressEstimate, TimeLeftFromElapsedAndPosition) {
    struct Case {
        int64_t elapsed;
        uint64_t position, total;
        std::optional<uint32_t> left;
    } cases[] = {
        {60, 50, 100, 60u},                              // half done after a minute: a minute left
        {10, 50, 100, {}},                               // the first seconds say nothing
        {11, 50, 100, 11u},                              // from 11 seconds on
        {60, 0, 100, {}},                                // nothing done: no rate to go by
        {60, 100, 100, 0u},                              // done
        {60, 101, 100, {}},                              // past the total: not a time
        {20, 3, 7, 27u},                                 // 20 x 4 / 3 = 26.67, rounded up
        {100, 3000000000000ull, 4000000000000ull, 34u},  // positions past 32 bits
        {86400 * 365, 1, ~0ull, 0xFFFFFFFFu},            // held at the largest
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.elapsed << " s, " << c.position << "/" << c.total);
        EXPECT_EQ(RemainingSeconds(c.elapsed, c.position, c.total), c.left);
    }
}

TEST_F(ProgressEstimate, TimeLeftText) {
    struct Case {
        uint32_t seconds;
        const char* text;
    } cases[] = {
        {0, "0 seconds"},
        {1, "1 second"},
        {65, "1 minute 5 seconds"},
        {120, "2 minutes"},
        {3600, "1 hour"},
        {7322, "2 hours 2 minutes 2 seconds"},
        {90061, "1 day 1 hour 1 minute"},  // no seconds beside days
        {0xFFFFFFFFu, "49710 days 6 hours 28 minutes"},
    };
    for (const Case& c : cases) EXPECT_EQ(Narrow(RemainingText(c.seconds)), c.text) << c.seconds;
}

// A sequence of samples, the rate expected after each (0: none).
TEST_F(ProgressEstimate, RateOfTheLastTenSeconds) {
    struct Step {
        int64_t millis;
        uint64_t bytes;
        uint64_t rate;
    };
    const std::vector<Step> steps = {
        {0, 0, 0},                       // one sample is no rate
        {1000, 1 * kMiB, 0},             // a second is too early
        {2000, 2 * kMiB, kMiB},          // 2 MiB in 2 s
        {2000, 3 * kMiB, 3 * kMiB / 2},  // the same moment again: the newer count
        {4000, 7 * kMiB, 7 * kMiB / 4},
        // Standing still: once the anchor is the still count, no rate.
        {9000, 7 * kMiB, 7 * kMiB / 9},
        {14000, 7 * kMiB, 0},
        // Moving again.
        // The anchor is the newest sample ten seconds older (4000): 2 MiB
        // over 12 s.
        {16000, 9 * kMiB, 2 * kMiB * 1000 / 12000},
        // A new step starts below the old count: afresh.
        {17000, 1 * kMiB, 0},
        {20000, 4 * kMiB, kMiB},
        // A clock that goes back starts afresh too.
        {19000, 5 * kMiB, 0},
    };
    FXQStepRate rate;
    for (const Step& s : steps) {
        rate.add(s.millis, s.bytes);
        SCOPED_TRACE(testing::Message() << s.millis << " ms, " << s.bytes << " bytes");
        if (s.rate == 0)
            EXPECT_EQ(rate.bytesPerSecond(), std::nullopt);
        else
            EXPECT_EQ(rate.bytesPerSecond(), std::optional<uint64_t>(s.rate));
    }
}

// Twenty seconds at 10 MiB/s, then fifteen at 1 MiB/s, a sample a second:
// the rate is the slow one, not the average since the start.
TEST_F(ProgressEstimate, RateFollowsAChangeOfSpeed) {
    FXQStepRate rate;
    uint64_t bytes = 0;
    int64_t t = 0;
    for (; t <= 20000; t += 1000, bytes += 10 * kMiB) rate.add(t, bytes);
    EXPECT_EQ(rate.bytesPerSecond(), std::optional<uint64_t>(10 * kMiB));
    for (int i = 0; i < 15; ++i, t += 1000, bytes += kMiB) rate.add(t, bytes);
    EXPECT_EQ(rate.bytesPerSecond(), std::optional<uint64_t>(kMiB));
    rate.restart();
    EXPECT_EQ(rate.bytesPerSecond(), std::nullopt);
}

TEST_F(ProgressEstimate, BytesLine) {
    struct Case {
        uint64_t done, total;
        std::optional<uint64_t> rate;
        const char* text;
    } cases[] = {
        {0, 0, {}, "0 bytes"},
        {28 * kMiB, 63 * kMiB, {}, "28 MB of 63 MB"},
        {40 * kMiB, 63 * kMiB, 838860, "40 MB of 63 MB, 819.2 KB/s"},
        {5ull << 30, 0, 100 * kMiB, "5 GB, 100 MB/s"},
        {3ull << 40, 4ull << 40, 1536 * kMiB, "3 TB of 4 TB, 1.5 GB/s"},
    };
    for (const Case& c : cases) EXPECT_EQ(Narrow(StepBytesText(c.done, c.total, c.rate)), c.text);
}

}  // namespace
