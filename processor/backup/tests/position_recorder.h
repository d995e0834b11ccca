// A progress handler at the top of a batch that keeps the whole run's
// positions as the batch reports them, and the rule they must keep: they
// never go back, they move while the run writes, and they end at the total.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/progress.h"

namespace ArchiveTest {

class PositionRecorder : public virtual Processor::ProgressHandler {
    PROCESSOR_IMPLEMENTS(Processor::ProgressHandler)
public:
    void OnProgress(const Processor::ProgressInfo& r) override {
        if (r.Has(Processor::ProgressInfo::Total)) total = r.total;
        if (r.Has(Processor::ProgressInfo::Done)) positions.push_back(r.done);
    }
    uint32_t total = 0;
    std::vector<uint32_t> positions;
};

// Rises from 0 through at least `between` positions strictly inside the
// run to the total, never back.
inline void ExpectRisingToTotal(const PositionRecorder& r, size_t between) {
    std::string all;
    for (uint32_t p : r.positions) all += std::to_string(p) + " ";
    ASSERT_GT(r.total, 0u);
    ASSERT_FALSE(r.positions.empty());
    size_t inside = 0;
    for (size_t i = 0; i < r.positions.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(r.positions[i], r.positions[i - 1]) << "position " << i << ": " << all;
        }
        if (r.positions[i] > 0 && r.positions[i] < r.total) ++inside;
    }
    EXPECT_GE(inside, between) << "the position moves while the run writes: " << all;
    EXPECT_EQ(r.positions.back(), r.total) << all;
}

}  // namespace ArchiveTest
