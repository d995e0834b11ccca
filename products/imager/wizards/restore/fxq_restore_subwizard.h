// The Restore Data wizard: the person picks an archive file, gives its
// password when it has one, picks a partition of the archive and a
// partition or free space of the machine, a whole disk of the archive and
// a disk of the machine (taken as it is when writable, at least as large
// and of the same geometry, else laid out anew in proportion when resizing
// was chosen), or a disk's boot record and the disk it goes onto; the
// change is planned in the disk-administration journal while the pages are
// shown. Proceed runs the restore operation, which commits that plan from
// the archive's computer.
//
// Rules:
// - Nothing reaches a disk before Proceed: every page plans in the journal,
//   and going back takes back what the page left forwards planned, so that
//   Back to the archive page leaves the journal empty.
// - A target is refused when the archive lies on it (its partition or, for
//   a whole disk, its disk), and the hidden backup partition is taken only
//   on Yes; a refusal keeps the page. A boot record writes only the first
//   track before the disk's first partition, so it may go onto either.
// - Items are restored one after another in one run: after each target
//   the person may pick another item, the chosen ones and the places they
//   go checked and not offered again. Going back takes back the latest
//   item's plan alone, and the dialog closed unrun takes back them all.
// - A whole disk replaces the partitions of the disk it goes onto only
//   after the person let them go; until then Next waits.
// - The plan is made on the GUI thread under the layer's lock: the trees
//   walk the layer on their own threads meanwhile, and the refusals and
//   questions are boxes of the dialog.
// - A restore whose plan holds nothing, or whose archive cannot be read,
//   is never reported as success (the restore operation refuses it).
// - With Hardshift chosen, the install-drivers operation follows the
//   restore command in the batch, filled from the driver pages; Back from
//   the summary takes both out.
// - The summary lists the planned operations as the layer describes them;
//   names from the archive stay plain text there.
// - A file-level archive leads to the file pages instead: the place the
//   files go (their original one or a folder that must open writable),
//   the files and folders ticked in the archive's tree, and what becomes
//   of files that exist already. Nothing ticked: the page stays. The
//   restore's result is the file restore's own: a run that wrote nothing
//   or failed is never reported as success. With more than one point in
//   time the point is chosen first (Next waits for one); the contents and
//   the restore are that point's. An image archive with several points
//   asks the same way, and its partitions and disks are that point's. The original place is the
//   volume each item was backed up from, found again by the identity the archive kept; a volume
//   that is not there refuses the run before it writes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fox_supp/fxq_browser.h"
#include "products/imager/operations/fxq_imager_restore.h"
#include "products/imager/wizards/fxq_archive_subwizard.h"
#include "products/imager/wizards/restore/restore_archive_location.h"
#include "products/imager/wizards/restore/restore_item_plan.h"
#include "products/imager/wizards/restore/restore_summary.h"

class FXQDaRestoreBrowser;
class FXQBrowserItem;
class FXQWizardPitsList;
class FXQWizardResizeParamsFS;
class FXQWizardDANumber;
class RestoreAdditionalOptions;
class i_dir;
namespace DaProcessor {
class BrowserItem;
}
struct MassStorageDriverSettings;
struct DriverStorageSettings;

namespace FXQRestoreFlags {
constexpr uint32_t NoWelcome = 0x20;
constexpr uint32_t NoSummary = 0x100;
}  // namespace FXQRestoreFlags

namespace FXQRestorePageId {
constexpr int32_t Welcome = 1;
// The archive's point in time, shown when a file-level archive has more
// than one; the decision point after it.
constexpr int32_t PointInTime = 3005;
constexpr int32_t AfterPointInTime = 3006;
constexpr int32_t Source = 3015;
constexpr int32_t MoreSources = 3017;
constexpr int32_t Resize = 3019;
constexpr int32_t PartitionTarget = 3021;
// The restored partition's kind, file system, and size and place: shown
// after a partition or free-space target, while the copy is still open.
constexpr int32_t PartitionType = 3041;
constexpr int32_t PartitionFileSystem = 3043;
constexpr int32_t PartitionSize = 3045;
constexpr int32_t NonEmptyDisk = 3035;
// The same question for a dynamic destination disk, whose volumes go.
constexpr int32_t NonEmptyDynamicDisk = 3037;
constexpr int32_t BootRecordTarget = 3025;
// Whether another item of the archive is restored in the same run.
constexpr int32_t NextSelection = 3049;
constexpr int32_t Hardshift = 3051;
constexpr int32_t Drivers = 3053;
constexpr int32_t StorageOptions = 3061;
}  // namespace FXQRestorePageId

// The message ids the browsers send the dialog.
constexpr uint32_t kRestoreFolderBrowserId = 20076;
constexpr uint32_t kRestoreSourceBrowserId = 20078;
constexpr uint32_t kRestoreTargetBrowserId = 20079;

// The batch statement's key of the wizard's restore command.
inline constexpr const char kRestoreImageKey[] = "RestoreImage";
// The key of the archive's check before the restore.
inline constexpr const char kCheckArchiveBeforeKey[] = "CheckBackupArchiveBefore";

class FXQRestoreSubwizard : public FXQArchiveSubwizard<FXQImagerRestore> {
    FXDECLARE(FXQRestoreSubwizard)
public:
    FXQRestoreSubwizard(FXWindow* owner, void* parent, uint32_t flags, uintptr_t extra);
    ~FXQRestoreSubwizard() override;

    int32_t nextPageId(int32_t id) override;
    int32_t validateMove(int32_t target) override;
    bool mayGoBack(int32_t target) override;
    void afterShowPage(int32_t id) override;
    int32_t onPageUpdate(FXObject* sender, int32_t current, void* data) override;
    bool prepareSummary() override;
    bool canFinish() { return true; }
    FXString resultText(int32_t result) override;
    // A disk the restore wrote holds the Lockzone now: an archived disk with
    // one, or the archived Lockzone itself, went onto a chosen target.
    bool restoredLockzone() const;
    bool applyChoices() override;
    FXQImagerRestore* createOperation() override;

    FXQDaRestoreBrowser* sourceBrowser() const { return sourceBrowser_; }
    FXQDaRestoreBrowser* targetBrowser() const { return targetBrowser_; }
    const std::vector<RestoreItemPlan>& itemPlans() const { return itemPlans_; }
    // The forced mass-storage drivers the driver page edits, kept for the
    // wizard's life.
    MassStorageDriverSettings* driverSettings() const { return driverSettings_.get(); }
    // The driver storages and search switches, edited by the options
    // page's driver category.
    DriverStorageSettings* storageSettings() const { return storageSettings_.get(); }
    // Whether a chosen source holds a workstation Windows system.
    bool hasWindowsSystem() const;
    uint32_t useHardshift() const { return uint32_t(useHardshift_); }
    // 0: the partitions are resized to the target, 1: they keep their sizes.
    int32_t resizeChoice() const { return resizeChoice_; }
    // The file-level restore's browsers: the destination folder and the
    // archive's contents.
    FXQBrowser* folderBrowser() const { return folderBrowser_.get(); }
    FXQBrowser* contentsBrowser() const { return contentsBrowser_.get(); }
    // The opened archive is a file-level one.
    bool isFileArchive();
    // The type page's choice (RestorePartitionSettings::TypePrimary, ...).
    int32_t typeChoice() const { return typeChoice_; }

protected:
    FXQRestoreSubwizard() = default;
    // Whether a planned operation needs a restart before it runs (the
    // layer's answer; the caller holds it for planning).
    virtual bool planNeedsRestartFirst();

private:
    // The steps of the page flow; each answers false after saying why (or
    // without a word where the layer refused in silence), and leaves
    // nothing planned then.
    bool loadLocalDisks();
    int32_t leaveArchivePage();
    // Whether the image archive opened at an earlier end than its file's.
    bool archiveIsCut();
    // Whether the open archive (file-level or image) has several points in
    // time, or is a cut image archive.
    bool offersPointInTime();
    // The point chosen on its page made the operation's; false when none.
    bool leavePointInTimePage();
    bool enterSourcePage();
    bool chooseSource();
    // A whole disk of the archive as the item.
    bool chooseSourceDisk(FXQBrowserItem* item, DaProcessor::BrowserItem* object);
    // The boot record of an archived disk as the item.
    bool chooseBootRecord(FXQBrowserItem* item, DaProcessor::BrowserItem* object);
    // Whether an archived disk is laid out anew where a disk does not take
    // it as it is: decided by where the archive lies (read from a local or
    // network drive or the hidden zone, resizing costs no media changes),
    // else asked on the resize page.
    void decideDiskResize();
    // The page after the source page, by the source item picked.
    int32_t afterSourcePage();
    void undoSourceChoice();
    bool planOnTarget();
    bool planDiskOnTarget(FXQBrowserItem* item, DaProcessor::BrowserItem* object);
    // The chosen target of the current item in the summary's words; the
    // object is selected in the machine's computer (curDisk: its cur_disk
    // when it is a whole disk).
    void describeTarget(DaProcessor::BrowserItem* object, RestoreSummaryItem::Place place,
                        uint32_t curDisk);
    bool planBootRecordOnTarget(FXQBrowserItem* item, DaProcessor::BrowserItem* object);
    // The page on which the current item's target is picked.
    int32_t targetPageId() const;
    // The disk picked for a whole archived disk holds partitions or
    // volumes (which the restore replaces: the person is asked first).
    bool pickedDiskHoldsSomething();
    // The disk picked for a whole archived disk is a dynamic one (its
    // volumes go: page 3037 asks instead of 3035).
    bool pickedDiskIsDynamic();
    void undoTarget();
    // The current item is a partition whose copy is planned and still
    // open for the settings pages.
    bool partitionCopyOpen() const;
    // The picked partition target is one whose kind and place the layer
    // cannot change: the type and size pages are skipped.
    bool targetIsPlain();
    // The picked target is a free region of a GPT disk's table.
    bool targetIsGptSpace();
    // The page after the target page for a partition, and after the
    // file-system page.
    int32_t afterPartitionTarget();
    int32_t afterFileSystemPage();
    // A settings page left forwards: its change as one journal operation
    // (false after the page's box: the page stays).
    bool applySettingsPage(int32_t page);
    // What a settings page starts from, written into the open copy.
    void enterSettingsPage(int32_t page);
    // Back from a settings page: its fields kept in the plan.
    void keepSettingsPage(int32_t page);
    // The open copy made the planned partition (one journal operation),
    // before the next item's page.
    bool closePartitionCopy();
    // The latest operation of the current item taken back.
    void undoItemOperation();
    // The current (last chosen) item's target is planned.
    bool targetPlanned() const { return !targetsPlanned_.empty() && targetsPlanned_.back(); }
    // The target browser is told which partitions the planned items are.
    void markPlannedPartitions();
    // Another item is to be chosen: the archive's computer made current.
    bool toNextItem();
    // The browser's picked item, else its current one (a copy, or null).
    static std::unique_ptr<FXQBrowserItem> pickedItem(FXQDaRestoreBrowser* browser);
    // Where the archive lies, as the target checks want it.
    RestoreArchiveLocation archiveLocation();
    // The file pages' steps: the archive's tree into the contents browser
    // (false, after an error box, when it has none), whether the archive
    // holds only e-mail items, the destination folder's check, and the
    // choices handed to the restore (false when nothing is ticked).
    void addFilePages();
    bool prepareContents();
    bool isMailOnlyArchive();
    bool checkDestinationFolder();
    bool applyFileChoices();
    bool applyFileRestore();
    bool prepareFileSummary();
    // Decision 3058: the logon page when the archive lies on a share and
    // the plan holds an operation that needs a restart first (its fields
    // filled from the archive's logon), else past it with the archive's
    // share logon emptied.
    int32_t logonDecision();
    // Leaving page 3059: false after an error box (no user name with a
    // password, or the two passwords differ); else the archive takes it.
    bool leaveRestoreLogonPage();

    FXQDaRestoreBrowser* sourceBrowser_ = nullptr;
    FXQDaRestoreBrowser* targetBrowser_ = nullptr;
    bool localDisksLoaded_ = false;
    da_value localComputer_ = 0;
    // 0: the partitions are resized to the target, 1: they keep their
    // sizes (the resize page's choice).
    int32_t resizeChoice_ = 1;
    // The resize page is shown for the current item.
    bool askResize_ = false;
    // 0: the partitions of the destination disk may go (the non-empty
    // disk page's choice; Next waits for it).
    int32_t deleteChoice_ = 1;
    std::vector<RestoreItemPlan> itemPlans_;
    // One flag per chosen item: the item is a disk's boot record.
    std::vector<bool> bootRecords_;
    // One flag per chosen item: its plan reached its target (a partition
    // is two operations in the journal: the copy and its closing).
    std::vector<bool> targetsPlanned_;
    // One count per chosen item: the journal operations its partition copy
    // recorded (the copy, the settings pages', the closing).
    std::vector<uint32_t> itemOps_;
    // The settings pages of the current item that recorded an operation,
    // in order; and whether its copy is still open.
    std::vector<int32_t> pageOps_;
    bool copyOpen_ = false;
    // Back from the size page kept its fields in the plan: they are
    // written again when the page is shown next, unless a page before it
    // changed the copy since.
    bool sizeKept_ = false;
    // 2: active, 0: primary, 1: logical (the type page's choice).
    int32_t typeChoice_ = 0;
    FXQWizardResizeParamsFS* fsItem_ = nullptr;  // owned by its page
    // The copy's file system the file-system page shows.
    uint32_t fsShown_ = 0;
    FXQWizardDANumber* sizeItem_ = nullptr;  // owned by its page
    // 0: another item is restored (page 3049's choice), 1: no more.
    int32_t nextChoice_ = 1;
    uint32_t backupKind_ = 0;
    // One flag per chosen item: its source holds a workstation Windows.
    std::vector<bool> windowsFlags_;
    // Each item's source and target in a person's words, for the summary.
    std::vector<RestoreSummaryItem> summaryItems_;
    // 1: the restored system is prepared for other hardware.
    int32_t useHardshift_ = 0;
    std::unique_ptr<MassStorageDriverSettings> driverSettings_;
    std::unique_ptr<DriverStorageSettings> storageSettings_;
    // The point in time chosen on its page (all zero: none).
    uint8_t pitId_[16] = {};
    FXQWizardPitsList* pitsItem_ = nullptr;  // owned by its page
    // 1: the files go back to their original place; 0: into a folder.
    int32_t destinationChoice_ = 1;
    // The restoration-mode page: 0 overwrite, 1 when older, 2 keep.
    uint32_t overwriteMode_ = 1;
    uint8_t fileFlag_ = 1;
    uint32_t optionsNotFileLevel_ = 0;
    // The texts of the logon page 3059.
    FXString logonUser_, logonPassword_, logonConfirm_;
    uint32_t optionsSecondValue_ = 1;
    std::unique_ptr<RestoreAdditionalOptions> additionalOptions_;
    FXQBrowserRef folderBrowser_;
    FXQBrowserRef contentsBrowser_;
    // The archive's tree the contents browser shows.
    std::unique_ptr<i_dir> contents_;
    // The native path of the folder the destination check accepted.
    FXString destinationPath_;
    // The archive's check before the restore, made on first use.
    FXQImagerCheckArchive* checkBefore_ = nullptr;
    Processor::AutoRef<DaProcessor::Operation> checkKeep_;
};

// The dialog the shell opens for "restore_image": the subwizard with its
// title, its own welcome page and the frame's summary page.
class FXQRestoreImageWizard : public FXQRestoreSubwizard {
    FXDECLARE(FXQRestoreImageWizard)
public:
    FXQRestoreImageWizard(FXWindow* owner, void* parent, uintptr_t unused, uint32_t flags);
    ~FXQRestoreImageWizard() override;

protected:
    FXQRestoreImageWizard() = default;
};
