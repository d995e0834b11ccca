// The overall position of an image backup while the administration layer
// writes it. The layer reports each step (a disk's own areas, a partition)
// only as a step of its own, from 0 to that step's total; the run as a
// whole would stay at its start until the end. While a run is watched,
// every step has a share of the run in the weight of what it writes (its
// sectors, as the layer lists them: a disk's own areas take a sliver, a
// partition its size), and the position sent to the
// operation's commit is the finished steps' shares plus the running step's
// part of its share: it never goes back and reaches the total only when
// the run has finished.
//
// Rules:
// - The layer's own hooks still get every report unchanged (the step
//   texts and bars of the callback go on as before).
// - Reports before the first step (the file-system checks) are not part
//   of the writing and move nothing.
// - One run is watched at a time, on the thread that runs it.
#pragma once

#include <cstdint>
#include <vector>

#include "processor/diskadm/da_commit.h"
#include "processor/diskadm/da_hooks.h"

namespace Tessarin {

class BackupRunProgress {
public:
    // The share of one step: a position unit fine enough for a smooth bar.
    static constexpr uint32_t kStepShare = 1000;

    // Watches the layer's hooks from here on; steps: how many the run
    // writes (at least one is assumed).
    // Equal shares.
    BackupRunProgress(const Processor::AutoRef<DaProcessor::Commit>& commit, uint32_t steps);
    // A step's share in its weight (a weight of 0 counts as 1); none
    // given: one step.
    BackupRunProgress(const Processor::AutoRef<DaProcessor::Commit>& commit,
                      const std::vector<uint64_t>& weights);
    // Gives the hooks back.
    ~BackupRunProgress();
    BackupRunProgress(const BackupRunProgress&) = delete;
    BackupRunProgress& operator=(const BackupRunProgress&) = delete;

    // The end of a run that wrote everything: the position is the total.
    void Finished();

    uint32_t Total() const { return total_; }

    // How many steps the layer lists for the backup registered with it.
    static uint32_t ListedSteps();
    // The sectors of each of those steps, as the layer lists them.
    static std::vector<uint64_t> ListedWeights();

private:
    static void OnProgress(void* object, uint8_t flag, uint32_t current, uint32_t total);
    static uint64_t OnEvent(uint32_t event);
    void Step(uint32_t current, uint32_t total);
    void Send(uint32_t position);
    // Where step (0-based) begins.
    uint32_t StepStart(uint32_t step) const;

    Processor::AutoRef<DaProcessor::Commit> commit_;
    DaHooks::ProgressHook progress_hook_;
    DaHooks::EventHook event_hook_;
    uint32_t total_;
    // Where each step's share begins, and the total last.
    std::vector<uint32_t> starts_;
    // Steps begun (0: still before the first).
    uint32_t step_ = 0;
    uint32_t sent_ = 0;
    bool any_sent_ = false;
};

}  // namespace Tessarin
