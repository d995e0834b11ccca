/*
 * Ties the program's mount manager to a scope: begun on entry, everything unmounted on exit.
 */
#include "products/imager/run_setup/machine_drives.h"

#include "file/mount/volume/linux_mount_manager.h"

namespace RunSetup {

MachineDrives::MachineDrives() {
    ProgramMountManager().begin();
}

MachineDrives::~MachineDrives() {
    ProgramMountManager().unmount_all();
}

}  // namespace RunSetup
