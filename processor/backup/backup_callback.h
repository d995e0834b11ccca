// The callback every run of an archive operation puts in front of its
// commit: the administration layer's errors become readable messages (what
// failed, and why it may have), shown through the commit's messenger, or
// traced in quiet mode; every report then goes on to the commit unchanged.
//
// Rules:
// - Outside text (a drive name, an error's text) goes into the message's
//   mark-up only as a protected run.
// - A cancel by the user stops the commit and shows nothing; the report is
//   still passed on.
// - Every message leads with a text: its kind's headline, the error's own
//   text, or for a commit step that failed after an error was shown, that
//   error's headline.
// - A run attaches the callback for exactly as long as its commit runs,
//   also when the commit throws (RunWithCallback).
#pragma once

#include <cstdint>
#include <functional>

#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_commit.h"
#include "processor/string.h"

namespace Tessarin {

class TsImageArchive;

// Message numbers of the callback's reports.
namespace CallbackMsg {
constexpr uint32_t SectorModeOnly = 1225;
constexpr uint32_t PartitionErrorDetails = 1327;
constexpr uint32_t PartitionError = 1328;
constexpr uint32_t ReadDiskDetails = 3328;
constexpr uint32_t ReadDisk = 3329;
constexpr uint32_t WriteArchiveDetails = 3330;
constexpr uint32_t WriteArchive = 3331;
constexpr uint32_t DriveInUseDetails = 3362;
constexpr uint32_t DriveInUse = 3363;
}  // namespace CallbackMsg

class BackupCallback : public DaProcessor::CallbackDelegator {
public:
    // archive: the run's archive (null: none), asked whether it lies in the
    // hidden backup partition.
    BackupCallback(const Processor::AutoRef<DaProcessor::Commit>& commit, bool quiet,
                   const Processor::String& description, TsImageArchive* archive);
    ~BackupCallback() override;

    void CommandError(void* context, void* holder, uint32_t param_id, Common::Error error,
                      uint8_t detail) override;

    bool Quiet() const { return quiet_; }
    const Processor::String& Description() const { return description_; }

private:
    bool InHiddenZone() const;

    Processor::AutoRef<DaProcessor::Commit> commit_;
    bool quiet_;
    Processor::String description_;
    TsImageArchive* archive_;
    // The headline of the last error shown: a commit step that fails after
    // it failed over it.
    Processor::String lastHeadline_;
};

// Attaches a BackupCallback over the commit, runs the step with the commit
// and detaches the callback on every way out of the step.
uint32_t RunWithCallback(const Processor::AutoRef<DaProcessor::Commit>& commit, bool quiet,
                         const Processor::String& description, TsImageArchive* archive,
                         const std::function<uint32_t()>& step);

}  // namespace Tessarin
