// The file restore processes: chosen files and folders of a pit of a
// file-level archive (through the reader's restore) or of a mounted sector
// image (through the copier) restored to their original places or into a
// folder. The processes take part in the selection tree's filtering: they
// leave out the excluded paths and the names that match an exclude mask.
// Files that could only be written under another name (the original was in
// use) are queued for the next start once the user agrees to reboot, or
// removed again.
//
// Rules:
// - Exclusions always apply: a restore of the whole pit with exclusions
//   goes through the selection, whatever the include list.
// - The written files of a declined reboot are removed through the mount
//   root, where their paths were taken, never relative to the working
//   folder.
// - A source that could not be mounted is never used: the run fails.
// - A choice that leaves nothing to restore fails with 0x40011, never a
//   success that wrote nothing.
// - A pit of a tree backed up through the mount root has its volume's top
//   as an entry "/": paths that start with a separator name it.
// - A file-level pit restored to its original place goes onto the volumes
//   found by the identities the backup kept, each planned before anything
//   is written (original_places.h); a pit that names no volume goes back
//   through the mount root's folder of drives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "archive/activity.h"
#include "archive/selection_tree.h"
#include "processor/backup/file_archive.h"
#include "processor/backup/file_imager/original_places.h"
#include "processor/backup/restore_operation.h"

namespace DaProcessor {

// Where the restore reaches the files of the running machine: the mount
// root, and the disk-administration journal of the replacements queued
// for the next start. Filled from above; the tests use doubles.
class RestoreEnvironment {
public:
    virtual ~RestoreEnvironment() = default;
    // The mount root (not owned); null when there is none.
    virtual rio_dir* MountRoot() = 0;
    // Sets a disk-administration parameter (150 "lock_force_reboot", 175
    // "tmp", 15 "file_start").
    virtual void SetParameter(uint32_t id, uint64_t value) = 0;
    // Queues the replacement of final by written at the next start; 0 when
    // it could not be queued.
    virtual int QueueFileReplacement(const Processor::String& written,
                                     const Processor::String& final_path) = 0;
    // Whether the owning operation may go on (false once cancelled).
    virtual bool GoOn() = 0;
};

// The selection items of paths below source; a path that is not found is
// traced with the not-found message (level 4, module 4, code 0x11) and
// skipped. An empty path stands for the whole source.
void BuildSelectionEntries(i_dir* source, const std::vector<Processor::String>& paths,
                           std::vector<::Archive::SelectionItem>& out);

class FileRestoreProcess : public ::Archive::FileFilterer {
public:
    // environment: not owned, outlives the process.
    explicit FileRestoreProcess(RestoreEnvironment& environment);
    ~FileRestoreProcess() override;

    bool AcceptDirectory(uint32_t partition, i_dir* directory, i_dir::iterator* self,
                         const std::u16string& path, const std::u16string& name) override;
    bool AcceptFile(uint32_t partition, i_dir* directory, const file_identifier* id,
                    i_dir::iterator* entry, const std::u16string& path) override;
    bool MatchMask(i_dir* directory, const std::u16string& name,
                   const std::u16string& mask) override;

    // Target path empty: the original locations.
    virtual Common::Error Prepare(const Processor::String& target_path,
                                  const Processor::String& user, const Processor::String& password,
                                  const std::vector<Processor::String>& includes,
                                  const std::vector<Processor::String>& excludes,
                                  const std::vector<Processor::String>& masks,
                                  std::unique_ptr<RestorerResolver> resolver);
    virtual Common::Error Run(const ProgressRef& callback) = 0;
    virtual void Cancel() = 0;
    bool RebootRequired() const { return rebootRequired_; }

    const PendingReplacements& Pending() const { return pending_; }
    rio_dir* Target() const { return target_.get(); }

protected:
    // The target of a restore to the original locations: the mount root's
    // folder of drives.
    virtual Common::Error PrepareOriginalPlaces(rio_dir* root);
    // The reboot question when replacements are pending: queued for the
    // next start on Reboot, else the written files removed (0x4000f).
    Common::Error Finish(const ProgressRef& callback);
    bool MatchesMask(i_dir* directory, const std::u16string& name);

    RestoreEnvironment& environment_;
    bool rebootRequired_ = false;
    std::vector<Processor::String> includes_;
    std::vector<Processor::String> excludes_;
    std::vector<::Archive::SelectionItem> excludeEntries_;
    std::vector<Processor::String> masks_;
    std::unique_ptr<rio_dir> target_;
    std::unique_ptr<i_dir> source_;
    PendingReplacements pending_;
    std::unique_ptr<RestorerResolver> resolver_;
};

class FileRestoreProcessFromFileArchive final : public FileRestoreProcess {
public:
    // The reader's pit must be selected first; the reader is not owned.
    FileRestoreProcessFromFileArchive(FileBackupReader& reader, RestoreEnvironment& environment);
    Common::Error Run(const ProgressRef& callback) override;
    void Cancel() override { reader_.Cancel(); }
    // Where a restore to the original place looks for the volumes (tests
    // put their own in place).
    void SetVolumeLocator(VolumeLocator locate) { locate_ = std::move(locate); }
    // On: a restore to a new place starts at the folder that holds every
    // chosen item, so they land below the target as the person chose them;
    // off: below their whole path from the pit's root.
    void SetFromChosenLevel(bool on) { fromChosenLevel_ = on; }
    const std::vector<OriginalPlace>& Places() const { return places_; }

protected:
    // Each volume that holds a chosen item, found on the machine by the
    // identity the backup kept (original_places.h).
    Common::Error PrepareOriginalPlaces(rio_dir* root) override;

private:
    Common::Error RunOriginalPlaces(const ProgressRef& callback);

    FileBackupReader& reader_;
    VolumeLocator locate_ = FindMountedVolume;
    bool fromChosenLevel_ = false;
    std::vector<OriginalPlace> places_;
    std::vector<std::unique_ptr<rio_dir>> placeTargets_;
    bool original_ = false;
};

class FileRestoreProcessFromImage final : public FileRestoreProcess {
public:
    // source: the root of the mounted image (taken), may be null.
    FileRestoreProcessFromImage(RestoreEnvironment& environment, std::unique_ptr<i_dir> source);
    Common::Error Run(const ProgressRef& callback) override;
    void Cancel() override;
    void SetRestoreSecurity(bool on);
    void SetOriginalLocation(bool on);
    void SetRenewTime(bool on);
    void SetOverwriteMode(int mode);
    uint32_t Options() const { return options_; }

private:
    std::unique_ptr<::Archive::Activity> running_;
    std::recursive_mutex lock_;
    uint32_t options_ = 0;
};

// The disk-administration command that queues the replacement of a file
// at the next start (the written path replaces the final one; 0 when it
// cannot be queued). Filled by the layer that carries the replacements
// out; while it is empty nothing is queued and a trace event says so.
using FileReplacementQueue =
    std::function<int(const Processor::String& written, const Processor::String& final_path)>;
void SetFileReplacementQueue(FileReplacementQueue queue);
const FileReplacementQueue& GetFileReplacementQueue();

// The environment of the running program: the mount root of the file
// layer, the disk-administration parameters and replacement journal, and
// the operation's cancel state.
std::unique_ptr<RestoreEnvironment> CreateRestoreEnvironment(Tessarin::Restore& operation);

// The file-level steps of a restore operation: prepare from its settings,
// run (0 done, 1 failed, 2 cancelled, 3 done and a reboot is needed) and
// release. The resolver factory gives the wizards' resolver (none: the
// interactive program's, which resolves nothing).
using ResolverFactory = std::function<std::unique_ptr<RestorerResolver>()>;
std::unique_ptr<Tessarin::FileRestoreProcess> CreateFileRestoreStep(
    Tessarin::Restore& operation, std::unique_ptr<RestoreEnvironment> environment = nullptr,
    ResolverFactory resolvers = {});

// Installs the maker of the restore operations' file-level steps.
void InstallFileRestore();

}  // namespace DaProcessor
