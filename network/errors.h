// Raising and answering the errors of network access; the numbers are the
// file layer's (processor/errors_runtime.h).
//
// Inside the library an error is a Common::Error thrown. The browser's
// operations answer a Common::Error value instead (empty on success) and
// never throw, so each of them runs its work through Answered, the one place
// where a thrown error becomes that value.
#pragma once

#include <cstdint>
#include <utility>

#include "processor/error.h"

namespace network {

[[noreturn]] inline void Raise(uint64_t where, uint32_t number) {
    throw Common::Error(where, number);
}

// Runs work (which returns nothing and may throw a Common::Error) and
// answers what it threw, or success.
template <class Work>
Common::Error Answered(Work&& work) {
    try {
        std::forward<Work>(work)();
    } catch (const Common::Error& error) {
        return error;
    }
    return Common::Error();
}

}  // namespace network
