/*
 * Plans new partitions on one disk, a round of wizard pages for each, by setting parameters of the
 * disk layer and recording every accepted partition in planned_. The wizard calls leave, then
 * nextPage, arrive and afterShow; leave is where choices reach the layer and where a refusal keeps
 * the page. A round opens a journal mark and a create operation in beginPartition, keeps that
 * operation open across the pages, and closes it in applyPartition. Back undoes rounds through the
 * same mark, so marks and entries of planned_ must stay in step. replay plans the recorded list
 * again without the pages.
 */
#include "products/imager/wizards/clone/mover_partition_pages.h"

#include <iterator>
#include <string>

#include "fox_supp/fxq_follow_box.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_wizard_choice.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "fox_supp/fxq_wizard_items.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "processor/diskadm/da_label.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/dagui/fxq_da_app.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_wizard_da_items.h"
#include "products/imager/dagui/fxq_wizard_da_select_page.h"
#include "products/imager/wizards/clone/da_param_scope.h"
#include "products/imager/wizards/clone/fxq_clone_disk_graph.h"
#include "products/imager/wizards/clone/fxq_clone_size_limit.h"
#include "products/imager/wizards/clone/fxq_mover_warning_row.h"
#include "products/imager/wizards/clone/mover_disk_plan.h"
#include "products/imager/wizards/clone/mover_journal.h"
#include "products/imager/wizards/fxq_wizard_markup.h"
#include "products/imager/wizards/wizard_texts.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_text_field.h"

namespace {

namespace P = DaParam;
namespace Id = MoverPageId;

using WizardTexts::Text;

// The file systems offered for a new partition, in the page's order.
struct FsChoice {
    // Also the value of the choice's radio button and its bit number in fsAllowed_, so it must
    // stay below 32.
    uint32_t code;
    // Handed to Text together with name, which is the wording written here for the same choice.
    uint32_t message;
    const char16_t* name;
};
// The order carries meaning: afterShow matches radio buttons to entries by position, and
// probeFileSystems skips the first entry when it looks for a replacement choice.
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

FXQWizardRadio* Radio(int32_t value, const FXString& text, const FXString& description) {
    return new FXQWizardRadio(value, text, description, LABEL_ICON_LEFT, nullptr);
}

// The shown windows of a kind under w, in the order they stand.
template <class T>
void ShownOf(FXWindow* w, std::vector<T*>& out) {
    // Walks depth first and adds a window before its children. A hidden window is skipped with all
    // it holds, so controls of a page that is not shown are left out. The list is added to, not
    // cleared.
    for (FXWindow* c = w->getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        if (auto* t = dynamic_cast<T*>(c)) out.push_back(t);
        ShownOf(c, out);
    }
}

// An empty detail leaves the general sentence alone, with no blank lines after it.
void Refuse(FXWindow* owner, const FXString& detail = FXString()) {
    FXString text = Text(1242, u"Qorvane Tessarin failed to create partition in this free space.");
    if (!detail.empty()) {
        text += FXString(u"\n\n");
        text += detail;
    }
    ShowMessageBox(owner, FXQBoxStyle::Error, Text(1243, u"Unable to continue"), text, 0);
}

// Gives the bare number: an error of 5 reads "Error 5.".
FXString ErrorDetail(da_value error) {
    return FXString(Processor::String::fromUTF8("Error " + std::to_string(uint64_t(error)) + "."));
}

// The label field is framed as every text field is (sunken, thick).
constexpr uint32_t kLabelFieldOptions = 0x3000;

// Two signs count as a refusal: an error set by the layer, or no filled context even though no
// error is set. Testing the error alone would miss the second.
bool ContextRefused() {
    return da_get_param(P::kError) != 0 || da_get_param(P::kIsContextFilled) == 0;
}

// Opens the create operation of a new partition on the disk at `begin`.
bool OpenCreate(da_value disk, uint64_t begin) {
    // The disk is selected before kCreate and the start is given after it, so that the operation
    // is opened on this disk and then placed. The disk selection is changed for the caller too.
    da_set_param(P::kCurDisk, disk);
    da_set_param(P::kSortDisk, disk);
    da_set_param(P::kCreate, 0);
    da_set_param(P::kBegin, da_value(begin));
    return !ContextRefused();
}

}  // namespace

// partitionRef_ is built from partitionBrowser_, so the browser must stay declared first in the
// class: members are initialized in the order of their declaration. Without an application both
// are built from null and the kinds are not set.
MoverPartitionPages::MoverPartitionPages(FXQDaApp* app)
    : partitionBrowser_(app ? new FXQDaBrowser(app) : nullptr), partitionRef_(partitionBrowser_) {
    if (!partitionBrowser_) return;
    // Free space alone can be picked; the disks and partitions around it
    // are shown greyed.
    partitionBrowser_->resetKindSetB(false, false);
    partitionBrowser_->setKindInSetB(FXQDaKind::kFree, true, false);
    partitionBrowser_->setKindInSetA(FXQDaKind::kCollecting, false, false);
}

MoverPartitionPages::~MoverPartitionPages() = default;

// The controls are given the addresses of createPartition_, fsType_, primary_ and label_, and the
// warning row captures this. The object must therefore stay at its place and outlive the pages
// that use them.
void MoverPartitionPages::addPages(FXQWizardDialog* w,
                                   const std::function<int32_t(int32_t)>& help) {
    auto add = [&](int32_t id, const FXString& title, const FXString& subtitle,
                   FXQWizardBaseItem* items) {
        // Serves the five pages made of items. The free-space page fills its own description
        // further down, because it is made from a page class and user data.
        FXQWizardPageDesc d;
        d.id = id;
        d.flags = 0x20000;
        d.title = title;
        d.subtitle = subtitle;
        d.items = items;
        d.helpTopic = help(id);
        w->addPage(d);
    };
    add(Id::NewPartition, Text(764, u"New Partition"),
        Text(763, u"You can create new partitions in unallocated space."),
        Column({Markup(Text(762,
                            u"If you have unallocated space on your hard disk you can create "
                            u"partitions. Check the \"Create new partition...\" box then press "
                            u"<bold>Next</bold>.")),
                diskGraph_ = new FXQCloneDiskGraph(partitionBrowser_, 0x400),
                new FXQWizardCheck(0, Text(765, u"C&reate new partition in unallocated space"),
                                   FXString(), LABEL_ICON_LEFT, &createPartition_),
                backRow_ = new FXQMoverWarningRow(
                    Text(761,
                         u"If you press the <bold>Back</bold> button you will be asked to choose "
                         u"the destination hard disk again and the partition layout you have "
                         u"create here will be lost."),
                    [this] { return !planned_.empty(); })}));
    {
        // The select page gets the same browser as the disk graph of "New Partition". That is why
        // arrive can prepare it through diskGraph_ and pickFreeSpace can read the choice from
        // partitionBrowser_.
        FXQWizardPageDesc d;
        d.id = Id::FreeSpace;
        d.flags = 0x20000;
        d.kind = WIZKIND_CLASS;
        d.pageClass = FXQWizardDaSelectPage::metaClassCell;
        d.title = Text(784, u"Free Space Selection");
        d.subtitle = Text(783, u"Choose free space on your hard disk.");
        d.helpTopic = help(Id::FreeSpace);
        d.userData = Processor::RefPtr<Processor::RefObject>(new FXQWizardDaSelectPage::UserData(
            partitionBrowser_, FXQDaSelectFlag::kLegend,
            Text(782,
                 u"Select the unallocated space in which the new partition is created, then "
                 u"press <bold>Next</bold>.")));
        w->addPage(d);
    }
    {
        auto* choose = new FXQWizardChooseItem(nullptr, &fsType_, Text(780, u"File s&ystem:"));
        choose->setOptions(0x401);
        // Each radio button carries the file-system code, not its row, so fsType_ can be used
        // directly as a bit number and as the value for the layer.
        for (const FsChoice& c : kFileSystems)
            choose->appendSubitem(Radio(int32_t(c.code), Text(c.message, c.name), FXString()));
        add(Id::FileSystem, Text(781, u"File System Type"),
            Text(779, u"You can choose the file system type for the new partition."), choose);
    }
    {
        auto* choose = new FXQWizardChooseItem(nullptr, &primary_,
                                               Text(816, u"Select the type of partition:"));
        choose->setOptions(0x401);
        // The values 1 and 0 are what primary_ holds. afterShow relies on this order, primary
        // first.
        choose->appendSubitem(Radio(
            1, Text(802, u"&Primary partition"),
            Text(803, u"A primary partition can be made bootable and hold an operating system.")));
        choose->appendSubitem(
            Radio(0, Text(795, u"&Logical drive"),
                  Text(796,
                       u"A logical drive lies in the extended partition; a disk can hold "
                       u"many of them.")));
        add(Id::PartitionType, Text(817, u"Partition Type"),
            Text(815, u"Choose the type of partition being created."), choose);
    }
    // No member of this class is bound to these controls. They work on the layer's open partition,
    // and applyPartition reads the resulting start and size back from there.
    add(Id::Size, Text(812, u"Size and Position"),
        Text(808, u"Specify the location and size of the new partition."),
        Column(
            {Markup(Text(809,
                         u"Set the size of the new partition and the unallocated space to "
                         u"leave before and after it.")),
             new FXQWizardDaResizer(0x1C00 | FOLLOW_LEFT_EDGE | FOLLOW_RIGHT_EDGE | FOLLOW_BLOCK),
             new FXQCloneSizeLimit(P::kMinimum, Text(811, u"Minimum size:"), 0x2A0404, 10),
             new FXQCloneSizeLimit(P::kMaximum, Text(810, u"Maximum size:"), 0x2A0404, 10),
             new FXQWizardDAFreeBefore(Text(814, u"&Unallocated space before:"), 0xA1004, 10),
             new FXQWizardDANumber(P::kSize, P::kFullSize, Text(797, u"Partition &size:"), 0xA1004,
                                   10),
             new FXQWizardDAFreeAfter(Text(813, u"Unallocated space a&fter:"), 0xA1004, 10)}));
    add(Id::Label, Text(790, u"Partition Label"),
        Text(788, u"You can specify the new partition label or name."),
        Column({new FXQWizardDALabel(&label_,
                                     Text(789, u"Enter the label of the new partition (optional):"),
                                     kLabelFieldOptions)}));
}

void MoverPartitionPages::setDisk(da_value disk) {
    // Only the recorded list is cleared; the journal is not touched here. Setting the same disk
    // again keeps the rounds already planned.
    if (disk != disk_) planned_.clear();
    disk_ = disk;
}

// Depends on what leave has stored: labelLength_ is set when the file-system page is left. A file
// system with no label goes from Size straight back to "New Partition", and the label page leads
// there through the default case.
int32_t MoverPartitionPages::nextPage(int32_t id, int32_t done) const {
    switch (id) {
        case Id::NewPartition:
            // A GPT disk's free space is its table's, which the partition
            // browser does not list: the partition goes into the first
            // region, and its place in it is set on the size page.
            if (createPartition_ && MoverDiskPlan::IsGptDisk(disk_)) return Id::FileSystem;
            return createPartition_ ? Id::FreeSpace : done;
        case Id::FreeSpace:
            return Id::FileSystem;
        case Id::FileSystem:
            return Id::PartitionType;
        case Id::PartitionType:
            return Id::Size;
        case Id::Size:
            return labelLength_ != 0 ? Id::Label : Id::NewPartition;
        default:
            return Id::NewPartition;
    }
}

// diskGraph_ is null until addPages has run, hence the test.
void MoverPartitionPages::arrive(int32_t id) {
    // The other disks are hidden in the pages' browser.
    if ((id == Id::NewPartition || id == Id::FreeSpace) && diskGraph_) diskGraph_->setDisk(disk_);
    if (id == Id::NewPartition) {
        // Another partition is offered while free space is left for it.
        MoverDiskPlan::FreeSpace space;
        freeLeft_ = MoverDiskPlan::FindFreeSpace(disk_, &space);
        // The box is ticked anew on each arrival while space is left, so Next starts another round
        // unless the person clears it. With no space it is cleared, and nextPage then answers
        // done.
        createPartition_ = freeLeft_ ? 1 : 0;
        // leaveFileSystem uses this later to choose the kind proposed for the disk's first
        // partition.
        diskEmpty_ = !MoverDiskPlan::DiskHasPartitions(disk_);
    } else if (id == Id::FreeSpace) {
        // The region proposed is the current item of the page's browser.
        MoverDiskPlan::FreeSpace space;
        // With no region to propose, the browser keeps the item it has.
        if (!MoverDiskPlan::ProposeFreeSpace(disk_, &space)) return;
        DaParamScope keep({P::kCurDisk, P::kSortDisk, P::kHolder});
        da_set_param(P::kCurDisk, disk_);
        da_set_param(P::kSortDisk, disk_);
        da_set_param(P::kHolder, 0);
        // Starting from holder 0, each kNextSort steps to the next item, and holder 0 after a step
        // ends the walk. With a partition first and the proposed space second, the first step
        // fails the kIsFree test and the second matches on its start. The bound of 4096 steps ends
        // the loop even if no end is reported.
        for (int guard = 0; guard < 4096; ++guard) {
            da_set_param(P::kNextSort, 0);
            if (da_get_param(P::kHolder) == 0) return;
            if (da_get_param(P::kIsFree) != 0 && uint64_t(da_get_param(P::kBegin)) == space.begin) {
                partitionBrowser_->showCurrentHolder(false);
                return;
            }
        }
    }
}

// Turns the browser's current item into a start sector. No item, or one that is not free space, is
// refused without asking the layer.
bool MoverPartitionPages::pickFreeSpace(FXWindow* owner) {
    FXQBrowserItem* item = const_cast<FXQBrowserItem*>(partitionBrowser_->getCurrentItem());
    bool usable = false;
    if (item && FXQDaBrowser::isFreeSpace(item)) {
        DaParamScope keep({P::kCurDisk, P::kSortDisk, P::kHolder});
        // The item's object selects itself: the layer then names it.
        partitionBrowser_->refreshItem(item);
        // The item must lie on the pages' disk, still be free and be able to take a partition.
        // freeBegin_ is written only when all three hold, so a refused pick leaves the earlier
        // value.
        usable = da_get_param(P::kCurDisk) == disk_ && da_get_param(P::kIsFree) != 0 &&
                 da_get_param(P::kIsCreatable) != 0;
        if (usable) freeBegin_ = uint64_t(da_get_param(P::kBegin));
    }
    if (!usable) {
        Refuse(owner,
               FXString(u"Pick unallocated space of the disk on which the partitions are made."));
        return false;
    }
    return true;
}

// Stands in for the free-space page on a GPT disk. The region is looked up again in each round,
// when the person leaves "New Partition" with the box ticked.
bool MoverPartitionPages::pickGptFreeSpace(FXWindow* owner) {
    MoverDiskPlan::FreeSpace space;
    if (!MoverDiskPlan::ProposeFreeSpace(disk_, &space)) {
        Refuse(owner, FXString(u"The partition table of the disk has no free space left."));
        return false;
    }
    freeBegin_ = space.begin;
    return true;
}

// The mark comes first, so that a rollback to it undoes the create operation as well. freeBegin_
// must already hold the start of the region.
bool MoverPartitionPages::beginPartition(FXWindow* owner) {
    markJournal(MoverMark::kNewLayout);
    if (!OpenCreate(disk_, freeBegin_)) {
        // Read before the rollback, which sets layer parameters itself and could change the error.
        // An error of 0 means that the context was not filled, and the box then shows no number.
        const da_value error = da_get_param(P::kError);
        rollbackTo(MoverMark::kNewLayout);
        Refuse(owner, error ? ErrorDetail(error) : FXString());
        return false;
    }
    // A new partition starts with the kind proposed by leaveFileSystem, not with the one chosen in
    // the round before.
    kindChosen_ = false;
    probeFileSystems();
    return true;
}

// Tries every file system on the open partition and notes which ones the layer takes, so it needs
// the create operation to be open. Code n sets bit n: a code of 10 sets 0x400.
void MoverPartitionPages::probeFileSystems() {
    const da_value chosen = da_get_param(P::kFs);
    fsAllowed_ = 0;
    for (const FsChoice& c : kFileSystems) {
        da_set_param(P::kFs, c.code);
        if (!ContextRefused()) fsAllowed_ |= 1u << c.code;
    }
    // Puts back the file system the layer had before the trials; the person's choice is set only
    // when the page is left.
    da_set_param(P::kFs, chosen);
    // A choice the space does not take gives way to the first that it
    // takes, after "Unformatted".
    if (!(fsAllowed_ & (1u << uint32_t(fsType_))))
        for (size_t i = 1; i < std::size(kFileSystems); ++i)
            if (fsAllowed_ & (1u << kFileSystems[i].code)) {
                // Table order decides: if FAT32 was chosen and only NTFS and Ext2 are taken, NTFS
                // becomes the choice. If only "Unformatted" is taken, the loop finds nothing,
                // fsType_ stays, and leaveFileSystem refuses it until the person picks another.
                fsType_ = int32_t(kFileSystems[i].code);
                break;
            }
}

bool MoverPartitionPages::leaveFileSystem(FXWindow* owner) {
    // The range is tested first, because shifting a 32-bit value by a negative count or by more
    // than 31 is undefined.
    if (fsType_ < 0 || fsType_ > 31 || !(fsAllowed_ & (1u << uint32_t(fsType_)))) {
        Refuse(owner, FXString(u"The file system chosen cannot be made in this free space."));
        return false;
    }
    da_set_param(P::kFs, da_value(fsType_));
    if (ContextRefused()) {
        Refuse(owner, FXString(u"The file system chosen cannot be made in this free space."));
        return false;
    }
    // From here on 0 means that there is no label page and that the partition is applied when the
    // size page is left.
    labelLength_ = da_label_size(uint32_t(fsType_));
    if (!kindChosen_) {
        // A kind locked by the layer is taken over as it is. Once the person has passed the kind
        // page, going back and changing the file system no longer resets the choice.
        primary_ = da_get_param(P::kPrimary) != 0 ? 1 : 0;
        // A kind the layer leaves free starts as a logical drive, but on a
        // disk with no partition yet as a primary partition: a first
        // partition in an extended one helps nobody.
        if (da_get_param(P::kIsPrimaryLocked) == 0) primary_ = diskEmpty_ ? 1 : 0;
    }
    return true;
}

bool MoverPartitionPages::leavePartitionType(FXWindow* owner) {
    // A locked kind that differs from the choice is refused before anything is set: locked as
    // primary with primary_ at 0 stops here.
    if (da_get_param(P::kIsPrimaryLocked) != 0 &&
        (da_get_param(P::kPrimary) != 0) != (primary_ != 0)) {
        Refuse(owner, FXString(primary_ ? u"No primary partition can be made in this free space."
                                        : u"No logical drive can be made in this free space."));
        return false;
    }
    da_set_param(P::kPrimary, da_value(primary_ != 0));
    if (ContextRefused()) {
        Refuse(owner);
        return false;
    }
    kindChosen_ = true;
    return true;
}

// Ends the round: writes the label, records the partition and closes the open operation. Start and
// size are read while the partition is still open, since they are the layer's values for it.
bool MoverPartitionPages::applyPartition(FXWindow* owner) {
    if (labelLength_ != 0) da_write_label_text(label_.str());
    MoverPlannedPartition p;
    p.begin = uint64_t(da_get_param(P::kBegin));
    p.size = uint64_t(da_get_param(P::kSize));
    p.fs = uint32_t(fsType_);
    p.primary = primary_ != 0;
    if (labelLength_ != 0) p.label = label_;
    const bool placed = da_get_param(P::kError) == 0 && da_get_param(P::kIsContextFilled) != 0;
    // A partition that is in error or has no filled context is not flushed. The error is then
    // tested again, because the flush itself can be refused.
    if (placed) da_set_param(P::kFlush, 0);
    if (!placed || da_get_param(P::kError) != 0) {
        // The layer's refusal keeps the page; the partition stays open
        // for another try and nothing of it is planned.
        Refuse(owner, ErrorDetail(da_get_param(P::kError)));
        return false;
    }
    // Recorded only after the flush succeeded, which keeps one entry for each planned round. The
    // label is cleared here too, so a refused try keeps the typed text and the next partition
    // starts without it.
    planned_.push_back(p);
    label_ = FXString();
    return true;
}

// Runs the step that belongs to the page being left. In the pairs joined by && the pick must come
// first, as beginPartition opens the partition at the freeBegin_ it stores.
bool MoverPartitionPages::leave(FXWindow* owner, int32_t id) {
    switch (id) {
        case Id::NewPartition:
            // With the box cleared nothing is opened. On a disk that is not GPT the round opens
            // one page later, once the free space has been picked.
            if (!createPartition_ || !MoverDiskPlan::IsGptDisk(disk_)) return true;
            return pickGptFreeSpace(owner) && beginPartition(owner);
        case Id::FreeSpace:
            return pickFreeSpace(owner) && beginPartition(owner);
        case Id::FileSystem:
            return leaveFileSystem(owner);
        case Id::PartitionType:
            return leavePartitionType(owner);
        case Id::Size:
            // With a label still to come, the size page applies nothing and the partition stays
            // open.
            return labelLength_ != 0 || applyPartition(owner);
        case Id::Label:
            return applyPartition(owner);
        default:
            return true;
    }
}

// Acts on every shown check box under the wizard, so a second one on this page would be set and
// disabled along with it.
void MoverPartitionPages::showCreateChoice(FXWindow* wizard) {
    std::vector<FXCheckButton*> boxes;
    ShownOf(wizard, boxes);
    for (FXCheckButton* b : boxes) {
        b->setCheck(createPartition_ ? FXCheckButton::Checked : FXCheckButton::Unchecked);
        if (freeLeft_)
            b->enable();
        else
            b->disable();
    }
}

// On "New Partition" no round is open, so the nearest mark before the cursor belongs to the
// partition planned last. With three planned, one Back undoes the third and leaves two in both the
// journal and planned_.
bool MoverPartitionPages::back(FXWindow* wizard, int32_t id) {
    if (id == Id::NewPartition && !planned_.empty()) {
        // The partition planned last is taken back; its space is free
        // again.
        rollbackTo(MoverMark::kNewLayout);
        planned_.pop_back();
        freeLeft_ = true;
        createPartition_ = 1;
        showCreateChoice(wizard);
        if (backRow_) backRow_->update();
        return true;
    }
    // The open operation is dropped with its mark.
    if (id == Id::FileSystem) rollbackTo(MoverMark::kNewLayout);
    // Back from the pages after the file system changes nothing here: the partition stays open,
    // and its choices can be made again.
    return false;
}

bool MoverPartitionPages::backWarningShown() const {
    return backRow_ && backRow_->rowShown();
}

void MoverPartitionPages::afterShow(FXWindow* wizard, int32_t id) {
    if (id == Id::NewPartition && backRow_) backRow_->update();
    // What the layer would refuse cannot be chosen on the page.
    if (id == Id::FileSystem) {
        std::vector<FXRadioButton*> radios;
        ShownOf(wizard, radios);
        // Buttons and table entries are paired by position, so any other number of shown buttons
        // leaves them all as they are.
        if (radios.size() != std::size(kFileSystems)) return;
        for (size_t i = 0; i < radios.size(); ++i) {
            if (fsAllowed_ & (1u << kFileSystems[i].code))
                radios[i]->enable();
            else
                radios[i]->disable();
        }
    } else if (id == Id::PartitionType) {
        std::vector<FXRadioButton*> radios;
        ShownOf(wizard, radios);
        if (radios.size() != 2) return;
        // The first offers a primary partition, the second a logical drive.
        const bool locked = da_get_param(P::kIsPrimaryLocked) != 0;
        const bool primary = da_get_param(P::kPrimary) != 0;
        // Only a locked kind disables a button, and it is the opposite one. With the kind left
        // free, both stay as they are.
        if (locked && primary)
            radios[1]->disable();
        else if (locked)
            radios[0]->disable();
    } else if (id == Id::NewPartition && !freeLeft_) {
        // Needed only when no space is left: it clears the box and disables it.
        showCreateChoice(wizard);
    } else if (id == Id::Label) {
        // The label is typed at once: the page has nothing else to take
        // the keys.
        std::vector<FXTextField*> fields;
        // The first shown text field is taken as the label's.
        ShownOf(wizard, fields);
        if (!fields.empty()) fields.front()->setFocus();
    }
}

// Plans in the recorded order, because each partition was placed in the space that the earlier
// ones had left. Each gets its own mark again, so a rollback can still take back one at a time. An
// empty list succeeds at once.
bool MoverPartitionPages::replay() const {
    DaParamScope keep({P::kCurDisk, P::kSortDisk, P::kHolder, P::kTmp});
    // markJournal puts kTmp back to what it found, so this 0 holds for the whole loop.
    da_set_param(P::kTmp, 0);
    for (const MoverPlannedPartition& p : planned_) {
        markJournal(MoverMark::kNewLayout);
        bool good = OpenCreate(disk_, p.begin);
        if (good) {
            // The same values the pages set, but without the person: the start is given again
            // after the kind, and the size after the start. The comparison below then shows
            // whether the layer kept both; a start of 2048 that came back as 2049 would be
            // refused.
            da_set_param(P::kFs, p.fs);
            da_set_param(P::kPrimary, p.primary ? 1 : 0);
            da_set_param(P::kBegin, da_value(p.begin));
            da_set_param(P::kSize, da_value(p.size));
            if (da_label_size(p.fs) != 0) da_write_label_text(p.label.str());
            // Placed elsewhere than planned is refused: the person saw
            // and chose this place.
            good = !ContextRefused() && uint64_t(da_get_param(P::kBegin)) == p.begin &&
                   uint64_t(da_get_param(P::kSize)) == p.size;
        }
        if (good) {
            // Closes the operation; the error is read afterwards because a flush can fail even
            // when the placement was accepted.
            da_set_param(P::kFlush, 0);
            good = da_get_param(P::kError) == 0;
        }
        if (!good) {
            // Undoes only the partition that failed. planned_ is left whole, so it then lists more
            // than the journal holds.
            rollbackTo(MoverMark::kNewLayout);
            return false;
        }
    }
    return true;
}
