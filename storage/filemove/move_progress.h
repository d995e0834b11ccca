// Progress of a split or merge: weighted items share the way from 0 to 1.
// Each scope adds an item with its weight; when an item learns its total,
// the rest of the way is shared out again over the work still open, so
// the reported value never goes back. Values are reported as a fraction
// of 0x7FFFFFFF to the callback the operation was given.
#pragma once

#include <cstdint>
#include <functional>
#include <list>

#include "storage/filemove/admin_state.h"

namespace quarta_operation {

using ProgressCallback = std::function<void(uint32_t current, uint32_t total)>;

class ProgressAggregator {
public:
    struct Item {
        uint32_t done = 0;
        uint32_t total = 0;
        double weight = 1.0;
    };
    Item* Add(double weight);
    void Update(Item* item, uint32_t done, uint32_t total);
    void Remove(Item* item);
    double Fraction() const { return fraction_; }

private:
    double fraction_ = 0.0;
    double unit_ = 0.0;
    std::list<Item> items_;
};

class ProgressScope {
public:
    ProgressScope(ProgressAggregator& aggregator, const ProgressCallback& callback, double weight);
    virtual ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;
    void Report(uint32_t done, uint32_t total);
    // 64-bit work counts, scaled into the item's 32-bit counters.
    void Report64(uint64_t done, uint64_t total);

private:
    ProgressAggregator& aggregator_;
    const ProgressCallback& callback_;
    uint32_t last_ = 0;
    ProgressAggregator::Item* item_;
};

// While it lives, the commit-progress hook of the administration state
// forwards to this scope; the replaced hook is put back at its end. One is
// current at a time.
class CommitProgressScope : public ProgressScope {
public:
    CommitProgressScope(AdminState& state, ProgressAggregator& aggregator,
                        const ProgressCallback& callback, double weight);
    ~CommitProgressScope() override;

private:
    static uint64_t Forward(uint32_t current, uint32_t total);
    AdminState& state_;
    AdminState::CommitProgressHook saved_;
    CommitProgressScope* previous_;
};

}  // namespace quarta_operation
