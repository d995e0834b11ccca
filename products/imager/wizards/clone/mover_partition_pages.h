// The pages on which both mover wizards plan new partitions on one disk,
// one round per partition: "New Partition", the free space it goes into,
// its file system, primary or logical, size and place, and its label. The
// wizard that owns them adds them, hands each move between them over, and
// decides where the rounds lead.
//
// Rules:
// - Each partition opens behind its own mark (new layout); Back from its
//   file-system page drops it, Back from "New Partition" takes the
//   partition planned last back. Nothing of a refused partition stays
//   planned, and its page stays with the layer's error.
// - The free space is the one picked on its page, on the pages' disk only;
//   the pages show that disk alone. On a GPT disk the page is passed: the
//   partition goes into the first free region of its table, and every
//   partition is primary (the page of the kind offers no logical drive).
// - Every partition planned is also recorded (start and size asked for,
//   file system, kind, label), so that a wizard whose journal must lose the
//   steps before a commit can plan them again afterwards (replay).
// - Sectors and sizes are 64-bit.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "fox_supp/fxq_browser.h"
#include "processor/diskadm/da_api.h"
#include "toolkit/fx_string.h"

class FXQCloneDiskGraph;
class FXQMoverWarningRow;
class FXQDaApp;
class FXQDaBrowser;
class FXQWizardDialog;
class FXWindow;

namespace MoverPageId {
constexpr int32_t NewPartition = 1;
constexpr int32_t FreeSpace = 2;
constexpr int32_t FileSystem = 3;
constexpr int32_t PartitionType = 4;
constexpr int32_t Size = 5;
constexpr int32_t Label = 6;
}  // namespace MoverPageId

// A partition as the person planned it.
struct MoverPlannedPartition {
    uint64_t begin = 0;  // the start and size asked of the layer
    uint64_t size = 0;
    uint32_t fs = 0;
    bool primary = false;
    FXString label;
};

class MoverPartitionPages {
public:
    // Without an application (a wizard made by its meta-class alone) the
    // pages have no browser and are never added.
    explicit MoverPartitionPages(FXQDaApp* app = nullptr);
    ~MoverPartitionPages();

    // Adds the six pages; `help` gives each page's help topic.
    void addPages(FXQWizardDialog* w, const std::function<int32_t(int32_t)>& help);
    static bool isPage(int32_t id) {
        return id >= MoverPageId::NewPartition && id <= MoverPageId::Label;
    }
    // The disk the partitions go onto; a new disk forgets the rounds.
    void setDisk(da_value disk);
    da_value disk() const { return disk_; }
    // The page after `id`; `done` is where "New Partition" leads without a
    // partition to make.
    int32_t nextPage(int32_t id, int32_t done) const;
    // Next leaves page `id` of these; false keeps it.
    bool leave(FXWindow* owner, int32_t id);
    // The wizard moves onto page `id` of these.
    void arrive(int32_t id);
    // Back from page `id` of these takes back what it planned. Back from
    // "New Partition" with a partition planned takes that one back and
    // answers true (the page stays); false leaves the rest to the wizard.
    // The page stays on screen then: its check box is set to match.
    bool back(FXWindow* wizard, int32_t id);
    // Keeps the controls to what the layer takes once page `id` is shown.
    void afterShow(FXWindow* wizard, int32_t id);
    // Plans the recorded partitions again, in order, on the pages' disk;
    // false when the layer refused one (what was planned of it is taken
    // back, the earlier ones stay).
    bool replay() const;

    const std::vector<MoverPlannedPartition>& partitions() const { return planned_; }
    uint32_t planned() const { return uint32_t(planned_.size()); }
    bool createChecked() const { return createPartition_ != 0; }
    FXQDaBrowser* partitionBrowser() const { return partitionBrowser_; }
    // The warning of "New Partition" that Back loses what was planned on
    // it: shown while a partition is planned.
    bool backWarningShown() const;

private:
    // The shown check box of "New Partition" as the choice and the free
    // space left have it.
    void showCreateChoice(FXWindow* wizard);
    bool pickFreeSpace(FXWindow* owner);
    bool pickGptFreeSpace(FXWindow* owner);
    bool beginPartition(FXWindow* owner);
    void probeFileSystems();
    bool leaveFileSystem(FXWindow* owner);
    bool leavePartitionType(FXWindow* owner);
    bool applyPartition(FXWindow* owner);

    FXQDaBrowser* partitionBrowser_ = nullptr;
    FXQBrowserRef partitionRef_;
    // The graph of the disk on "New Partition".
    FXQCloneDiskGraph* diskGraph_ = nullptr;
    FXQMoverWarningRow* backRow_ = nullptr;
    da_value disk_ = 0;
    // Bound to the pages.
    int32_t createPartition_ = 1;
    int32_t fsType_ = 10;  // FAT32
    int32_t primary_ = 1;
    // The disk held no partition when "New Partition" was last shown.
    bool diskEmpty_ = false;
    FXString label_;
    uint32_t fsAllowed_ = 0;  // bit n: file-system code n
    uint32_t labelLength_ = 0;
    // The start of the free space picked for the open partition.
    uint64_t freeBegin_ = 0;
    // Free space is left for another partition.
    bool freeLeft_ = true;
    // The person chose the kind on the page: kept when it is shown again.
    bool kindChosen_ = false;
    std::vector<MoverPlannedPartition> planned_;
};
