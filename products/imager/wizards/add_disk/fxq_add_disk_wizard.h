// The add-disk wizard: the person picks a newly added disk, allows the
// deletion of the partitions it already holds, and plans one partition
// after another in its unallocated space (file system, primary or logical,
// size and place, label). Proceed on the summary commits the plan.
//
// Rules:
// - Every planned step lives in the disk-administration journal behind a
//   mark; Back undoes the steps of the page it leaves. Back from the
//   "New Partition" page takes back the partition planned last.
// - A disk that holds partitions is changed only after the person chose
//   to delete them on its own page; "keep them" keeps the page.
// - The other disks are never part of the plan.
// - A partition the layer refuses keeps its page with the layer's error;
//   nothing of it stays planned.
// - The commit's outcome is told in a box: success only when it
//   succeeded. The wizard never powers the machine off.
// - Closed without a commit (Cancel, the page of an impossible plan), the
//   wizard takes back everything it planned, so that no later commit
//   carries it out.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "processor/diskadm/da_api.h"
#include "processor/object.h"
#include "products/imager/wizards/clone/mover_partition_pages.h"

class FXQDaApp;
class FXQDaBrowser;
class FXQMoverCallback;

namespace FXQAddDiskPageId {
constexpr int32_t Welcome = 0;
constexpr int32_t NewPartition = MoverPageId::NewPartition;
constexpr int32_t FreeSpace = MoverPageId::FreeSpace;
constexpr int32_t FileSystem = MoverPageId::FileSystem;
constexpr int32_t PartitionType = MoverPageId::PartitionType;
constexpr int32_t Size = MoverPageId::Size;
constexpr int32_t Label = MoverPageId::Label;
constexpr int32_t Destination = 7;
constexpr int32_t NonEmpty = 8;
constexpr int32_t Summary = 10;
constexpr int32_t CannotPerform = 12;
}  // namespace FXQAddDiskPageId

class FXQAddDiskWizard : public FXQWizardDialog {
    FXDECLARE(FXQAddDiskWizard)
public:
    FXQAddDiskWizard(FXWindow* owner, FXQDaApp* app);
    ~FXQAddDiskWizard() override;

    int32_t nextPageId(int32_t id) override;
    int32_t backPageId(int32_t current) override;
    int32_t validateMove(int32_t target) override;
    bool mayGoBack(int32_t target) override;
    void afterShowPage(int32_t id) override;
    // A wizard closed without its commit takes its whole plan back.
    void hide() override;
    void onFinish() override;

    FXQMoverCallback* getCallback() const { return callback_.Get(); }
    FXQDaBrowser* targetBrowser() const { return targetBrowser_; }
    // Partitions planned so far.
    uint32_t plannedPartitions() const { return pages_.planned(); }
    // "New Partition" warns that Back loses what was planned on it.
    bool backWarningShown() const { return pages_.backWarningShown(); }
    // 0 while no commit ran; else the commit's result plus one.
    uint32_t commitResult() const { return commitResult_; }

protected:
    FXQAddDiskWizard() = default;

private:
    bool prepareDisks();
    void dropPlan();
    da_value pickedDisk();
    void refuse(uint32_t n, const char16_t* fallback, const FXString& detail = FXString());

    FXQDaApp* app_ = nullptr;
    Processor::AutoRef<FXQMoverCallback> callback_;
    FXQDaBrowser* targetBrowser_ = nullptr;
    FXQBrowserRef targetRef_;
    da_value target_ = 0;
    bool targetHasPartitions_ = false;
    bool deletionPlanned_ = false;
    // Bound to the pages.
    int32_t deletePartitions_ = 0;
    // The pages of the new partitions, on the picked disk.
    MoverPartitionPages pages_;
    // The journal holds the mark the wizard's plan begins with.
    bool planOpen_ = false;
    // The layer's journal mode before the plan began, given back when the
    // plan is dropped (a commit sets it again itself).
    da_value layerTmp_ = 0;
    // The wizard ends from the summary (not from a page of failure).
    bool endsOnSummary_ = false;
    uint32_t commitResult_ = 0;
};
