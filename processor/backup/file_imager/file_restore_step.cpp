// The file-level steps of the restore operation: the process made and
// prepared from the operation's settings, run once, and released.
#include "backup/file_writer/cd_archive_appender.h"
#include "file/posix_dir.h"
#include "processor/backup/file_imager/file_restore_process.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_file_replacement.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_partition_collector.h"
#include "processor/errors_runtime.h"
#include "processor/messenger.h"
#include "processor/mutex.h"
#include "processor/nls/message_format.h"
#include "processor/trace_message.h"
#include "processor/variant.h"

namespace DaProcessor {

using Processor::String;

namespace {

const char16_t kUnknownError[] = u"Unknown error during restoration.";

class ProgramEnvironment final : public RestoreEnvironment {
public:
    explicit ProgramEnvironment(Tessarin::Restore& operation) : operation_(operation) {}
    rio_dir* MountRoot() override { return backupmedia::GetMountRootDirectory(); }
    void SetParameter(uint32_t id, uint64_t value) override { da_set_param(id, value); }
    int QueueFileReplacement(const String& written, const String& final_path) override {
        const FileReplacementQueue& queue = GetFileReplacementQueue();
        if (queue) return queue(written, final_path);
        // Nothing can carry the replacement out at the next start: say so,
        // so that the files' fate is not silent.
        Processor::Variant args[] = {Processor::Variant::FromString(final_path),
                                     Processor::Variant::FromString(written)};
        Processor::TraceMessage(
            4, 0xb, 0x3eb, String(u"The replacement of '{0}' by '{1}' cannot be queued."), args, 2);
        return 0;
    }
    bool GoOn() override {
        // The question is asked without the layer's progress hook, which
        // could report into a commit that has gone.
        const DaHooks::ProgressHook hook = DaHooks::SetProgress(nullptr);
        const bool go = !operation_.IsCancelled();
        DaHooks::SetProgress(hook);
        return go;
    }

private:
    Tessarin::Restore& operation_;
};

class FileRestoreStep final : public Tessarin::FileRestoreProcess {
public:
    FileRestoreStep(Tessarin::Restore& operation, std::unique_ptr<RestoreEnvironment> environment,
                    ResolverFactory resolvers)
        : operation_(operation),
          environment_(environment ? std::move(environment)
                                   : std::make_unique<ProgramEnvironment>(operation)),
          resolvers_(std::move(resolvers)) {}
    ~FileRestoreStep() override { process_.reset(); }

    bool Prepare() override {
        Processor::ScopedLock hold(operation_.Lock());
        std::unique_ptr<DaProcessor::FileRestoreProcess> process;
        const bool original = operation_.Destination().isEmpty();
        const int overwrite = int(operation_.OverwriteMode());
        if (operation_.ArchiveKind() == kFileLevelArchive) {
            FileBackupReader* reader = operation_.CurrentFileReader();
            if (!reader) return false;
            reader->SelectPit(int(operation_.PitHandleValue()));
            reader->SetOriginalLocation(original);
            reader->SetRestoreSecurity(operation_.KeepSecurity());
            reader->SetRenewTime(operation_.RenewTime());
            reader->SetOverwriteMode(overwrite);
            auto fromArchive =
                std::make_unique<FileRestoreProcessFromFileArchive>(*reader, *environment_);
            fromArchive->SetFromChosenLevel(operation_.FromChosenLevel());
            process = std::move(fromArchive);
        } else {
            // Without the image as a folder tree there is nothing to copy
            // from: refused before the destination is made (the mount's
            // failure was reported).
            i_dir* mounted = operation_.MountImage();
            if (!mounted) return false;
            std::unique_ptr<i_dir> source(mounted->OpenDirectory(u"."));
            mounted->ResetError();
            if (!source) return false;
            auto image =
                std::make_unique<FileRestoreProcessFromImage>(*environment_, std::move(source));
            image->SetOriginalLocation(original);
            image->SetRestoreSecurity(operation_.KeepSecurity());
            image->SetRenewTime(operation_.RenewTime());
            image->SetOverwriteMode(overwrite);
            process = std::move(image);
        }
        // Masks leave names out only in the "exclude" mask mode.
        const std::vector<String> masks = operation_.MaskMode() == Tessarin::kMaskModeExclude
                                              ? operation_.Masks()
                                              : std::vector<String>();
        const Common::Error e =
            process->Prepare(operation_.Destination(), operation_.DestinationUser(),
                             operation_.DestinationPassword(), operation_.Includes(),
                             operation_.Excludes(), masks, resolvers_ ? resolvers_() : nullptr);
        if (e) {
            ReportOperationError(e, String(kUnknownError));
            if (original && operation_.ArchiveKind() == kFileLevelArchive) ShowRefusal(e);
            return false;
        }
        process_ = std::move(process);
        return true;
    }

    // A restore to the original place that cannot be planned is refused
    // before anything is written: the person is told why, not only the
    // trace.
    void ShowRefusal(const Common::Error& error) {
        Processor::AutoRef<Processor::Messenger> messenger = operation_.PreparingMessenger();
        if (!messenger) return;
        Processor::Variant own = Processor::Variant::FromError(error);
        Processor::DaTextRecord box;
        box.code = error.Code();
        box.title = String(u"Error on Restore Operation");
        box.text = String(u"The files cannot be restored to their original place.");
        box.details = Processor::FormatMessageText(String(u"{0,error,message}"), &own, 1);
        box.flags = Processor::MessageFlags::KindError | Processor::MessageFlags::Log |
                    Processor::Answer::Ok;
        messenger->Show(box);
    }

    uint32_t Run() override {
        if (!process_) return 1;
        ProgressRef callback(operation_.CurrentCommit());
        const Common::Error e = process_->Run(callback);
        if (e.Code() == Processor::Err::Cancelled) return 2;
        if (e) {
            ReportOperationError(e, String(kUnknownError));
            return 1;
        }
        return process_->RebootRequired() ? 3 : 0;
    }

    void Finish() override {
        Processor::ScopedLock hold(operation_.Lock());
        process_.reset();
    }

    void Cancel() override {
        if (process_) process_->Cancel();
    }

    DaProcessor::FileRestoreProcess* Process() const { return process_.get(); }

private:
    Tessarin::Restore& operation_;
    std::unique_ptr<RestoreEnvironment> environment_;
    ResolverFactory resolvers_;
    std::unique_ptr<DaProcessor::FileRestoreProcess> process_;
};

FileReplacementQueue& QueueSlot() {
    static FileReplacementQueue queue;
    return queue;
}

}  // namespace

void SetFileReplacementQueue(FileReplacementQueue queue) {
    QueueSlot() = std::move(queue);
}

const FileReplacementQueue& GetFileReplacementQueue() {
    return QueueSlot();
}

std::unique_ptr<RestoreEnvironment> CreateRestoreEnvironment(Tessarin::Restore& operation) {
    return std::make_unique<ProgramEnvironment>(operation);
}

std::unique_ptr<Tessarin::FileRestoreProcess> CreateFileRestoreStep(
    Tessarin::Restore& operation, std::unique_ptr<RestoreEnvironment> environment,
    ResolverFactory resolvers) {
    return std::make_unique<FileRestoreStep>(operation, std::move(environment),
                                             std::move(resolvers));
}

void InstallFileRestore() {
    Tessarin::SetFileRestoreMaker([](Tessarin::Restore& operation) {
        return CreateFileRestoreStep(operation, nullptr,
                                     [&operation] { return operation.createResolver(); });
    });
    // Files out of an image: its computer's partitions as drives.
    Tessarin::SetArchiveComputerMounter(
        [](da_value computer) { return MountArchiveComputer(uint32_t(computer)); });
    // The paths of a replacement were taken below the mount root, so they
    // are found there again (the local tree when the program has none).
    SetFileReplacementQueue([](const String& written, const String& final_path) {
        if (rio_dir* root = backupmedia::GetMountRootDirectory())
            return da_queue_file_replacement(root, written.ToU16(), final_path.ToU16());
        posix_dir local("/");
        return da_queue_file_replacement(&local, written.ToU16(), final_path.ToU16());
    });
}

}  // namespace DaProcessor
