// The commit of a planned clone. The steps that destroy data on the old
// disk (its wipe, its new partition layout) run only after every copy
// ended without an error and without a sector passed over; otherwise the
// old disk is left as it is and the person is told why.
//
// Rules:
// - The steps on the old disk are planned only after the copies were
//   committed: the application's commit carries out the whole journal and
//   then empties it, so steps kept behind the copies in one journal would
//   run whatever the copies gave. A journal that holds such steps already
//   loses them before the run (from the first of their marks on).
// - The callback stands in front of the application's commit for every
//   run, so the sector questions are its own and it counts each passed
//   sector. The old disk's steps are planned (planOldDisk) and committed
//   only when the first run succeeded, the callback heard its commands and
//   counted no passed sector. A plan of the old disk's steps that the
//   layer refuses is dropped whole: the old disk is then left as it is.
// - Results: 0 success, 0x70022 cancelled by the person, otherwise the
//   error number; a spared old disk after good copies is reported apart.
// - A run that passed over sectors is never told as a good copy, whether
//   or not steps on the old disk were asked for.
#pragma once

#include <cstdint>
#include <functional>

#include "processor/diskadm/da_api.h"

class FXQDaApp;
class FXQMoverCallback;

struct CloneCommitOutcome {
    uint32_t result = 0;
    // The old disk's steps were planned and ran.
    bool oldDiskChanged = false;
    // They were planned and left out.
    bool oldDiskSpared = false;
    // After good copies the layer refused to plan them again.
    bool oldDiskPlanRefused = false;
    // The person passed over sectors: the copy is not whole.
    bool sectorsPassed = false;
};

// Whether the journal holds a step on the old disk (a wipe or a new
// layout begun on it).
bool JournalChangesOldDisk();

CloneCommitOutcome RunCloneCommit(FXQDaApp* app, FXQMoverCallback* callback, da_value source,
                                  da_value target, const std::function<bool()>& planOldDisk = {});
