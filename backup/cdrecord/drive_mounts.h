// What the recorders need of the mount layer, which is not built yet: the
// list of optical drives and the drive directory that answers "DMNT"
// (release the medium: unmount the drive). Until the mount layer sets its
// own, there are no drives and no directories; tests put a double in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backup/location_path.h"
#include "file/file_object.h"

namespace backupmedia {

class OpticalDriveMounts {
public:
    virtual ~OpticalDriveMounts() = default;
    // Appends a record for every optical drive: kind kDeviceOpticalDrive,
    // identifier "-dev=" and the path of the drive's generic SCSI node, node
    // name the drive letter, ":" and "\"; records already in the list stay.
    virtual void AppendOpticalDrives(std::vector<DeviceRecord>& list) = 0;
    // The drive's directory, opened by its node name through the mount
    // layer's root directory; null when there is none.
    virtual std::unique_ptr<file_object> OpenDriveDirectory(const std::u16string& node_name) = 0;
};

// Null until one is set.
OpticalDriveMounts* CurrentOpticalDriveMounts();
// Null removes it. Not synchronised: set at start-up (or in a test) before
// any recorder is made.
void SetOpticalDriveMounts(OpticalDriveMounts* mounts);

}  // namespace backupmedia
