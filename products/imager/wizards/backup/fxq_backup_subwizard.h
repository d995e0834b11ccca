// The backup subwizard: what a backup holds (disks and partitions), where
// the archive goes, how it is compressed and its comment, written into the
// GUI-side backup operation, and the create-image wizard that puts a
// welcome page and the summary around it.
//
// A backup holds either disks and partitions or files and folders: the
// person chooses the branch on the welcome page. The files branch ticks
// folders and files in the source tree and names the masks of the files
// left out (hidden, system, by mask); they reach the operation as one file
// selection with its exclusion bits and masks.
//
// Rules:
// - Every chosen disk or partition reaches the operation, or the step is
//   refused: a choice that no longer resolves to a holder of the layer
//   shows message 1171 and keeps the page; nothing is left out in silence.
// - A whole disk chosen stands for its partitions: they are not added a
//   second time.
// - The summary names disks, partitions, labels, the location and the
//   comment, all of which come from outside: each goes into the mark-up
//   through the protection function, never as mark-up.
// - Applying the choices again (Back from the summary, then Next) replaces
//   the backup command; the batch never holds two.
// - The archive of a files backup never lies inside a chosen folder: the
//   location page shows message 1191 and stays (the archive would hold
//   itself).
// - A new archive's password is asked right after the location (its logon
//   included), before the options, typed twice; an archive of the hidden
//   zone takes the zone's protection instead and the page is not shown.
//   Going back to the location keeps what was typed.
// - The options page lists the compression level, the archive splitting
//   and the additional settings; a check after the backup asked for there
//   is put behind the backup in the batch, over the same location and
//   password, so the run reads back what it wrote.
// - A stored task is a task of the agent's task folder: a batch whose
//   stage holds the backup's script and, when a check after the backup
//   was asked for, the check's script behind it. The archive password and
//   the logons go into it only in their encoded form, never as typed, and
//   the file is readable by its owner alone. A wizard of a later task
//   (LaterTask) ends by storing the task instead of running it. Loading a task fills the same
//   pages, to be edited; a source or a destination that no longer
//   resolves is told (1189 with 1188, 1187 with 1186: the path in it is
//   outside text, protected) and the load answers false, the pages filled
//   as far as the task resolves.
// - The Lockzone chosen as location while it does not exist: the person is
//   asked whether to make it now (No keeps the location page) and page
//   1003, the hidden-zone subwizard, plans it; the batch writes the zone
//   before the backup that goes into it. A task that runs later is only
//   warned that the zone must exist by then.
// - A file already at the location is never written over unasked: Next
//   on the location page tells what it is (a backup archive last written
//   when, how large, protected by a password or not; or a file that is no
//   archive) and asks whether to replace it, or, for a backup that adds
//   incremental or differential images (a loaded task's mode), whether to
//   add one to it; No keeps the page. A protected archive replaced by one
//   without a password is asked about once more when the password page is
//   left empty. The summary says which archive is replaced.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fox_supp/fxq_browser.h"

#include "products/imager/operations/fxq_imager_backup.h"
#include "products/imager/wizards/backup/existing_archive.h"
#include "products/imager/wizards/backup/fxq_embedded_zone_wizard.h"
#include "products/imager/wizards/backup/run_report.h"
#include "products/imager/wizards/fxq_archive_subwizard.h"
#include "products/imager/wizards/fxq_wizard_other_options_page.h"

class FXQImagerCheckArchive;
class FXQWizardBaseItem;
class FXQWizardPropertyItem;
class FXQWizardPropertyViewItem;

namespace FXQBackupFlags {
// No additional settings among the options.
constexpr uint32_t NoAdditionalSettings = 0x2;
constexpr uint32_t NoWelcome = 0x20;
// A task that runs later: the summary's Finish stores the task (the file
// is asked for, unless the task was loaded from one); nothing runs.
constexpr uint32_t LaterTask = 0x8000;
// Editing a stored task: its comment and its check after the backup are
// taken into the pages with the rest.
constexpr uint32_t EditTask = 0x10000;
constexpr uint32_t NoEstimate = 0x20000;
}  // namespace FXQBackupFlags

namespace FXQBackupPageId {
constexpr int32_t Welcome = 1;
constexpr int32_t KindDecision = 5;
constexpr int32_t Partitions = 6;
constexpr int32_t SourceFiles = 8;
constexpr int32_t Exclusion = 10;
// What follows the location: the hidden zone's decision, then its page.
constexpr int32_t LocationDecision = 1002;
constexpr int32_t HiddenZone = 1003;
constexpr int32_t AfterHiddenZone = 1004;
// The new archive's password, in the id that follows the logon decision.
constexpr int32_t Protection = FXQArchivePageId::AfterLogon;
constexpr int32_t Options = 3003;
constexpr int32_t Comment = 3005;
}  // namespace FXQBackupPageId

// The batch statement's key of the wizard's command.
inline constexpr const char kCreateImageKey[] = "CreateImage";

class FXQBackupSubwizard : public FXQArchiveSubwizard<FXQImagerBackup> {
    FXDECLARE(FXQBackupSubwizard)
public:
    enum : uint32_t { Files = 0, Disks = 1, NoKind = 2 };
    // The categories of the options page, in their order.
    enum : uint32_t { CompressionOption = 0, SplitOption = 1, AdditionalOption = 2 };

    FXQBackupSubwizard(FXWindow* owner, void* parent, uint32_t flags, uintptr_t extra);
    ~FXQBackupSubwizard() override;

    int32_t nextPageId(int32_t id) override;
    int32_t validateMove(int32_t target) override;
    bool mayGoBack(int32_t target) override;
    bool prepareSummary() override;
    bool applyChoices() override;
    FXString resultText(int32_t result) override;
    // A later task is stored, not run.
    int32_t executeOperation() override;
    FXQImagerBackup* createOperation() override;
    // Forgets the opened archive but keeps the password typed.
    void resetArchive() override;

    // The chosen disks and partitions into the operation; false (the
    // person was told) when one of them cannot be resolved or none is
    // chosen.
    virtual bool storeSources();
    // The choices, applied, written as a stored task (false: not written,
    // the person was told).
    bool storeTask(const FXString& path);
    // A stored task read into a new operation and loaded into the pages;
    // false when the file does not read as a backup script or a part of it
    // does not resolve (the person was told).
    bool loadTask(const FXString& path);
    // The file the task was loaded from or stored into (empty: none).
    const FXString& taskPath() const { return taskPath_; }
    // Takes the operation over; while a task is loaded, also its sources,
    // destination, mode and options into the pages.
    bool setOperation(FXQImagerBackup* operation) override;
    virtual bool loadSources(FXQImagerBackup& op);
    virtual bool loadDestination(FXQImagerBackup& op);
    virtual bool loadModeAndOptions(FXQImagerBackup& op);
    // The tree the files and folders of a files backup are ticked in.
    FXQBrowser* getSourceFileBrowser() const { return sourceFiles_.get(); }

    uint32_t backupKind() const { return backupKind_; }
    uint32_t exclusionFlags() const { return excludeFlags_; }
    const std::vector<FXString>& exclusionMasks() const { return excludeMasks_; }
    uint32_t compression() const { return compression_; }
    const FXString& comment() const { return comment_; }
    int64_t splitSize() const { return splitSize_; }
    bool checksAfterBackup() const { return otherSettings_.validate == 1; }
    // The options page's list and its categories (none: not offered).
    FXQWizardPropertyViewItem* optionsList() const { return optionsList_; }
    FXQWizardPropertyItem* optionItem(uint32_t category) const {
        return category < optionItems_.size() ? optionItems_[category] : nullptr;
    }
    // The check that follows the backup (none: not asked for).
    FXQImagerCheckArchive* checkOperation() const {
        return otherSettings_.validate == 1 ? check_ : nullptr;
    }
    // The summary's mark-up.
    const FXString& backupSummaryText() const { return summaryText_; }
    // What the location held when the person agreed to write over it
    // (Absent: nothing is replaced).
    const ExistingArchive& replacedArchive() const { return replaced_; }
    // Page 1003's subwizard (none until the page was first entered).
    FXQEmbeddedZoneWizard* embeddedZoneWizard() const { return zoneWizard_.get(); }
    bool embeddedActive() const { return embeddedActive_; }

protected:
    FXQBackupSubwizard() = default;
    // The radio buttons of the branch (files and folders, or disks and
    // partitions) after the item; answers the last item.
    FXQWizardBaseItem* addKindChoice(FXQWizardBaseItem* previous);

private:
    int32_t nextInFlow(int32_t id);
    // A later task's Finish asks where the task goes and stores it there;
    // Cancel in the file dialog or a failed write keeps the summary.
    // The next page id.
    int32_t storeLaterTask();

    void addFilePages();
    bool storeFileSources(FXQImagerBackup& op);
    // False (the person was told) when the location lies inside a chosen
    // folder of a files backup.
    bool locationOutsideSources();
    void composeSummary();
    void addOptionsPage(uint32_t flags);
    // The check of the new archive behind the backup in the batch.
    bool appendCheck(Processor::BatchStatement& batch);
    // The chosen disks and partitions of a loaded operation ticked in the
    // disk browser; false when one is not there.
    bool tickDisks(FXQImagerBackup& op);
    // The paths of a loaded file selection ticked in the source tree.
    bool tickFiles(FXQImagerBackup& op);
    void tellUnresolved(uint32_t caption, const char16_t* captionText, uint32_t kind,
                        const FXString& text);
    // Next on the location page: a file already there is described and the
    // person asked whether to replace it (or add to it); false keeps the
    // page.
    bool confirmExistingFile();
    // Next on the password page: a protected archive that is replaced by
    // one without a password is asked about; false keeps the page.
    bool confirmUnprotectedReplacement();
    // The file's description for the questions and the summary.
    FXString describeExisting() const;
    // After the location: the Lockzone chosen while it does not exist
    // (question 219, or warning 4083 for a later task); the next page.
    int32_t afterLocation();
    // The Lockzone's root is the location and no zone stands behind it.
    bool missingZoneChosen();
    // Towards page 1003: its subwizard made and shown in this frame.
    bool enterZonePage();
    void leaveZonePage();

    uint32_t backupKind_ = Disks;
    // The branch page's radio buttons: 0 files and folders, 1 disks.
    int32_t kindChoice_ = Disks;
    FXQBrowserRef sourceFiles_;
    uint32_t excludeFlags_ = 4;
    std::vector<FXString> excludeMasks_;
    uint32_t backupMode_ = 0;
    // The messenger of the last run, which keeps what it reported.
    Processor::AutoRef<Processor::Messenger> reportRef_;
    RunReportMessenger* reports_ = nullptr;
    uint32_t compression_ = 1;
    uint32_t noEstimate_ = 0;
    FXString comment_;
    FXString summaryText_;
    // Automatic: one volume as large as the medium takes.
    int64_t splitSize_ = INT64_MAX;
    FXQBackupOtherSettings otherSettings_{0, FXQWizardOtherOptionsPage::kFirstMediaNotOffered, 0};
    FXQWizardPropertyViewItem* optionsList_ = nullptr;
    std::vector<FXQWizardPropertyItem*> optionItems_;
    FXQImagerCheckArchive* check_ = nullptr;
    Processor::AutoRef<DaProcessor::Operation> checkKeep_;
    // While loadTask hands its operation over; the destination named in
    // the task's text (for the message when it does not resolve).
    bool loadingTask_ = false;
    // The loaded task holds a check of its archive behind the backup.
    bool taskChecks_ = false;
    FXString taskPath_;
    FXString taskDestination_;
    size_t taskIncludes_ = 0;
    std::unique_ptr<FXQEmbeddedZoneWizard> zoneWizard_;
    bool embeddedActive_ = false;
    FXString savedTitle_;
    ExistingArchive replaced_;
    FXString replacedName_;
};

// The dialog the shell opens for "create_image".
class FXQCreateImageWizard : public FXQBackupSubwizard {
    FXDECLARE(FXQCreateImageWizard)
public:
    FXQCreateImageWizard(FXWindow* owner, void* parent, uintptr_t unused, uint32_t flags);
    ~FXQCreateImageWizard() override;

protected:
    FXQCreateImageWizard() = default;
};

// The stored task the person picks in the file dialog, loaded into a new
// create-image wizard with the flags and EditTask (a part of the task that
// no longer resolves is told, and the wizard opens as far as it loaded);
// null when no file was picked.
FXQCreateImageWizard* OpenStoredBackupTask(FXWindow* owner, uint32_t flags);
