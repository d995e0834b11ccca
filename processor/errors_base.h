// Error numbers without a facility (upper 16 bits zero). One number, one
// meaning.
#pragma once

#include <cstdint>

namespace Processor::Err {

// A listener or worker pool was stopped: the call was refused, or the pool
// was stopped while it waited for its worker.
constexpr uint32_t ListenerStopped = 0x75;
// A function run on a worker thread failed with an exception that is not an
// error value; the text names it when it can.
constexpr uint32_t WorkerException = 0x76;
// A verb processor was given a delegate whose chain of delegates leads back
// to it; executing a verb would pass it round without end.
constexpr uint32_t VerbDelegateCycle = 0x77;

}  // namespace Processor::Err
