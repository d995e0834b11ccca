// The backup operation: what is saved (disks and partitions of the
// disk-administration model for a sector image, or a file selection for a
// file-level archive), where (the archive location of its archive state)
// and how (full, incremental or differential, compression, split size,
// password, rotation, exclusions, description).
//
// The run: Prepare checks the sources and the location, opens the archive
// for writing, marks the sources ("backup_disk", "backup_part") and hands
// the image builder, wrapped in the administration layer's backup object
// (`ImageBuilderBackup`), to "backup_prelock"; the commit gives the same
// object to "backup_commit", whose run images every marked holder and
// releases the object (and the builder) in every case.
//
// Rules:
// - A backup that is cancelled or fails leaves no volume file of a new
//   archive behind: the run releases the builder unclosed, and the volume
//   writer removes what it made since its last commit.
// - Cancel may come from any thread; it holds the archive's lock.
// - In quiet mode no media question is asked: the decision is 0x103f1.
// - A rotation that does not fit the count (negative) is refused where it
//   is set, so the rotation check never divides by zero.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "processor/backup/archive_operation.h"
#include "processor/backup/archive_state.h"
#include "processor/backup/operation_common.h"
#include "processor/diskadm/da_backup_builder.h"

namespace DaProcessor {
class BackupPlaceItem;
}

namespace Tessarin {

// One source of a sector image: a disk (its model id, "cur_disk") or a
// partition (its holder id, "id").
struct BackupSource {
    enum Kind : uint8_t { kDisk, kPartition } kind = kPartition;
    uint32_t id = 0;
    bool operator==(const BackupSource&) const = default;
};

// The file-level backup process (the file-level archive supplies it; the
// tests use a double): prepare, run over its root, cancel.
class FileBackupProcess {
public:
    virtual ~FileBackupProcess() = default;
    virtual bool Prepare() = 0;
    // The archiver's error record (empty: success).
    virtual Common::Error Run(uint32_t argument) = 0;
    // The file-level writer closes its output file (unless that file holds
    // an error already) and gives the file's error record.
    virtual Common::Error CompleteOutput() = 0;
    virtual void Cancel() = 0;
};

class Backup;
// Makes the file-level process of a file backup that was given none (the
// file-level archive installs it; none: such a backup cannot prepare).
using FileBackupMaker = std::function<std::unique_ptr<FileBackupProcess>(Backup& operation)>;
void SetFileBackupMaker(FileBackupMaker maker);

// The file selection of a file-level backup: the include and exclude
// paths as the script gave them, each with the log-on that reaches it (an
// entry with an empty user name has none; the lists of log-ons may be
// shorter than the lists of paths).
struct FileLogin {
    Processor::String user;
    Processor::String password;
};
// One include or exclude entry: the path as it resolved in the mount root
// and the log-on that reaches it.
struct FileListEntry {
    Processor::String path;
    FileLogin login;
};
// The entries of one list, in the order they were given.
using FileList = std::vector<FileListEntry>;

struct FileSelection {
    // The selection of an include and an exclude list, which it takes over.
    static std::shared_ptr<FileSelection> FromLists(FileList include, FileList exclude);

    std::vector<Processor::String> include;
    std::vector<Processor::String> exclude;
    std::vector<FileLogin> includeLogins;
    std::vector<FileLogin> excludeLogins;
    // The log-on of entry i of a list (empty when none was given).
    static FileLogin LoginOf(const std::vector<FileLogin>& logins, size_t i) {
        return i < logins.size() ? logins[i] : FileLogin{};
    }
};

constexpr uint32_t kExcludeHidden = 1;
constexpr uint32_t kExcludeSystem = 2;
constexpr uint32_t kExcludeByMask = 4;

class Backup : public DaProcessor::ArchiveOperationImpl, public TsImageArchive {
public:
    explicit Backup(std::function<std::unique_ptr<rio_dir>()> provider = {});
    ~Backup() override;

    // Sources.
    bool AddSourceByLetter(char16_t letter);
    // disk: the model's disk id.
    bool AddSourceDisk(uint32_t disk);
    bool AddSourceId(const Processor::String& text);
    void AddSources(const std::vector<BackupSource>& list);
    bool ContainsSource(const BackupSource& source) const;
    void ResolvePendingSources();
    void ResetSources();
    const std::vector<BackupSource>& Sources() const { return sources_; }
    const std::vector<Processor::String>& PendingSources() const { return pending_; }
    void SetFileSelection(std::shared_ptr<FileSelection> selection);
    // A place as a source. One that holds files (a folder place) adds its
    // folder to the file selection, which is made when there is none: the
    // backup becomes a file-level one. Any other place is refused. Either
    // way the whole-selection mark is cleared.
    bool AddSourcePlace(DaProcessor::BackupPlaceItem& place);
    // The file-level "create" step: a new, empty list of entries that the
    // caller owns and fills (the backup script's files element) before the
    // selection is made of it. A derived operation may hand out its own.
    virtual std::unique_ptr<FileList> CreateFileList();
    void ClearFileSelection() { selection_.reset(); }
    std::shared_ptr<FileSelection> GetFileSelection() const { return selection_; }
    void SetWholeSelection(bool on) { wholeSelection_ = on; }

    // Settings.
    void SetIncrementalAllowed(bool on) { incrementalAllowed_ = on; }
    bool IncrementalAllowed() const { return incrementalAllowed_; }
    void SetIgnoreEncryption(bool on) { ignoreEncryption_ = on; }
    bool IgnoreEncryption() const { return ignoreEncryption_; }
    void SetCompression(uint32_t level) { compression_ = level; }
    uint32_t Compression() const { return compression_; }
    void SetBackUpHiddenPartition(bool on) { backUpHidden_ = on; }
    bool BackUpHiddenPartition() const { return backUpHidden_; }
    void SetOverwriteTapeAllowed(bool on) { overwriteTape_ = on; }
    bool OverwriteTapeAllowed() const { return overwriteTape_; }
    void SetSilentMediaAllowed(bool on) { silentMedia_ = on; }
    bool IsSilentMedia() override { return silentMedia_; }
    void SetBuilderFlag(uint8_t flag) { builderFlag_ = flag; }
    void SetCommandBeforeSnapshot(const Processor::String& s) { before_ = s; }
    const Processor::String& CommandBeforeSnapshot() const { return before_; }
    void SetCommandAfterSnapshot(const Processor::String& s) { after_ = s; }
    const Processor::String& CommandAfterSnapshot() const { return after_; }
    void SetDescription(const Processor::String& s) { backupDescription_ = s; }
    const Processor::String& Description() const { return backupDescription_; }
    void SetExclusionFlag(uint32_t bit, bool on);
    bool HasExclusionFlag(uint32_t bit) const { return (exclusion_ & bit) != 0; }
    void SetExclusionMasks(std::vector<Processor::String> masks) { masks_ = std::move(masks); }
    const std::vector<Processor::String>& ExclusionMasks() const { return masks_; }
    void SetFastIncremental(bool on) { fastIncremental_ = on; }
    bool FastIncremental() const { return fastIncremental_; }
    // Refused (false, nothing set) for a negative count.
    bool SetRotation(int64_t count);
    uint32_t Rotation() const { return rotation_; }
    uint32_t ImageCount() const { return imageCount_; }
    void DisableRotation() { rotationEnabled_ = false; }
    // The number of images already in the archive; the base knows none and
    // turns the rotation off.
    virtual int32_t CountImages();

    // The image builder's options from the settings.
    resizer::BuilderParameters BuilderParameters() const;
    static uint32_t CompressionCodec(uint32_t level);

    bool Validate();
    // Runs the rotation check: the append mode becomes full when the
    // count of images says so.
    void CheckRotation();
    int32_t GetSummary(Processor::String& out);
    // The sources as the disk list names them (a disk by number, model and
    // size; a partition by disk and partition number, label or file system,
    // and size), then the paths of the file selection; plain text.
    int32_t DescribeSources(Processor::String& out);
    // The commit: the backup object goes to "backup_commit"; true when the
    // run reported neither an error nor a cancel.
    bool CommitBackup(const Processor::AutoRef<DaProcessor::Commit>& commit);
    void SetFileProcess(std::unique_ptr<FileBackupProcess> process);

    // The operation base.
    bool Prepare(const Processor::AutoRef<Processor::Progress>& progress) override;
    bool AfterCommit(const Processor::AutoRef<DaProcessor::Commit>& commit) override;
    void Cancel() override;
    void Complete() override;

    // Decisions (the wizard overrides the questions).
    Common::Error OnWriteError(uint32_t volume, Common::Error reason) override;
    Common::Error OnReadError(uint32_t volume, Common::Error reason) override;
    // A backup opens its archive for writing.
    int Open() override { return OpenForWriting(); }
    // The location as the operations name it ("Tape Drive (...)\name").
    bool GetLocationName(Processor::String& out) override {
        return OperationLocationName(*this, out);
    }
    Common::Error OnRestoreError(Common::Error reason) override;

    // The file-level steps: run answers 0 done, 1 failed (reported), 2
    // cancelled; finish deletes the process and releases the location.
    uint32_t RunFileProcess(uint32_t argument);
    void FinishFileProcess();
    void CancelFileProcess();

protected:
    TsImageArchive& Archive() override { return *this; }
    uint32_t RunFileLevel(const Processor::AutoRef<Processor::Progress>&) override;
    // The question of a media event when questions may be shown: the
    // prompts when the operation has a question handler, else the reason.
    virtual Common::Error AskWriteError(uint32_t volume, Common::Error reason);
    virtual Common::Error AskReadError(uint32_t volume, Common::Error reason);
    bool IsContinuation() override { return AppendMode() != 0; }
    // The holder the archive is written to (0: none known).
    virtual uint32_t ArchiveHolder() { return 0; }

private:
    void DropPending();

    std::vector<Processor::String> pending_;
    std::vector<BackupSource> sources_;
    std::shared_ptr<FileSelection> selection_;
    std::unique_ptr<FileBackupProcess> fileProcess_;
    bool incrementalAllowed_ = true;
    bool ignoreEncryption_ = false;
    uint32_t compression_ = 1;
    bool backUpHidden_ = false;
    bool overwriteTape_ = false;
    bool silentMedia_ = false;
    uint8_t builderFlag_ = 0;
    Processor::String before_;
    Processor::String after_;
    Processor::String backupDescription_;
    uint32_t exclusion_ = 0;
    std::vector<Processor::String> masks_;
    bool fastIncremental_ = true;
    uint32_t rotation_ = 0;
    uint32_t imageCount_ = 0;
    bool rotationEnabled_ = true;
    uint32_t modeBeforeRotation_ = 0;
    bool wholeSelection_ = false;
    // The backup object between prelock and commit.
    DaProcessor::ImageBuilderBackup* pending_backup_ = nullptr;
};

}  // namespace Tessarin
