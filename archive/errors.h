// Raising and answering the errors of the file-level archive; the numbers
// are the container's (archive/errors_archive.h) and the file layer's
// (processor/errors_runtime.h).
//
// Inside the archive an error is a Common::Error thrown. A value is returned
// only where the archive's interface answers one: an activity's Run, the
// factories' and the depository's error outs, the essence's pit queries,
// the writer's records and first error, a pit's header section, the
// selection nodes' LastError and BackupInto, and the streams, which keep
// the file layer's error state. Each such operation turns a thrown error
// into its value in one place (Answered, AnsweredInto); where the inside
// calls one of them, RaiseIfFailed turns the value back into a throw.
#pragma once

#include <cstdint>
#include <utility>

#include "processor/error.h"

namespace Archive {

[[noreturn]] inline void Raise(uint64_t where, uint32_t number) {
    throw Common::Error(where, number);
}

// Throws error unless it is success.
inline void RaiseIfFailed(const Common::Error& error) {
    if (error) throw error;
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

// The same for an interface with an error out and a result that tells
// success: out gets what work threw, or success; true on success.
template <class Work>
bool AnsweredInto(Common::Error& out, Work&& work) {
    out = Answered(std::forward<Work>(work));
    return !out;
}

}  // namespace Archive
