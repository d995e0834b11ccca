/*
 * Keeps the low byte of each mt19937 draw, a sequence the standard fixes.
 */
#include "testkit/random_bytes.h"

#include <random>

namespace TestSupport {

std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(g());
    return s;
}

}  // namespace TestSupport
