// Error numbers of the disk-administration layer (facility 0x0017). One
// number, one meaning. The layer reports to its callers through its
// last-error word; these numbers are the errors it hands to the error hook.
#pragma once

#include <cstdint>

namespace DaProcessor::Err {

// A command of a commit gave another last-error code than it gave when it
// was planned; the code is attached as the integer argument.
constexpr uint32_t CommitStepFailed = 0x170001;
// The commit was cancelled between two commands.
constexpr uint32_t CommitCancelled = 0x170002;
// A boot pointer keeps a 32-bit sector: a boot sector past 2^32 sectors
// cannot be written into it (the sector is attached).
constexpr uint32_t BootPointerTooFar = 0x170003;
// A native batch text was refused; the reader code is attached.
constexpr uint32_t BatchTextRefused = 0x170004;
// After a commit that stopped, a disk it touched could not be read again:
// what it holds is not known, and nothing is planned on it until it is
// read (the disk's number is attached).
constexpr uint32_t DiskNotReadAgain = 0x170005;

}  // namespace DaProcessor::Err
