// Raising the ext2 code's errors: the numbers are the file layer's
// (processor/errors_runtime.h); the text says which check failed.
#pragma once

#include <cstdint>

#include "processor/error.h"
#include "processor/errors_runtime.h"

namespace ext2 {

namespace Err = Processor::Err;

[[noreturn]] inline void Raise(uint64_t where, uint32_t number, const char* what) {
    throw Common::Error(where, number, what);
}

// Damaged, inconsistent or unsupported on-disk structures.
[[noreturn]] inline void Corrupt(uint64_t where, const char* what) {
    throw Common::Error(where, Err::Corrupted, what);
}

}  // namespace ext2
