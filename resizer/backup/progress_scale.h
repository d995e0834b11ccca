// Progress in 64-bit units reported through callbacks that take two 32-bit
// values: both values are shifted right by the smallest shift that brings
// the total below 2^32, so a disk past 2 TiB of sectors neither wraps nor
// reports a done count above its total.
#pragma once

#include <cstdint>

namespace resizer {

class ProgressScale {
public:
    explicit ProgressScale(uint64_t total) : total_(total) {
        while ((total >> shift_) > UINT32_MAX) ++shift_;
    }
    uint32_t Shift() const { return shift_; }
    uint32_t Total() const { return uint32_t(total_ >> shift_); }
    // A done count above the total is reported as the total.
    uint32_t Done(uint64_t done) const {
        return uint32_t((done < total_ ? done : total_) >> shift_);
    }

private:
    uint64_t total_;
    uint32_t shift_ = 0;
};

}  // namespace resizer
