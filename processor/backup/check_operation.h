// The check-archive operation: proves that archives can be restored
// without writing anything. A sector image is opened, attached as an
// archive computer and handed to the administration layer's archive check
// ("archive_check"), which reads and decodes every chunk through the
// image verification; a file-level archive verifies itself through its
// reader. The hidden backup partition holds several archives: each is
// checked once, through a further archive state or check object.
//
// Rules:
// - A failure to open any archive ends Prepare with false; nothing is
//   checked.
// - Every file-level check runs even when an earlier one failed; the
//   answer is false when any failed or the user cancelled. (A check that
//   found an invalid archive never ends as a success.)
// - An image check reads the whole archive once: it is planned as long as
//   the archive's size in bytes, and its progress (the administration
//   layer's progress hook) is the verification's place in the archive,
//   from 0 up to the whole size at the end of a sound check, never back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "processor/backup/archive_operation.h"
#include "processor/backup/archive_state.h"
#include "processor/backup/operation_common.h"

namespace Tessarin {

// The verification of a file-level archive by its reader (the file-level
// archive installs it; none: such archives cannot be verified, 0x40015).
using FileArchiveVerifier = std::function<Common::Error(DaProcessor::FileBackupReader& reader)>;
void SetFileArchiveVerifier(FileArchiveVerifier verifier);

// Installs the image verification as the administration layer's archive
// checker (once; later calls keep it).
void InstallImageArchiveChecker();

class CheckArchive : public DaProcessor::ArchiveOperationImpl, public TsImageArchive {
public:
    explicit CheckArchive(std::function<std::unique_ptr<rio_dir>()> provider = {});
    ~CheckArchive() override;

    bool IsFileCheck();
    // The file-level checks, one after the other: false when any failed or
    // the operation was cancelled.
    bool RunFileChecks();
    // One file-level archive: 0 sound, 1 invalid (reported), 2 cancelled.
    uint32_t VerifyFileArchive();
    void Reset();
    int32_t GetSummary(Processor::String& out);
    size_t ImageCheckCount() const { return imageChecks_.size(); }
    size_t FileCheckCount() const { return fileChecks_.size(); }

    bool Prepare(const Processor::AutoRef<Processor::Progress>& progress) override;
    bool AfterCommit(const Processor::AutoRef<DaProcessor::Commit>& commit) override;
    void Cancel() override;
    void Complete() override;
    Common::Error OnReadError(uint32_t volume, Common::Error reason) override;
    // The location as the operations name it ("Tape Drive (...)\name").
    bool GetLocationName(Processor::String& out) override {
        return OperationLocationName(*this, out);
    }
    Common::Error OnRestoreError(Common::Error reason) override;
    Common::Error OnWriteError(uint32_t volume, Common::Error reason) override;

protected:
    TsImageArchive& Archive() override { return *this; }
    uint32_t RunFileLevel(const Processor::AutoRef<Processor::Progress>&) override;
    // The prompts when the operation has a question handler, else the reason.
    virtual Common::Error AskReadError(uint32_t volume, Common::Error reason);

private:
    // Plans the archive check of the archive computer of the state.
    void StartArchiveCheck(TsImageArchive& archive);
    bool PrepareHiddenZone();
    // Looks on the inserted disc for a volume named as the archive with a
    // non-zero number between stem and extension, and opens the first one
    // that opens; without one the location keeps its name.
    bool FindArchiveOnDisc();

    std::function<std::unique_ptr<rio_dir>()> provider_;
    std::vector<std::unique_ptr<TsImageArchive>> imageChecks_;
    std::vector<std::unique_ptr<CheckArchive>> fileChecks_;
    bool fileCancelled_ = false;
};

}  // namespace Tessarin
