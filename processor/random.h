// Random bytes from the kernel, for identifiers and password salts.
#pragma once

#include <sys/types.h>
#include <cstddef>

namespace Processor {

// Fills the buffer with count bytes from the kernel's random source
// (getrandom, or "/dev/urandom" on a kernel without it). There is no weaker
// fallback: when the kernel gives no random bytes the call throws
// Common::Error 0x40001. A count of 0 reads nothing.
void RandomBytes(void* buffer, size_t count);

namespace detail {
// The getrandom call, replaceable so that tests can make it return short or
// fail; null restores the real one.
using GetRandomFunction = ssize_t (*)(void* buffer, size_t length, unsigned flags);
void SetGetRandomForTests(GetRandomFunction function);
}  // namespace detail

}  // namespace Processor
