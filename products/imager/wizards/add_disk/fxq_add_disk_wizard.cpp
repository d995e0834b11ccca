#include "products/imager/wizards/add_disk/fxq_add_disk_wizard.h"

#include <iterator>
#include <vector>

#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_wizard_choice.h"
#include "fox_supp/fxq_wizard_items.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "processor/backup/archive_prompts.h"
#include "processor/diskadm/da_label.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/messenger.h"
#include "products/imager/dagui/fxq_da_app.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_wizard_da_items.h"
#include "products/imager/wizards/add_disk/add_disk_plan.h"
#include "products/imager/wizards/clone/da_param_scope.h"
#include "products/imager/wizards/clone/fxq_clone_disk_page.h"
#include "products/imager/wizards/clone/fxq_clone_size_limit.h"
#include "products/imager/wizards/clone/fxq_mover_callback.h"
#include "products/imager/wizards/clone/mover_finish.h"
#include "products/imager/wizards/clone/mover_journal.h"
#include "products/imager/wizards/fxq_wizard_markup.h"
#include "products/imager/wizards/wizard_texts.h"
#include "resizer/backup/errors_image.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_radio_button.h"

FXIMPLEMENT(FXQAddDiskWizard, FXQWizardDialog, nullptr, 0)

namespace {

namespace P = DaParam;
namespace Id = FXQAddDiskPageId;

using WizardTexts::Text;

constexpr uint32_t kCompletedWithErrors = 1388;
constexpr uint32_t kErrorBox = 1;

// The file systems offered for a new partition, in the page's order.
struct FsChoice {
    uint32_t code;
    uint32_t message;
    const char16_t* name;
};
constexpr FsChoice kFileSystems[] = {
    {DaFs::kNone, 798, u"&Unformatted"},
    {DaFs::kFat16, 774, u"&FAT16"},
    {DaFs::kFat32, 776, u"F&AT32"},
    {DaFs::kNtfs, 800, u"N&TFS"},
    {DaFs::kExt2, 770, u"Linux &Ext2"},
    {DaFs::kExt3, 772, u"Linux E&xt3"},
    {DaFs::kLinuxSwap, 793, u"L&inux Swap"},
    {DaFs::kReiser, 806, u"Linux &ReiserFS"},
    {DaFs::kXfs, 818, u"XFS"},
    {DaFs::kJfs, 785, u"JFS"},
    {DaFs::kReiser4, 804, u"Linux Reiser&4"},
};

FXQWizardMarkup* Markup(const FXString& text) {
    return new FXQWizardMarkup(text, 0x100C00);
}

FXQWizardVerticalItem* Column(std::initializer_list<FXQWizardBaseSubitem*> items) {
    auto* column = new FXQWizardVerticalItem(nullptr, nullptr, FXString());
    column->setOptions(0x400);
    for (FXQWizardBaseSubitem* i : items) column->appendSubitem(i);
    return column;
}

// The help topic of each page: the shared pages' own, with the wizard's in
// place of the topics of the disk pages and the summary.
int32_t HelpTopic(int32_t id) {
    switch (id) {
        case Id::NewPartition:
            return 100830;
        case Id::FileSystem:
            return 100822;
        case Id::PartitionType:
            return 100824;
        case Id::Size:
            return 100826;
        case Id::Label:
            return 100828;
        case Id::Destination:
            return 100841;
        case Id::NonEmpty:
            return 100842;
        case Id::Summary:
            return 100843;
        case Id::CannotPerform:
            return 100838;
        default:
            return 100800;
    }
}

void Add(FXQWizardDialog* w, int32_t id, uint32_t flags, const FXString& title,
         const FXString& subtitle, FXQWizardBaseItem* items) {
    FXQWizardPageDesc d;
    d.id = id;
    d.flags = flags;
    d.title = title;
    d.subtitle = subtitle;
    d.items = items;
    d.helpTopic = HelpTopic(id);
    w->addPage(d);
}

// The shown windows of a kind under w, in the order they stand.
template <class T>
void ShownOf(FXWindow* w, std::vector<T*>& out) {
    for (FXWindow* c = w->getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        if (auto* t = dynamic_cast<T*>(c)) out.push_back(t);
        ShownOf(c, out);
    }
}

FXQWizardRadio* Radio(int32_t value, const FXString& text, const FXString& description) {
    return new FXQWizardRadio(value, text, description, LABEL_ICON_LEFT, nullptr);
}

}  // namespace

FXQAddDiskWizard::FXQAddDiskWizard(FXWindow* owner, FXQDaApp* app)
    : FXQWizardDialog(owner, Text(4154, u"Add New Disk Wizard"), nullptr, nullptr, nullptr,
                      FXString(), FXString(), 0, WIZARD_BACK | WIZARD_NEXT | WIZARD_CANCEL, 10, 10,
                      500, 400, 4, 4),
      app_(app),
      callback_(new FXQMoverCallback(app)),
      targetBrowser_(new FXQDaBrowser(app)),
      targetRef_(targetBrowser_) {
    setWindowText(FXString(u"AddDiskWizard"));
    // The disks are browsed alone: no partitions, no free space as items.
    targetBrowser_->setKindInSetA(5, false, false);
    Add(this, Id::Welcome, 0x20001, FXString(), FXString(),
        Column({Markup(Text(4155,
                            u"<bold>Welcome to the Add New Disk Wizard!</bold>\n\nThis wizard will "
                            u"help you to add a new hard disk drive to your computer. You will be "
                            u"able to prepare the new hard disk drive for using by creating and "
                            u"formatting new partitions on this hard disk.")),
                new FXQWizardMarkup(Text(4105, u"Please click <bold>Next</bold> to continue."),
                                    0x100400)}));
    {
        FXQWizardPageDesc d;
        d.id = Id::Destination;
        d.flags = 0x20000;
        d.helpTopic = HelpTopic(Id::Destination);
        d.kind = WIZKIND_CLASS;
        d.pageClass = FXQCloneDiskPage::metaClassCell;
        d.title = Text(3638, u"Destination Hard Disk");
        d.subtitle = Text(3636, u"Select your new hard disk from the list below.");
        d.userData = Processor::RefPtr<Processor::RefObject>(new FXQCloneDiskPage::DiskData(
            targetBrowser_, FXQDaSelectFlag::kLegend,
            Text(3637,
                 u"Select the destination (new) hard disk from the list of available drives then "
                 u"press <bold>Next</bold>."),
            FXString(u"adddisklist")));
        addPage(d);
    }
    {
        auto* choose = new FXQWizardChooseItem(
            nullptr, &deletePartitions_,
            Text(2472,
                 u"The hard disk you have chosen contains partitions. To create new partitions "
                 u"on it, its partitions and all the data on them must be deleted."));
        choose->setOptions(0x401);
        choose->appendSubitem(
            Radio(1, Text(2474, u"&Delete partitions on the destination hard disk"),
                  Text(2475,
                       u"All partitions on the disk and all the data they hold will be "
                       u"deleted when you press Proceed on the last page.")));
        choose->appendSubitem(
            Radio(0, Text(2470, u"No, I do not &want to delete partitions"),
                  Text(2471, u"The disk is left as it is. Go back and choose another disk.")));
        Add(this, Id::NonEmpty, 0x20000, Text(2473, u"Nonempty Destination Hard Disk"),
            Text(2462, u"The destination hard disk contains partitions."), choose);
    }
    Add(this, Id::NewPartition, 0x20000, Text(764, u"New Partition"),
        Text(763, u"You can create new partitions in unallocated space."),
        Column({Markup(Text(762,
                            u"If you have unallocated space on your hard disk you can create "
                            u"partitions. Check the \"Create new partition...\" box then press "
                            u"<bold>Next</bold>.")),
                new FXQWizardCheck(0, Text(765, u"C&reate new partition in unallocated space"),
                                   FXString(), LABEL_ICON_LEFT, &createPartition_)}));
    {
        auto* choose = new FXQWizardChooseItem(nullptr, &fsType_, Text(780, u"&File system:"));
        choose->setOptions(0x401);
        for (const FsChoice& c : kFileSystems)
            choose->appendSubitem(Radio(int32_t(c.code), Text(c.message, c.name), FXString()));
        Add(this, Id::FileSystem, 0x20000, Text(781, u"File System Type"),
            Text(779, u"You can choose the file system type for the new partition."), choose);
    }
    {
        auto* choose = new FXQWizardChooseItem(nullptr, &primary_,
                                               Text(816, u"Select the type of partition:"));
        choose->setOptions(0x401);
        choose->appendSubitem(Radio(
            1, Text(802, u"&Primary partition"),
            Text(803, u"A primary partition can be made bootable and hold an operating system.")));
        choose->appendSubitem(
            Radio(0, Text(795, u"&Logical drive"),
                  Text(796,
                       u"A logical drive lies in the extended partition; a disk can hold "
                       u"many of them.")));
        Add(this, Id::PartitionType, 0x20000, Text(817, u"Partition Type"),
            Text(815, u"Choose the type of partition being created."), choose);
    }
    Add(this, Id::Size, 0x20000, Text(812, u"Size and Position"),
        Text(808, u"Specify the location and size of the new partition."),
        Column({Markup(Text(809,
                            u"Set the size of the new partition and the unallocated space to "
                            u"leave before and after it.")),
                new FXQWizardDaResizer(0x1C00),
                new FXQCloneSizeLimit(P::kMinimum, Text(811, u"Minimum size:"), 0x2A0404, 10),
                new FXQCloneSizeLimit(P::kMaximum, Text(810, u"Maximum size:"), 0x2A0404, 10),
                new FXQWizardDAFreeBefore(Text(814, u"&Unallocated space before:"), 0xA1004, 10),
                new FXQWizardDANumber(P::kSize, P::kFullSize, Text(797, u"Partition &size:"),
                                      0xA1004, 10),
                new FXQWizardDAFreeAfter(Text(813, u"Unallocated space a&fter:"), 0xA1004, 10)}));
    Add(this, Id::Label, 0x20000, Text(790, u"Partition Label"),
        Text(788, u"You can specify the new partition label or name."),
        Column({new FXQWizardDALabel(
            &label_, Text(789, u"Enter the label of the new partition (optional):"), 0)}));
    {
        auto* column = Column({Markup(Text(2058,
                                           u"Qorvane Tessarin is ready to perform operations with "
                                           u"physical data. Here is the list of these "
                                           u"operations.")),
                               new FXQWizardDASchedule(0x3C00, 0)});
        auto* bottom = new FXQWizardHorizontalItem(column, nullptr, FXString());
        bottom->setOptions(0x400);
        bottom->appendSubitem(new FXQWizardMarkup(
            Text(2045, u"Please click <bold>Proceed</bold> to start."), 0x100400));
        Add(this, Id::Summary, 0x20011, FXString(), FXString(), column);
    }
    Add(this, Id::CannotPerform, 0x20021, FXString(), FXString(),
        Column({Markup(Text(2070,
                            u"This operation cannot be performed with the current options. "
                            u"Please, change the Wizard options and try again. "))}));
}

FXQAddDiskWizard::~FXQAddDiskWizard() = default;

int32_t FXQAddDiskWizard::nextPageId(int32_t id) {
    switch (id) {
        case kWizardNoPage:
            return Id::Welcome;
        case Id::Welcome:
            return Id::Destination;
        case Id::Destination:
            return targetHasPartitions_ ? Id::NonEmpty : Id::NewPartition;
        case Id::NonEmpty:
            return Id::NewPartition;
        case Id::NewPartition:
            if (createPartition_) return Id::FileSystem;
            return AddDiskPlan::JournalHasOperations() ? Id::Summary : Id::CannotPerform;
        case Id::FileSystem:
            return Id::PartitionType;
        case Id::PartitionType:
            return Id::Size;
        case Id::Size:
            return labelLength_ != 0 ? Id::Label : Id::NewPartition;
        case Id::Label:
            return Id::NewPartition;
        case Id::Summary:
            endsOnSummary_ = true;
            return kWizardEnd;
        default:
            endsOnSummary_ = false;
            return kWizardEnd;
    }
}

int32_t FXQAddDiskWizard::backPageId(int32_t current) {
    // Back from the page of new partitions, once one was planned, takes
    // that partition back: the page comes again as it was before it.
    if (current == Id::NewPartition && createCount_ != 0) return Id::NewPartition;
    return FXQWizardDialog::backPageId(current);
}

void FXQAddDiskWizard::refuse(uint32_t n, const char16_t* fallback, const FXString& detail) {
    FXString text = Text(n, fallback);
    if (!detail.empty()) {
        text += FXString(u"\n\n");
        text += detail;
    }
    const FXString caption =
        n == 2540 ? Text(2541, u"Unable to continue") : Text(1243, u"Unable to continue");
    ShowMessageBox(this, FXQBoxStyle::Error, caption, text, 0);
}

bool FXQAddDiskWizard::prepareDisks() {
    if (da_get_param(P::kDisks) < 2) {
        refuse(2540,
               u"Unable to continue\n\nYou have only one drive. This program is designed to work "
               u"with two or more drives.");
        return false;
    }
    if (!planOpen_) {
        markJournal(MoverMark::kPlanStart);
        planOpen_ = true;
    }
    // The second disk proposed: the first is most often the one the
    // machine starts from.
    if (!targetBrowser_->getCurrentItem()) {
        DaParamScope keep({P::kCurDisk});
        da_set_param(P::kDiskNum, 2);
        targetBrowser_->showCurrentHolder(false);
    }
    return true;
}

da_value FXQAddDiskWizard::pickedDisk() {
    FXQBrowserItem* item = const_cast<FXQBrowserItem*>(targetBrowser_->getCurrentItem());
    if (!item || !FXQDaBrowser::hasObjectOf(item)) return 0;
    // The item's object selects itself: the layer then names its disk.
    targetBrowser_->refreshItem(item);
    return da_get_param(P::kCurDisk);
}

bool FXQAddDiskWizard::beginPartition() {
    AddDiskPlan::FreeSpace space;
    if (!AddDiskPlan::FindFreeSpace(target_, &space)) {
        refuse(1242, u"Qorvane Tessarin failed to create partition in this free space.");
        return false;
    }
    markJournal(MoverMark::kNewLayout);
    da_set_param(P::kCurDisk, target_);
    da_set_param(P::kSortDisk, target_);
    da_set_param(P::kCreate, 0);
    da_set_param(P::kBegin, space.begin);
    if (da_get_param(P::kError) != 0 || da_get_param(P::kIsContextFilled) == 0) {
        rollbackTo(MoverMark::kNewLayout);
        refuse(1242, u"Qorvane Tessarin failed to create partition in this free space.");
        return false;
    }
    kindChosen_ = false;
    probeFileSystems();
    return true;
}

void FXQAddDiskWizard::probeFileSystems() {
    const da_value chosen = da_get_param(P::kFs);
    fsAllowed_ = 0;
    for (const FsChoice& c : kFileSystems) {
        da_set_param(P::kFs, c.code);
        if (da_get_param(P::kError) == 0 && da_get_param(P::kIsContextFilled) != 0)
            fsAllowed_ |= 1u << c.code;
    }
    da_set_param(P::kFs, chosen);
    // A choice the space does not take gives way to the first that it
    // takes, after "Unformatted".
    if (!(fsAllowed_ & (1u << uint32_t(fsType_))))
        for (size_t i = 1; i < std::size(kFileSystems); ++i)
            if (fsAllowed_ & (1u << kFileSystems[i].code)) {
                fsType_ = int32_t(kFileSystems[i].code);
                break;
            }
}

bool FXQAddDiskWizard::leaveFileSystem() {
    if (fsType_ < 0 || fsType_ > 31 || !(fsAllowed_ & (1u << uint32_t(fsType_)))) {
        refuse(1242, u"Qorvane Tessarin failed to create partition in this free space.",
               FXString(u"The file system chosen cannot be made in this free space."));
        return false;
    }
    da_set_param(P::kFs, da_value(fsType_));
    if (da_get_param(P::kError) != 0 || da_get_param(P::kIsContextFilled) == 0) {
        refuse(1242, u"Qorvane Tessarin failed to create partition in this free space.",
               FXString(u"The file system chosen cannot be made in this free space."));
        return false;
    }
    labelLength_ = da_label_size(uint32_t(fsType_));
    if (!kindChosen_) {
        primary_ = da_get_param(P::kPrimary) != 0 ? 1 : 0;
        // A kind the layer leaves free starts as a logical drive.
        if (da_get_param(P::kIsPrimaryLocked) == 0) primary_ = 0;
    }
    return true;
}

bool FXQAddDiskWizard::leavePartitionType() {
    if (da_get_param(P::kIsPrimaryLocked) != 0 &&
        (da_get_param(P::kPrimary) != 0) != (primary_ != 0)) {
        refuse(1242, u"Qorvane Tessarin failed to create partition in this free space.",
               FXString(primary_ ? u"No primary partition can be made in this free space."
                                 : u"No logical drive can be made in this free space."));
        return false;
    }
    da_set_param(P::kPrimary, da_value(primary_ != 0));
    if (da_get_param(P::kError) != 0 || da_get_param(P::kIsContextFilled) == 0) {
        refuse(1242, u"Qorvane Tessarin failed to create partition in this free space.");
        return false;
    }
    kindChosen_ = true;
    return true;
}

bool FXQAddDiskWizard::applyPartition() {
    if (labelLength_ != 0) da_write_label_text(label_.str());
    da_set_param(P::kFlush, 0);
    if (da_get_param(P::kError) != 0) {
        // The layer's refusal keeps the page; the partition stays open
        // for another try and nothing of it is planned.
        refuse(1242, u"Qorvane Tessarin failed to create partition in this free space.",
               FXString(FXString(u"Error ") + FXString(Processor::String::fromUTF8(std::to_string(
                                                  uint64_t(da_get_param(P::kError)))))));
        return false;
    }
    ++createCount_;
    label_ = FXString();
    return true;
}

int32_t FXQAddDiskWizard::validateMove(int32_t target) {
    switch (getCurrentPageId()) {
        case Id::Welcome:
            if (!prepareDisks()) return 0;
            break;
        case Id::Destination:
            target_ = pickedDisk();
            if (target_ == 0) return 0;
            targetHasPartitions_ = AddDiskPlan::DiskHasPartitions(target_);
            // The page after this one was asked before the disk was known.
            if (targetHasPartitions_ && target != Id::NonEmpty) return -Id::NonEmpty;
            if (!targetHasPartitions_ && target == Id::NonEmpty) return -Id::NewPartition;
            break;
        case Id::NonEmpty:
            // The disk's partitions go only at the person's word.
            if (!deletePartitions_) return 0;
            markJournal(MoverMark::kDeletePartitions);
            if (!AddDiskPlan::DeleteAllPartitions(target_)) {
                rollbackTo(MoverMark::kDeletePartitions);
                ShowMessageBox(this, FXQBoxStyle::Error, Text(1243, u"Unable to continue"),
                               FXString(u"The partitions of the disk cannot be deleted. The disk "
                                        u"is left as it is."),
                               0);
                return 0;
            }
            deletionPlanned_ = true;
            break;
        case Id::NewPartition:
            if (createPartition_ && !beginPartition()) return 0;
            break;
        case Id::FileSystem:
            if (!leaveFileSystem()) return 0;
            break;
        case Id::PartitionType:
            if (!leavePartitionType()) return 0;
            break;
        case Id::Size:
            if (labelLength_ == 0 && !applyPartition()) return 0;
            break;
        case Id::Label:
            if (!applyPartition()) return 0;
            break;
        default:
            break;
    }
    if (target == Id::NewPartition) {
        // Another partition is offered while free space is left for it.
        AddDiskPlan::FreeSpace space;
        freeLeft_ = AddDiskPlan::FindFreeSpace(target_, &space);
        createPartition_ = freeLeft_ ? 1 : 0;
    }
    return 1;
}

bool FXQAddDiskWizard::mayGoBack(int32_t target) {
    switch (getCurrentPageId()) {
        case Id::NewPartition:
            if (target == Id::NewPartition && createCount_ != 0) {
                // The partition planned last is taken back.
                rollbackTo(MoverMark::kNewLayout);
                --createCount_;
                // Its space is free again.
                freeLeft_ = true;
                createPartition_ = 1;
            } else if (deletionPlanned_) {
                rollbackTo(MoverMark::kDeletePartitions);
                deletionPlanned_ = false;
            }
            break;
        case Id::FileSystem:
            // The open operation is dropped with its mark.
            rollbackTo(MoverMark::kNewLayout);
            break;
        default:
            break;
    }
    return true;
}

void FXQAddDiskWizard::afterShowPage(int32_t id) {
    // What the layer would refuse cannot be chosen on the page.
    if (id == Id::FileSystem) {
        std::vector<FXRadioButton*> radios;
        ShownOf(this, radios);
        if (radios.size() != std::size(kFileSystems)) return;
        for (size_t i = 0; i < radios.size(); ++i) {
            if (fsAllowed_ & (1u << kFileSystems[i].code))
                radios[i]->enable();
            else
                radios[i]->disable();
        }
    } else if (id == Id::PartitionType) {
        std::vector<FXRadioButton*> radios;
        ShownOf(this, radios);
        if (radios.size() != 2) return;
        // The first offers a primary partition, the second a logical drive.
        const bool locked = da_get_param(P::kIsPrimaryLocked) != 0;
        const bool primary = da_get_param(P::kPrimary) != 0;
        if (locked && primary)
            radios[1]->disable();
        else if (locked)
            radios[0]->disable();
    } else if (id == Id::NewPartition && !freeLeft_) {
        std::vector<FXCheckButton*> boxes;
        ShownOf(this, boxes);
        for (FXCheckButton* b : boxes) b->disable();
    }
}

void FXQAddDiskWizard::dropPlan() {
    if (!planOpen_ || commitResult_ != 0) return;
    planOpen_ = false;
    dropPlanFrom(MoverMark::kPlanStart);
}

void FXQAddDiskWizard::hide() {
    dropPlan();
    FXQWizardDialog::hide();
}

void FXQAddDiskWizard::onFinish() {
    // Only the summary commits; the page of an impossible plan ends the
    // wizard with nothing done.
    if (!endsOnSummary_) return;
    callback_->setActive(true, 0, uint32_t(target_));
    const uint32_t result = app_->runCommit(callback_.Get());
    callback_->setActive(false, 0, 0);
    commitResult_ = result + 1;
    if (result == resizer::Err::Cancelled) return;
    if (result != 0) {
        Processor::DaTextRecord record;
        record.text =
            Tessarin::PromptText(kCompletedWithErrors, u"Operation has completed with errors.");
        record.flags = kErrorBox;
        callback_->showMessage(record);
        return;
    }
    ReportMoverSuccess(callback_.Get(), MoverFinishMsg::DiskAdded,
                       da_get_param(P::kNeedRebootAfter) != 0);
}
