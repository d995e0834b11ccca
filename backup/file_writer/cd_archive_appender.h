// An archive on CD or DVD discs continued on its last disc: the volumes
// already recorded are read from the drive's directory in the mount root
// (the discs' files as mounted), and new volumes go through a bare CD/DVD
// archive writer as their file space, each into a new session that keeps
// the earlier files visible.
#pragma once

#include <memory>
#include <string>

#include "backup/file_writer/multi_volume_appender.h"
#include "backup/location_path.h"

namespace backupmedia {

// The slot through which this layer reaches the mount manager's root
// directory (the root of every mounted volume, the drives' directories by
// their node names), filled by the program that owns the mount manager.
// The provider's directory is not owned by the caller; the slot is null at
// start, and a null slot gives no directory.
using MountRootProvider = rio_dir* (*)();
// Stores the provider; answers the one it replaced.
MountRootProvider SetMountRootProvider(MountRootProvider provider);
rio_dir* GetMountRootDirectory();

// The appender of the archive `name` on the drive of the record. Null with
// the error when anything fails (both callbacks are destroyed): no node
// name or no directory of that name in the mount root 0x40007, no writer
// 0x40006, else the appender's own error on opening.
std::unique_ptr<MultiFileArchiveAppender> CreateCdArchiveAppender(
    const DeviceRecord& record, const std::u16string& name,
    std::unique_ptr<MultiFileArchiveCallBack> read_callback,
    std::unique_ptr<MultiFileArchiveCallBack> write_callback, bool same_medium,
    Common::Error& error);

}  // namespace backupmedia
