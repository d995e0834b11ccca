/*
 * Leads a person through planning partitions on a new hard disk and then carries the plan out. The
 * constructor adds the pages and nextPageId picks the way through them; validateMove does the work
 * of a step forward and mayGoBack undoes it. Until the commit, changes are operations in the
 * layer's journal, set apart by marks that a rollback returns to. The partition pages are left to
 * pages_, which is given the disk kept in target_. onFinish commits when the wizard ended on the
 * summary, and hide drops a plan that was not committed.
 */
#include "products/imager/wizards/add_disk/fxq_add_disk_wizard.h"

#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_wizard_choice.h"
#include "fox_supp/fxq_wizard_items.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "processor/backup/archive_prompts.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/messenger.h"
#include "products/imager/dagui/fxq_da_app.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_wizard_da_items.h"
#include "products/imager/wizards/clone/da_param_scope.h"
#include "products/imager/wizards/clone/fxq_clone_disk_page.h"
#include "products/imager/wizards/clone/fxq_mover_callback.h"
#include "products/imager/wizards/clone/mover_disk_plan.h"
#include "products/imager/wizards/clone/mover_finish.h"
#include "products/imager/wizards/clone/mover_journal.h"
#include "products/imager/wizards/clone/mover_wizard_options.h"
#include "products/imager/wizards/fxq_wizard_markup.h"
#include "products/imager/wizards/wizard_texts.h"
#include "resizer/backup/errors_image.h"
#include "toolkit/fx_label.h"

FXIMPLEMENT(FXQAddDiskWizard, FXQWizardDialog, nullptr, 0)

namespace {

namespace P = DaParam;
namespace Id = FXQAddDiskPageId;

using WizardTexts::Text;

constexpr uint32_t kCompletedWithErrors = 1388;
constexpr uint32_t kErrorBox = 1;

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
        case Id::FreeSpace:
            return 100832;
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
        // Welcome has no case of its own and gets this topic.
        default:
            return 100800;
    }
}

// Serves pages that are built from items. Destination fills in its own description, because it
// needs a page class and user data, which are not set here.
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

FXQWizardRadio* Radio(int32_t value, const FXString& text, const FXString& description) {
    return new FXQWizardRadio(value, text, description, LABEL_ICON_LEFT, nullptr);
}

}  // namespace

// Members are initialised in the order of their declaration, so targetBrowser_ has to be declared
// before targetRef_, which is built from it. The order in which the pages are added below does not
// set the order they are shown in; nextPageId does that.
FXQAddDiskWizard::FXQAddDiskWizard(FXWindow* owner, FXQDaApp* app)
    : FXQWizardDialog(owner, Text(4154, u"Add New Disk Wizard"), nullptr, nullptr, nullptr,
                      FXString(), FXString(), 0, MoverWizardOptions(app), 10, 10, 500, 400, 4, 4),
      app_(app),
      callback_(new FXQMoverCallback(app)),
      targetBrowser_(new FXQDaBrowser(app)),
      targetRef_(targetBrowser_),
      pages_(app) {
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
        // The page gets the same browser that prepareDisks and pickedDisk use, so the disk picked
        // on the page is the current item they find there.
        d.userData = Processor::RefPtr<Processor::RefObject>(new FXQCloneDiskPage::DiskData(
            targetBrowser_, FXQDaSelectFlag::kLegend,
            Text(3637,
                 u"Select the destination (new) hard disk from the list of available drives then "
                 u"press <bold>Next</bold>."),
            FXString(u"adddisklist")));
        addPage(d);
    }
    {
        // The choice is tied to deletePartitions_: with 1 validateMove plans the deletion, with 0
        // it refuses to go forward, and the person can only go back or close the wizard.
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
    // HelpTopic is handed over so that the shared pages show this wizard's topics.
    pages_.addPages(this, HelpTopic);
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
    // Comes after NewPartition when the journal holds no operation. Ending here clears
    // endsOnSummary_, so onFinish commits nothing.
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
            // targetHasPartitions_ is still that of the disk picked last, or its first value, when
            // this is asked before the page is left. validateMove looks at the disk now picked and
            // sends the wizard elsewhere if this answer was wrong.
            return targetHasPartitions_ ? Id::NonEmpty : Id::NewPartition;
        case Id::NonEmpty:
            return Id::NewPartition;
        case Id::NewPartition:
        case Id::FreeSpace:
        case Id::FileSystem:
        case Id::PartitionType:
        case Id::Size:
        case Id::Label:
            // The journal is read only where it decides: reading it
            // replays it, which closes a partition left open.
            if (id != Id::NewPartition || pages_.createChecked()) return pages_.nextPage(id, 0);
            // No further partition is wanted, so the planning is over. A deletion alone is enough
            // for the summary; an empty disk on which nothing was created leads to CannotPerform.
            return MoverDiskPlan::JournalHasOperations() ? Id::Summary : Id::CannotPerform;
        case Id::Summary:
            // kWizardEnd does not tell which page was the last, so it is remembered here for
            // onFinish.
            endsOnSummary_ = true;
            return kWizardEnd;
        default:
            endsOnSummary_ = false;
            return kWizardEnd;
    }
}

// Answering with the current page itself is the sign by which mayGoBack knows that one planned
// partition is to be taken back, and not the page to be left.
int32_t FXQAddDiskWizard::backPageId(int32_t current) {
    // Back from the page of new partitions, once one was planned, takes
    // that partition back: the page comes again as it was before it.
    if (current == Id::NewPartition && pages_.planned() != 0) return Id::NewPartition;
    return FXQWizardDialog::backPageId(current);
}

void FXQAddDiskWizard::refuse(uint32_t n, const char16_t* fallback, const FXString& detail) {
    FXString text = Text(n, fallback);
    if (!detail.empty()) {
        text += FXString(u"\n\n");
        text += detail;
    }
    // Message 2540, the one for too few disks, has a caption of its own; other numbers share 1243.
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
    // Welcome can be left a second time after going back. Without this check the second pass would
    // save the 0 set below as layerTmp_, and dropPlan would put back 0 instead of the mode found
    // at the start.
    if (!planOpen_) {
        // The plan goes into the journal, whatever mode the program keeps
        // the layer in between its jobs (tessar's shell plans nothing and
        // leaves it out of the journal): otherwise each partition would be
        // dropped as soon as it was placed, and the commit would find
        // nothing to do.
        layerTmp_ = da_get_param(P::kTmp);
        da_set_param(P::kTmp, 0);
        // dropPlan goes back to this mark, so it has to be set before the first operation is
        // planned.
        markJournal(MoverMark::kPlanStart);
        planOpen_ = true;
    }
    // The second disk proposed: the first is most often the one the
    // machine starts from.
    if (!targetBrowser_->getCurrentItem()) {
        // Done only while no item is current, so a disk picked earlier stays picked when the
        // person comes back through Welcome. Number 2 exists, as fewer than two disks were refused
        // above.
        DaParamScope keep({P::kCurDisk});
        da_set_param(P::kDiskNum, 2);
        targetBrowser_->showCurrentHolder(false);
    }
    return true;
}

da_value FXQAddDiskWizard::pickedDisk() {
    FXQBrowserItem* item = const_cast<FXQBrowserItem*>(targetBrowser_->getCurrentItem());
    // 0 stands for no disk: validateMove then stays on the page.
    if (!item || !FXQDaBrowser::hasObjectOf(item)) return 0;
    // The item's object selects itself: the layer then names its disk.
    targetBrowser_->refreshItem(item);
    return da_get_param(P::kCurDisk);
}

// Returns 1 to let the move go on, 0 to stay on the page, and a negative page number to go to that
// page instead of target. For example, if NewPartition was expected but the disk picked has
// partitions, the answer is -Id::NonEmpty.
int32_t FXQAddDiskWizard::validateMove(int32_t target) {
    switch (getCurrentPageId()) {
        case Id::Welcome:
            if (!prepareDisks()) return 0;
            break;
        case Id::Destination:
            target_ = pickedDisk();
            if (target_ == 0) return 0;
            targetHasPartitions_ = MoverDiskPlan::DiskHasPartitions(target_);
            // The page after this one was asked before the disk was known.
            if (targetHasPartitions_ && target != Id::NonEmpty) return -Id::NonEmpty;
            if (!targetHasPartitions_ && target == Id::NonEmpty) return -Id::NewPartition;
            break;
        case Id::NonEmpty:
            // The disk's partitions go only at the person's word.
            if (!deletePartitions_) return 0;
            // The mark comes before the deletion, so that a rollback also takes back a deletion
            // that stopped halfway. The partitions go from the plan here; the disk itself is
            // changed by the commit.
            markJournal(MoverMark::kDeletePartitions);
            if (!MoverDiskPlan::DeleteAllPartitions(target_)) {
                rollbackTo(MoverMark::kDeletePartitions);
                ShowMessageBox(this, FXQBoxStyle::Error, Text(1243, u"Unable to continue"),
                               FXString(u"The partitions of the disk cannot be deleted. The disk "
                                        u"is left as it is."),
                               0);
                return 0;
            }
            // Tells mayGoBack that there is a deletion to roll back. It is set after success only,
            // since the failure above has already rolled back.
            deletionPlanned_ = true;
            break;
        default:
            // pages_ decides whether one of its own pages may be left; other pages that come here
            // pass without a check.
            if (MoverPartitionPages::isPage(getCurrentPageId()) &&
                !pages_.leave(this, getCurrentPageId()))
                return 0;
            break;
    }
    // The disk is set before arrive is called for the page, so that the page is prepared for
    // target_. This runs on each move forward to NewPartition, also when another partition is to
    // be added.
    if (target == Id::NewPartition) pages_.setDisk(target_);
    if (MoverPartitionPages::isPage(target)) pages_.arrive(target);
    return 1;
}

// Refuses no move: it is there to undo what the steps forward have planned.
bool FXQAddDiskWizard::mayGoBack(int32_t target) {
    switch (getCurrentPageId()) {
        case Id::NewPartition:
            // Taking back one partition ends here and keeps the planned deletion. With two
            // partitions planned, two steps back each remove one, and the third leaves the page
            // and rolls the deletion back, so that NonEmpty can ask again and plan it afresh.
            if (target == Id::NewPartition && pages_.back(this, Id::NewPartition)) break;
            if (deletionPlanned_) {
                rollbackTo(MoverMark::kDeletePartitions);
                deletionPlanned_ = false;
            }
            break;
        default:
            // The result is not looked at, because the move goes ahead either way.
            pages_.back(this, getCurrentPageId());
            break;
    }
    return true;
}

void FXQAddDiskWizard::afterShowPage(int32_t id) {
    pages_.afterShow(this, id);
}

void FXQAddDiskWizard::dropPlan() {
    // commitResult_ is 0 until a commit has run. After one, the journal and the layer's mode are
    // left alone here. Clearing planOpen_ makes a second call do nothing.
    if (!planOpen_ || commitResult_ != 0) return;
    planOpen_ = false;
    dropPlanFrom(MoverMark::kPlanStart);
    // Puts back the mode that prepareDisks saved, so that the layer again works as it did before
    // the wizard.
    if (da_get_param(P::kComputer) != 0) da_set_param(P::kTmp, layerTmp_);
}

void FXQAddDiskWizard::hide() {
    // Without this, the operations planned in a wizard that was closed early would stay in the
    // journal.
    dropPlan();
    FXQWizardDialog::hide();
}

void FXQAddDiskWizard::onFinish() {
    // Only the summary commits; the page of an impossible plan ends the
    // wizard with nothing done.
    if (!endsOnSummary_) return;
    // The callback is active just for the time of the commit and is told the target disk; it is
    // switched off again before the result is looked at.
    callback_->setActive(true, 0, uint32_t(target_));
    const uint32_t result = app_->runCommit(callback_.Get());
    callback_->setActive(false, 0, 0);
    // One is added so that success, 0, is stored as 1 and differs from the 0 that means no commit
    // was run. It is set before the returns below, so dropPlan also leaves the journal alone after
    // a cancelled or failed commit.
    commitResult_ = result + 1;
    // The person stopped the commit, so neither the error box nor the success message is shown.
    if (result == resizer::Err::Cancelled) return;
    if (result != 0) {
        Processor::DaTextRecord record;
        record.text =
            Tessarin::PromptText(kCompletedWithErrors, u"Operation has completed with errors.");
        record.flags = kErrorBox;
        callback_->showMessage(record);
        return;
    }
    // The need for a restart is read after the commit has run, as an argument of the success
    // message.
    ReportMoverSuccess(callback_.Get(), MoverFinishMsg::DiskAdded,
                       da_get_param(P::kNeedRebootAfter) != 0);
}
