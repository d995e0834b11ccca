// The disk-clone wizard: the person picks the old and the new disk, and
// Proceed on the summary commits copies of the old disk's partitions onto
// the new one. In automatic mode they are scaled to the new disk and the
// old disk is kept. In manual mode the person also chooses what becomes of
// the old disk (kept, wiped, or a new layout with its partitions deleted)
// and whether the copies keep their sizes, are scaled, or are sized and
// placed by hand on the new disk one partition after another.
//
// Rules:
// - Every planned step lives in the disk-administration journal behind a
//   mark; Back undoes the steps of the page it leaves.
// - The copies only read the old disk. Its wipe or new layout is planned
//   and committed only after the copies' own commit ended well with no
//   sector passed over; else the old disk stays as it was and the person
//   is told why.
// - A new layout of the old disk is made on the shared partition pages
//   after the copies are planned: the old disk's partitions are deleted in
//   the plan and new ones planned in its free space, round after round.
//   The boot record of the new disk is planned before them, so that it
//   goes with the copies' commit.
// - A destination that holds partitions, or equals the source, keeps the
//   page with a box; nothing is planned on it.
// - The commit's outcome is told in a box: success only when it succeeded
//   and no sector was passed over.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "processor/diskadm/da_api.h"
#include "processor/object.h"
#include "products/imager/wizards/clone/clone_commit.h"
#include "products/imager/wizards/clone/clone_layout.h"
#include "products/imager/wizards/clone/mover_partition_pages.h"

class FXQCloneDiskGraph;
class FXQDaApp;
class FXQDaBrowser;
class FXQMoverCallback;
class FXQMoverWarningRow;

namespace FXQClonePageId {
constexpr int32_t Welcome = 0;
// The shared pages of the old disk's new partitions.
constexpr int32_t NewPartition = MoverPageId::NewPartition;
constexpr int32_t FreeSpace = MoverPageId::FreeSpace;
constexpr int32_t FileSystem = MoverPageId::FileSystem;
constexpr int32_t PartitionType = MoverPageId::PartitionType;
constexpr int32_t Size = MoverPageId::Size;
constexpr int32_t Label = MoverPageId::Label;
constexpr int32_t Mode = 13;
constexpr int32_t OldDiskUsage = 14;
constexpr int32_t WipeMethod = 15;
constexpr int32_t MoveMethod = 16;
constexpr int32_t ManualRelayout = 18;
constexpr int32_t PartitionSelection = 19;
constexpr int32_t ManualSize = 20;
constexpr int32_t Source = 21;
constexpr int32_t Destination = 7;
constexpr int32_t Structure = 17;
constexpr int32_t Summary = 10;
}  // namespace FXQClonePageId

namespace FXQCloneChoice {
// cloneMode
constexpr int32_t kAutomatic = 0;
constexpr int32_t kManual = 1;
// oldDiskUsage
constexpr int32_t kNewLayout = 0;
constexpr int32_t kKeep = 1;
constexpr int32_t kDestroy = 2;
// wipeMethod
constexpr int32_t kQuick = 0;
constexpr int32_t kNormal = 1;
// moveMethod
constexpr int32_t kAsIs = 0;
constexpr int32_t kProportional = 1;
constexpr int32_t kByHand = 2;
}  // namespace FXQCloneChoice

class FXQCloneWizard : public FXQWizardDialog {
    FXDECLARE(FXQCloneWizard)
public:
    FXQCloneWizard(FXWindow* owner, FXQDaApp* app);
    ~FXQCloneWizard() override;

    int32_t nextPageId(int32_t id) override;
    int32_t validateMove(int32_t target) override;
    bool mayGoBack(int32_t target) override;
    // Back from the page of the relayout goes to the moving method, whose
    // choice it undoes, never to a partition's size.
    int32_t backPageId(int32_t current) override;
    void afterShowPage(int32_t id) override;
    void onFinish() override;
    // Closed without its commit (Cancel, the window closed), the wizard
    // takes back everything it planned.
    void hide() override;

    FXQMoverCallback* getCallback() const { return callback_.Get(); }
    FXQDaBrowser* sourceBrowser() const { return sourceBrowser_; }
    FXQDaBrowser* targetBrowser() const { return targetBrowser_; }
    FXQDaBrowser* selectBrowser() const { return selectBrowser_; }
    const CloneLayout& layout() const { return layout_; }
    // 0 while no commit ran; else the commit's result plus one.
    uint32_t commitResult() const { return commitResult_; }
    // The partitions planned for the old disk's new layout.
    const MoverPartitionPages& newLayoutPages() const { return pages_; }
    const FXString& summaryText() const { return summaryText_; }
    int32_t cloneMode() const { return cloneMode_; }
    // The outcome of the last commit (meaningful once commitResult() is
    // not 0).
    const CloneCommitOutcome& commitOutcome() const { return outcome_; }
    // The warning rows of the structure and relayout pages, as last shown.
    bool structureWarningShown() const;
    bool relayoutWarningShown() const;
    bool relayoutBackRowShown() const;

protected:
    FXQCloneWizard() = default;

private:
    bool prepareDisks();
    // The disk of the browser's current item (0 without one).
    da_value pickedDisk(FXQDaBrowser* browser);
    // The new disk's browser without the old disk; another disk is picked
    // when the old one was.
    void offerOtherDisks();
    bool leaveDestination();
    void composeSummary();
    // The partition picked on the new disk opened for a change of its size
    // and place; false keeps the page.
    bool beginResize();
    // The change planned and the copies made again from the sizes on the
    // new disk; false keeps the page.
    bool finishResize();
    bool layoutForStructure(bool proportional);
    // The old disk has partitions that are copied as they are only, or the
    // layer reported an error while the copies were planned.
    bool erroneousSource() const;
    bool manual() const { return cloneMode_ == FXQCloneChoice::kManual; }
    bool changesOldDisk() const { return manual() && oldDiskUsage_ != FXQCloneChoice::kKeep; }
    bool relaysOldDisk() const { return manual() && oldDiskUsage_ == FXQCloneChoice::kNewLayout; }
    // The page after the copies are planned.
    int32_t afterCopies() const;
    // The old disk's partitions deleted in the plan, behind the new disk's
    // boot record; false keeps the page.
    bool beginOldDiskLayout();
    // Undoes beginOldDiskLayout.
    void dropOldDiskLayout();

    FXQDaApp* app_ = nullptr;
    Processor::AutoRef<FXQMoverCallback> callback_;
    FXQDaBrowser* sourceBrowser_ = nullptr;
    FXQDaBrowser* targetBrowser_ = nullptr;
    // The browsers are counted objects: the references keep them alive.
    FXQBrowserRef sourceRef_;
    FXQBrowserRef targetRef_;
    // The partitions of the new disk, for the sizes set by hand.
    FXQDaBrowser* selectBrowser_ = nullptr;
    FXQBrowserRef selectRef_;
    // The two disks drawn on the structure and relayout pages.
    FXQDaBrowser* graphSourceBrowser_ = nullptr;
    FXQDaBrowser* graphTargetBrowser_ = nullptr;
    FXQBrowserRef graphSourceRef_;
    FXQBrowserRef graphTargetRef_;
    FXQCloneDiskGraph* structureGraphs_[2] = {};
    FXQCloneDiskGraph* relayoutGraphs_[2] = {};
    FXQMoverWarningRow* structureWarning_ = nullptr;
    // The structure page's row about partitions copied whole for their
    // file system's version.
    FXQMoverWarningRow* structureWholeCopy_ = nullptr;
    FXQMoverWarningRow* structureGoOn_ = nullptr;
    FXQMoverWarningRow* relayoutWarning_ = nullptr;
    FXQMoverWarningRow* relayoutBackRow_ = nullptr;
    CloneLayout layout_;
    da_value source_ = 0;
    da_value target_ = 0;
    FXString summaryText_;
    uint32_t commitResult_ = 0;
    CloneCommitOutcome outcome_;
    int32_t cloneMode_ = FXQCloneChoice::kAutomatic;
    int32_t oldDiskUsage_ = FXQCloneChoice::kKeep;
    int32_t wipeMethod_ = FXQCloneChoice::kQuick;
    int32_t moveMethod_ = FXQCloneChoice::kProportional;
    int32_t relayout_ = 1;
    // The times the relayout page came again from a partition's size.
    uint32_t relayoutCount_ = 0;
    // The start of the partition whose size is being set.
    da_value resizeBegin_ = 0;
    bool planOpen_ = false;
    // The pages of the old disk's new partitions.
    MoverPartitionPages pages_;
    // The old disk's deletion (and the boot record before it) is planned.
    bool oldLayoutBegun_ = false;
};
