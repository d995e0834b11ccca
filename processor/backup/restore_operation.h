// The restore operation. A sector image is opened for reading and its
// chosen point in time attached as an archive computer; the operation's
// native batch (the "da_batch" of its script, or the wizard's plan) then
// copies partitions of that computer onto the disks of the running one,
// the copy writing through the image reader. A file restore (a file-level
// archive, or an include list) runs the file-level restore process
// instead, from the archive or from the image mounted as a folder tree.
//
// Rules:
// - Nothing is written when the archive cannot be opened or the batch
//   does not read: Prepare answers false first. A sector-image restore
//   whose plan holds no operation fails there too ("There is nothing to
//   restore."), never a success that wrote nothing.
// - Media errors go through OnRestoreError; 0x4000d and quiet mode never
//   become a question (quiet mode answers 0x103f1).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "processor/backup/archive_operation.h"
#include "processor/backup/archive_state.h"
#include "processor/backup/file_archive.h"
#include "processor/backup/operation_common.h"
#include "processor/interface_ids.h"
#include "processor/messenger.h"

namespace Tessarin {

// The file-level restore process (the file-level archive supplies it).
class FileRestoreProcess {
public:
    virtual ~FileRestoreProcess() = default;
    virtual bool Prepare() = 0;
    // 0 done, 1 failed, 2 cancelled.
    virtual uint32_t Run() = 0;
    virtual void Finish() = 0;
    virtual void Cancel() = 0;
};

class Restore;
// Makes the file-level process of a file restore that was given none (the
// file-level archive installs it; none: such a restore cannot prepare).
using FileRestoreMaker = std::function<std::unique_ptr<FileRestoreProcess>(Restore& operation)>;
void SetFileRestoreMaker(FileRestoreMaker maker);

// A folder tree over an archive computer (restoring files out of an image);
// the file-level archive installs the mounter.
using ArchiveComputerMounter = std::function<std::unique_ptr<rio_dir>(da_value computer)>;
void SetArchiveComputerMounter(ArchiveComputerMounter mounter);

// The restore's mask mode: whether its masks leave names out ("exclude")
// or are kept unused ("ignore").
constexpr uint32_t kMaskModeIgnore = 0;
constexpr uint32_t kMaskModeExclude = 1;

// The answers of a restore question.
constexpr uint32_t kAnswerRetry = 0x200;

class Restore : public DaProcessor::ArchiveOperationImpl, public TsImageArchive {
public:
    // Asked for by its own identifier, the object is the restore.
    static constexpr uint32_t kInterfaceId = Processor::IID::TessarinRestore;
    Processor::AutoRef<Processor::Interface> QueryInterfaceExact(
        uint32_t id, const Processor::MetaClass* exact) override;
    explicit Restore(std::function<std::unique_ptr<rio_dir>()> provider = {});
    ~Restore() override;

    bool IsFileRestore() const;
    // A file restore runs the file-level process, also out of an image.
    bool IsFileLevel() override { return IsFileRestore(); }
    bool HasLocation() const { return Location() != nullptr; }

    void SetArchiveDescription(const Processor::String& s) { archiveDescription_ = s; }
    void SetDestination(const Processor::String& path) { destination_ = path; }
    const Processor::String& Destination() const { return destination_; }
    void SetDestinationUser(const Processor::String& s) { destinationUser_ = s; }
    const Processor::String& DestinationUser() const { return destinationUser_; }
    void SetDestinationPassword(const Processor::String& s) { destinationPassword_ = s; }
    const Processor::String& DestinationPassword() const { return destinationPassword_; }
    // On: a restore to a new place puts the chosen items below it from the
    // level they were chosen at (the wizard's tree), not under their whole
    // archived path (what a script's includes have always meant).
    void SetFromChosenLevel(bool on) { fromChosenLevel_ = on; }
    bool FromChosenLevel() const { return fromChosenLevel_; }
    void SetIncludes(std::vector<Processor::String> l) { include_ = std::move(l); }
    const std::vector<Processor::String>& Includes() const { return include_; }
    void SetExcludes(std::vector<Processor::String> l) { exclude_ = std::move(l); }
    const std::vector<Processor::String>& Excludes() const { return exclude_; }
    void SetMasks(std::vector<Processor::String> l) { masks_ = std::move(l); }
    const std::vector<Processor::String>& Masks() const { return masks_; }
    void SetRenewTime(bool on) { renewTime_ = on; }
    bool RenewTime() const { return renewTime_; }
    void SetOverwriteMode(uint32_t m) { overwriteMode_ = m; }
    uint32_t OverwriteMode() const { return overwriteMode_; }
    void SetMaskMode(uint32_t m) { maskMode_ = m; }
    uint32_t MaskMode() const { return maskMode_; }
    void SetFileProcess(std::unique_ptr<FileRestoreProcess> process);

    // The archive as a folder tree: a sector image mounted (reused for the
    // same computer and pit), a file-level archive's chosen pit; null when
    // it cannot be had.
    i_dir* MountImage();
    // "Restore data": where from, the archive's description, what kind of
    // backup, what is restored, where to; for a file-level archive its
    // number of increments and when its newest backup was made.
    int32_t GetSummary(Processor::String& out);
    // "Recovering".
    int32_t GetTitle(Processor::String& title) override;
    // Deletes the mount, then the location.
    void Release();
    // The folder trees go first: they read through the archive's reader or
    // its archive computer.
    void Close() override;
    void DropLocation() override;
    // The resolver of the items that are an application's data (it refuses
    // every one); it keeps this restore referenced while it lives.
    virtual std::unique_ptr<DaProcessor::RestorerResolver> createResolver();

    bool Prepare(const Processor::AutoRef<Processor::Progress>& progress) override;
    // While the file-level step is prepared: the messenger of the run's
    // progress, so that a refusal is told to the person (empty otherwise).
    Processor::AutoRef<Processor::Messenger> PreparingMessenger() const {
        return preparingMessenger_;
    }
    void Cancel() override;
    void Complete() override;
    Common::Error OnRestoreError(Common::Error reason) override;
    Common::Error OnReadError(uint32_t volume, Common::Error reason) override;
    // The location as the operations name it ("Tape Drive (...)\name").
    bool GetLocationName(Processor::String& out) override {
        return OperationLocationName(*this, out);
    }
    Common::Error OnWriteError(uint32_t volume, Common::Error reason) override;

protected:
    TsImageArchive& Archive() override { return *this; }
    uint32_t RunFileLevel(const Processor::AutoRef<Processor::Progress>&) override;
    // A file restore's description is its summary; a sector-image
    // restore's is its plan.
    Processor::String DescriptionText() override;
    // Whether questions may be shown (the wizard's callback wants them).
    virtual bool WantsQuestions() { return false; }
    // Shows a question (flags 0x20200, plus 4 for a missing volume or 1
    // with the error's text); the answer kAnswerRetry tries again.
    virtual uint32_t Ask(uint32_t flags, const Common::Error& reason, const char16_t* text) {
        (void)flags;
        (void)reason;
        (void)text;
        return 0;
    }

private:
    // False, after saying why, for an image archive opened at an earlier
    // end than its file's when no backup of it was chosen.
    bool ImageChosen();
    // Says, for an image archive opened at an earlier end than its file's,
    // that the backup chosen is not among those it still holds whole.
    void ChosenImageCut();

    Processor::String archiveDescription_;
    Processor::String destinationUser_;
    Processor::String destinationPassword_;
    Processor::String destination_;
    bool fromChosenLevel_ = false;
    std::vector<Processor::String> include_;
    std::vector<Processor::String> exclude_;
    std::vector<Processor::String> masks_;
    std::unique_ptr<FileRestoreProcess> fileProcess_;
    Processor::AutoRef<Processor::Messenger> preparingMessenger_;
    std::unique_ptr<rio_dir> mounted_;
    // The folder tree of a file-level archive's pit (must go before the
    // reader does: Release and Close drop it first).
    std::unique_ptr<i_dir> pitContents_;
    DaProcessor::PitHandle pitContentsHandle_ = 0;
    da_value mountedComputer_ = 0;
    DaProcessor::PitHandle mountedPit_ = 0;
    bool renewTime_ = false;
    uint32_t overwriteMode_ = 2;
    uint32_t maskMode_ = 0;
};

}  // namespace Tessarin
