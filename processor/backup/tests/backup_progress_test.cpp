// The overall position of an image backup's run as its commit receives it,
// fed by the layer's own step reports and step events.
#include <gtest/gtest.h>

#include <vector>

#include "processor/backup/backup_progress.h"
#include "processor/diskadm/da_commit.h"
#include "processor/diskadm/da_param_ids.h"

namespace Tessarin {
namespace {

using Processor::AutoRef;
using Processor::ProgressInfo;
namespace P = DaParam;

class Positions : public virtual Processor::ProgressHandler {
    PROCESSOR_IMPLEMENTS(Processor::ProgressHandler)
public:
    void OnProgress(const ProgressInfo& r) override {
        if (r.Has(ProgressInfo::Done)) done.push_back(r.done);
        if (r.Has(ProgressInfo::Total)) total = r.total;
    }
    std::vector<uint32_t> done;
    uint32_t total = 0;
};

// What the layer's own hooks were told while the run was watched.
std::vector<uint32_t>& StepReports() {
    static std::vector<uint32_t> reports;
    return reports;
}
std::vector<uint32_t>& Events() {
    static std::vector<uint32_t> events;
    return events;
}
void OwnProgress(void*, uint8_t, uint32_t current, uint32_t) {
    StepReports().push_back(current);
}
uint64_t OwnEvent(uint32_t event) {
    Events().push_back(event);
    return 0;
}

TEST(BackupRunProgress, StepsShareTheRunAndThePositionOnlyRises) {
    StepReports().clear();
    Events().clear();
    DaHooks::SetProgress(OwnProgress);
    DaHooks::SetEvent(OwnEvent);
    AutoRef<DaProcessor::CommitImpl> commit(new DaProcessor::CommitImpl);
    auto* positions = new Positions;
    AutoRef<Processor::ProgressHandler> hold(positions);
    commit->AddHandler(hold);
    {
        BackupRunProgress run(AutoRef<DaProcessor::Commit>(commit), 2);
        EXPECT_EQ(run.Total(), 2 * BackupRunProgress::kStepShare);
        // The file-system checks come first: not part of the writing.
        DaHooks::CallProgress(nullptr, 1, 1, 2);
        DaHooks::CallProgress(nullptr, 1, 2, 2);
        DaHooks::CallEvent(P::kBackupDisk);
        DaHooks::CallProgress(nullptr, 1, 0, 63);
        DaHooks::CallProgress(nullptr, 1, 63, 63);
        DaHooks::CallEvent(P::kBackupPart);
        DaHooks::CallProgress(nullptr, 1, 0, 100);
        DaHooks::CallProgress(nullptr, 1, 50, 100);
        // A report that goes back, one past its total and one without a
        // total move nothing backwards.
        DaHooks::CallProgress(nullptr, 1, 40, 100);
        DaHooks::CallProgress(nullptr, 1, 0, 0);
        DaHooks::CallProgress(nullptr, 1, 900, 100);
        EXPECT_EQ(positions->done.back(), 1999u) << "the end waits for the run to close";
        run.Finished();
    }
    EXPECT_EQ(positions->total, 2000u);
    EXPECT_EQ(positions->done, (std::vector<uint32_t>{0, 1000, 1500, 1999, 2000}));
    // The layer's own hooks saw everything, and have their places back.
    EXPECT_EQ(StepReports(), (std::vector<uint32_t>{1, 2, 0, 63, 0, 50, 40, 0, 900}));
    EXPECT_EQ(Events(), (std::vector<uint32_t>{P::kBackupDisk, P::kBackupPart}));
    EXPECT_EQ(DaHooks::GetProgress(), &OwnProgress);
    EXPECT_EQ(DaHooks::GetEvent(), &OwnEvent);
    commit->RemoveHandler(hold);
    DaHooks::ResetAll();
}

// A disk's own areas (63 sectors) before a partition of 100000: the
// areas take a sliver of the run, not half of it, so the run's position
// is never far ahead of what the partition's copy has done.
TEST(BackupRunProgress, StepsShareTheRunInTheWeightOfWhatTheyWrite) {
    AutoRef<DaProcessor::CommitImpl> commit(new DaProcessor::CommitImpl);
    auto* positions = new Positions;
    AutoRef<Processor::ProgressHandler> hold(positions);
    commit->AddHandler(hold);
    {
        BackupRunProgress run(AutoRef<DaProcessor::Commit>(commit),
                              std::vector<uint64_t>{63, 100000});
        EXPECT_EQ(run.Total(), 2 * BackupRunProgress::kStepShare);
        DaHooks::CallEvent(P::kBackupDisk);
        DaHooks::CallProgress(nullptr, 1, 63, 63);
        DaHooks::CallEvent(P::kBackupPart);
        DaHooks::CallProgress(nullptr, 1, 50000, 100000);
        DaHooks::CallProgress(nullptr, 1, 100000, 100000);
        run.Finished();
    }
    // 63 / 100063 of 2000 is 1.26: the disk's step ends at 1.
    EXPECT_EQ(positions->done, (std::vector<uint32_t>{0, 1, 1000, 1999, 2000}));
    commit->RemoveHandler(hold);
    DaHooks::ResetAll();
}

TEST(BackupRunProgress, ARunThatFailsNeverReachesTheTotal) {
    AutoRef<DaProcessor::CommitImpl> commit(new DaProcessor::CommitImpl);
    auto* positions = new Positions;
    AutoRef<Processor::ProgressHandler> hold(positions);
    commit->AddHandler(hold);
    {
        // No step counted: one share is assumed.
        BackupRunProgress run(AutoRef<DaProcessor::Commit>(commit), 0);
        DaHooks::CallEvent(P::kBackupPart);
        DaHooks::CallProgress(nullptr, 1, 100, 100);
    }
    EXPECT_EQ(positions->total, BackupRunProgress::kStepShare);
    EXPECT_EQ(positions->done, (std::vector<uint32_t>{0, BackupRunProgress::kStepShare - 1}));
    commit->RemoveHandler(hold);
    DaHooks::ResetAll();
}

// A callback layer that puts its own hook in while the run is watched
// keeps it; when it gives back the hook it found (ours), later reports
// still reach the hooks that were there before the run.
TEST(BackupRunProgress, AHookInstalledOverOursDuringTheRunIsLeftAndOursStillForwards) {
    StepReports().clear();
    DaHooks::SetProgress(OwnProgress);
    DaHooks::ProgressHook saved = nullptr;
    {
        BackupRunProgress run(AutoRef<DaProcessor::Commit>(), 1);
        saved = DaHooks::GetProgress();
        DaHooks::SetProgress([](void*, uint8_t, uint32_t, uint32_t) {});
    }
    EXPECT_NE(DaHooks::GetProgress(), &OwnProgress) << "the layer's hook stays in";
    DaHooks::SetProgress(saved);
    DaHooks::CallProgress(nullptr, 1, 7, 9);
    EXPECT_EQ(StepReports(), std::vector<uint32_t>{7});
    DaHooks::ResetAll();
}

}  // namespace
}  // namespace Tessarin
