// Raising the drivers' errors: the numbers are the file layer's
// (processor/errors_runtime.h), each site with its own place code.
//
// Inside the drivers an error is a Common::Error thrown; the file objects'
// interface keeps an error state instead, so the views and adapters turn a
// thrown error into that state in one place (FileSys::Guarded,
// view_support.h).
#pragma once

#include <cstdint>

#include "processor/error.h"
#include "processor/errors_runtime.h"

namespace FileSys {

[[noreturn]] inline void Raise(uint64_t where, uint32_t number) {
    throw Common::Error(where, number);
}

// The disk's own error goes along as the cause.
[[noreturn]] inline void RaiseCaused(uint64_t where, uint32_t number, const Common::Error& cause) {
    Common::Error e(where, number);
    e.Chain(cause);
    throw e;
}

}  // namespace FileSys
