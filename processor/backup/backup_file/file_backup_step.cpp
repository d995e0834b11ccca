// The file-level steps of the backup operation, and the program's
// environment of the backup process.
#include <map>
#include <mutex>
#include <tuple>

#include "backup/file_writer/cd_archive_appender.h"
#include "processor/backup/backup_file/file_backup_process.h"
#include "processor/backup/snapshot_volume.h"
#include "processor/diskadm/da_commit.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/errors_runtime.h"
#include "processor/mutex.h"

namespace DaProcessor {

using Processor::String;

namespace {

const char16_t kUnknownError[] = u"Unknown error during backup operation.";

// The handler of the operation's callback (its commit); empty without one.
Processor::AutoRef<CallbackHandler> CallbackOf(Tessarin::Backup& operation) {
    Processor::AutoRef<Commit> commit = operation.CurrentCommit();
    return commit ? commit.Query<CallbackHandler>() : Processor::AutoRef<CallbackHandler>();
}

// The partition of a folder is the holder "find_dir" selects for it; a
// partition's snapshot is its file system mounted for the backup
// (MountSnapshotVolume), kept while the environment lives.
class ProgramEnvironment final : public BackupEnvironment {
public:
    explicit ProgramEnvironment(Processor::AutoRef<CallbackHandler> callback) {
        SetCallback(std::move(callback));
    }
    // The operation's callback exists once the operation was prepared.
    void SetCallback(Processor::AutoRef<CallbackHandler> callback) {
        context_.callback = std::move(callback);
    }

    rio_dir* MountRoot() override { return backupmedia::GetMountRootDirectory(); }

    // The answer of "find_dir" then "id", without moving the selection or
    // entering the journal of the user's plan. Finding the holder of a
    // device reads the system's device tables, so the answer is kept per
    // device: one lookup per mounted file system, not one per folder.
    uint32_t PartitionOf(i_dir* directory) override {
        if (!directory) return 0;
        DeviceMessage device;
        directory->Control(&device);
        const bool answered = directory->Succeeded();
        directory->ResetError();
        if (!answered) return 0;
        const DeviceKey key{device.sector_device, device.major, device.minor};
        {
            std::lock_guard<std::mutex> lock(partitions_mutex_);
            auto found = partitions_.find(key);
            if (found != partitions_.end()) return found->second;
        }
        const uint32_t partition = HolderIdOfDirectory(directory);
        std::lock_guard<std::mutex> lock(partitions_mutex_);
        partitions_.emplace(key, partition);
        return partition;
    }

    // The root of the mounted volume, reopened: the snapshot creator owns
    // what it is given, the context keeps the mount.
    i_dir* CreateSnapshot(uint32_t partition, i_dir* folder, Common::Error& error) override {
        i_dir* mounted = nullptr;
        auto found = context_.mounted.find(partition);
        if (found != context_.mounted.end()) {
            mounted = found->second.get();
        } else {
            const char16_t* path = folder ? folder->GetNativePath() : nullptr;
            // The creator reports a failure itself.
            mounted = MountSnapshotVolume(context_, partition, path ? path : u"", false);
        }
        i_dir* root = mounted ? mounted->OpenDirectory(u".") : nullptr;
        if (mounted) mounted->ResetError();
        if (!root) error = Common::MakeErrorRecord(COMMON_HERE, Processor::Err::NotFound);
        return root;
    }

    i_dir* FindVolumeRoot(i_dir* directory) override {
        const uint32_t partition = PartitionOf(directory);
        return partition ? FindVolumeTop(directory, partition) : nullptr;
    }

private:
    using DeviceKey = std::tuple<uint32_t, uint32_t, uint32_t>;  // sector device, major, minor
    SnapshotContext context_;
    std::mutex partitions_mutex_;
    std::map<DeviceKey, uint32_t> partitions_;
};

class FileBackupStep final : public Tessarin::FileBackupProcess {
public:
    FileBackupStep(Tessarin::Backup& operation, std::unique_ptr<BackupEnvironment> environment)
        : operation_(operation) {
        if (environment) {
            environment_ = std::move(environment);
        } else {
            auto program = std::make_unique<ProgramEnvironment>(nullptr);
            program_ = program.get();
            environment_ = std::move(program);
        }
    }
    ~FileBackupStep() override { process_.reset(); }

    bool Prepare() override {
        Processor::ScopedLock hold(operation_.Lock());
        // Asked without the layer's progress hook, which could report into a
        // commit that has gone.
        const DaHooks::ProgressHook hook = DaHooks::SetProgress(nullptr);
        const bool go = !operation_.IsCancelled();
        DaHooks::SetProgress(hook);
        if (!go) return false;
        if (program_) program_->SetCallback(CallbackOf(operation_));
        FileBackupBuilder* builder = operation_.CurrentFileBuilder();
        if (!builder) return false;
        auto process = std::make_unique<DaProcessor::FileBackupProcess>(*builder, *environment_);
        std::vector<BackupPath> includes, excludes;
        if (auto selection = operation_.GetFileSelection()) {
            // Each path keeps the log-on the script gave it.
            using Tessarin::FileSelection;
            for (size_t i = 0; i < selection->include.size(); ++i) {
                const Tessarin::FileLogin l = FileSelection::LoginOf(selection->includeLogins, i);
                includes.push_back(BackupPath{selection->include[i], l.user, l.password});
            }
            for (size_t i = 0; i < selection->exclude.size(); ++i) {
                const Tessarin::FileLogin l = FileSelection::LoginOf(selection->excludeLogins, i);
                excludes.push_back(BackupPath{selection->exclude[i], l.user, l.password});
            }
        }
        String archive;
        operation_.GetLocationName(archive);
        const Common::Error e = process->Prepare(includes, excludes, archive);
        // The snapshots are made: the operation's progress leaves their
        // phase (mode 2).
        if (ProgressRef callback{operation_.CurrentCommit()}) {
            Processor::ProgressInfo info;
            info.SetMode(2);
            callback->Report(info);
        }
        if (e) {
            ReportOperationError(e, String(kUnknownError));
            return false;
        }
        if (operation_.HasExclusionFlag(Tessarin::kExcludeByMask))
            process->SetMasks(operation_.ExclusionMasks());
        process->SetExcludeHidden(operation_.HasExclusionFlag(Tessarin::kExcludeHidden));
        process->SetExcludeSystem(operation_.HasExclusionFlag(Tessarin::kExcludeSystem));
        builder->SetCompression(int(operation_.Compression()));
        builder->SetComment(operation_.Description());
        builder->SetBackupSecurity(operation_.KeepSecurity());
        builder->SetIgnoreEncryption(operation_.IgnoreEncryption());
        process_ = std::move(process);
        builder_ = builder;
        return true;
    }

    Common::Error Run(uint32_t) override {
        if (!process_) return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::NotFound);
        ProgressRef callback(operation_.CurrentCommit());
        return process_->Run(callback);
    }

    Common::Error CompleteOutput() override {
        FileBackupBuilder* builder = operation_.CurrentFileBuilder();
        return builder ? builder->Close() : Common::Error();
    }

    void Cancel() override {
        // The location deletes its builder when it is released: a process
        // whose builder has gone has nothing left to cancel.
        if (process_ && builder_ && operation_.CurrentFileBuilder() == builder_) process_->Cancel();
    }

private:
    Tessarin::Backup& operation_;
    std::unique_ptr<BackupEnvironment> environment_;
    ProgramEnvironment* program_ = nullptr;  // environment_ when it is the program's
    std::unique_ptr<DaProcessor::FileBackupProcess> process_;
    FileBackupBuilder* builder_ = nullptr;
};

}  // namespace

std::unique_ptr<BackupEnvironment> CreateBackupEnvironment(
    Processor::AutoRef<CallbackHandler> callback) {
    return std::make_unique<ProgramEnvironment>(std::move(callback));
}

std::unique_ptr<Tessarin::FileBackupProcess> CreateFileBackupStep(
    Tessarin::Backup& operation, std::unique_ptr<BackupEnvironment> environment) {
    return std::make_unique<FileBackupStep>(operation, std::move(environment));
}

void InstallFileBackupProcess() {
    Tessarin::SetFileBackupMaker(
        [](Tessarin::Backup& operation) { return CreateFileBackupStep(operation); });
}

}  // namespace DaProcessor
