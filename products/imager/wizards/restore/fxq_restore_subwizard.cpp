/*
 * Builds the pages of a restore wizard and does the planning behind them. An archive is opened, a
 * point in time and a source are picked, the source is placed on a local disk, and the round
 * repeats until no further item is wanted. nextPageId picks the route, validateMove does the work
 * of leaving a page forwards, and mayGoBack takes it back in reverse order. The state of the items
 * sits in parallel vectors whose last elements describe the item being planned. Planned changes
 * wait in the disk layer's journal; applyChoices puts the operation that commits them into the
 * batch.
 */
#include "products/imager/wizards/restore/fxq_restore_subwizard.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "file/dir.h"
#include "fox_supp/app_busy_guard.h"
#include "fox_supp/fxq_any_value.h"
#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_choice.h"
#include "fox_supp/fxq_wizard_items.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "processor/batch/batch.h"
#include "processor/catalogue.h"
#include "processor/diskadm/da_describe.h"
#include "processor/diskadm/da_gpt_plan.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_makers.h"
#include "processor/diskadm/da_objects.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/nls/text_services.h"
#include "products/imager/dagui/fxq_da_app.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_processor.h"
#include "products/imager/dagui/fxq_da_restore_browser.h"
#include "products/imager/dagui/fxq_resize_params_fs.h"
#include "products/imager/dagui/fxq_spinner_da.h"
#include "products/imager/dagui/fxq_wizard_da_items.h"
#include "products/imager/dagui/fxq_wizard_da_select_page.h"
#include "products/imager/migrend/mass_storage_driver_settings.h"
#include "products/imager/migrend/product_install_drivers.h"
#include "products/imager/pits/fxq_pits_list.h"
#include "products/imager/wizards/fxq_archive_password_page.h"
#include "products/imager/wizards/fxq_backup_file_page.h"
#include "products/imager/wizards/fxq_wizard_markup.h"
#include "products/imager/wizards/fxq_wizard_migrend_page.h"
#include "products/imager/wizards/restore/fxq_wizard_merged_file_page.h"
#include "products/imager/wizards/restore/fxq_wizard_resize_params_fs.h"
#include "products/imager/wizards/restore/restore_additional_options.h"
#include "products/imager/wizards/restore/restore_box_asker.h"
#include "products/imager/wizards/restore/restore_disk_plans.h"
#include "products/imager/wizards/restore/restore_file_flow.h"
#include "products/imager/wizards/restore/restore_hardshift_flow.h"
#include "products/imager/wizards/restore/restore_logon_flow.h"
#include "products/imager/wizards/restore/restore_partition_settings.h"
#include "products/imager/wizards/restore/restore_partition_target.h"
#include "products/imager/wizards/restore/restore_target_checks.h"
#include "products/imager/wizards/restore/restore_windows_systems.h"
#include "products/imager/wizards/shares_list_packer/driver_storage_settings.h"
#include "products/imager/wizards/shares_list_packer/hardshift_commit.h"
#include "products/imager/wizards/wizard_texts.h"
#include "resizer/backup/image_reader.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_radio_button.h"

// The metaclass chain names FXQArchiveSubwizardBase, while the constructor and the overrides below
// go through FXQArchiveSubwizard<FXQImagerRestore>. Neither macro gives a message map, so messages
// fall through to the handlers of the base classes.
FXIMPLEMENT(FXQRestoreSubwizard, FXQArchiveSubwizardBase, nullptr, 0)
FXIMPLEMENT(FXQRestoreImageWizard, FXQRestoreSubwizard, nullptr, 0)

namespace {

namespace Id = FXQArchivePageId;
namespace RId = FXQRestorePageId;
namespace P = DaParam;

using WizardTexts::PlainText;
using WizardTexts::Text;

constexpr uint32_t kArchivePageOptions = 0x609;
// Several pages share a topic: the archive, password and date pages use this one, both source
// pages use kSourceHelpTopic, and both non-empty disk pages use kNonEmptyDiskHelpTopic.
constexpr int32_t kArchiveHelpTopic = 100100;
constexpr int32_t kSourceHelpTopic = 100120;
constexpr int32_t kResizeHelpTopic = 100132;
constexpr int32_t kTargetHelpTopic = 100133;
constexpr int32_t kNonEmptyDiskHelpTopic = 100131;
constexpr int32_t kBootRecordHelpTopic = 100134;
constexpr int32_t kNextSelectionHelpTopic = 100180;
constexpr int32_t kTypeHelpTopic = 100140;
constexpr int32_t kFileSystemHelpTopic = 100150;
constexpr int32_t kSizeHelpTopic = 100160;

// The three pages that edit a partition copy which is still open. validateMove and mayGoBack ask
// this to decide whether leaving a page records an operation and whether entering one has to
// address the copy again, so a new page of that sort has to be added here too.
bool IsSettingsPage(int32_t id) {
    return id == RId::PartitionType || id == RId::PartitionFileSystem || id == RId::PartitionSize;
}

// The shown radio button under the window with the caption (its mnemonic
// mark included).
FXRadioButton* FindRadio(FXWindow* w, const FXString& caption) {
    // A null window makes the loop empty, so the search may start from a page that has no packer
    // and then ends in null. A child is tested before its own subtree is searched, so of two equal
    // captions the first in that order is found.
    for (FXWindow* c = w ? w->getFirst() : nullptr; c; c = c->getNext()) {
        if (auto* r = dynamic_cast<FXRadioButton*>(c); r && r->getText() == caption) return r;
        if (FXRadioButton* r = FindRadio(c, caption)) return r;
    }
    return nullptr;
}

// The three captions are functions because they are used twice: to build the type page and, in
// afterShowPage, to find its buttons again by their text. If the two uses differed, FindRadio
// would give null and the button would keep its enabled state whatever the plan allows.
FXString ActiveCaption() {
    return FXString(u"&Active");
}
FXString PrimaryCaption() {
    return FXString(u"&Primary");
}
FXString LogicalCaption() {
    return FXString(u"&Logical");
}
constexpr int32_t kHardshiftHelpTopic = 100206;
constexpr int32_t kDriversHelpTopic = 100207;

FXString WelcomeText() {
    return Text(4303,
                u"<bold>Welcome to the Restore Data Wizard!</bold>\n\nThis wizard will help you "
                u"to restore partitions and hard disk drives from a backup archive.");
}

void AddWelcome(FXQWizardDialog* w, uint32_t flags) {
    FXQWizardPageDesc desc;
    desc.id = RId::Welcome;
    desc.flags = flags;
    auto* column = new FXQWizardVerticalItem(nullptr, nullptr, FXString());
    column->setOptions(0x400);
    column->appendSubitem(new FXQWizardMarkup(WelcomeText(), 0x100C00));
    auto* bottom = new FXQWizardHorizontalItem(column, nullptr, FXString());
    bottom->setOptions(0x400);
    bottom->appendSubitem(
        new FXQWizardMarkup(Text(4105, u"Please click <bold>Next</bold> to continue."), 0x100400));
    desc.items = column;
    w->addPage(desc);
}

// A page on which one item of the browser is picked.
void AddSelectPage(FXQWizardDialog* w, int32_t id, const FXString& title, const FXString& subtitle,
                   int32_t help, FXQDaRestoreBrowser* browser, uint32_t flags,
                   const FXString& text) {
    FXQWizardPageDesc desc;
    desc.id = id;
    desc.title = title;
    desc.subtitle = subtitle;
    desc.helpTopic = help;
    // A page of this kind is described by its class and user data, so desc.items stays unset. The
    // browser goes in by pointer and is shared between pages: both source pages show
    // sourceBrowser_, and the partition and boot record target pages show targetBrowser_, so marks
    // and picks carry over from one page to the other.
    desc.kind = WIZKIND_CLASS;
    desc.pageClass = FXQWizardDaSelectPage::metaClassCell;
    desc.userData = Processor::RefPtr<Processor::RefObject>(
        new FXQWizardDaSelectPage::UserData(browser, flags, text));
    w->addPage(desc);
}

// The layer's calls of a planning step, serialised with the trees that
// walk the layer on their own threads; the wait cursor is on meanwhile.
class PlanningScope {
public:
    // The scope ends with its block. The ShowMessageBox calls below come after that block has
    // closed, so an error box does not keep the layer locked while it waits for an answer; new
    // error paths should carry a flag out of the block in the same way.
    explicit PlanningScope(FXQorvaneApp* app) : busy_(app), hold_(FXQDaApp::daLock()) {}

private:
    // Declared before hold_, so the wait cursor is already on while the lock is waited for, and
    // the lock is given back before the cursor goes.
    AppBusyGuard busy_;
    Processor::ScopedLock hold_;
};

}  // namespace

// Adds the pages and hands their items the addresses of this object's members (resizeChoice_,
// deleteChoice_, typeChoice_ and so on), so a radio button writes straight into the wizard and the
// pages must not outlive it. The order of the addPage calls is not the route: nextPageId decides
// that, and the moves are told forward or back by comparing page ids.
FXQRestoreSubwizard::FXQRestoreSubwizard(FXWindow* owner, void* parent, uint32_t flags,
                                         uintptr_t extra)
    : FXQArchiveSubwizard<FXQImagerRestore>(owner, parent, flags, extra) {
    setTitle(Text(4302, u"Restore Data Wizard"));
    setWindowText(FXString(u"RestoreImageWizard"));
    // The archive's partitions and disks, and the machine's disks,
    // partitions and free spaces; each lists what was chosen on it.
    sourceBrowser_ = new FXQDaRestoreBrowser(qapp(), true);
    // This reference is the wizard's own. The destructor gives it back after clearing the target,
    // so a browser that someone else still holds no longer sends messages to a dialog that is
    // gone.
    sourceBrowser_->AddRef();
    sourceBrowser_->setTarget(this, kRestoreSourceBrowserId);
    targetBrowser_ = new FXQDaRestoreBrowser(qapp(), false);
    targetBrowser_->AddRef();
    targetBrowser_->setTarget(this, kRestoreTargetBrowserId);
    // Free space on a GPT disk appears in the target tree as an entry of its own. planOnTarget
    // recognises such an entry with gptSpaceOf and plans it by disk and starting position, not by
    // a holder.
    targetBrowser_->setListsGptSpace(true);

    // nextPageId has a matching test that starts at the archive page for an embedded dialog and
    // for NoWelcome. A change to those conditions has to be made in both places, or the route
    // would start at a page that was not added.
    if (!isNested() && !isEmbedded() && !(flags & FXQRestoreFlags::NoWelcome))
        AddWelcome(this, 0x20001);
    {
        FXQWizardPageDesc desc;
        desc.id = Id::Location;
        desc.flags = 0x80000;
        desc.title = Text(3431, u"Archive Selection");
        desc.subtitle = PlainText(Text(3430,
                                       u"Please select an archive in the tree below and click "
                                       u"<bold>Next</bold> to restore data that this archive "
                                       u"contains."));
        desc.helpTopic = kArchiveHelpTopic;
        auto* files = dynamic_cast<FXQFileBrowser*>(locationBrowser().get());
        FXQBackupFilePage::describe(desc, files, kArchivePageOptions,
                                    FXQBackupFilePage::metaClassCell, &backupKind_, nullptr);
        addPage(desc);
    }
    {
        FXQWizardPageDesc desc;
        desc.id = Id::Password;
        desc.flags = 0x80000;
        desc.title = Text(3474, u"Archive protection");
        desc.subtitle = Text(3471,
                             u"The backup archive is password-protected. You must enter the "
                             u"password.");
        desc.helpTopic = kArchiveHelpTopic;
        FXQArchivePasswordPage::addToPage(desc, &passwordRecord(),
                                          FXQArchivePasswordMode::Existing);
        addPage(desc);
    }
    {
        FXQWizardPageDesc desc;
        desc.id = RId::PointInTime;
        desc.flags = 0x20000;
        desc.title = Text(3476, u"Archive Date Selection");
        desc.subtitle = Text(3475, u"Select the date of the backup to restore data from.");
        desc.helpTopic = kArchiveHelpTopic;
        auto* row = new FXQWizardHorizontalItem(nullptr, nullptr, FXString());
        // Kept as a member so that leavePointInTimePage can ask the list which point is selected.
        // The list itself may be missing at that time, which is why it is tested there.
        pitsItem_ = new FXQWizardPitsList(&pitId_, nullptr, getOperationRef(), 0xc00);
        row->appendSubitem(pitsItem_);
        desc.items = row;
        addPage(desc);
    }
    AddSelectPage(this, RId::Source, Text(3500, u"Partition or Disk to Restore"),
                  Text(3497, u"Select a partition or a hard disk drive to restore."),
                  kSourceHelpTopic, sourceBrowser_, FXQDaSelectFlag::kWithMbr,
                  Text(3498, u"Please select a partition or a whole hard disk drive to restore."));
    // Shares browser, flags and help topic with the Source page; the id and the long text differ.
    // Because the browser is the same, the items chosen in earlier rounds are still marked here.
    AddSelectPage(this, RId::MoreSources, Text(3500, u"Partition or Disk to Restore"),
                  Text(3497, u"Select a partition or a hard disk drive to restore."),
                  kSourceHelpTopic, sourceBrowser_, FXQDaSelectFlag::kWithMbr,
                  Text(3499,
                       u"Please select a partition or a whole hard disk drive to restore. The "
                       u"already chosen partitions for restore are checked off. You can restore "
                       u"the selected partition in two or more places if you so desire."));
    {
        FXQWizardPageDesc desc;
        desc.id = RId::Resize;
        desc.title = Text(3481, u"Restored Partitions Resizing");
        desc.subtitle = Text(3479,
                             u"Specify if you would like to resize the partitions when restoring "
                             u"them.");
        desc.helpTopic = kResizeHelpTopic;
        // The choice goes into resizeChoice_, which planDiskOnTarget compares with
        // RestorePartitionTarget::Resize and planOnTarget passes on as a number. The radio numbers
        // 0 and 1 therefore have to agree with the enumerators of RestorePartitionTarget. The page
        // is shown for a whole disk when decideDiskResize leaves the question open.
        auto* choose = new FXQWizardChooseItem(
            nullptr, &resizeChoice_,
            Text(3480,
                 u"Please specify whether you want to resize (increase or decrease the size) the "
                 u"partitions or you wish to restore them at their original sizes. Note that "
                 u"partition resizing can significantly slow down the restoring process if the "
                 u"backup archive is located on removable media."));
        choose->appendSubitem(new FXQWizardRadio(
            0, Text(3482, u"&Yes, I want to resize partitions"),
            Text(3483,
                 u"Selecting this item allows you to resize a partition automatically when "
                 u"restoring from a backup archive. Resizing a partition from a backup on "
                 u"removable media can be quite slow - this usually requires you to change out "
                 u"the removable media one or more times."),
            LABEL_ICON_LEFT, nullptr));
        choose->appendSubitem(new FXQWizardRadio(
            1, Text(3477, u"No, I &do not want to resize partitions"),
            Text(3478,
                 u"Select this item if you want to restore partitions to their original "
                 u"locations from which they were backed up. This operation is recommended if "
                 u"your backup archive is located on removable media."),
            LABEL_ICON_LEFT, nullptr));
        desc.items = choose;
        addPage(desc);
    }
    AddSelectPage(
        this, RId::PartitionTarget, Text(3512, u"Restored Partition Location"),
        Text(3510, u"Select a target partition or unallocated space for the restore."),
        kTargetHelpTopic, targetBrowser_, FXQDaSelectFlag::kLegend | FXQDaSelectFlag::kWithVolumes,
        Text(3511,
             u"Please select a target partition or unallocated space to restore the partition "
             u"image. The partitions already restored are checked off and disabled. The "
             u"locations without enough space for restoring the image are disabled as well."));
    {
        FXQWizardPageDesc desc;
        desc.id = RId::NonEmptyDisk;
        desc.title = Text(3419, u"Non-empty Destination Hard Disk Drive");
        desc.subtitle = Text(3417,
                             u"The hard disk drive you have chosen to restore from the hard disk "
                             u"backup archive contains some partitions.");
        desc.helpTopic = kNonEmptyDiskHelpTopic;
        // deleteChoice_ is shared with the dynamic disk page below. The value 0 enables Next in
        // onPageUpdate and lets validateMove pass, and 1 holds both back. planDiskOnTarget sets it
        // to 1 again for a newly planned disk, so an earlier Yes does not count for the next one.
        auto* choose = new FXQWizardChooseItem(
            nullptr, &deleteChoice_,
            Text(3418,
                 u"The destination hard disk drive you have chosen contains some partitions that "
                 u"could contain useful data. Hard disk drive image restoring is possible only if "
                 u"the destination hard disk drive is empty."));
        choose->appendSubitem(new FXQWizardRadio(
            0,
            Text(3420,
                 u"&Yes, I want to delete all the partitions on the destination hard disk "
                 u"drive before restoring."),
            Text(3421,
                 u"Select this item if you are sure that the destination hard disk drive you have "
                 u"chosen does not contain useful data. All the data on the destination hard disk "
                 u"drive will be overwritten with the data from the backup archive."),
            LABEL_ICON_LEFT, nullptr));
        choose->appendSubitem(new FXQWizardRadio(
            1, Text(3415, u"No, I &do not want to delete the partitions."),
            Text(3416,
                 u"If you are not sure that you want to overwrite data on the destination hard "
                 u"disk drive, please click <bold>Back</bold> to make sure you have selected the "
                 u"proper hard disk drive."),
            LABEL_ICON_LEFT, nullptr));
        desc.items = choose;
        addPage(desc);
    }
    {
        // A dynamic disk holds volumes, not partitions; the choice is the
        // same one, and either page holds Next back until it is Yes.
        FXQWizardPageDesc desc;
        desc.id = RId::NonEmptyDynamicDisk;
        desc.title = Text(3412, u"Non-empty Destination Dynamic Disk Drive");
        desc.subtitle = Text(3410,
                             u"The dynamic disk drive you have chosen to restore from the hard "
                             u"disk backup contains some dynamic volumes.");
        desc.helpTopic = kNonEmptyDiskHelpTopic;
        auto* choose = new FXQWizardChooseItem(
            nullptr, &deleteChoice_,
            Text(3411,
                 u"The destination dynamic hard disk drive you have chosen contains some dynamic "
                 u"volumes that could contain useful data. Hard disk drive backup restoring is "
                 u"possible only if the destination hard disk drive is empty."));
        choose->appendSubitem(new FXQWizardRadio(
            0,
            Text(3413,
                 u"&Yes, I want to delete all the volumes on the destination hard disk drive "
                 u"before restoring."),
            Text(3414,
                 u"Select this item if you are sure that the destination hard disk drive you have "
                 u"chosen does not contain useful data. All the data on the destination hard "
                 u"disk drive will be overwritten with the data from the backup archive.\nPlease "
                 u"note that if your dynamic volumes occupy several hard disks, then restoring "
                 u"over this hard disk drive may damage the volumes, which partially reside on "
                 u"this drive."),
            LABEL_ICON_LEFT, nullptr));
        choose->appendSubitem(new FXQWizardRadio(
            1, Text(3408, u"No, I &do not want to delete the volumes."),
            Text(3409,
                 u"If you are not sure that you want to overwrite data on the destination hard "
                 u"disk drive, please click <bold>Back</bold> to make sure you have selected the "
                 u"proper hard disk drive."),
            LABEL_ICON_LEFT, nullptr));
        desc.items = choose;
        addPage(desc);
    }
    AddSelectPage(this, RId::BootRecordTarget, Text(3509, u"Disk Selection"),
                  Text(3507, u"Select a hard disk drive from the list below."),
                  kBootRecordHelpTopic, targetBrowser_, FXQDaSelectFlag::kLegend,
                  Text(3508,
                       u"Select a hard disk drive whose track 0 along with Master Boot Record "
                       u"(MBR) you want to recover. "));
    {
        FXQWizardPageDesc desc;
        desc.id = RId::NextSelection;
        desc.title = Text(3438, u"Next Selection");
        desc.subtitle = Text(3436,
                             u"Would you like to restore another partition or hard disk drive "
                             u"from the backup archive?");
        desc.helpTopic = kNextSelectionHelpTopic;
        // The answer closes the loop over items: 0 sends nextPageId back to MoreSources for
        // another round, anything else goes on to the steps that follow the items.
        auto* choose = new FXQWizardChooseItem(
            nullptr, &nextChoice_,
            Text(3437,
                 u"You can restore another partition or hard disk drive from the backup "
                 u"archive. Do you want to choose another partition or hard disk drive?"));
        choose->appendSubitem(new FXQWizardRadio(
            0, Text(3439, u"&Yes, I want to restore another partition or hard disk drive."),
            Text(3440,
                 u"Select this item if you would like to restore another partition or hard "
                 u"disk drive from the backup archive."),
            LABEL_ICON_LEFT, nullptr));
        choose->appendSubitem(new FXQWizardRadio(
            1, Text(3434, u"No, I &do not."),
            Text(3435,
                 u"Select this item if you have chosen all the partitions and hard disk drives "
                 u"you would like to restore and are now ready to proceed with restoration."),
            LABEL_ICON_LEFT, nullptr));
        desc.items = choose;
        addPage(desc);
    }
    {
        FXQWizardPageDesc desc;
        desc.id = RId::PartitionType;
        desc.title = Text(3467, u"Restored Partition Type");
        desc.subtitle = Text(3465, u"Choose the restored partition type.");
        desc.helpTopic = kTypeHelpTopic;
        // The radio numbers are values and not positions, which is why they run 2, 0, 1 down the
        // page. enterSettingsPage sets typeChoice_ from the RestorePartitionSettings enumerators
        // and keepSettingsPage compares it with them, so the numbers here have to agree with
        // TypeActive, TypePrimary and TypeLogical.
        auto* choose = new FXQWizardChooseItem(
            nullptr, &typeChoice_, Text(3466, u"Please select the restored partition type."));
        choose->appendSubitem(new FXQWizardRadio(
            2, ActiveCaption(),
            Text(655,
                 u"An active partition is a primary partition the computer starts from. Only "
                 u"one partition of a disk is active."),
            LABEL_ICON_LEFT, nullptr));
        choose->appendSubitem(new FXQWizardRadio(
            0, PrimaryCaption(),
            Text(668,
                 u"A primary partition is an entry of the disk's partition table; a disk holds "
                 u"four of them at most."),
            LABEL_ICON_LEFT, nullptr));
        choose->appendSubitem(new FXQWizardRadio(
            1, LogicalCaption(),
            Text(665,
                 u"A logical partition lies in the extended partition, which holds any number "
                 u"of them."),
            LABEL_ICON_LEFT, nullptr));
        desc.items = choose;
        addPage(desc);
    }
    {
        FXQWizardPageDesc desc;
        desc.id = RId::PartitionFileSystem;
        desc.title = Text(3464, u"Restored Partition File System");
        desc.subtitle = Text(3462, u"You can change the restored partition file system.");
        desc.helpTopic = kFileSystemHelpTopic;
        auto* column = new FXQWizardVerticalItem(nullptr, nullptr, FXString());
        column->appendSubitem(new FXQWizardMarkup(
            Text(3463,
                 u"Please select the file system of the restored partition. Only the file "
                 u"systems the partition's own file system can be converted to are offered."),
            0x100c00));
        // The choice is read from this item's control in applySettingsPage and keepSettingsPage.
        // enterSettingsPage puts the plan's file system into fsShown_ before the page comes up.
        fsItem_ = new FXQWizardResizeParamsFS(&fsShown_, 0xc00);
        column->appendSubitem(fsItem_);
        desc.items = column;
        addPage(desc);
    }
    {
        FXQWizardPageDesc desc;
        desc.id = RId::PartitionSize;
        desc.title = Text(3470, u"Restored Partition Size");
        desc.subtitle = Text(3468, u"Specify the size and location of the restored partition.");
        desc.helpTopic = kSizeHelpTopic;
        auto* column = new FXQWizardVerticalItem(nullptr, nullptr, FXString());
        column->appendSubitem(new FXQWizardMarkup(
            Text(3469,
                 u"Drag the borders of the partition, or type the free space before it and its "
                 u"size below."),
            0x100c00));
        // The resizer and the number fields below work on parameters of the disk layer, not on
        // members of the wizard. They therefore show the right partition only after
        // enterSettingsPage has addressed the open copy and made its target disk current.
        column->appendSubitem(new FXQWizardDaResizer(0x700c00));
        auto* limits = new FXQWizardHorizontalItem(column, nullptr, FXString());
        limits->setMargins(20, 20, 0, 20);
        limits->setSpacing(20, 20);
        limits->appendSubitem(new FXQWizardDANumber(
            0, P::kMinimum, FXString(u"Minimum partition size:"), 0x2a0404, 5));
        limits->appendSubitem(new FXQWizardDANumber(
            0, P::kMaximum, FXString(u"Maximum partition size:"), 0x2a0404, 5));
        auto* place = new FXQWizardVerticalItem(limits, nullptr, FXString());
        place->setOptions(0x18c29);
        place->appendSubitem(
            new FXQWizardDAFreeBefore(FXString(u"&Free space before"), 0xa1004, 10));
        // Kept so that afterShowPage can open or close the size field's spinner, depending on
        // whether the file system in the copy can take more than one size.
        sizeItem_ = new FXQWizardDANumber(P::kSize, P::kFullSize, FXString(u"&Partition size"),
                                          0xa1004, 10);
        place->appendSubitem(sizeItem_);
        place->appendSubitem(new FXQWizardDAFreeAfter(FXString(u"Free space &after"), 0xa1004, 10));
        desc.items = column;
        addPage(desc);
    }
    {
        FXQWizardPageDesc desc;
        desc.id = RId::Hardshift;
        desc.title = Text(3383, u"Qorvane Hardshift");
        desc.subtitle = Text(3382, u"You can specify whether to use Qorvane Hardshift technology.");
        desc.helpTopic = kHardshiftHelpTopic;
        auto* choose = new FXQWizardChooseItem(
            nullptr, &useHardshift_,
            Text(3539,
                 u"On this page you can select whether to use Qorvane Hardshift. Using Qorvane "
                 u"Hardshift you are able to restore image of a system volume on any computer "
                 u"regardless of hardware configuration it has. Also you can use specified "
                 u"system drivers during restoration."));
        choose->setOptions(0x401);
        choose->appendSubitem(new FXQWizardRadio(
            0, Text(3517, u"Do not use Qorvane Hardshift"),
            Text(3518,
                 u"Use this option if you want to restore your system partition from a backup "
                 u"image that was created using similar hardware."),
            LABEL_ICON_LEFT, nullptr));
        choose->appendSubitem(new FXQWizardRadio(
            1, Text(3520, u"Use Qorvane Hardshift"),
            Text(3521,
                 u"Use this option if you want to restore your system partition from a backup "
                 u"image that was created using dissimilar hardware (for example, a different "
                 u"CPU, motherboard and so on). Qorvane Hardshift technology will manage all "
                 u"issues involving hardware compatibility and drivers.\nDuring restoration "
                 u"drivers for found devices will be searched in Windows driver folder. If you "
                 u"want to install specific drivers, you should specify their location. Also, "
                 u"if you want to install third party SCSI or RAID disk drivers, specify them "
                 u"on the next page of this wizard."),
            LABEL_ICON_LEFT, nullptr));
        desc.items = choose;
        addPage(desc);
    }
    // Both settings objects are made before the pages below, which receive raw pointers to them.
    // The wizard stays the owner, and applyChoices reads both when it fills the Hardshift
    // operation.
    driverSettings_ = std::make_unique<MassStorageDriverSettings>(qapp());
    storageSettings_ = std::make_unique<DriverStorageSettings>();
    {
        FXQWizardPageDesc desc;
        desc.id = RId::Drivers;
        desc.title = Text(3514, u"Specifying Mass Storage Drivers");
        desc.subtitle = Text(3513, u"You can specify your mass storage device driver manually.");
        desc.helpTopic = kDriversHelpTopic;
        FXQWizardMigrendPage::describe(desc, driverSettings_.get());
        addPage(desc);
    }
    {
        FXQWizardPageDesc desc;
        RestoreHardshiftFlow::describeStorageOptions(desc, this, storageSettings_.get());
        addPage(desc);
    }
    addFilePages();
    {
        FXQWizardPageDesc desc;
        // The page gets the addresses of the three logon members. logonDecision fills them in
        // advance, and leaveRestoreLogonPage checks them and passes them to the archive.
        RestoreLogonFlow::describePage(desc, &logonUser_, &logonPassword_, &logonConfirm_);
        addPage(desc);
    }
}

FXQRestoreSubwizard::~FXQRestoreSubwizard() {
    // A plan that was never run goes with the dialog: the next wizard
    // starts from the disks as they are.
    // A plan that was committed left the journal with the commit.
    if (lastResult() != FXQSubwizardResult::Finished && !da_journal_nothing_to_do(false)) {
        // Every item's plan, the latest first.
        while (!itemPlans_.empty()) {
            // undoTarget acts on the last item and needs its plan, and undoSourceChoice then pops
            // that item, so the two have to run in this order. The pop shortens itemPlans_ by one
            // in every pass, which ends the loop.
            undoTarget();
            undoSourceChoice();
        }
    }
    // Runs after the undo above, because undoTarget and undoSourceChoice still remove marks from
    // these browsers. The pointers are set to null as they are released.
    for (FXQDaRestoreBrowser** b : {&sourceBrowser_, &targetBrowser_}) {
        if (!*b) continue;
        (*b)->setTarget(nullptr, 0);
        (*b)->Release();
        *b = nullptr;
    }
}

FXQImagerRestore* FXQRestoreSubwizard::createOperation() {
    return new FXQImagerRestore(static_cast<FXQorvaneApp*>(FXQSubwizardDialog::getApp()), this);
}

// Besides pages it answers for ids that stand for a decision, such as kBeforeDestination,
// kAfterItems and kDecision; returning one of these hands over to its own case. It is no pure
// lookup: prepareContents, logonDecision and a message box run from here, so it should not be
// called just to look ahead. What has no case, and the cases that break, are left to the base
// class.
int32_t FXQRestoreSubwizard::nextPageId(int32_t id) {
    switch (id) {
        case kWizardNoPage:
            if (isEmbedded() || (flags() & FXQRestoreFlags::NoWelcome)) return Id::Location;
            break;
        // The password page is skipped for a place in the hidden zone and for an archive without a
        // password. Otherwise the base class decides.
        case Id::PasswordDecision:
            if (isBackupPlaceSelected() || !isPasswordRequired()) return Id::AfterPassword;
            break;
        case Id::AfterLogon:
            // The hidden zone's pages are not offered; an archive with more
            // than one point in time asks which one.
            if (offersPointInTime()) return RId::PointInTime;
            return isFileArchive() ? RestoreFileFlow::kBeforeDestination : RId::Source;
        case RId::AfterPointInTime:
            return isFileArchive() ? RestoreFileFlow::kBeforeDestination : RId::Source;
        case RestoreFileFlow::kBeforeDestination:
            if (!prepareContents()) return kWizardRefuse;
            if (isMailOnlyArchive()) {
                ShowMessageBox(this, FXQBoxStyle::Error, FXString(),
                               Text(3958,
                                    u"Unable to restore e-mail archives from non-Windows "
                                    u"environment."),
                               0);
                return kWizardRefuse;
            }
            return RestoreFileFlow::kDestination;
        case RestoreFileFlow::kAfterDestination:
        case RestoreFileFlow::kAfterFolder:
        case RestoreFileFlow::kAfterNewPlaceContents:
        case RestoreFileFlow::kAfterContents:
        case RestoreFileFlow::kBeforeMode:
            return RestoreFileFlow::next(id, uint32_t(destinationChoice_));
        case RestoreLogonFlow::kDecision:
            return logonDecision();
        case RestoreLogonFlow::kLogon:
            if (isEmbedded()) return kWizardEnd;
            return (flags() & FXQRestoreFlags::NoSummary) ? kWizardEnd : kSummaryPageId;
        case RestoreLogonFlow::kAfterLogon:
            return (flags() & FXQRestoreFlags::NoSummary) ? kWizardEnd : kSummaryPageId;
        case RId::Source:
        case RId::MoreSources:
            return afterSourcePage();
        case RId::Resize:
            return targetPageId();
        // validateMove receives the page returned here, so at this point the item has its source
        // but the pick in the target tree is not planned yet. That is why the helpers below look
        // at the pick itself and not at the plan's target.
        case RId::PartitionTarget:
            if (!itemPlans_.empty() && itemPlans_.back().isPartition &&
                targetPageId() == RId::PartitionTarget)
                return afterPartitionTarget();
            if (!itemPlans_.empty() && !itemPlans_.back().isPartition &&
                targetPageId() == RId::PartitionTarget) {
                // Applies to whole disks. An empty disk leads straight to NextSelection, a disk
                // with partitions to NonEmptyDisk, and a dynamic disk with volumes to
                // NonEmptyDynamicDisk.
                switch (RestoreDiskPlans::whatIsReplaced(pickedDiskHoldsSomething(),
                                                         pickedDiskIsDynamic())) {
                    case RestoreDiskPlans::Replaced::Partitions:
                        return RId::NonEmptyDisk;
                    case RestoreDiskPlans::Replaced::Volumes:
                        return RId::NonEmptyDynamicDisk;
                    case RestoreDiskPlans::Replaced::Nothing:
                        break;
                }
            }
            return RId::NextSelection;
        case RId::PartitionType:
            // The file system page is put in between for a plan that needs it; without any plan,
            // or when it is not needed, the size page follows directly.
            return !itemPlans_.empty() &&
                           RestorePartitionSettings::needsFileSystemPage(itemPlans_.back())
                       ? RId::PartitionFileSystem
                       : RId::PartitionSize;
        case RId::PartitionFileSystem:
            return afterFileSystemPage();
        case RId::PartitionSize:
            loadLocalDisks();
            return RId::NextSelection;
        case RId::NonEmptyDisk:
        case RId::NonEmptyDynamicDisk:
        case RId::BootRecordTarget:
            return RId::NextSelection;
        case RId::NextSelection:
            return nextChoice_ == 0 ? RId::MoreSources : RestoreHardshiftFlow::kAfterItems;
        case RestoreHardshiftFlow::kAfterItems:
            // File-level archives are not offered by this wizard yet.
            return RestoreHardshiftFlow::afterItems(false, hasWindowsSystem(), useHardshift_);
        case RestoreHardshiftFlow::kAfterChoice:
            return RestoreHardshiftFlow::afterChoice(useHardshift_);
        case RestoreHardshiftFlow::kAfterDrivers:
            // A result of 0 means that the Hardshift flow has no further page of its own, and the
            // route goes on to the logon decision.
            if (const int32_t page = RestoreHardshiftFlow::afterDrivers(useHardshift_)) return page;
            // Without Hardshift no option of an image restore is offered
            // yet.
            return RestoreLogonFlow::kDecision;
        case RestoreHardshiftFlow::kAfterStorageOptions:
            return RestoreLogonFlow::kDecision;
        default:
            break;
    }
    return FXQArchiveSubwizard<FXQImagerRestore>::nextPageId(id);
}

bool FXQRestoreSubwizard::planNeedsRestartFirst() {
    return RestoreLogonFlow::planNeedsRestartFirst();
}

// Decides whether a logon has to be asked for the run. Beyond choosing the page it changes the
// archive: on the way round the page the user name and password stored in it are emptied, and on
// the way to the page the fields are filled in advance.
int32_t FXQRestoreSubwizard::logonDecision() {
    Tessarin::TsImageArchive* archive = getImageArchive();
    DaProcessor::ImageStream* location = archive ? archive->Location() : nullptr;
    bool restartFirst = false;
    // The layer is asked about a restart only for an archive on a network location whose logon
    // record has needLogon at 0. restartFirst can become true only in this block, which needs a
    // location and therefore an archive, so the lines after the early return use archive without
    // testing it again.
    if (location && location->IsNetwork() && logon().needLogon == 0) {
        PlanningScope scope(qapp());
        restartFirst = planNeedsRestartFirst();
    }
    if (!restartFirst) {
        // The run needs no reconnection of its own: no logon goes with it.
        if (archive) {
            archive->SetUserName(Processor::String());
            archive->SetUserPassword(Processor::String());
        }
        return RestoreLogonFlow::kAfterLogon;
    }
    // The logon the archive was opened with is offered, else the one its
    // location reports.
    Processor::String user, password;
    archive->GetUserName(user);
    archive->GetUserPassword(password);
    LogonInfo info;
    // What the archive itself carries goes first. The user name and the password are filled in
    // separately, so a known name can be joined by a password from the location. FreeLogonInfo is
    // called whether or not the query succeeded.
    if (QueryLogonInfo(*archive, info)) {
        if (user.isEmpty()) user = Processor::String::FromUtf8(info.userName);
        if (password.isEmpty()) password = Processor::String::FromUtf8(info.password);
    }
    FreeLogonInfo(info);
    // An empty value leaves the member alone, so what was typed on an earlier visit to the page is
    // kept when nothing better is known.
    if (!user.isEmpty()) logonUser_ = FXString(user.Buffer());
    if (!password.isEmpty()) {
        // The confirmation gets the same text, so that an offered password can be accepted without
        // typing it a second time.
        logonPassword_ = FXString(password.Buffer());
        logonConfirm_ = logonPassword_;
    }
    return RestoreLogonFlow::kLogon;
}

// Returning false keeps the page. The archive takes the logon only after the check has passed, so
// a refused entry does not reach it.
bool FXQRestoreSubwizard::leaveRestoreLogonPage() {
    const RestoreLogonFlow::Refusal refusal =
        RestoreLogonFlow::check(logonUser_, logonPassword_, logonConfirm_);
    if (refusal != RestoreLogonFlow::Refusal::None) {
        ShowMessageBox(this, FXQBoxStyle::Error, FXString(), RestoreLogonFlow::refusalText(refusal),
                       0);
        return false;
    }
    // The restore's archive carries the logon into its batch form, where
    // it is kept encoded for the run after the restart.
    if (Tessarin::TsImageArchive* archive = getImageArchive()) {
        archive->SetUserName(Processor::String(logonUser_.text()));
        archive->SetUserPassword(Processor::String(logonPassword_.text()));
    }
    return true;
}

// Does its work once; later calls return at the flag, which is why the callers may repeat it
// freely. The flag is set at the very end, so a failure on the way leaves it clear and the next
// call tries again.
bool FXQRestoreSubwizard::loadLocalDisks() {
    if (localDisksLoaded_) return true;
    FXQSubwizardDialog::createBrowsers();
    if (!FXQDaSubwizardDialog::createBrowsers()) return false;
    FXQDaBrowser* disks = getDaBrowser();
    if (!disks) return false;
    {
        PlanningScope scope(qapp());
        // Takes whatever computer is current at this moment as the local one, so it has to run
        // before a step makes the archive's computer current. The target planning below sets
        // kComputer back to this value when it is done. The value 0 counts as failure.
        localComputer_ = da_get_param(P::kComputer);
        // The planning runs on temporary selections: only what a step
        // records as an operation reaches the journal.
        da_set_param(P::kTmp, 1);
    }
    if (const FXQBrowserItem* root = disks->getRoot()) targetBrowser_->setRoot(root);
    // The browser handed out by getDaBrowser is needed just for its root; the reference is given
    // back once targetBrowser_ has been given that root.
    disks->Release();
    localDisksLoaded_ = localComputer_ != 0;
    return localDisksLoaded_;
}

// Applies to image archives: a file archive, a missing operation or a missing reader all answer
// false. A true answer therefore also proves that the operation and its image reader exist, which
// leaveArchivePage relies on.
bool FXQRestoreSubwizard::archiveIsCut() {
    FXQImagerRestore* op = getOperationRef();
    if (!op || isFileArchive()) return false;
    resizer::BackupImageReader* reader = op->CurrentImageReader();
    return reader && resizer::ArchiveEndRecovered(*reader);
}

// Tells nextPageId whether the date page is worth showing. A file archive is counted by its
// reader, and an image archive by stepping through the layer's list of points; both need at least
// two points.
bool FXQRestoreSubwizard::offersPointInTime() {
    FXQImagerRestore* op = getOperationRef();
    if (!op) return false;
    if (isFileArchive()) {
        DaProcessor::FileBackupReader* reader = op->CurrentFileReader();
        return reader && reader->GetPitCount() > 1;
    }
    // A cut archive's last point is not the last backup: it is restored
    // only when the person chose it, even when it is the only one left.
    if (archiveIsCut()) return true;
    // An image archive: its points as the layer lists them for the
    // archive's computer; the current point is left as it was.
    const da_value computer = op->ArchiveComputer();
    if (computer == 0) return false;
    // The value that stands for no current point. Zero cannot serve for this, because 0 is the
    // handle of an image archive's first point.
    constexpr da_value kNoPit = 0xFFFFFFFFu;
    PlanningScope scope(qapp());
    da_set_param(P::kComputer, computer);
    const da_value current = da_get_param(P::kArchivePitCur);
    da_set_param(P::kArchivePitCur, kNoPit);
    uint32_t count = 0;
    // Starts before the first point and steps until no point is left or two have been found, since
    // more than one is all that matters. With a single point the first step counts 1 and the
    // second finds kNoPit, so the answer is false; with two the count reaches 2 and the loop ends
    // there. The guard bounds the loop should the steps neither find points nor end.
    for (uint32_t guard = 0; guard < 4096 && count < 2; ++guard) {
        da_set_param(P::kArchivePitNext, 0);
        // Both sides are cut to 32 bits, so the comparison does not depend on the width or sign of
        // da_value.
        if (uint32_t(da_get_param(P::kArchivePitCur)) == uint32_t(kNoPit)) break;
        ++count;
    }
    da_set_param(P::kArchivePitCur, current);
    return count > 1;
}

// Returns false, which keeps the page, when nothing is selected or the archive does not accept the
// point.
bool FXQRestoreSubwizard::leavePointInTimePage() {
    // The identifier is read into a local buffer first, so pitId_ changes only after the list has
    // really supplied one.
    uint8_t id[16] = {};
    if (!pitsItem_ || !pitsItem_->list() || !pitsItem_->list()->currentPitId(id)) return false;
    std::memcpy(pitId_, id, sizeof id);
    FXQImagerRestore* op = getOperationRef();
    // For a file archive a handle of 0 means that no point was selected, so it is refused here.
    // The image branch below must not make that test.
    if (isFileArchive()) return op->SelectPit(pitId_) && op->PitHandleValue() != 0;
    // An image archive's first point has the handle 0: the point is found
    // by its identifier, and the archive's computer shows that point from
    // then on (selectArchivePoint makes it current for each planning step).
    PlanningScope scope(qapp());
    if (!op->SelectPit(pitId_)) return false;
    return selectArchivePoint();
}

// Opens the chosen archive when the archive page is left; 1 lets the move go on and 0 keeps the
// page after a message. An archive that was cut short still gives 1, after a warning, because the
// points it holds whole can be offered.
int32_t FXQRestoreSubwizard::leaveArchivePage() {
    FXWindow* owner = this;
    if (isBackupPlaceSelected()) {
        // The hidden zone's archives are not offered by this wizard yet.
        ShowMessageBox(owner, FXQBoxStyle::Error, FXString(),
                       Text(3670, u"Failed to open the backup archive in Qorvane Lockzone."), 0);
        return 0;
    }
    // Values below kNoLocation are taken as an opened archive, the rest as a failure that ends in
    // the message at the bottom.
    if (openArchive(0) < DaProcessor::kNoLocation) {
        // A file that goes on past its archive's last complete end (a cut
        // file, an interrupted backup) opened at that end: the person is
        // told before the points that remain are offered.
        if (archiveIsCut()) {
            // The operation and its reader are used without a test because archiveIsCut has just
            // answered true, which it does only when both exist.
            const std::string report =
                resizer::RecoveredEndReport(*getOperationRef()->CurrentImageReader());
            const AnyValue what(FXString(icu::UnicodeString::fromUTF8(report)));
            ShowMessageBox(owner, FXQBoxStyle::Warning, FXString(),
                           AnyValue::formatMarkup(
                               FXString(u"The backup archive ends before its last backup: {0}. "
                                        u"Only the backups it still holds whole can be "
                                        u"restored; choose one on the next page."),
                               &what, 1),
                           0);
        }
        return 1;
    }
    ShowMessageBox(owner, FXQBoxStyle::Error, FXString(),
                   Text(3635,
                        u"The selected file is not a Qorvane Tessarin archive or the file is "
                        u"corrupted. Please, select another file."),
                   0);
    return 0;
}

// Fills the source tree from the archive's computer at the chosen point. It runs when Source is
// entered from an earlier page, and a false result stops that move.
bool FXQRestoreSubwizard::enterSourcePage() {
    FXQImagerRestore* op = getOperationRef();
    if (!op) return false;
    uint32_t computer = 0;
    {
        PlanningScope scope(qapp());
        // The point has to be made current before the computer is asked for, since the computer's
        // contents are those of the current point. The block ends before the tree gets its root,
        // so the lock is not held while the tree is filled.
        if (!selectArchivePoint()) return false;
        computer = uint32_t(op->ArchiveComputer());
        da_set_param(P::kComputer, computer);
    }
    if (computer == 0) return false;
    DaProcessor::AutoRef<DaProcessor::Holder> holder = DaProcessor::MakeComputer(computer);
    if (!holder) return false;
    // The selection belongs to the tree shown before and is cleared before the new root is set;
    // otherwise pickedItem could still return an item of another point or archive.
    sourceBrowser_->clearSet(FXQBrowser::SetSelected, false);
    FXQDaBrowserItem root(holder.Raw());
    sourceBrowser_->setRoot(&root);
    return true;
}

// Returns an item that the caller owns, or null when nothing is selected and there is no current
// item. Callers take the layer's object out of it with objectOf, so the item has to stay alive for
// as long as that object is used.
std::unique_ptr<FXQBrowserItem> FXQRestoreSubwizard::pickedItem(FXQDaRestoreBrowser* browser) {
    std::vector<FXQBrowserItem*> picked = browser->copySet(FXQBrowser::SetSelected);
    std::unique_ptr<FXQBrowserItem> first;
    // copySet hands over copies, so each one has to be kept or deleted here: of three selected
    // items the first is returned and the other two are freed.
    for (FXQBrowserItem* item : picked) {
        if (!first)
            first.reset(item);
        else
            delete item;
    }
    // Without a selection the item under the cursor counts as the pick. It is cloned, because the
    // original belongs to the browser while the result belongs to the caller.
    if (!first && browser->getCurrentItem()) first.reset(browser->getCurrentItem()->clone());
    return first;
}

// Records a whole disk of the archive as the next item. Everything is gathered in locals first;
// the vectors and the tree change only after the disk could be read, so a failure leaves the
// wizard as it was.
bool FXQRestoreSubwizard::chooseSourceDisk(FXQBrowserItem* item, DaProcessor::BrowserItem* object) {
    RestoreItemPlan plan;
    RestoreSummaryItem told;
    told.kind = RestoreSummaryItem::Kind::Disk;
    bool windows = false;
    {
        PlanningScope scope(qapp());
        const da_value computer = getOperationRef()->ArchiveComputer();
        da_set_param(P::kComputer, computer);
        if (object->Select()) {
            plan.sourceDisk = uint32_t(da_get_param(P::kCurDisk));
            uint32_t disk = 0;
            told.source = RestoreSummary::DescribeObject(object, disk);
            told.sourceDisk = RestoreSummary::DiskName(disk);
        }
        if (plan.sourceDisk != 0) {
            // The disk holds Windows when one of its partitions does.
            std::vector<uint32_t> partitions;
            // Walks the holders of the selected disk: clearing kId starts before the first one,
            // kNextDisk steps on, and a kHolder of 0 ends the walk. Holders that are no partitions
            // are passed over. The guard bounds the loop in case the layer does not come to an
            // end.
            da_set_param(P::kId, 0);
            for (uint32_t guard = 0; guard < 4096; ++guard) {
                da_set_param(P::kNextDisk, 0);
                if (da_get_param(P::kHolder) == 0) break;
                if (da_get_param(P::kIsPartition))
                    partitions.push_back(uint32_t(da_get_param(P::kId)));
            }
            std::vector<ordo::detected_os> systems;
            ordo::DetectOperatingSystems(computer, systems);
            windows = RestoreWindowsSystems::anyHoldsWorkstationWindows(systems, partitions);
        }
        da_set_param(P::kComputer, computer);
    }
    // The value 0 covers both an object that could not be selected and a selection without a
    // current disk.
    if (plan.sourceDisk == 0) {
        ShowMessageBox(this, FXQBoxStyle::Error, FXString(),
                       FXString(u"The disk of the archive cannot be read for the restore."), 0);
        return false;
    }
    // Six vectors grow together here, in chooseBootRecord and in chooseSource, and
    // undoSourceChoice shrinks them together. The code reads them by back() and by a shared index,
    // so a push left out would join one item's plan to another item's flags.
    itemPlans_.push_back(plan);
    bootRecords_.push_back(false);
    targetsPlanned_.push_back(false);
    itemOps_.push_back(0);
    windowsFlags_.push_back(windows);
    summaryItems_.push_back(told);
    // The mark in the tree is added in step with the vectors. restoredLockzone later asks the
    // browser about a mark by the item's index, so the order of the marks has to be the order of
    // the items.
    sourceBrowser_->addTarget(item, true);
    return true;
}

// Answers the resize question itself where it can. For an archive in the hidden zone, on a local
// volume or on a network drive the choice becomes Resize and no page is shown. In other cases
// askResize_ is set and resizeChoice_ keeps its earlier value for the page to show.
void FXQRestoreSubwizard::decideDiskResize() {
    askResize_ = false;
    const auto* file = dynamic_cast<const FXQFileBrowserItem*>(currentItem());
    // A current item that is no file item counts as an unknown drive, and then the person is
    // asked.
    const int32_t drive = file ? file->getDriveKind() : FXQFileKind::UnknownDrive;
    if (isBackupPlaceSelected() || drive == FXQFileKind::LocalVolume ||
        drive == FXQFileKind::NetworkDrive) {
        // Read from a disk or a share, a new layout costs no media changes.
        resizeChoice_ = RestorePartitionTarget::Resize;
        return;
    }
    askResize_ = true;
}

// Looks at the pick by itself, because chooseSource has not recorded it yet when the next page is
// worked out. The tests have to match those of chooseSource, or the page shown would not suit the
// item recorded. A boot record leads to BootRecordTarget, a disk to Resize or PartitionTarget, and
// a partition to PartitionTarget.
int32_t FXQRestoreSubwizard::afterSourcePage() {
    std::unique_ptr<FXQBrowserItem> item = pickedItem(sourceBrowser_);
    DaProcessor::BrowserItem* object = item ? FXQDaBrowser::objectOf(item.get()) : nullptr;
    askResize_ = false;
    if (object && Processor::QueryFrom<DaProcessor::MBR>(object)) return RId::BootRecordTarget;
    if (object && Processor::QueryFrom<DaProcessor::Disk>(object)) {
        decideDiskResize();
        if (askResize_) return RId::Resize;
    }
    return RId::PartitionTarget;
}

// A pick that is no disk, or one that cannot be selected, counts as holding nothing, so no
// question about deleting is asked. Such a pick does not get through: planOnTarget refuses it with
// a message when the page is left.
bool FXQRestoreSubwizard::pickedDiskHoldsSomething() {
    std::unique_ptr<FXQBrowserItem> item = pickedItem(targetBrowser_);
    DaProcessor::BrowserItem* object = item ? FXQDaBrowser::objectOf(item.get()) : nullptr;
    if (!object || !Processor::QueryFrom<DaProcessor::Disk>(object)) return false;
    PlanningScope scope(qapp());
    da_set_param(P::kComputer, localComputer_);
    const bool holds =
        object->Select() && RestoreDiskPlans::holdsPartitionsOrVolumes(da_get_param(P::kCurDisk));
    da_set_param(P::kComputer, localComputer_);
    return holds;
}

bool FXQRestoreSubwizard::pickedDiskIsDynamic() {
    std::unique_ptr<FXQBrowserItem> item = pickedItem(targetBrowser_);
    Processor::AutoRef<DaProcessor::Disk> disk =
        item ? Processor::QueryFrom<DaProcessor::Disk>(FXQDaBrowser::objectOf(item.get()))
             : Processor::AutoRef<DaProcessor::Disk>();
    return disk && disk->IsDynamic();
}

int32_t FXQRestoreSubwizard::onPageUpdate(FXObject* sender, int32_t current, void* data) {
    // Next waits until the person lets the destination's partitions go.
    if ((current == RId::NonEmptyDisk || current == RId::NonEmptyDynamicDisk) && getNextButton()) {
        // The radio buttons write deleteChoice_ directly, so the button is brought into line
        // whenever the page is updated. validateMove tests the same value again, which also stops
        // a move that does not come from the button.
        if (deleteChoice_ == 0)
            getNextButton()->enable();
        else
            getNextButton()->disable();
    }
    return FXQArchiveSubwizard<FXQImagerRestore>::onPageUpdate(sender, current, data);
}

// The target page of the latest item; without any item it is PartitionTarget. nextPageId uses it
// to choose the page, and mayGoBack uses it as the border at or below which the target's plan is
// taken back.
int32_t FXQRestoreSubwizard::targetPageId() const {
    return !bootRecords_.empty() && bootRecords_.back() ? RId::BootRecordTarget
                                                        : RId::PartitionTarget;
}

// Works like chooseSourceDisk, but sets the boot record flag. The plan stores the disk that the
// record lies on, since planBootRecord takes its source as a disk.
bool FXQRestoreSubwizard::chooseBootRecord(FXQBrowserItem* item, DaProcessor::BrowserItem* object) {
    RestoreItemPlan plan;
    RestoreSummaryItem told;
    told.kind = RestoreSummaryItem::Kind::BootRecord;
    {
        PlanningScope scope(qapp());
        const da_value computer = getOperationRef()->ArchiveComputer();
        da_set_param(P::kComputer, computer);
        if (object->Select()) {
            // Two different numbers of the same disk: kCurDisk is the one the plan hands back to
            // the layer, and kDiskNum is the one the summary turns into a name.
            plan.sourceDisk = uint32_t(da_get_param(P::kCurDisk));
            told.sourceDisk = RestoreSummary::DiskName(uint32_t(da_get_param(P::kDiskNum)));
        }
        da_set_param(P::kComputer, computer);
    }
    if (plan.sourceDisk == 0) {
        ShowMessageBox(this, FXQBoxStyle::Error, FXString(),
                       FXString(u"The boot record of the archive cannot be read for the restore."),
                       0);
        return false;
    }
    itemPlans_.push_back(plan);
    bootRecords_.push_back(true);
    targetsPlanned_.push_back(false);
    itemOps_.push_back(0);
    // A boot record brings no system of its own.
    windowsFlags_.push_back(false);
    summaryItems_.push_back(told);
    sourceBrowser_->addTarget(item, true);
    return true;
}

// Records the pick as a new item when a source page is left. Boot records and whole disks go to
// their own methods; a partition is read here and leaves a copy context open, to be used when its
// target is planned.
bool FXQRestoreSubwizard::chooseSource() {
    std::unique_ptr<FXQBrowserItem> item = pickedItem(sourceBrowser_);
    DaProcessor::BrowserItem* object = item ? FXQDaBrowser::objectOf(item.get()) : nullptr;
    if (object && Processor::QueryFrom<DaProcessor::MBR>(object))
        return chooseBootRecord(item.get(), object);
    if (object && Processor::QueryFrom<DaProcessor::Disk>(object))
        return chooseSourceDisk(item.get(), object);
    // Catches everything else the tree can have as its pick, including no pick at all, before the
    // object is used.
    if (!object || !FXQDaBrowser::isPartition(item.get())) {
        ShowMessageBox(this, FXQBoxStyle::Error, FXString(),
                       FXString(u"Please select a partition, a whole disk or a boot record of "
                                u"the archive to restore."),
                       0);
        return false;
    }
    RestoreItemPlan plan;
    RestoreSummaryItem told;
    told.kind = RestoreSummaryItem::Kind::Partition;
    bool read = false;
    bool windows = false;
    {
        PlanningScope scope(qapp());
        FXQImagerRestore* op = getOperationRef();
        const da_value computer = op->ArchiveComputer();
        da_set_param(P::kComputer, computer);
        // The systems are looked for before the copy context opens: the
        // pass walks the archive's holders, and gives the selection back.
        if (object->Select()) {
            uint32_t disk = 0;
            told.source = RestoreSummary::DescribeObject(object, disk);
            told.sourceDisk = RestoreSummary::DiskName(disk);
            const uint32_t id = uint32_t(da_get_param(P::kId));
            std::vector<ordo::detected_os> systems;
            ordo::DetectOperatingSystems(computer, systems);
            windows = RestoreWindowsSystems::holdsWorkstationWindows(systems, id);
            da_set_param(P::kComputer, computer);
        }
        // A partition is restored at its size: a disk's choice made on an
        // earlier pass does not carry over.
        uint32_t resize = RestorePartitionTarget::KeepSizes;
        // The object is selected again because the search for systems and the setting of kComputer
        // came after the first selection, and readSourcePlan works on what is selected. The order
        // of the two operands matters for the same reason.
        read = object->Select() && RestorePartitionTarget::readSourcePlan(plan, resize);
        resizeChoice_ = int32_t(resize);
        // A read that failed may have opened the copy context already; it is dropped so that the
        // next choice does not start inside it. After a successful read the context stays.
        if (!read) RestorePartitionSettings::dropContext();
    }
    if (!read) {
        ShowMessageBox(this, FXQBoxStyle::Error, FXString(),
                       FXString(u"The partition of the archive cannot be read for the restore."),
                       0);
        return false;
    }
    itemPlans_.push_back(plan);
    bootRecords_.push_back(false);
    targetsPlanned_.push_back(false);
    itemOps_.push_back(0);
    windowsFlags_.push_back(windows);
    summaryItems_.push_back(told);
    sourceBrowser_->addTarget(item.get(), true);
    return true;
}

// Removes the latest item from the vectors and the tree and frees its source in the layer. Its
// target has to be taken back first, because undoTarget finds the item through the last elements
// that are popped here. With no items it does nothing.
void FXQRestoreSubwizard::undoSourceChoice() {
    if (itemPlans_.empty()) return;
    // A copy and not a reference: the element is popped on the next line, while the plan is still
    // needed below to select the source again.
    const RestoreItemPlan plan = itemPlans_.back();
    itemPlans_.pop_back();
    if (!bootRecords_.empty()) bootRecords_.pop_back();
    if (!targetsPlanned_.empty()) targetsPlanned_.pop_back();
    if (!itemOps_.empty()) itemOps_.pop_back();
    if (!windowsFlags_.empty()) windowsFlags_.pop_back();
    if (!summaryItems_.empty()) summaryItems_.pop_back();
    if (sourceBrowser_ && sourceBrowser_->targetCount(true)) sourceBrowser_->removeLastTarget(true);
    PlanningScope scope(qapp());
    RestorePartitionSettings::dropContext();
    FXQImagerRestore* op = getOperationRef();
    if (!op || !op->ArchiveComputer()) return;
    // The source's lock goes with its choice.
    da_set_param(P::kComputer, op->ArchiveComputer());
    // The lock is cleared on whatever is selected, so the source must be found again first; if
    // that fails, kLock is left alone. Disks and boot records skip this step.
    if (plan.isPartition && RestorePartitionTarget::reselectSource(plan)) da_set_param(P::kLock, 0);
    da_set_param(P::kFlush, 0);
}

// One chosen item with a workstation Windows is enough. The flags go with their items, so taking
// back the only such item makes the answer false again.
bool FXQRestoreSubwizard::hasWindowsSystem() const {
    for (bool w : windowsFlags_)
        if (w) return true;
    return false;
}

// When the current item is no file item the folder is left as RestoreArchiveLocation sets it up.
// The result goes to the target checks of all three planning methods.
RestoreArchiveLocation FXQRestoreSubwizard::archiveLocation() {
    RestoreArchiveLocation where;
    if (const auto* file = dynamic_cast<const FXQFileBrowserItem*>(currentItem()))
        where.folder = file->getContainer();
    return where;
}

// Fills the target half of the latest summary item. The caller has to hold a PlanningScope and to
// have selected the object, because the sector size is read from the current selection. curDisk
// matters for a whole disk only; for partitions and free space 0 is passed.
void FXQRestoreSubwizard::describeTarget(DaProcessor::BrowserItem* object,
                                         RestoreSummaryItem::Place place, uint32_t curDisk) {
    if (summaryItems_.empty()) return;
    RestoreSummaryItem& told = summaryItems_.back();
    told.place = place;
    told.sectorSize = uint32_t(da_get_param(P::kSectorSize));
    uint32_t disk = 0;
    const std::u16string text = RestoreSummary::DescribeObject(object, disk);
    // The kind of place decides whether the summary speaks of data being overwritten: a whole disk
    // is asked for partitions or volumes, a partition counts as holding data, and free space does
    // not.
    if (place == RestoreSummaryItem::Place::WholeDisk) {
        told.targetDisk = text;
        told.targetPlace.clear();
        told.targetHoldsData = curDisk != 0 && RestoreDiskPlans::holdsPartitionsOrVolumes(curDisk);
    } else {
        told.targetDisk = RestoreSummary::DiskName(disk);
        told.targetPlace = text;
        told.targetHoldsData = place == RestoreSummaryItem::Place::Partition;
    }
}

// Plans the latest item, a whole disk, onto the picked disk. The item is marked as placed only
// after the layer has accepted the plan; a false result keeps the target page.
bool FXQRestoreSubwizard::planDiskOnTarget(FXQBrowserItem* item, DaProcessor::BrowserItem* object) {
    RestoreItemPlan& plan = itemPlans_.back();
    RestoreBoxAsker asker(this);
    RestoreTargetChecks checks(asker, archiveLocation());
    RestoreDiskPlans plans(checks);
    bool planned = false, fits = false;
    const bool resize = resizeChoice_ == int32_t(RestorePartitionTarget::Resize);
    {
        PlanningScope scope(qapp());
        da_set_param(P::kComputer, localComputer_);
        // A target of 0 stands for a disk that could not be selected. It makes fits false, so the
        // person gets the same message as for a disk that is too small.
        const uint32_t target = object->Select() ? uint32_t(da_get_param(P::kCurDisk)) : 0;
        if (target != 0) describeTarget(object, RestoreSummaryItem::Place::WholeDisk, target);
        // There are two ways to fit: the disk takes the source as it is, or, when resizing was
        // chosen, the partitions can be laid out anew. With kept sizes a disk that fails diskFits
        // is refused at once, even if layoutFits would have accepted it.
        fits = target != 0 && (RestoreDiskPlans::diskFits(plan.sourceDisk, target) ||
                               (resize && RestoreDiskPlans::layoutFits(plan.sourceDisk, target)));
        planned = fits && plans.planDisk(plan.sourceDisk, target, resize);
        if (planned) plan.targetDisk = target;
        da_set_param(P::kComputer, localComputer_);
    }
    if (!fits) {
        // Kept sizes need a disk of the same shape; a new layout needs room
        // for every partition's contents.
        ShowMessageBox(this, FXQBoxStyle::Error, FXString(),
                       resize ? FXString(u"The selected disk cannot take the disk of the "
                                         u"archive: its partitions do not fit on it, even laid "
                                         u"out anew.")
                              : FXString(u"The selected disk cannot take the disk of the archive "
                                         u"as it is: it must be writable, at least as large and "
                                         u"of the same geometry."),
                       0);
        return false;
    }
    if (!planned) return false;
    // itemOps_ stays 0 for a disk. Its plan is one operation, which undoTarget takes back without
    // looking at the count.
    targetsPlanned_.back() = true;
    if (!summaryItems_.empty()) summaryItems_.back().targetChosen = true;
    // Each destination disk is let go by its own answer.
    deleteChoice_ = 1;
    targetBrowser_->addTarget(item, false);
    return true;
}

// Like planDiskOnTarget, but without a test for size. deleteChoice_ is left alone as well, since
// the route goes from BootRecordTarget straight to NextSelection and does not meet the pages that
// ask about deleting.
bool FXQRestoreSubwizard::planBootRecordOnTarget(FXQBrowserItem* item,
                                                 DaProcessor::BrowserItem* object) {
    RestoreItemPlan& plan = itemPlans_.back();
    RestoreBoxAsker asker(this);
    RestoreTargetChecks checks(asker, archiveLocation());
    RestoreDiskPlans plans(checks);
    bool planned = false;
    {
        PlanningScope scope(qapp());
        da_set_param(P::kComputer, localComputer_);
        const uint32_t target = object->Select() ? uint32_t(da_get_param(P::kCurDisk)) : 0;
        if (target != 0) describeTarget(object, RestoreSummaryItem::Place::WholeDisk, target);
        planned = target != 0 && plans.planBootRecord(plan.sourceDisk, target);
        if (planned) plan.targetDisk = target;
        da_set_param(P::kComputer, localComputer_);
    }
    if (!planned) return false;
    targetsPlanned_.back() = true;
    if (!summaryItems_.empty()) summaryItems_.back().targetChosen = true;
    targetBrowser_->addTarget(item, false);
    return true;
}

// Plans the latest item onto the pick in the target tree when a target page is left forwards. Boot
// records and disks go to their own methods. A partition gets a copy that stays open, so that the
// settings pages can still change it.
bool FXQRestoreSubwizard::planOnTarget() {
    if (itemPlans_.empty()) return false;
    std::unique_ptr<FXQBrowserItem> item = pickedItem(targetBrowser_);
    DaProcessor::BrowserItem* object = item ? FXQDaBrowser::objectOf(item.get()) : nullptr;
    // An earlier item's place is shown checked and disabled; a stale pick
    // of it is not planned over.
    if (item && targetBrowser_->isListed(item.get())) return false;
    // This flag has to be tested before isPartition: neither chooseBootRecord nor chooseSourceDisk
    // sets isPartition, so it does not tell a boot record from a whole disk.
    if (!bootRecords_.empty() && bootRecords_.back()) {
        if (!object || !Processor::QueryFrom<DaProcessor::Disk>(object)) {
            ShowMessageBox(this, FXQBoxStyle::Error, FXString(),
                           FXString(u"Please select the disk whose boot record is restored."), 0);
            return false;
        }
        return planBootRecordOnTarget(item.get(), object);
    }
    if (!itemPlans_.back().isPartition) {
        if (!object || !Processor::QueryFrom<DaProcessor::Disk>(object)) {
            ShowMessageBox(this, FXQBoxStyle::Error, FXString(),
                           FXString(u"Please select a whole disk to restore the disk onto."), 0);
            return false;
        }
        return planDiskOnTarget(item.get(), object);
    }
    if (!object ||
        !(FXQDaBrowser::isPartition(item.get()) || FXQDaBrowser::isFreeSpace(item.get())))
        return false;
    RestoreBoxAsker asker(this);
    RestoreTargetChecks checks(asker, archiveLocation());
    RestorePartitionSettings settings(asker);
    RestorePartitionTarget target(settings, checks);
    RestoreItemPlan& plan = itemPlans_.back();
    bool planned = false;
    {
        PlanningScope scope(qapp());
        da_set_param(P::kComputer, localComputer_);
        uint32_t gptDisk = 0;
        uint64_t gptBegin = 0;
        // GPT free space is known by its disk and its starting position, which are read from the
        // item itself. Nothing is selected in the layer, so describeTarget cannot be used and the
        // summary is filled by hand.
        if (FXQDaRestoreBrowser::gptSpaceOf(item.get(), &gptDisk, &gptBegin)) {
            if (!summaryItems_.empty()) {
                RestoreSummaryItem& told = summaryItems_.back();
                told.place = RestoreSummaryItem::Place::FreeSpace;
                told.targetDisk = RestoreSummary::DiskName(gptDisk);
                told.targetPlace = u"unallocated space";
            }
            planned = target.planIntoGptSpace(plan, gptDisk, gptBegin, uint32_t(resizeChoice_));
        } else {
            // A holder of 0 means that the object could not be selected; then neither the summary
            // nor the layer's plan is touched.
            const da_value holder = object->Select() ? da_get_param(P::kHolder) : 0;
            if (holder != 0)
                describeTarget(object,
                               FXQDaBrowser::isFreeSpace(item.get())
                                   ? RestoreSummaryItem::Place::FreeSpace
                                   : RestoreSummaryItem::Place::Partition,
                               0);
            planned = holder != 0 && target.planTarget(plan, holder, uint32_t(resizeChoice_));
        }
        da_set_param(P::kComputer, localComputer_);
    }
    if (!planned) {
        // A place the layer refuses says so: Next never stays silent. The
        // checks that asked or told already are not told twice.
        if (!target.refusalTold())
            ShowMessageBox(this, FXQBoxStyle::Error, FXString(),
                           FXString(u"The restored partition cannot be made where it is planned."),
                           0);
        return false;
    }
    // The copy stays open for the settings pages; it is made before the
    // next item's page.
    targetsPlanned_.back() = true;
    if (!summaryItems_.empty()) summaryItems_.back().targetChosen = true;
    // Counts the operations this item has in the journal, beginning with the copy. Each applied
    // settings page and the closing add one, and undoItemOperation takes one off. If the count
    // were wrong, undoTarget would take back too few operations, or some of an earlier item.
    itemOps_.back() = 1;
    pageOps_.clear();
    copyOpen_ = true;
    // Sizes kept on the size page belong to the former place and must not be put into the new
    // copy.
    sizeKept_ = false;
    targetBrowser_->addTarget(item.get(), false);
    return true;
}

// The guard of the settings pages: without an open copy enterSettingsPage, applySettingsPage and
// keepSettingsPage leave the layer alone, and closePartitionCopy reports success. It looks at the
// latest item, so an earlier item that is closed does not matter.
bool FXQRestoreSubwizard::partitionCopyOpen() const {
    return copyOpen_ && targetPlanned() && !itemPlans_.empty() && itemPlans_.back().isPartition &&
           !(!bootRecords_.empty() && bootRecords_.back());
}

// Asks the picked object and not the plan. A pick that is no partition, such as free space, gives
// false, and the route then includes the pages for type or size.
bool FXQRestoreSubwizard::targetIsPlain() {
    std::unique_ptr<FXQBrowserItem> item = pickedItem(targetBrowser_);
    DaProcessor::BrowserItem* object = item ? FXQDaBrowser::objectOf(item.get()) : nullptr;
    auto partition = object ? Processor::QueryFrom<DaProcessor::Partition>(object)
                            : Processor::AutoRef<DaProcessor::Partition>();
    return partition && partition->GetPlainFlag() != 0;
}

bool FXQRestoreSubwizard::targetIsGptSpace() {
    std::unique_ptr<FXQBrowserItem> item = pickedItem(targetBrowser_);
    return item && FXQDaRestoreBrowser::gptSpaceOf(item.get(), nullptr, nullptr);
}

// Chooses the first settings page for a partition. A target that is neither plain nor GPT space
// starts at the type page. GPT space and plain partitions go to the file system page if the plan
// needs one; otherwise GPT space goes to the size page, and a plain partition has nothing left to
// set and goes to NextSelection.
int32_t FXQRestoreSubwizard::afterPartitionTarget() {
    // A GPT knows no primary, logical or active entry: its free space
    // skips the type page, and keeps the size page, where the entry is
    // placed in the region.
    const bool gptSpace = targetIsGptSpace();
    if (!gptSpace && !targetIsPlain()) return RId::PartitionType;
    if (RestorePartitionSettings::needsFileSystemPage(itemPlans_.back()))
        return RId::PartitionFileSystem;
    if (gptSpace) return RId::PartitionSize;
    loadLocalDisks();
    return RId::NextSelection;
}

// Continues the route of afterPartitionTarget: a plain partition that is no GPT space keeps its
// place and skips the size page, and other targets still have to be sized.
int32_t FXQRestoreSubwizard::afterFileSystemPage() {
    if (targetIsGptSpace() || !targetIsPlain()) return RId::PartitionSize;
    loadLocalDisks();
    return RId::NextSelection;
}

// Turns the page being left into an operation on the open copy. Nothing is counted when the layer
// refuses, so the false result leaves pageOps_ and itemOps_ in agreement with the journal.
bool FXQRestoreSubwizard::applySettingsPage(int32_t page) {
    if (!partitionCopyOpen()) return false;
    RestoreItemPlan& plan = itemPlans_.back();
    // The file system picked is read while its page is up.
    uint32_t fs = plan.fsType;
    if (page == RId::PartitionFileSystem && fsItem_ && fsItem_->control())
        fs = fsItem_->control()->getChosen();
    RestoreBoxAsker asker(this);
    RestorePartitionSettings settings(asker);
    bool applied = false;
    {
        PlanningScope scope(qapp());
        da_set_param(P::kComputer, localComputer_);
        if (page == RId::PartitionType)
            applied = settings.applyPartitionType(plan, uint32_t(typeChoice_));
        else if (page == RId::PartitionFileSystem)
            applied = settings.applyFileSystem(plan, fs);
        else
            applied = settings.applyPartitionSize(plan);
        da_set_param(P::kComputer, localComputer_);
    }
    if (!applied) return false;
    // The page is remembered together with its operation. Going back onto the page, or a closing
    // that is refused, can then see whether the latest settings operation came from that very page
    // and take back no more than that.
    pageOps_.push_back(page);
    ++itemOps_.back();
    // The layer placed the copy anew: the size page starts from its place.
    if (page != RId::PartitionSize) sizeKept_ = false;
    return true;
}

// Prepares the layer and the bound members before a settings page comes up, both on the way
// forward and on the way back. The controls do not have to exist yet; what needs them is done in
// afterShowPage.
void FXQRestoreSubwizard::enterSettingsPage(int32_t page) {
    if (!partitionCopyOpen()) return;
    const RestoreItemPlan& plan = itemPlans_.back();
    PlanningScope scope(qapp());
    da_set_param(P::kComputer, localComputer_);
    // From here on the parameters set below go to the open copy and not to whatever was selected
    // before.
    RestorePartitionSettings::addressContext();
    if (page == RId::PartitionType) {
        // Active is tested first because an active partition is a primary one as well:
        // keepSettingsPage stores active 1 and primary 1 for that choice, and with the tests the
        // other way round it would come back as Primary.
        typeChoice_ = plan.active    ? int32_t(RestorePartitionSettings::TypeActive)
                      : plan.primary ? int32_t(RestorePartitionSettings::TypePrimary)
                                     : int32_t(RestorePartitionSettings::TypeLogical);
        // When the layer has locked the kind, its own value stays and the plan's is not forced
        // onto it.
        if (!da_get_param(P::kIsPrimaryLocked)) da_set_param(P::kPrimary, plan.primary);
    } else if (page == RId::PartitionFileSystem) {
        da_set_param(P::kFs, plan.fsType);
        fsShown_ = plan.fsType;
    } else {
        RestorePartitionSettings::enterSizePage();
        // The fields count in the target disk's sectors: the disk is made
        // current, no holder selected, so that what they set still goes to
        // the copy.
        da_set_param(P::kCurDisk, plan.targetDisk);
        // The values are put back only if the person left the page with Back and the copy has not
        // been placed anew since. Otherwise the page starts from the place the layer has chosen.
        if (sizeKept_ && plan.size != 0) {
            da_set_param(P::kBegin, plan.begin);
            da_set_param(P::kSize, plan.size);
        }
    }
}

// Used on the way back: what the page shows goes into the plan, but no operation is recorded, so
// there is nothing to count or to undo. applySettingsPage is the counterpart for the way forward.
void FXQRestoreSubwizard::keepSettingsPage(int32_t page) {
    if (!partitionCopyOpen()) return;
    RestoreItemPlan& plan = itemPlans_.back();
    if (page == RId::PartitionType) {
        // Active sets both fields, Primary sets primary alone, and Logical clears both, so a plan
        // that is active but not primary does not arise here.
        plan.primary = typeChoice_ != int32_t(RestorePartitionSettings::TypeLogical) ? 1 : 0;
        plan.active = typeChoice_ == int32_t(RestorePartitionSettings::TypeActive) ? 1 : 0;
    } else if (page == RId::PartitionFileSystem) {
        if (fsItem_ && fsItem_->control()) plan.fsType = fsItem_->control()->getChosen();
    } else if (page == RId::PartitionSize) {
        PlanningScope scope(qapp());
        da_set_param(P::kComputer, localComputer_);
        RestorePartitionSettings::addressContext();
        plan.begin = da_get_param(P::kFullBegin);
        plan.size = da_get_param(P::kFullSize);
        da_set_param(P::kStoreResizes, 0);
        sizeKept_ = true;
    }
}

// Ends the editing of the latest partition. With no copy open it returns true, so validateMove can
// call it for disks and boot records too.
bool FXQRestoreSubwizard::closePartitionCopy() {
    if (!partitionCopyOpen()) return true;
    RestoreBoxAsker asker(this);
    RestorePartitionSettings settings(asker);
    bool closed = false;
    {
        PlanningScope scope(qapp());
        da_set_param(P::kComputer, localComputer_);
        da_set_param(P::kStoreResizes, 0);
        RestoreItemPlan& plan = itemPlans_.back();
        // An entry on a GPT disk is closed by a different routine, chosen by the id of the target
        // disk that the plan carries.
        closed = DaProcessor::GptPlan::IsGptDiskId(plan.targetDisk)
                     ? RestorePartitionTarget::closeGptEntry(plan)
                     : settings.closePlannedPartition(plan);
        // A closing that failed half-way leaves nothing of itself.
        if (!closed && da_get_param(P::kContextOp) == 0) settings.undoPlannedRestore(false);
        da_set_param(P::kComputer, localComputer_);
    }
    if (!closed) {
        ShowMessageBox(this, FXQBoxStyle::Error, FXString(),
                       FXString(u"The restored partition cannot be made where it is planned."), 0);
        return false;
    }
    // The closing is an operation of its own. mayGoBack takes back exactly this one to open the
    // copy again.
    ++itemOps_.back();
    copyOpen_ = false;
    // Runs after a successful closing and again after an undo, so the tree marks the partitions
    // that the plans hold at that time.
    markPlannedPartitions();
    return true;
}

// Takes back the latest operation of the latest item. It does not touch pageOps_: a caller that
// undoes a page's operation pops the page itself, while the closing has no entry there.
void FXQRestoreSubwizard::undoItemOperation() {
    if (itemOps_.empty() || itemOps_.back() == 0) return;
    RestoreBoxAsker asker(this);
    RestorePartitionSettings settings(asker);
    PlanningScope scope(qapp());
    settings.undoPlannedRestore(false);
    --itemOps_.back();
    da_set_param(P::kComputer, localComputer_);
}

// Builds the list anew from the plans instead of changing it, so the same call serves for planning
// and for undoing. Items without a placed target, whole disks and plans without an id are left
// out.
void FXQRestoreSubwizard::markPlannedPartitions() {
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < itemPlans_.size() && i < targetsPlanned_.size(); ++i)
        if (targetsPlanned_[i] && itemPlans_[i].isPartition && itemPlans_[i].plannedId != 0)
            ids.push_back(itemPlans_[i].plannedId);
    targetBrowser_->setPlannedPartitions(std::move(ids));
}

// Takes back everything planned for the latest item's target and keeps its source choice. It
// returns at once when no target is planned, so callers need not ask first.
void FXQRestoreSubwizard::undoTarget() {
    if (!targetPlanned()) return;
    // Cleared before markPlannedPartitions is called below, which lists the items whose flag is
    // set; otherwise the removed partition would stay marked.
    targetsPlanned_.back() = false;
    if (!summaryItems_.empty()) summaryItems_.back().targetChosen = false;
    if (targetBrowser_ && targetBrowser_->targetCount(false))
        targetBrowser_->removeLastTarget(false);
    if (targetBrowser_) markPlannedPartitions();
    RestoreBoxAsker asker(this);
    RestorePartitionSettings settings(asker);
    PlanningScope scope(qapp());
    if (!itemPlans_.empty() && !itemPlans_.back().isPartition) {
        // A disk copy is one operation.
        settings.undoPlannedRestore(false);
    } else {
        // The partition's closing, its settings pages' operations, then
        // the copy itself, whose context goes with it.
        const uint32_t ops = itemOps_.empty() ? 0 : itemOps_.back();
        // Example: a copy with its type page, its size page and its closing has a count of 4. The
        // loop takes back three operations, the last line takes back the copy, and the count
        // returns to 0.
        for (uint32_t n = ops; n > 1; --n) settings.undoPlannedRestore(false);
        if (ops != 0) settings.undoPlannedRestore(true);
        if (!itemOps_.empty()) itemOps_.back() = 0;
        pageOps_.clear();
        copyOpen_ = false;
        sizeKept_ = false;
        da_set_param(P::kStoreResizes, 0);
    }
    da_set_param(P::kComputer, localComputer_);
}

bool FXQRestoreSubwizard::toNextItem() {
    FXQImagerRestore* op = getOperationRef();
    if (!op) return false;
    {
        PlanningScope scope(qapp());
        // Planning a target left the local computer current, so the archive's point and computer
        // have to be made current again before another source is picked.
        if (!selectArchivePoint()) return false;
        da_set_param(P::kComputer, op->ArchiveComputer());
    }
    // The next item is picked afresh; the chosen ones stay checked.
    sourceBrowser_->clearSet(FXQBrowser::SetSelected, false);
    return true;
}

// Does the work of leaving a page; 0 refuses the move. Forward is recognised by target being
// greater than current, so page ids have to rise along the route; the step from NextSelection to
// MoreSources is matched by its two ids instead. The order of the steps counts: a settings page is
// applied before the copy is closed, and before the next settings page is entered.
int32_t FXQRestoreSubwizard::validateMove(int32_t target) {
    const int32_t current = getCurrentPageId();
    // The disks are read when the welcome page is left, on the first move of a dialog that is not
    // standalone, and on any move to the archive page. Several of these may happen in one run;
    // loadLocalDisks then returns at its flag.
    if (current == RId::Welcome || (current == kWizardNoPage && !isStandalone()) ||
        target == Id::Location) {
        if (!loadLocalDisks()) return 0;
    }
    if (current == Id::Location && target > current && !leaveArchivePage()) return 0;
    // No point chosen: Next does nothing.
    if (current == RId::PointInTime && target > current && !leavePointInTimePage()) return 0;
    // The source tree is filled only when Source is reached from an earlier page, since the
    // archive or the point may have changed there.
    if (target == RId::Source && current < RId::Source && !enterSourcePage()) return 0;
    if ((current == RId::Source || current == RId::MoreSources) && target > current &&
        !chooseSource())
        return 0;
    if ((current == RId::PartitionTarget || current == RId::BootRecordTarget) && target > current &&
        !planOnTarget())
        return 0;
    if (IsSettingsPage(current) && target > current && !applySettingsPage(current)) return 0;
    // The copy is made before the next item's page: a closing refused
    // takes back what the page just recorded, and the page stays.
    if (target == RId::NextSelection &&
        (current == RId::PartitionTarget || IsSettingsPage(current)) && !closePartitionCopy()) {
        // The page was applied a few lines above, so its entry is the last one in pageOps_.
        // Example: copy, type and size make a count of 3; when the closing is refused the size
        // operation goes and the count is 2, so the next attempt records the size once and not
        // twice.
        if (IsSettingsPage(current) && !pageOps_.empty() && pageOps_.back() == current) {
            pageOps_.pop_back();
            undoItemOperation();
        } else if (current == RId::PartitionTarget) {
            undoTarget();
        }
        return 0;
    }
    // Comes after the page being left has been applied, so the new page starts from a copy that
    // already has the last change in it.
    if (IsSettingsPage(target) && target > current) enterSettingsPage(target);
    if (current == RId::NextSelection && target == RId::MoreSources && !toNextItem()) return 0;
    // Never past the non-empty disk's page without leave to delete.
    if ((current == RId::NonEmptyDisk || current == RId::NonEmptyDynamicDisk) && target > current &&
        deleteChoice_ != 0)
        return 0;
    if (current == RestoreLogonFlow::kLogon && target > current && !leaveRestoreLogonPage())
        return 0;
    if (current == RestoreFileFlow::kFolder && target > current && !checkDestinationFolder()) {
        ShowMessageBox(this, FXQBoxStyle::Error, FXString(),
                       Text(1522,
                            u"It is impossible to restore the files to the specified destination. "
                            u"Select another folder to which to restore the files."),
                       0);
        return 0;
    }
    // Nothing ticked (the check iterator yields nothing: a ticked folder
    // with all of it unticked is no choice): the page stays, and says why.
    if (RestoreFileFlow::isContentsPage(current) && target > current &&
        !FXQWizardMergedFilePage::anythingTicked(contentsBrowser_.get())) {
        FXQWizardMergedFilePage::tellNothingTicked(this);
        return 0;
    }
    return FXQArchiveSubwizard<FXQImagerRestore>::validateMove(target);
}

// Despite its name it does more than answer a question: it takes back what the pages being left
// had recorded. The steps run from the latest work to the earliest, first the batch, then the
// closing and the settings pages, then the target and at last the source.
bool FXQRestoreSubwizard::mayGoBack(int32_t target) {
    const int32_t current = getCurrentPageId();
    if (current == kSummaryPageId) {
        // The restore command leaves the batch with the plan it ran.
        if (Processor::AutoRef<Processor::BatchStatement> batch = currentBatch()) {
            // The check before a file restore goes with it.
            batch->RollbackToMark(kCheckArchiveBeforeKey);
            batch->RollbackToMark(kRestoreImageKey);
        }
    }
    if (!itemPlans_.empty() && itemPlans_.back().isPartition && targetPlanned()) {
        // Back from the next item's page opens the copy again; Back onto a
        // settings page takes back what leaving it recorded.
        if (current == RId::NextSelection && !copyOpen_ && itemOps_.back() > 1) {
            // A count above 1 shows that something lies on top of the copy, and with the copy
            // closed the topmost operation is its closing. Undoing that brings a count of 4 to 3
            // and makes the copy editable again.
            undoItemOperation();
            copyOpen_ = true;
            markPlannedPartitions();
        }
        // Has to come before the target page is entered, because it reads the values still
        // addressed by the page being left.
        if (IsSettingsPage(current)) keepSettingsPage(current);
        if (IsSettingsPage(target)) {
            // Without this the page's operation would be recorded a second time when Next is
            // pressed again. Going back from NextSelection to the size page thus takes a count of
            // 4 to 3 for the closing and to 2 for the size.
            if (!pageOps_.empty() && pageOps_.back() == target) {
                pageOps_.pop_back();
                undoItemOperation();
            }
            enterSettingsPage(target);
        }
    }
    // Going back onto the target page itself also counts: its plan was made when it was left and
    // will be made again. A move between settings pages has a target with a higher id, so the copy
    // stays.
    if (target <= targetPageId()) undoTarget();
    // Back onto a source page takes that page's choice back, the earlier
    // items' plans stay.
    if (target == RId::Source || target == RId::MoreSources || target < RId::Source)
        undoSourceChoice();
    // Before the source page there is no item left to plan, so the pick is cleared and the layer
    // is returned to the local computer.
    if (target < RId::Source) {
        sourceBrowser_->clearSet(FXQBrowser::SetSelected, false);
        PlanningScope scope(qapp());
        da_set_param(P::kComputer, localComputer_);
    }
    return FXQArchiveSubwizard<FXQImagerRestore>::mayGoBack(target);
}

// Sets the state of controls that exist only once the page is up, which is why this is not done in
// enterSettingsPage.
void FXQRestoreSubwizard::afterShowPage(int32_t id) {
    FXQArchiveSubwizard<FXQImagerRestore>::afterShowPage(id);
    if (id == RId::PartitionSize && partitionCopyOpen() && sizeItem_ && sizeItem_->getSpinner()) {
        // A sector copy keeps its size, and so does an archived file system
        // the layer cannot resize (its limits are one size): the field is
        // only open where a size typed is a size made.
        bool sized = false;
        {
            // The limits belong to the copy, so its context is addressed before they are read.
            // With equal limits, say 500 and 500, the comparison is false and the field is closed.
            PlanningScope scope(qapp());
            RestorePartitionSettings::addressContext();
            sized =
                da_get_param(P::kFs) != 0 && da_get_param(P::kMinimum) < da_get_param(P::kMaximum);
        }
        if (sized)
            sizeItem_->getSpinner()->enable();
        else
            sizeItem_->getSpinner()->disable();
        return;
    }
    if (id != RId::PartitionType || !partitionCopyOpen()) return;
    // The kinds the copy may take: a locked kind keeps the entry the layer
    // chose, and a copy that would be active as a primary is offered as
    // Active only.
    bool locked = false;
    {
        PlanningScope scope(qapp());
        da_set_param(P::kComputer, localComputer_);
        RestorePartitionSettings::addressContext();
        locked = da_get_param(P::kIsPrimaryLocked) != 0;
        da_set_param(P::kComputer, localComputer_);
    }
    const RestoreItemPlan& plan = itemPlans_.back();
    // A missing page gives null here, which FindRadio turns into three null buttons; the tests
    // below then skip them.
    FXWindow* page = getCurrentPage() ? getCurrentPage()->getPacker() : nullptr;
    FXRadioButton* active = FindRadio(page, ActiveCaption());
    FXRadioButton* primary = FindRadio(page, PrimaryCaption());
    FXRadioButton* logical = FindRadio(page, LogicalCaption());
    // With the kind locked as logical, all three buttons are closed and the choice stays as it is.
    // A kind locked as primary closes Logical alone, unless activeIfPrimary closes Primary as
    // well. An unlocked kind with activeIfPrimary offers Active and Logical.
    const bool logicalLocked =
        locked && typeChoice_ == int32_t(RestorePartitionSettings::TypeLogical);
    if (primary) {
        if (!logicalLocked && !plan.activeIfPrimary)
            primary->enable();
        else
            primary->disable();
    }
    if (active) {
        if (!logicalLocked)
            active->enable();
        else
            active->disable();
    }
    if (logical) {
        if (!locked)
            logical->enable();
        else
            logical->disable();
    }
}

namespace {

using InstallSteps = std::vector<Processor::AutoRef<Migrend::InstallDriversOp>>;

// The batch's install-drivers steps (a Hardshift restore has one).
InstallSteps InstallStepsOf(const Processor::AutoRef<Processor::BatchStatement>& batch) {
    InstallSteps found;
    // Without a batch the result is empty, and the summary then shows no install step.
    if (!batch) return found;
    std::unique_ptr<Processor::InterfaceIterator> it = batch->GetCommands();
    for (; it && it->HasCurrent(); it->StepForward()) {
        Processor::AutoRef<Processor::Interface> command = it->Current();
        if (auto install = Processor::QueryFrom<Migrend::InstallDriversOp>(command.Get()))
            found.push_back(install);
    }
    return found;
}

void AppendInstallSummary(const InstallSteps& installs, uint32_t planned, std::u16string& text) {
    // The install step is no operation of the layer's journal: its own
    // description (the systems it will treat, what it searches) follows the
    // restore's, numbered on from them under the same header, its first
    // line (the operation's name) as the header's title.
    const uint32_t total = planned + uint32_t(installs.size());
    uint32_t number = planned;
    for (const Processor::AutoRef<Migrend::InstallDriversOp>& install : installs) {
        Processor::String described;
        install->Describe(described);
        std::u16string markup(described.getBuffer(), size_t(described.length()));
        for (char16_t& c : markup)
            if (c == u'\t') c = u' ';
        FXQTextLayout layout;
        // The layout serves as a converter: the description goes in as markup and text() gives it
        // back as plain text.
        layout.setText(FXString(markup.c_str()));
        std::u16string body = layout.text();
        // The first line becomes the title and the rest the body. A description without a line
        // break is all title, and its body is empty.
        const size_t end = body.find(u'\n');
        const std::u16string title = body.substr(0, end);
        body = end == std::u16string::npos ? std::u16string() : body.substr(end + 1);
        // The numbering goes on from the restore's items: with two planned items and one install
        // step the total is 3 and the step is number 3.
        const Processor::Variant head[] = {
            Processor::Variant::FromULong(++number), Processor::Variant::FromULong(total),
            Processor::Variant::FromULong(0),
            Processor::Variant::FromString(Processor::String(title.c_str()))};
        const Processor::String header = DaProcessor::DescribeFormat(1664, head, 4, 2);
        FXQTextLayout headLayout;
        headLayout.setText(
            FXString(std::u16string(header.getBuffer(), size_t(header.length())).c_str()));
        if (!text.empty()) text += u"\n";
        text += headLayout.text();
        if (!text.empty() && text.back() != u'\n' && !body.empty()) text += u"\n";
        text += body;
    }
}

}  // namespace

// Collects what the summary page shows. A false result means that the base class refused or that
// no item has a target; a file archive has its own summary.
bool FXQRestoreSubwizard::prepareSummary() {
    if (!FXQArchiveSubwizard<FXQImagerRestore>::prepareSummary()) return false;
    if (isFileArchive()) return prepareFileSummary();
    // What is written where, in a person's words (the layer's own list of
    // its operations named disks by number only, "Hard disk: 0 -> 1"),
    // and plainly what is overwritten.
    RestoreSummaryFacts facts;
    // The items are copied, so the sizes formatted for display do not go back into the wizard's
    // own list.
    facts.items = summaryItems_;
    for (size_t i = 0; i < facts.items.size() && i < itemPlans_.size(); ++i) {
        RestoreSummaryItem& item = facts.items[i];
        const RestoreItemPlan& plan = itemPlans_[i];
        // The new size is the plan's number of sectors times the target's sector size: 2097152
        // sectors of 512 bytes make 1073741824 bytes. If either number is still 0, the text is
        // left empty. The product is formed in double, so it does not wrap like a narrow integer.
        if (item.kind == RestoreSummaryItem::Kind::Partition && plan.size != 0 && item.sectorSize) {
            const Processor::String size =
                Processor::FormatSize(double(plan.size) * double(item.sectorSize), 5, -1);
            item.newSize.assign(size.Buffer(), size_t(size.length()));
        }
    }
    facts.fromFile = !isBackupPlaceSelected();
    if (!facts.fromFile) {
        facts.archive = Text(172, u"Qorvane Lockzone").text();
    } else if (Tessarin::TsImageArchive* archive = getImageArchive()) {
        Processor::String where;
        if (archive->Location()) archive->Location()->GetDisplayName(where);
        facts.archive.assign(where.Buffer(), size_t(where.length()));
    }
    facts.passwordProtected = isPasswordRequired();
    std::u16string text;
    uint32_t planned = 0;
    // Counts items with a chosen target, not operations of the journal. The same number is where
    // the numbering of the install steps continues.
    for (const RestoreSummaryItem& item : facts.items)
        if (item.targetChosen) ++planned;
    {
        PlanningScope scope(qapp());
        // The install step runs after the restore in the same commit: it
        // is counted with the restore's operations and listed after them.
        const InstallSteps installs =
            useHardshift_ != 0 ? InstallStepsOf(currentBatch()) : InstallSteps();
        facts.laterOperations = uint32_t(installs.size());
        text = RestoreSummary::Text(facts);
        // A blank line before the install step, as between the items.
        if (!installs.empty()) text += u"\n";
        AppendInstallSummary(installs, planned, text);
    }
    setSummaryText(FXString(text.c_str()));
    return planned > 0;
}

// Puts the restore into the batch. It refuses when there is no item or when the latest one has no
// target yet, so a half-planned item is not run.
bool FXQRestoreSubwizard::applyChoices() {
    if (!FXQArchiveSubwizard<FXQImagerRestore>::applyChoices()) return false;
    if (isFileArchive()) return applyFileRestore();
    if (itemPlans_.empty() || !targetPlanned()) return false;
    Processor::AutoRef<Processor::BatchStatement> batch = currentBatch();
    if (!batch) return false;
    // The plan stays in the journal, where the restore's commit finds it;
    // choices applied before are replaced, not repeated.
    batch->RollbackToMark(kRestoreImageKey);
    batch->SetMark(kRestoreImageKey);
    batch->AppendOperation(Processor::AutoRef<Processor::Operation>(getDaOperation()));
    if (useHardshift_ != 0) {
        // Behind the restore in the same run: the restored system is made
        // to start on this machine. Its targets are the partitions the
        // restore marks restored, found when it is prepared, since they do
        // not exist before the restore has run.
        Tessarin::ProductInstallDriversOp* install = nullptr;
        // The call gives back two views of one object: op holds the reference and goes into the
        // batch, while install is a plain pointer used to set it up before that.
        Processor::AutoRef<Processor::Operation> op =
            Tessarin::CreateProductInstallDriversOp(&install);
        // Takes the restore appended above out of the batch as well, so a failure does not leave a
        // restore without the driver step that was asked for.
        if (!install) {
            batch->RollbackToMark(kRestoreImageKey);
            return false;
        }
        install->SetPreviouslyRestored(true);
        FillHardshiftOperation(*install, *driverSettings_, *storageSettings_);
        batch->AppendOperation(op);
    }
    return true;
}

FXString FXQRestoreSubwizard::resultText(int32_t result) {
    switch (result) {
        case FXQSubwizardResult::Finished: {
            FXString done = isBackupPlaceSelected()
                                ? Text(4306, u"Data was successfully restored")
                                : Text(4301, u"The data was successfully restored");
            if (!restoredLockzone()) return done;
            // The commit deactivated a Lockzone: the person must activate
            // the restored one.
            done += u"\n";
            done += da_get_param(P::kDeactPart) != 0
                        ? Text(4305,
                               u"The restored hard disk drive contains Qorvane "
                               u"Lockzone. You should activate it manually.")
                        : Text(4304, u"The restored hard disk drive contains Qorvane Lockzone");
            return done;
        }
        case FXQSubwizardResult::Cancelled:
            return Text(1338, u"Operation has been cancelled.");
        case FXQSubwizardResult::Failed:
            return Text(1388, u"Operation has completed with errors.");
        default:
            return FXString();
    }
}

// Tells resultText whether an item that was really placed brings a Lockzone. Items without a
// planned target are passed over.
bool FXQRestoreSubwizard::restoredLockzone() const {
    if (!sourceBrowser_) return false;
    for (size_t i = 0; i < itemPlans_.size() && i < targetsPlanned_.size(); ++i) {
        // A boot record alone brings no partition.
        if (!targetsPlanned_[i] || (i < bootRecords_.size() && bootRecords_[i])) continue;
        // The index of the item is also the index of its mark in the source tree, because both are
        // added and removed together.
        if (sourceBrowser_->bringsLockzone(true, i)) return true;
    }
    return false;
}

// The arguments come in another order than in the base class: flags are last, and the unnamed
// value before them is ignored, with 0 passed on in its place.
FXQRestoreImageWizard::FXQRestoreImageWizard(FXWindow* owner, void* parent, uintptr_t /*unused*/,
                                             uint32_t flags)
    : FXQRestoreSubwizard(owner, parent, flags, 0) {
    setWindowText(FXString(u"RestoreImageWizard"));
    setTitle(Text(4302, u"Restore Data Wizard"));
    if (!(flags & FXQRestoreFlags::NoWelcome)) AddWelcome(this, 0x20003);
    // nextPageId leads to kSummaryPageId unless NoSummary is set. The summary page is added here
    // and not in the constructor of FXQRestoreSubwizard, so a dialog built on that class directly
    // has to bring its own or set the flag.
    addSummaryPage(Text(2068,
                        u"Qorvane Tessarin is ready to proceed with restoring your data from the "
                        u"backup archive. Here is the complete list of operations to be "
                        u"performed."),
                   false);
}

FXQRestoreImageWizard::~FXQRestoreImageWizard() = default;
