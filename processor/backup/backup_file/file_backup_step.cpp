// The file-level steps of the backup operation, and the program's
// environment of the backup process.
#include "backup/file_writer/cd_archive_appender.h"
#include "processor/backup/backup_file/file_backup_process.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/errors_runtime.h"
#include "processor/mutex.h"

namespace DaProcessor {

using Processor::String;

namespace {

const char16_t kUnknownError[] = u"Unknown error during backup operation.";
// A walk up a folder tree never takes more steps than this.
constexpr int kMaxDepth = 4096;

// The partition of a folder is told by the device its file system lives
// on; a snapshot reads the live volume from the top of that partition.
class ProgramEnvironment final : public BackupEnvironment {
public:
    rio_dir* MountRoot() override { return backupmedia::GetMountRootDirectory(); }

    uint32_t PartitionOf(i_dir* directory) override {
        if (!directory) return 0;
        DeviceMessage device;
        directory->Control(&device);
        directory->ResetError();
        if (device.sector_device) return device.sector_device;
        if (device.major == 0 && device.minor == 0) return 0;
        // Never 0 for a device that answered.
        return ((device.major & 0xFFF) << 20 | (device.minor & 0xFFFFF)) + 1;
    }

    // Stand-in for the snapshot driver: the live volume from its top.
    i_dir* CreateSnapshot(uint32_t partition, i_dir* folder, Common::Error& error) override {
        i_dir* root = PartitionOf(folder) == partition ? FindVolumeRoot(folder) : nullptr;
        if (!root) error = Common::MakeErrorRecord(COMMON_HERE, Processor::Err::NotFound);
        return root;
    }

    i_dir* FindVolumeRoot(i_dir* directory) override {
        const uint32_t partition = PartitionOf(directory);
        if (!partition) return nullptr;
        std::unique_ptr<i_dir> at(directory->OpenDirectory(u"."));
        directory->ResetError();
        for (int i = 0; at && i < kMaxDepth; ++i) {
            std::unique_ptr<i_dir> up(at->OpenDirectory(u".."));
            at->ResetError();
            if (!up || up->CompareDirectory(at.get()) == 0 || PartitionOf(up.get()) != partition)
                break;
            at = std::move(up);
        }
        return at.release();
    }
};

class FileBackupStep final : public Tessarin::FileBackupProcess {
public:
    FileBackupStep(Tessarin::Backup& operation, std::unique_ptr<BackupEnvironment> environment)
        : operation_(operation),
          environment_(environment ? std::move(environment)
                                   : std::make_unique<ProgramEnvironment>()) {}
    ~FileBackupStep() override { process_.reset(); }

    bool Prepare() override {
        Processor::ScopedLock hold(operation_.Lock());
        // Asked without the layer's progress hook, which could report into a
        // commit that has gone.
        const DaHooks::ProgressHook hook = DaHooks::SetProgress(nullptr);
        const bool go = !operation_.IsCancelled();
        DaHooks::SetProgress(hook);
        if (!go) return false;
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
    std::unique_ptr<DaProcessor::FileBackupProcess> process_;
    FileBackupBuilder* builder_ = nullptr;
};

}  // namespace

std::unique_ptr<BackupEnvironment> CreateBackupEnvironment() {
    return std::make_unique<ProgramEnvironment>();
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
