// The last word of a mover wizard after a commit that succeeded: an
// information box, and, when the disk layer needs a restart to finish,
// the restart through the machine-action hook once the box is closed
// (the person has no other choice there).
#pragma once

#include <cstdint>

class FXQMoverCallback;

namespace MoverFinishMsg {
constexpr uint32_t CloneDone = 4178;
constexpr uint32_t DiskAdded = 4153;
constexpr uint32_t MustRestart = 2441;
}  // namespace MoverFinishMsg

// message: CloneDone or DiskAdded. needReboot: the layer's need_reboot_after.
void ReportMoverSuccess(FXQMoverCallback* callback, uint32_t message, bool needReboot);
