// The install-drivers operation over one Windows system held in a folder
// (a mounted volume or a folder tree): the drivers of its boot-critical
// devices installed from its own INF folder, the chosen drivers and the
// storages; then, when storages are given, the network-adapter drivers
// staged for the next start (for a folder target only with the search
// option FolderNetwork). An operation of a batch; its script is
// InstallDriversOpScript.
//
// With the search option Removable, the floppy and optical drives of the
// program's mount root are searched too (not handed to the mini-setup).
// With the search option FirstLogon, a mini-setup with the storages and the
// other search flags is written into the system's first-logon batch and the
// helper registered (first_logon.h) after the drivers are installed.
//
// Questions: with a driver callback, a missing driver or driver file is
// asked of it; otherwise, when the batch's progress offers a messenger, the
// user is asked (retry, ignore, ignore all; anything else cancels), every
// outside text (device identifiers, system and file names, storage paths
// and users) protected in the mark-up. "Ignore all" holds for the rest of
// the run for that kind of question.
//
// Perform answers 0 (the batch's success) on success, 0x1D0001 when cancelled (also by a
// Cancel from another thread), 0x1D0005 without a target, or the run's
// result. Without a driver callback nobody is asked: a device left without a
// driver ends the run with the run's result.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "migrend/impl/driver_interfaces.h"
#include "migrend/impl/first_logon.h"
#include "migrend/impl/hal_type.h"
#include "migrend/impl/install_drivers_script.h"
#include "processor/batch/batch.h"

namespace Migrend {

// A system the detection found on a partition.
struct DetectedSystem {
    std::u16string name;
    uint64_t system_partition = 0;  // holder identifier of its Windows folder's partition
    std::u16string system_root;     // "WINDOWS": no drive, no leading backslash
    uint32_t kind = 0;              // 17 to 22: the NT family
};

// Filled by the program, which knows the detection of installed systems
// and the mounting of volumes: the systems found on one partition, and the
// local folder of a partition's volume (mounted when needed; null when it
// cannot be), and its closing after the run, which writes back what the
// volume's driver still holds (its failure; none when all is written).
// Each answers the one it replaced.
using SystemDetector = void (*)(uint64_t partition, std::vector<DetectedSystem>& out);
using PartitionFolderOpener = std::unique_ptr<rio_dir> (*)(uint64_t partition);
using PartitionFolderCloser = Common::Error (*)(uint64_t partition);
SystemDetector SetSystemDetector(SystemDetector detector);
PartitionFolderOpener SetPartitionFolderOpener(PartitionFolderOpener opener);
PartitionFolderCloser SetPartitionFolderCloser(PartitionFolderCloser closer);

class InstallDriversOperation : public virtual InstallDriversOp, public virtual InstallResult {
    PROCESSOR_IMPLEMENTS(InstallDriversOp, Processor::Operation, InstallResult)
public:
    // cpu: the processor facts the run checks a 64-bit target against
    // (the host's unless given); not owned, must outlive the operation.
    explicit InstallDriversOperation(const CpuFacts* cpu = nullptr) : cpu_(cpu) {}

    bool SetTargetFolder(std::shared_ptr<rio_dir> root, const std::u16string& windows,
                         const std::u16string& name, const std::u16string& note) override;
    bool GetTargetFolder(std::shared_ptr<rio_dir>& root, std::u16string& windows,
                         std::u16string& name, std::u16string* note) override;
    void SetTargetFolder(std::shared_ptr<rio_dir> root, const std::u16string& windows,
                         const std::u16string& name) {
        SetTargetFolder(std::move(root), windows, name, std::u16string());
    }
    const std::u16string& TargetName() const noexcept { return target_name_; }

    bool SetTargetPartitions(const std::vector<uint64_t>& partitions) override;
    bool GetTargetPartitions(std::vector<uint64_t>& partitions) override;
    bool SetTargetSystem(uint64_t partition, const std::u16string& system_root) override;
    bool ChangeTargetSystem(uint64_t partition, const std::u16string& system_root) override;
    // The systems the last detection selected.
    const std::vector<DetectedSystem>& SelectedSystems() const { return systems_; }

    bool SetDriverList(Processor::AutoRef<DriverList> list) override;
    Processor::AutoRef<DriverList> GetDriverList() override { return drivers_; }
    bool SetStorageList(const std::vector<Processor::AutoRef<DriverStorage>>& list) override {
        storages_ = list;
        return true;
    }
    bool GetStorageList(std::vector<Processor::AutoRef<DriverStorage>>& list) override {
        list = storages_;
        return !list.empty();
    }
    const std::vector<Processor::AutoRef<DriverStorage>>& StorageList() const { return storages_; }
    void SetSearchOptions(uint32_t options) override { options_ = options; }
    uint32_t GetSearchOptions() override { return options_; }
    void SetDriverCallback(Processor::AutoRef<DriverCallback> callback) override {
        callback_ = callback;
    }
    Processor::AutoRef<DriverCallback> GetDriverCallback() override { return callback_; }
    // The folder of driver files read from a script, kept as long as the
    // operation.
    void KeepDriverFiles(std::shared_ptr<DriverFilesFolder> folder) { files_ = std::move(folder); }
    // How the first-logon helper programs are found (the program's
    // resources unless set).
    void SetHelperLookup(HelperLookup lookup) { helper_lookup_ = lookup; }

    bool Prepare(const Processor::AutoRef<Processor::Progress>& progress) override;
    uint32_t Perform(const Processor::AutoRef<Processor::Progress>& progress) override;
    void Complete() override {}
    void Cancel() override { cancelled_.store(true); }
    bool IsCancelled() override { return cancelled_.load(); }
    int32_t Describe(Processor::String& text) override;
    // The error of the last Perform (none after success or without one).
    Common::Error GetError() override { return error_; }

private:
    // Finds the systems of a partition target when that is needed; false
    // when the target holds an error.
    bool Detect();
    void MakePartitionTarget();
    // Installs into one system; throws Common::Error.
    void InstallInto(rio_dir* root, const std::u16string& windows, const std::u16string& name,
                     InstallDriversCallback& callback, bool network,
                     const std::vector<Processor::AutoRef<DriverStorage>>& storages);
    // The storages of the run: the list, and with the search option
    // Removable the floppy and optical drives of the program's mount root.
    std::vector<Processor::AutoRef<DriverStorage>> RunStorages();

    const CpuFacts* cpu_;
    bool partition_target_ = false;
    std::vector<uint64_t> partitions_;
    std::vector<DetectedSystem> systems_;
    std::u16string filter_;
    bool detect_needed_ = true;
    std::shared_ptr<rio_dir> root_;
    std::u16string windows_;
    std::u16string target_name_;
    std::u16string note_;
    Processor::AutoRef<DriverList> drivers_;
    std::vector<Processor::AutoRef<DriverStorage>> storages_;
    uint32_t options_ = 0;
    Processor::AutoRef<DriverCallback> callback_;
    std::shared_ptr<DriverFilesFolder> files_;
    HelperLookup helper_lookup_ = nullptr;
    Common::Error error_;
    std::atomic<bool> cancelled_{false};
};

// The operation's script (drivers, storages, options).
class InstallDriversOpScript : public InstallDriversScriptBase {
public:
    explicit InstallDriversOpScript(InstallDriversOperation& operation,
                                    std::string temp_base = std::string())
        : InstallDriversScriptBase(std::move(temp_base)), op_(operation) {}

    bool SetDriverList(Processor::AutoRef<DriverList> list) override {
        return op_.SetDriverList(list);
    }
    Processor::AutoRef<DriverList> GetDriverList() override { return op_.GetDriverList(); }
    void SetStorageList(const std::vector<Processor::AutoRef<DriverStorage>>& list) override {
        op_.SetStorageList(list);
    }
    void SetSearchOptions(uint32_t options) override { op_.SetSearchOptions(options); }
    void GetStorageList(std::vector<Processor::AutoRef<DriverStorage>>& list) override {
        op_.GetStorageList(list);
    }
    void GetSearchOptions(uint32_t& options) override { options = op_.GetSearchOptions(); }
    bool SetDriverCallback(Processor::AutoRef<DriverCallback> callback) override {
        op_.SetDriverCallback(callback);
        return true;
    }
    Processor::AutoRef<DriverCallback> GetDriverCallback() override {
        return op_.GetDriverCallback();
    }
    void KeepDriverFiles(std::shared_ptr<DriverFilesFolder> folder) override {
        op_.KeepDriverFiles(std::move(folder));
    }

private:
    InstallDriversOperation& op_;
};

}  // namespace Migrend
