// The file backup process: the files and folders a file-level backup
// takes, as one read-only directory for the archive builder.
//
// Preparing resolves the chosen paths from the mount root, logs on to the
// network paths that carry credentials ("SPWD"), makes a snapshot of each
// partition that holds chosen data and moves the selection tree onto the
// snapshots, and translates the exclusions into them. While the builder
// walks the view, the process judges every entry the tree reads from a
// folder: explicit exclusions, hidden and system files, name and path
// masks, and the swap and hibernation files that are never backed up.
//
// Rules:
// - The archive being written is always excluded, so a backup never holds
//   itself.
// - A password never goes into a trace: a failed log-on names the path and
//   the user only.
// - A path that cannot be put onto a snapshot is backed up from the live
//   file system; that is a warning, never a failure.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "archive/selection_tree.h"
#include "processor/backup/backup_operation.h"
#include "processor/backup/file_archive.h"
#include "processor/diskadm/da_callback.h"

namespace DaProcessor {

namespace BackupProcessErr {
// A network path with a user name could not be logged on to.
constexpr uint32_t LogOnFailed = 0x803F7;
}  // namespace BackupProcessErr

// One chosen path with the credentials that reach it.
struct BackupPath {
    Processor::String path;
    Processor::String user;
    Processor::String password;
};

// Where the backup reaches the running machine. Filled from above; the
// tests use doubles.
class BackupEnvironment {
public:
    virtual ~BackupEnvironment() = default;
    // Not owned; null when there is none.
    virtual rio_dir* MountRoot() = 0;
    // The disk-administration identifier of the partition that holds the
    // directory; 0 when none does.
    virtual uint32_t PartitionOf(i_dir* directory) = 0;
    // The root of a new snapshot of the partition that holds the folder
    // (owned); null with the error when none can be made.
    virtual i_dir* CreateSnapshot(uint32_t partition, i_dir* folder, Common::Error& error) = 0;
    // The topmost folder above the directory (or the directory itself) on
    // the same partition, owned; null when it cannot be found.
    virtual i_dir* FindVolumeRoot(i_dir* directory) = 0;
    // Told when a partition starts (true) and stops being snapshotted.
    virtual void SnapshotProgress(uint32_t, bool) {}
};

// The program's environment: the mount root, the disk-administration
// partition of a folder ("find_dir"), and each partition's snapshot
// mounted by MountSnapshotVolume, the callback told around each mount.
std::unique_ptr<BackupEnvironment> CreateBackupEnvironment(
    Processor::AutoRef<CallbackHandler> callback = {});

class SnapshotCreator;

class FileBackupProcess : public ::Archive::FileFilterer {
public:
    // Neither is owned; both outlive the process.
    FileBackupProcess(FileBackupBuilder& builder, BackupEnvironment& environment);
    ~FileBackupProcess() override;
    FileBackupProcess(const FileBackupProcess&) = delete;
    FileBackupProcess& operator=(const FileBackupProcess&) = delete;

    // The three answer from any thread (a backup walks copies of the view
    // beside it); the setters below are called before the run.
    bool AcceptDirectory(uint32_t partition, i_dir* directory, i_dir::iterator* self,
                         const std::u16string& path, const std::u16string& name) override;
    bool AcceptFile(uint32_t partition, i_dir* directory, const file_identifier* id,
                    i_dir::iterator* entry, const std::u16string& path) override;
    bool MatchMask(i_dir* directory, const std::u16string& name,
                   const std::u16string& mask) override;

    // archive_path: the archive being written (excluded; empty: none).
    Common::Error Prepare(const std::vector<BackupPath>& includes,
                          const std::vector<BackupPath>& excludes,
                          const Processor::String& archive_path);
    // A mask with a separator after its first character is matched with
    // the whole path, every other with the name.
    void SetMasks(const std::vector<Processor::String>& masks);
    void SetExcludeHidden(bool on) { excludeHidden_ = on; }
    void SetExcludeSystem(bool on) { excludeSystem_ = on; }
    Common::Error Run(const ProgressRef& callback);
    // From any thread.
    void Cancel() { builder_.Cancel(); }
    // The prepared view (owned by the process); null before.
    i_dir* View() const { return view_.get(); }

private:
    struct Exclusion {
        uint32_t partition = 0;
        i_dir* directory = nullptr;
        std::unique_ptr<i_dir> owned;
        std::unique_ptr<file_identifier> identifier;
    };

    Common::Error Collect(const std::vector<BackupPath>& paths,
                          std::vector<::Archive::SelectionItem>& out, bool inclusions);
    void TranslateExclusions();
    bool ExcludedByAttributes(i_dir::iterator* entry) const;
    bool MatchesAny(i_dir* directory, const std::u16string& text,
                    const std::vector<std::u16string>& masks);
    bool InVolumeRoot(i_dir* directory);
    bool Match(i_dir* directory, const std::u16string& name, const std::u16string& mask);

    std::vector<::Archive::SelectionItem> inclusions_;
    std::vector<::Archive::SelectionItem> exclusions_;
    std::unique_ptr<i_dir> view_;
    std::unique_ptr<SnapshotCreator> snapshots_;
    std::vector<std::u16string> nameMasks_;
    std::vector<std::u16string> pathMasks_;
    std::vector<Exclusion> translated_;
    FileBackupBuilder& builder_;
    BackupEnvironment& environment_;
    // The exclusions' folders and the environment are shared by the walks.
    std::mutex judging_;
    bool excludeHidden_ = false;
    bool excludeSystem_ = false;
};

// The backup operation's file-level process over the location's builder,
// with the operation's selection, exclusion flags, masks, compression,
// comment and security settings; environment null: the program's.
std::unique_ptr<Tessarin::FileBackupProcess> CreateFileBackupStep(
    Tessarin::Backup& operation, std::unique_ptr<BackupEnvironment> environment = nullptr);

// Makes every file-level backup operation prepare through the process
// above.
void InstallFileBackupProcess();

}  // namespace DaProcessor
