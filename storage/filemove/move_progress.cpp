/*
 * Turns the work counts of weighted items into one rising fraction and passes it to a callback. A
 * scope adds its item when built, updates it on each report, and credits what is left when it
 * ends. Commit progress arrives through a plain function hook, so the current scope is kept in a
 * file-wide pointer.
 */
#include "storage/filemove/move_progress.h"

#include <algorithm>

namespace quarta_operation {

// The list keeps its elements in place, so the pointer stays valid until Remove.
ProgressAggregator::Item* ProgressAggregator::Add(double weight) {
    items_.push_back(Item{0, 0, weight});
    return &items_.back();
}

void ProgressAggregator::Update(Item* item, uint32_t done, uint32_t total) {
    done = std::min(done, total);
    if (total == item->total) {
        if (done > item->done) {
            // Only forward steps with an unchanged total move the fraction; a lower count is
            // ignored.
            fraction_ += double(done - item->done) * unit_ * item->weight;
            item->done = done;
        }
        return;
    }
    item->total = total;
    // Work already done when the total changes is not credited; only the open rest gets a share.
    // At fraction 0.5 with 50 units open, a new item of 50 makes unit_ 0.5 / 100 = 0.005.
    item->done = done;
    uint64_t remaining = 0;
    for (Item& i : items_) {
        i.done = std::min(i.done, i.total);
        remaining += uint64_t(i.total - i.done);
    }
    // With nothing open the old unit stays, which avoids a division by zero.
    if (remaining != 0) unit_ = (1.0 - fraction_) / double(remaining);
}

void ProgressAggregator::Remove(Item* item) {
    items_.remove_if([item](const Item& i) { return &i == item; });
}

ProgressScope::ProgressScope(ProgressAggregator& aggregator, const ProgressCallback& callback,
                             double weight)
    : aggregator_(aggregator), callback_(callback), item_(aggregator.Add(weight)) {}

// Work never reported is credited here, without calling the callback.
ProgressScope::~ProgressScope() {
    aggregator_.Update(item_, item_->total, item_->total);
    aggregator_.Remove(item_);
}

void ProgressScope::Report(uint32_t done, uint32_t total) {
    aggregator_.Update(item_, done, total);
    double scaled = aggregator_.Fraction() * 2147483647.0;
    uint32_t value;
    if (scaled < 0)
        value = 0x7FFFFFFF;
    else if (scaled >= 2147483647.0)
        value = 0x7FFFFFFF;
    else
        value = uint32_t(scaled);
    // Repeated values are dropped once a nonzero one has been sent; half way gives 1073741823.
    if (last_ == 0 || last_ < value) {
        if (callback_) callback_(value, 0x7FFFFFFF);
        last_ = value;
    }
}

// A total of 2^33 is halved twice to 2^31, and a done count of 2^32 becomes 2^30.
void ProgressScope::Report64(uint64_t done, uint64_t total) {
    // Whole counts as long as they fit; past that both shift alike.
    while (total > 0xFFFFFFFFull) {
        total >>= 1;
        done >>= 1;
    }
    Report(uint32_t(std::min(done, total)), uint32_t(total));
}

namespace {
CommitProgressScope* g_current = nullptr;
}

CommitProgressScope::CommitProgressScope(AdminState& state, ProgressAggregator& aggregator,
                                         const ProgressCallback& callback, double weight)
    : ProgressScope(aggregator, callback, weight),
      state_(state),
      saved_(state.GetCommitProgressHook()),
      previous_(g_current) {
    g_current = this;
    state_.SetCommitProgressHook(&CommitProgressScope::Forward);
}

// Nested scopes must end in reverse order, as each puts back the hook and pointer it found.
CommitProgressScope::~CommitProgressScope() {
    state_.SetCommitProgressHook(saved_);
    g_current = previous_;
}

uint64_t CommitProgressScope::Forward(uint32_t current, uint32_t total) {
    if (g_current) g_current->Report(current, total);
    return 0;
}

}  // namespace quarta_operation
