// Reproducible bytes for test fixtures: the same seed gives the same bytes
// on every run and machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace TestSupport {

std::string RandomBytes(size_t n, uint32_t seed);

}  // namespace TestSupport
