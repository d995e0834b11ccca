// Whole-number helpers of the core runtime: the one place for rounding up.
// Both are 64-bit and cannot overflow on the way (a + b - 1 could).
#pragma once

#include <cstdint>

namespace Processor {

// a / b rounded up; b must not be 0.
constexpr uint64_t DivRoundUp(uint64_t a, uint64_t b) {
    return a / b + (a % b != 0);
}

// The smallest multiple of b at or above a; b must not be 0, and the
// multiple must fit in 64 bits.
constexpr uint64_t RoundUpTo(uint64_t a, uint64_t b) {
    return DivRoundUp(a, b) * b;
}

}  // namespace Processor
