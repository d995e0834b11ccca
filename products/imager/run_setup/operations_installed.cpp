#include "products/imager/run_setup/operations_installed.h"

#include <memory>

#include "file/posix_dir.h"
#include "processor/backup/backup_file/file_backup_process.h"
#include "processor/backup/backup_operation.h"
#include "processor/backup/file_imager/file_imager.h"
#include "processor/backup/file_imager/file_restore_process.h"
#include "processor/backup/restore_operation.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_boot_restore.h"
#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_held_volume.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/bootable_agent/task_script.h"
#include "products/imager/migrend/product_install_drivers.h"
#include "products/ordo/cfg_os/boot_restore.h"
#include "resizer/registry/register_processors.h"

namespace RunSetup {

rio_dir* MachineRoot() {
    static posix_dir root("/");
    return &root;
}

OperationsInstalled::OperationsInstalled() {
    // Every processor a program of the system registers.
    resizer::RegisterProcessors();
    resizer::RegisterLinuxProcessors();
    DaProcessor::SetPartitionProcessor(&engine_);
    // No snapshot driver on this system: a volume in use is imaged while the
    // backup holds it alone (refused when the kernel or another user holds
    // it), rather than refused outright.
    DaProcessor::SetVolumeAccessOpener(DaProcessor::OpenHeldVolume);
    DaProcessor::InstallFileArchive();
    DaProcessor::InstallFileBackupProcess();
    DaProcessor::InstallFileRestore();
    // Without it a backup onto a recorder fails at its open.
    DaProcessor::SetCdMediaFactory(&discs_);
    // Restores keep the installed systems bootable.
    ordo::install_boot_restore();
    old_root_ = backupmedia::SetMountRootProvider(&MachineRoot);
    // Driver storages named by path open below the machine's root.
    old_program_root_ = SetProgramMountRoot(&MachineRoot);
    // A task's "install_drivers" step: the imaging program's operation over
    // the disk model's partitions, read by its own script.
    Tessarin::SetInstallDriversMaker([] {
        Tessarin::InstallDriversParts parts;
        Tessarin::ProductInstallDriversOp* op = nullptr;
        Processor::AutoRef<Processor::Operation> made =
            Tessarin::CreateProductInstallDriversOp(&op);
        if (!made || !op) return parts;
        parts.operation = made;
        parts.script = std::make_unique<Tessarin::InstDriversScript>(*op);
        return parts;
    });
}

OperationsInstalled::~OperationsInstalled() {
    Tessarin::SetInstallDriversMaker({});
    if (da_is_initialized()) da_shutdown();
    DaProcessor::Callbacks::Shutdown();
    backupmedia::SetMountRootProvider(old_root_);
    SetProgramMountRoot(old_program_root_);
    Tessarin::SetFileBackupMaker(nullptr);
    Tessarin::SetFileRestoreMaker(nullptr);
    Tessarin::SetArchiveComputerMounter(nullptr);
    DaProcessor::SetBootRestoreMaker(nullptr);
    DaProcessor::SetFileArchiveFactory(nullptr);
    DaProcessor::SetCdMediaFactory(nullptr);
    DaProcessor::SetPartitionProcessor(nullptr);
    DaProcessor::SetVolumeAccessOpener(nullptr);
}

bool OpenImageLayer(const std::vector<std::string>& disks, bool local) {
    if (disks.empty()) {
        da_init(local ? 0 : DaInit::kJournal | DaInit::kNoLocal);
        return da_is_initialized();
    }
    da_use_emulated_images(disks);
    da_init(DaInit::kJournal | DaInit::kNoLocal);
    if (!da_is_initialized()) return false;
    da_set_param(DaParam::kOpenEmulated, 0);
    return da_get_param(DaParam::kError) == 0 && da_get_param(DaParam::kComputer) != 0;
}

}  // namespace RunSetup
