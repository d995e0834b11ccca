// What a program installs before it runs archive operations (the image
// engine's processors, the file-level archive with its backup and restore
// processes, the media of the CD/DVD recorders, the held-volume opener,
// the boot configuration kept across a restore, the machine's root for
// paths, a task's driver installation), taken back when the guard goes;
// and the administration layer over disk images.
#pragma once

#include <string>
#include <vector>

#include "backup/file_writer/cd_archive_appender.h"
#include "file/mount/mount_root_slot.h"
#include "processor/diskadm/da_engine_processor.h"
#include "products/imager/run_setup/disc_media.h"

class rio_dir;

namespace RunSetup {

// The machine's own "/": archive, source and storage paths of the
// operations name the machine's paths, whatever the platform root.
rio_dir* MachineRoot();

class OperationsInstalled {
public:
    OperationsInstalled();
    ~OperationsInstalled();
    OperationsInstalled(const OperationsInstalled&) = delete;
    OperationsInstalled& operator=(const OperationsInstalled&) = delete;

private:
    DaProcessor::EnginePartitionProcessor engine_;
    DiscMedia discs_;
    backupmedia::MountRootProvider old_root_ = nullptr;
    MountRootProvider old_program_root_ = nullptr;
};

// The layer over the disk images (an emulated computer, disks 1, 2, ... in
// this order). Without images: no computer for file-level work, or the
// local computer when local is set.
bool OpenImageLayer(const std::vector<std::string>& disks, bool local);

}  // namespace RunSetup
