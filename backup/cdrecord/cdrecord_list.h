// The recorders among the optical drives: each drive the mount layer lists
// is asked for its capabilities ("/bin/cdrecord -prcap"); a drive that
// writes CD or DVD media becomes a recorder (kind kDeviceCdRecorder) with
// its inquiry texts, any other is dropped. The process-wide recorder list
// (media_devices.h) is filled through it.
#pragma once

#include <vector>

#include "backup/location_path.h"

namespace backupmedia {

// Examines only the records appended in this call: records already in the
// list stay, an appended recorder is kept untouched, and a drive whose
// program cannot be started is dropped.
void ListRecorders(std::vector<DeviceRecord>& list);

}  // namespace backupmedia
