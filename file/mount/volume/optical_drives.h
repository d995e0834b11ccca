// The disc writer's view of the CD drives: every CD drive with a letter and
// a SCSI generic node becomes an optical-drive record of the writer's
// device list, and a drive's directory (whose "DMNT" unmounts the disc, so
// that the recorder program may take the drive) is opened through the
// manager's root. The program's manager installs one of these for itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backup/cdrecord/drive_mounts.h"
#include "file/mount/volume/linux_mount_manager.h"

class LinuxOpticalDrives : public backupmedia::OpticalDriveMounts {
public:
    explicit LinuxOpticalDrives(LinuxMountManager& manager) : manager_(manager) {}
    // No longer the writer's once gone.
    ~LinuxOpticalDrives() override;

    // Kind 133, "-dev=" and the generic node, the drive root "X:\" with
    // the node-name flag set; the records already in the list stay.
    void AppendOpticalDrives(std::vector<backupmedia::DeviceRecord>& list) override;
    // Only the root "X:\" of a letter that holds a CD drive; null otherwise.
    std::unique_ptr<file_object> OpenDriveDirectory(const std::u16string& node_name) override;

private:
    LinuxMountManager& manager_;
};
