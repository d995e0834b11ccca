// Merge and split of volumes by moving their files, driven through the
// administration state: the commands 65-68 and 76-81 open an operation,
// feed it paths, parameters and the share, and check, estimate or run it
// by the state's mode. The executor lives in the storage layer
// (storage/filemove) and reaches the state through DaAdminBridge.
//
// Data handed with 66, 67, 76, 77 and 79 follows the layer's ownership
// rule: the executor copies what it needs and never frees it; a command
// that is refused is not journaled, so its data is freed exactly once.
#pragma once

#include <cstdint>

#include "processor/diskadm/da_api.h"

namespace quarta_operation {
class AdminState;
}

namespace DaProcessor {

// Carries out one of the ids; clears *journal when the command must not
// be journaled (refused, or carried out at once).
da_value FileMoveCommand(uint32_t id, da_value value, bool* journal);
// Drops the open merge and split (shutdown).
void ReleaseFileMoveOperations();
// The state as the executor sees it (installed as its admin state).
quarta_operation::AdminState& FileMoveAdminState();
// The open operations, for tests: null when none is open.
void* OpenSplit();
void* OpenMerge();

}  // namespace DaProcessor
