/*
 * Runs the clone wizard: it describes the pages, chooses the way through them and turns the steps
 * into plans in the disk-administration journal, which onFinish has committed. nextPageId and
 * backPageId choose the page, validateMove checks the page being left and plans what the next one
 * needs, and mayGoBack takes such plans back. The two are paired through journal marks, so a step
 * planned on the way forward needs its rollback on the way back. Choice pages write straight into
 * members such as moveMethod_, while source_ and target_ are set when their pages are left.
 */
#include "products/imager/wizards/clone/fxq_clone_wizard.h"

#include <string>
#include <vector>

#include "fox_supp/fxq_follow_box.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_wizard_choice.h"
#include "fox_supp/fxq_wizard_items.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "fox_supp/fxq_wizard_text.h"
#include "processor/catalogue.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/dagui/fxq_da_app.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_wizard_da_items.h"
#include "products/imager/dagui/fxq_wizard_da_select_page.h"
#include "products/imager/wizards/clone/da_param_scope.h"
#include "products/imager/wizards/clone/fxq_clone_disk_graph.h"
#include "products/imager/wizards/clone/fxq_clone_disk_page.h"
#include "products/imager/wizards/clone/fxq_clone_size_limit.h"
#include "products/imager/wizards/clone/fxq_mover_callback.h"
#include "products/imager/wizards/clone/fxq_mover_warning_row.h"
#include "products/imager/wizards/clone/mover_disk_plan.h"
#include "products/imager/wizards/clone/mover_finish.h"
#include "products/imager/wizards/clone/mover_journal.h"
#include "products/imager/wizards/clone/mover_wizard_options.h"
#include "products/imager/wizards/fxq_wizard_markup.h"
#include "products/imager/wizards/wizard_texts.h"
#include "resizer/backup/errors_image.h"
#include "toolkit/fx_label.h"

FXIMPLEMENT(FXQCloneWizard, FXQWizardDialog, nullptr, 0)

namespace {

namespace P = DaParam;
namespace Id = FXQClonePageId;
namespace C = FXQCloneChoice;

using WizardTexts::Text;

// The help topic of each of the wizard's own pages: the Help button opens
// it in the help document (0: the document's first page).
int32_t CloneHelpTopic(int32_t id) {
    switch (id) {
        case Id::Mode:
            return 100802;
        case Id::OldDiskUsage:
            return 100804;
        case Id::WipeMethod:
            return 100806;
        case Id::MoveMethod:
            return 100808;
        case Id::Source:
            return 100810;
        case Id::Structure:
            return 100812;
        case Id::ManualRelayout:
            return 100814;
        case Id::PartitionSelection:
            return 100816;
        case Id::ManualSize:
            return 100818;
        case Id::Destination:
            return 100834;
        case Id::Summary:
            return 100840;
        // Welcome has no case and ends up here, so its Help opens the document's first page. A new
        // page needs a case above to get a topic of its own.
        default:
            return 0;
    }
}

// n is the message's number in the catalogue and fallback the wording given with it; the title is
// the same for every refusal made through here. Refusals in the wizard's own words call
// ShowMessageBox directly.
void Refuse(FXWindow* owner, uint32_t n, const char16_t* fallback) {
    ShowMessageBox(owner, FXQBoxStyle::Error, Text(2541, u"Unable to continue"), Text(n, fallback),
                   0);
}

// A column of a mark-up text above an item.
FXQWizardVerticalItem* Column(const FXString& text, FXQWizardBaseSubitem* below) {
    // `below` may be null: the size page passes nullptr and then attaches its own column of fields
    // to the item returned, so the text still comes first.
    auto* column = new FXQWizardVerticalItem(nullptr, nullptr, FXString());
    column->setOptions(0x400);
    column->appendSubitem(new FXQWizardMarkup(text, 0x100C00));
    if (below) column->appendSubitem(below);
    return column;
}

// A column whose text view takes the page's height, under a plain heading.
FXQWizardVerticalItem* TextColumn(const FXString& heading, FXString* text) {
    // The view is given the address of the string, not its words: the page is described in the
    // constructor, before there is a summary, and composeSummary fills the string on the way to
    // the page. The string therefore has to live as long as the page; a local would not do.
    auto* column = new FXQWizardVerticalItem(nullptr, nullptr, heading);
    column->setOptions(0x3C00);
    column->appendSubitem(new FXQWizardText(text, 0x3C00 | QWIZTEXT_READONLY));
    return column;
}

// The old disk's graph under a text, then the new disk's as the plan
// leaves it.
FXQWizardVerticalItem* GraphsColumn(const FXString& text, FXQCloneDiskGraph* before,
                                    FXQCloneDiskGraph* after) {
    // The callers' texts end with the heading of the first graph, "Before cloning:", so `before`
    // has to stand directly below the text. The heading of the second graph is added here.
    FXQWizardVerticalItem* column = Column(text, before);
    column->appendSubitem(new FXQWizardMarkup(Text(3844, u"After cloning:"), 0x100400));
    column->appendSubitem(after);
    return column;
}

// Describes a page that builds itself from a class: it gets no items, just the class and the data
// it reads. The pick stays in `browser` as its current item, and pickedDisk reads it from there
// when the page is left. The data is the plain UserData, so the page keeps its default list name.
void AddDiskPage(FXQWizardDialog* w, int32_t id, FXQDaBrowser* browser, const FXString& title,
                 const FXString& subtitle, const FXString& text) {
    FXQWizardPageDesc d;
    d.id = id;
    d.flags = 0x20000;
    d.kind = WIZKIND_CLASS;
    d.pageClass = FXQCloneDiskPage::metaClassCell;
    d.title = title;
    d.subtitle = subtitle;
    d.userData = Processor::RefPtr<Processor::RefObject>(
        new FXQWizardDaSelectPage::UserData(browser, FXQDaSelectFlag::kLegend, text));
    if (d.helpTopic == 0) d.helpTopic = CloneHelpTopic(d.id);
    w->addPage(d);
}

// Not in the catalogue: the words are the wizard's own.
FXString WholeCopiedPartitionsText() {
    // One line: the page has no room for more beside its graphs.
    return FXString(
        u"A file system of a version this program does not read is copied sector by "
        u"sector.");
}

// Used on the relayout page and on the structure page, whose rows ask erroneousSource whether to
// show it.
FXString ErroneousPartitionsText() {
    return Text(3375,
                u"Erroneous partitions have been detected. These partitions are marked red. It is "
                u"recommended that you reboot your operating system and repair them. Otherwise, "
                u"these partitions cannot be resized and will be copied as is.");
}

// Shown when runLayout or applyManualLayout answers false; the callers then return false in turn,
// and validateMove refuses the move.
void NotEnoughSpace(FXWindow* owner) {
    ShowMessageBox(owner, FXQBoxStyle::Error, FXString(),
                   Text(2730,
                        u"Qorvane Tessarin failed to move your data because your new hard drive "
                        u"does not have enough free space to complete the operation."),
                   0);
}

// The layer's refusal of a partition's change, with its number.
void RefuseWithError(FXWindow* owner, da_value error) {
    // The cast gives std::to_string one clear overload whatever integer da_value is. beginResize
    // passes 0 when the partition was not found again, a case in which it has read no error
    // number.
    ShowMessageBox(owner, FXQBoxStyle::Error, Text(2541, u"Unable to continue"),
                   FXString(Processor::String::fromUTF8(
                       "The partition's size or place cannot be changed so (error " +
                       std::to_string(uint64_t(error)) + ").")),
                   0);
}

// Selects the partition of the disk that starts at `begin`.
bool SelectPartitionAt(da_value disk, da_value begin) {
    // Unlike the selecting helpers of CloneLayout, this one leaves the selection changed: on
    // success the partition found is the selected holder, and beginResize goes on to work with it.
    // A caller that just wants to show the partition has to put a DaParamScope around the call, as
    // mayGoBack does.
    da_set_param(P::kCurDisk, disk);
    da_set_param(P::kSortDisk, disk);
    // Holder 0 puts the walk before the first entry. Each kNextSort then moves one entry on in the
    // disk's sorted order, and holder 0 after a step means that the end was passed.
    da_set_param(P::kHolder, 0);
    // The bound ends the walk after 4096 steps even if holder 0 does not come. The answer is then
    // false, the same as for a start that no partition has.
    for (int guard = 0; guard < 4096; ++guard) {
        da_set_param(P::kNextSort, 0);
        if (da_get_param(P::kHolder) == 0) return false;
        // Both tests are needed: an entry that is no partition is stepped over even when it starts
        // at `begin`.
        if (da_get_param(P::kIsPartition) != 0 && da_get_param(P::kBegin) == begin) return true;
    }
    return false;
}

// One radio of a choice page. `value` is the number the page's bound variable takes when the radio
// is picked, and the number the wizard's methods later compare with the constants in C.
struct Choice {
    int32_t value;
    FXString text;
    FXString description;
};

// A page of radios on one of the wizard's choices, under a text, with the
// description of the chosen one.
void AddChoicePage(FXQWizardDialog* w, int32_t id, const FXString& title, const FXString& subtitle,
                   const FXString& text, int32_t* binding, const std::vector<Choice>& choices) {
    // `binding` is kept as a pointer and used while the page is shown, long after this call has
    // returned, so it must point to something that outlives the page. The callers pass members of
    // the wizard.
    auto* choose = new FXQWizardChooseItem(nullptr, binding, text);
    choose->setOptions(0x401);
    for (const Choice& c : choices)
        choose->appendSubitem(
            new FXQWizardRadio(c.value, c.text, c.description, LABEL_ICON_LEFT, nullptr));
    // The chosen radio's description under the radios.
    auto* below = new FXQWizardVerticalItem(choose, nullptr, FXString());
    // The description item gets the same binding as the radios, which is how it can tell whose
    // text to show.
    below->appendSubitem(new FXQWizardDescription(choose, binding, 0x400));
    FXQWizardPageDesc d;
    d.id = id;
    d.flags = 0;
    d.title = title;
    d.subtitle = subtitle;
    d.items = choose;
    if (d.helpTopic == 0) d.helpTopic = CloneHelpTopic(d.id);
    w->addPage(d);
}

std::string Megabytes(uint64_t sectors) {
    return std::to_string(sectors / 2048) + " MB";
}

// The disks are browsed alone: no partitions, no free space as items to
// pick.
FXQDaBrowser* DiskBrowser(FXQDaApp* app) {
    auto* b = new FXQDaBrowser(app);
    b->setKindInSetA(5, false, false);
    return b;
}

// The result is read before `keep` ends, so the caller gets the size of `disk` and finds its own
// current disk selected again. leaveDestination relies on this when it asks for two disks in one
// expression.
da_value SectorSizeOf(da_value disk) {
    DaParamScope keep({P::kCurDisk});
    da_set_param(P::kCurDisk, disk);
    return da_get_param(P::kSectorSize);
}

// The help topics of the shared partition pages.
int32_t NewPartitionHelp(int32_t id) {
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
        default:
            // Of the partition pages that nextPageId names, Label is the one without a case here,
            // and it gets this topic.
            return 100828;
    }
}

}  // namespace

// C++ initialises members in the order the class declares them, not in the order written here.
// Each ref is built from a browser pointer, so the pointers have to be declared ahead of their
// refs. The pages may be added in a different order from the one they are shown in: Source is
// added after MoveMethod but comes before it on screen, because nextPageId sets the way through.
FXQCloneWizard::FXQCloneWizard(FXWindow* owner, FXQDaApp* app)
    : FXQWizardDialog(owner, Text(4179, u"Disk Clone Wizard"), nullptr, nullptr, nullptr,
                      FXString(), FXString(), 0, MoverWizardOptions(app), 10, 10, 500, 400, 4, 4),
      app_(app),
      callback_(new FXQMoverCallback(app)),
      sourceBrowser_(DiskBrowser(app)),
      targetBrowser_(DiskBrowser(app)),
      sourceRef_(sourceBrowser_),
      targetRef_(targetBrowser_),
      selectBrowser_(new FXQDaBrowser(app)),
      selectRef_(selectBrowser_),
      graphSourceBrowser_(new FXQDaBrowser(app)),
      graphTargetBrowser_(new FXQDaBrowser(app)),
      graphSourceRef_(graphSourceBrowser_),
      graphTargetRef_(graphTargetBrowser_),
      pages_(app) {
    // The graphs follow the plan as the layer reports its changes.
    app_->addWatcher(graphSourceBrowser_);
    // Each browser registered here has to be removed again in the destructor.
    app_->addWatcher(graphTargetBrowser_);
    // The partitions alone, to be picked for their sizes.
    selectBrowser_->resetKindSetB(false, false);
    selectBrowser_->setKindInSetB(11, true, false);
    selectBrowser_->setKindInSetB(12, true, false);
    selectBrowser_->setKindInSetA(5, false, false);
    setWindowText(FXString(u"CloneWizard"));
    {
        FXQWizardPageDesc d;
        d.id = Id::Welcome;
        d.flags = 0x20001;
        d.items = Column(
            Text(4180,
                 u"<bold>Welcome to the Disk Clone Wizard!</bold>\n\nThis wizard will help you "
                 u"to clone your hard disk drive by copying the partitions to another hard "
                 u"disk. "),
            new FXQWizardMarkup(Text(4105, u"Please click <bold>Next</bold> to continue."),
                                0x100400));
        if (d.helpTopic == 0) d.helpTopic = CloneHelpTopic(d.id);
        addPage(d);
    }
    AddChoicePage(
        this, Id::Mode, Text(680, u"Clone Mode"),
        Text(679, u"You can choose between either fully automated or manual clone modes. "),
        Text(678,
             u"Select the hard disk clone mode. You can find the description of your selection "
             u"below. Press <bold>Next</bold> when ready to proceed:"),
        &cloneMode_,
        {{C::kAutomatic, Text(674, u"&Automatic"),
          Text(675,
               u"Automatic mode is used for hard disk cloning. All your partitions from the old "
               u"hard disk will be copied to the new one in few simple steps and make your new "
               u"hard disk bootable. All your partitions will be automatically resized to fit the "
               u"new hard disk. Note that you have to remove the old hard disk when data moving "
               u"is completed.\nSuitable for most users.")},
         {C::kManual, Text(676, u"&Manual"),
          Text(677,
               u"Manual mode will give you full control over the hard disk cloning procedure. You "
               u"will be able to transfer your partitions adjusting their size, create new "
               u"partitions on both hard disk drives and much more.")}});
    // This page belongs to manual mode: in automatic mode nextPageId leads from Destination
    // straight to Structure, and oldDiskUsage_ keeps the value it had.
    AddChoicePage(
        this, Id::OldDiskUsage, Text(840, u"Old Hard Disk Usage"),
        Text(839,
             u"Choose whether Qorvane Tessarin should keep data on your old drive, create new "
             u"partitions on it, or destroy data."),
        Text(836,
             u"You may choose between these scenarios to keep your old drive unmodified, create a "
             u"new layout for it or destroy all data on it."),
        &oldDiskUsage_,
        {{C::kNewLayout, Text(837, u"C&reate a new partition layout"),
          Text(838,
               u"A new partition layout will be created. The old disk layout will be destroyed, "
               u"so you will not be able to access the data on the old drive. But note that the "
               u"old data will be copied onto the new hard disk, so you will not lose any data and "
               u"will be able to access all data on the new hard disk.")},
         {C::kKeep, Text(841, u"&Keep data"),
          Text(842,
               u"All partitions on your old drive will be kept untouched. Select this if you plan "
               u"to remove your old hard disk drive from your computer and keep it in a safe "
               u"place as a backup after your data is transferred to the new drive.")},
         {C::kDestroy, Text(843, u"&Destroy data"),
          Text(844,
               u"All the data will be destroyed on your old hard disk. You won't be able to "
               u"recover the data because each sector of your hard disk will be zeroed. Please "
               u"note that the old data will be copied onto the new hard disk, so you will not "
               u"lose any data and will be able to access all data on the new hard disk. You "
               u"should use this method if you plan to remove your hard drive and require an "
               u"extra level of security.")}});
    // Reached for kDestroy alone. The pick goes as a plain number into wipeOldDisk, so kQuick and
    // kNormal have to agree with its wipeMethod, 0 for one pass and 1 for two.
    AddChoicePage(
        this, Id::WipeMethod, Text(849, u"Destroying Parameters"),
        Text(848, u"Choose data destroying parameters."),
        Text(845,
             u"The more passes you choose, the more secure the data destroying procedure is. "
             u"Please note that increasing the number of passes results in slower destruction "
             u"processing. The old hard disk is wiped only after every partition was copied "
             u"without an error.\n\nSelect the appropriate method:"),
        &wipeMethod_,
        {{C::kQuick, Text(846, u"&Quick"),
          Text(847,
               u"Choose this method for quick data wiping. The sectors will be zeroed in one "
               u"pass.")},
         {C::kNormal, Text(850, u"N&ormal"),
          Text(851,
               u"This method uses two overwriting passes. On the first pass all bits set to one "
               u"are written to your hard disk. On the second pass all sectors on the hard disk "
               u"are zeroed.")}});
    // kAsIs and kProportional lead on to Structure, kByHand to ManualRelayout. When the page is
    // left, validateMove refuses kByHand for a destination with a GPT.
    AddChoicePage(
        this, Id::MoveMethod, Text(833, u"Moving Method"),
        Text(832, u"Choose the method of data moving from your old drive to the new one."),
        Text(829, u"Select data moving method:"), &moveMethod_,
        {{C::kAsIs, Text(827, u"&As is"),
          Text(828,
               u"The data from your old hard disk will be moved to the new drive as is. The size "
               u"of the partition(s) will not be changed.")},
         {C::kProportional, Text(834, u"&Proportional"),
          Text(835,
               u"The original partition sizes will be scaled according to the new drive size. If "
               u"the new drive is smaller in size the partitions will shrink accordingly, if the "
               u"new drive is larger the partitions will be enlarged proportionally.")},
         {C::kByHand, Text(830, u"&Manual"),
          Text(831, u"Allows you to set partition sizes manually.")}});
    {
        FXQWizardPageDesc d;
        d.id = Id::ManualRelayout;
        d.flags = 0x20000;
        d.title = Text(214, u"Manual Relayout");
        d.subtitle = Text(216, u"You may adjust the size and position of partitions manually.");
        // Both graph pages draw from the same two browsers, and setDisk hides all disks but one in
        // the browser it uses. The disks are therefore set at each showing, in afterShowPage, and
        // not here, where none is picked yet.
        FXQWizardVerticalItem* column = GraphsColumn(
            Text(217,
                 u"Check the box below if you want to proceed with a relayout. If you are "
                 u"satisfied with current partition layout, uncheck the box.\n\nBefore cloning:"),
            relayoutGraphs_[0] = new FXQCloneDiskGraph(graphSourceBrowser_, 0x400),
            relayoutGraphs_[1] = new FXQCloneDiskGraph(graphTargetBrowser_, 0x400));
        auto* bottom = new FXQWizardVerticalItem(column, nullptr, FXString());
        bottom->setOptions(0x400);
        bottom->appendSubitem(new FXQWizardCheck(0, Text(3372, u"&Proceed relayout"), FXString(),
                                                 LABEL_ICON_LEFT, &relayout_));
        // The row gets a question, not an answer: no source is picked at this point, and the
        // lambda reads the wizard's state when it is called. It captures `this`, so the row must
        // not be asked after the wizard is gone.
        bottom->appendSubitem(relayoutWarning_ = new FXQMoverWarningRow(
                                  ErroneousPartitionsText(), [this] { return erroneousSource(); }));
        // Back loses sizes set by hand only once one was set.
        bottom->appendSubitem(
            relayoutBackRow_ = new FXQMoverWarningRow(
                Text(215,
                     u"If you press the <bold>Back</bold> button you will be asked to choose the "
                     u"moving method again and the changes made here will be lost."),
                [this] { return relayoutCount_ != 0; }));
        d.items = column;
        if (d.helpTopic == 0) d.helpTopic = CloneHelpTopic(d.id);
        addPage(d);
    }
    {
        FXQWizardPageDesc d;
        d.id = Id::PartitionSelection;
        d.flags = 0x20000;
        d.kind = WIZKIND_CLASS;
        d.pageClass = FXQWizardDaSelectPage::metaClassCell;
        d.title = Text(2283, u"Partition Selection");
        d.subtitle = Text(2280, u"Choose a partition for moving or resizing.");
        d.userData = Processor::RefPtr<Processor::RefObject>(new FXQWizardDaSelectPage::UserData(
            selectBrowser_, FXQDaSelectFlag::kLegend,
            Text(2281,
                 u"Select a partition to move or resize then press <bold>Next</bold>. If you are "
                 u"satisfied with the partition layout press the <bold>Back</bold> button.")));
        if (d.helpTopic == 0) d.helpTopic = CloneHelpTopic(d.id);
        addPage(d);
    }
    {
        FXQWizardPageDesc d;
        d.id = Id::ManualSize;
        d.flags = 0x20000;
        d.title = Text(812, u"Size and Position");
        d.subtitle = Text(808, u"Specify the location and size of the partition.");
        d.items =
            Column(Text(809,
                        u"Set the size of the partition and the unallocated space to leave before "
                        u"and after it."),
                   nullptr);
        auto* fields = new FXQWizardVerticalItem(d.items, nullptr, FXString());
        fields->setOptions(0x400);
        fields->appendSubitem(
            new FXQWizardDaResizer(0x1C00 | FOLLOW_LEFT_EDGE | FOLLOW_RIGHT_EDGE | FOLLOW_BLOCK));
        fields->appendSubitem(
            new FXQCloneSizeLimit(P::kMinimum, Text(811, u"Minimum size:"), 0x2A0404, 10));
        fields->appendSubitem(
            new FXQCloneSizeLimit(P::kMaximum, Text(810, u"Maximum size:"), 0x2A0404, 10));
        fields->appendSubitem(
            new FXQWizardDAFreeBefore(Text(814, u"&Unallocated space before:"), 0xA1004, 10));
        // kSize is the parameter written and kFullSize the one read back. The two limits above
        // pass 0 in place of the first and so have nothing to write.
        fields->appendSubitem(new FXQWizardDANumber(P::kSize, P::kFullSize,
                                                    Text(797, u"Partition &size:"), 0xA1004, 10));
        fields->appendSubitem(
            new FXQWizardDAFreeAfter(Text(813, u"Unallocated space a&fter:"), 0xA1004, 10));
        if (d.helpTopic == 0) d.helpTopic = CloneHelpTopic(d.id);
        addPage(d);
    }
    // These pages work on the old disk, which beginOldDiskLayout names to them before the first of
    // them is entered. They are described elsewhere, so their help topics go in as a function.
    pages_.addPages(this, NewPartitionHelp);
    AddDiskPage(this, Id::Source, sourceBrowser_, Text(3641, u"Source Hard Disk"),
                Text(3639, u"Select your old hard disk from the list below."),
                Text(3640,
                     u"Select the source (old) hard disk from the list of available drives "
                     u"then press <bold>Next</bold>."));
    AddDiskPage(this, Id::Destination, targetBrowser_, Text(3638, u"Destination Hard Disk"),
                Text(3636, u"Select your new hard disk from the list below."),
                Text(3637,
                     u"Select the destination (new) hard disk from the list of available "
                     u"drives then press <bold>Next</bold>."));
    {
        FXQWizardPageDesc d;
        d.id = Id::Structure;
        d.flags = 0x20000;
        d.title = Text(2370, u"Hard Disk Drives Structure");
        d.subtitle = Text(2369,
                          u"You can see your source hard disk layout before cloning and the "
                          u"destination hard disk layout after cloning.");
        d.items = GraphsColumn(
            Text(3724,
                 u"Please review the source hard disk layout before cloning and the destination "
                 u"hard disk layout that will be created during the cloning procedure.\n\nBefore "
                 u"cloning:"),
            structureGraphs_[0] = new FXQCloneDiskGraph(graphSourceBrowser_, 0x400),
            structureGraphs_[1] = new FXQCloneDiskGraph(graphTargetBrowser_, 0x400));
        d.items->appendSubitem(structureWarning_ =
                                   new FXQMoverWarningRow(ErroneousPartitionsText(),
                                                          [this] { return erroneousSource(); }));
        // Two rows need this answer, one as it is and one reversed, so that one of the two lines
        // is shown and not both. With no source picked it answers false without asking the layer.
        // The second row captures a copy, because this variable ends with the block while the rows
        // live on.
        const auto wholeCopy = [this] {
            return source_ != 0 && CloneLayout::hasWholeCopiedPartition(source_);
        };
        d.items->appendSubitem(structureWholeCopy_ =
                                   new FXQMoverWarningRow(WholeCopiedPartitionsText(), wholeCopy));
        // The page has no room for both lines beside the graphs of a GPT
        // disk: the note of the copies made whole takes the place of the
        // line that only says to go on.
        d.items->appendSubitem(structureGoOn_ = new FXQMoverWarningRow(
                                   Text(2368,
                                        u"To continue with the hard disk cloning, press the "
                                        u"<bold>Next</bold> button."),
                                   [wholeCopy] { return !wholeCopy(); }, false));
        if (d.helpTopic == 0) d.helpTopic = CloneHelpTopic(d.id);
        addPage(d);
    }
    {
        FXQWizardPageDesc d;
        d.id = Id::Summary;
        d.flags = 0x20011;
        FXQWizardVerticalItem* column =
            TextColumn(Text(2058,
                            u"Qorvane Tessarin is ready to perform operations with physical "
                            u"data. Here is the list of these operations."),
                       &summaryText_);
        auto* bottom = new FXQWizardHorizontalItem(column, nullptr, FXString());
        bottom->setOptions(0x400);
        bottom->appendSubitem(new FXQWizardMarkup(
            Text(2045, u"Please click <bold>Proceed</bold> to start."), 0x100400));
        d.items = column;
        if (d.helpTopic == 0) d.helpTopic = CloneHelpTopic(d.id);
        addPage(d);
    }
}

// Takes back the constructor's two registrations, so that the app stops reporting plan changes to
// the graph browsers of a wizard that is gone.
FXQCloneWizard::~FXQCloneWizard() {
    if (!app_) return;
    app_->removeWatcher(graphSourceBrowser_);
    app_->removeWatcher(graphTargetBrowser_);
}

// Chooses the page after `id`; kWizardNoPage asks for the first one. Automatic mode goes Welcome,
// Mode, Source, Destination, Structure. Manual mode puts OldDiskUsage, then WipeMethod if the old
// data is to be destroyed, then MoveMethod before the layout page. Nothing is planned here: the
// answer follows from choices already made, and validateMove does the planning.
int32_t FXQCloneWizard::nextPageId(int32_t id) {
    switch (id) {
        case kWizardNoPage:
            return Id::Welcome;
        case Id::Welcome:
            return Id::Mode;
        case Id::Mode:
            return Id::Source;
        case Id::Source:
            return Id::Destination;
        case Id::Destination:
            return manual() ? Id::OldDiskUsage : Id::Structure;
        case Id::OldDiskUsage:
            return oldDiskUsage_ == C::kDestroy ? Id::WipeMethod : Id::MoveMethod;
        case Id::WipeMethod:
            return Id::MoveMethod;
        case Id::MoveMethod:
            return moveMethod_ == C::kByHand ? Id::ManualRelayout : Id::Structure;
        case Id::ManualRelayout:
            // This closes a loop: while the box is checked, the way leads through
            // PartitionSelection and ManualSize back to this page, one partition a round. Clearing
            // the box is the way on.
            return relayout_ != 0 ? Id::PartitionSelection : afterCopies();
        case Id::PartitionSelection:
            return Id::ManualSize;
        case Id::ManualSize:
            return Id::ManualRelayout;
        case Id::Structure:
            return afterCopies();
        case Id::NewPartition:
        case Id::FreeSpace:
        case Id::FileSystem:
        case Id::PartitionType:
        case Id::Size:
        case Id::Label:
            // Within the shared pages pages_ decides the order; Summary is named to it as the page
            // that follows them.
            return pages_.nextPage(id, Id::Summary);
        default:
            // Summary ends the wizard here, and so would a page added without a case of its own.
            return kWizardEnd;
    }
}

// Structure and ManualRelayout both go on through here, so the old disk's new partitions are asked
// for at the same point whichever way the copies were sized.
int32_t FXQCloneWizard::afterCopies() const {
    return relaysOldDisk() ? Id::NewPartition : Id::Summary;
}

bool FXQCloneWizard::beginOldDiskLayout() {
    // The new disk's boot record goes with the copies: in the journal it
    // stands before the first step on the old disk, where the commit of
    // the copies ends.
    layout_.copyBootRecord();
    // On a refusal two things have to go: the deletions, which newLayoutOnOldDisk takes back
    // itself, and the boot record planned just above, which the rollback removes. The method
    // returns before oldLayoutBegun_ is set, so a later summary still plans a boot record.
    if (!layout_.newLayoutOnOldDisk()) {
        rollbackTo(MoverMark::kBootRecord);
        ShowMessageBox(this, FXQBoxStyle::Error, Text(2541, u"Unable to continue"),
                       FXString(u"The partitions of the old hard disk cannot be deleted for a new "
                                u"layout. The old hard disk is left as it is."),
                       0);
        return false;
    }
    pages_.setDisk(source_);
    // From here until dropOldDiskLayout the flag says that the boot record already stands in the
    // journal; validateMove and mayGoBack then leave it alone at the summary page.
    oldLayoutBegun_ = true;
    return true;
}

// Takes the plan back newest first, the layout and then the boot record, in the reverse order of
// beginOldDiskLayout. It does nothing when no layout was begun, so it can be called without asking
// first.
void FXQCloneWizard::dropOldDiskLayout() {
    if (!oldLayoutBegun_) return;
    rollbackTo(MoverMark::kNewLayout);
    rollbackTo(MoverMark::kBootRecord);
    oldLayoutBegun_ = false;
}

bool FXQCloneWizard::prepareDisks() {
    // Asked when Welcome is left, so a computer with a single disk gets no further than the first
    // page.
    if (da_get_param(P::kDisks) < 2) {
        Refuse(this, 2540,
               u"Unable to continue\n\nYou have only one drive. This program is designed to work "
               u"with two or more drives.");
        return false;
    }
    // The old disk proposed first, the new one after it.
    DaParamScope keep({P::kCurDisk});
    // kDiskNum selects a disk by its number, counted from 1, and showCurrentHolder makes the
    // selected disk the browser's pick. The test above has made sure that number 2 exists.
    da_set_param(P::kDiskNum, 1);
    sourceBrowser_->showCurrentHolder(false);
    da_set_param(P::kDiskNum, 2);
    targetBrowser_->showCurrentHolder(false);
    return true;
}

void FXQCloneWizard::offerOtherDisks() {
    // Both values are kept because pickedDisk and the disk numbers below move the selection. The
    // disabled set is emptied before the source is put in: the person may have come back and
    // picked another source, and the earlier one has to be on offer again.
    DaParamScope keep({P::kCurDisk, P::kHolder});
    // The old disk cannot be picked as the new one: only its own browser
    // offers it.
    targetBrowser_->clearSet(FXQBrowser::SetDisabled, false);
    da_set_param(P::kCurDisk, source_);
    if (FXQDaBrowserItem* item = FXQDaBrowser::createItem()) {
        targetBrowser_->setItemInSet(FXQBrowser::SetDisabled, item, true, true);
        delete item;
    }
    // A proposal other than the source stays. If the target browser stands on the source, the
    // first other disk takes its place: with disk 2 as the source, the loop stops at n = 1 and
    // proposes disk 1.
    if (pickedDisk(targetBrowser_) != source_) return;
    const da_value disks = da_get_param(P::kDisks);
    for (da_value n = 1; n <= disks; ++n) {
        da_set_param(P::kDiskNum, n);
        if (da_get_param(P::kCurDisk) == source_) continue;
        targetBrowser_->showCurrentHolder(false);
        return;
    }
}

// Answers 0 when nothing is picked or the item has no object, and the page checks take that as a
// reason to stay. It works by changing the layer's selection and does not put it back; a caller
// that still needs its own selection has to keep it, as offerOtherDisks does.
da_value FXQCloneWizard::pickedDisk(FXQDaBrowser* browser) {
    FXQBrowserItem* item = const_cast<FXQBrowserItem*>(browser->getCurrentItem());
    if (!item || !FXQDaBrowser::hasObjectOf(item)) return 0;
    // The item's object selects itself: the layer then names its disk.
    browser->refreshItem(item);
    return da_get_param(P::kCurDisk);
}

// Checks the picked destination and, if it will do, starts the plan. The checks come first and
// plan nothing, so a refusal leaves the journal alone. target_ is stored before them and so also
// holds a refused disk until the next try; layout_ learns of the pair after the last check.
bool FXQCloneWizard::leaveDestination() {
    target_ = pickedDisk(targetBrowser_);
    if (target_ == 0) return false;
    if (target_ == source_) {
        ShowMessageBox(this, FXQBoxStyle::Error, Text(2541, u"Unable to continue"),
                       FXString(u"The destination hard disk must be another disk than the source."),
                       0);
        return false;
    }
    // A source with 512-byte sectors and a destination with 4096-byte sectors are refused here,
    // and so is the reverse.
    if (SectorSizeOf(target_) != SectorSizeOf(source_)) {
        // The copies go sector for sector: the file systems' own units would
        // not fit the other disk's sectors, and the commit would stop half
        // way. Refused before anything is planned.
        ShowMessageBox(this, FXQBoxStyle::Error, Text(2541, u"Unable to continue"),
                       FXString(Processor::String::fromUTF8(
                           "The destination hard disk has sectors of " +
                           std::to_string(uint64_t(SectorSizeOf(target_))) +
                           " bytes and the source hard disk sectors of " +
                           std::to_string(uint64_t(SectorSizeOf(source_))) +
                           " bytes: the partitions cannot be cloned onto it. Please choose another "
                           "destination hard disk.")),
                       0);
        return false;
    }
    // One direction alone is refused: a source without a GPT may go onto a destination with one,
    // and two disks of the same kind pass as well.
    if (MoverDiskPlan::IsGptDisk(source_) && !MoverDiskPlan::IsGptDisk(target_)) {
        // A GPT's entries are copied into another GPT only: an MBR holds
        // four primaries at most and reaches 2 TiB. Refused before
        // anything is planned.
        ShowMessageBox(this, FXQBoxStyle::Error, Text(2541, u"Unable to continue"),
                       FXString(u"The source hard disk has a GUID partition table (GPT), and the "
                                u"destination hard disk has none: its partitions can be cloned "
                                u"only onto a hard disk with a GPT. Please choose a destination "
                                u"hard disk that has one, or give this disk an empty GPT (with no "
                                u"partitions) and start the Disk Clone Wizard again."),
                       0);
        return false;
    }
    if (MoverDiskPlan::DiskHasPartitions(target_)) {
        Refuse(this, 2460,
               u"Unable to continue\n\nThe destination hard disk you have chosen contains some "
               u"existing partitions. Your should either allow Qorvane Tessarin to delete all "
               u"partitions on the destination hard disk or go back and choose another "
               u"destination hard disk.");
        return false;
    }
    // The person can come back to this page and pick again, but the mark is set just once:
    // kPlanStart has to stay ahead of everything the wizard plans, because hide drops the plan
    // from there.
    if (!planOpen_) {
        markJournal(MoverMark::kPlanStart);
        planOpen_ = true;
    }
    // setDisks comes first, since copyGeometry works on the disks that layout_ holds. mayGoBack
    // takes the geometry back, from Structure in automatic mode and from OldDiskUsage in manual
    // mode.
    layout_.setDisks(source_, target_);
    layout_.copyGeometry();
    return true;
}

// Answers 1 to let the move happen and 0 to stay. The page being left is dealt with before the
// plans for the page ahead, which build on its results: from Destination to Structure,
// leaveDestination first stores target_ and gives layout_ its disks, and then layoutForStructure
// plans the copies.
int32_t FXQCloneWizard::validateMove(int32_t target) {
    const int32_t current = getCurrentPageId();
    if (current == Id::Welcome && !prepareDisks()) return 0;
    if (MoverPartitionPages::isPage(current) && !pages_.leave(this, current)) return 0;
    // A move to NewPartition from one of the partition pages finds the old disk's layout already
    // begun. Beginning it again would plan the boot record and the deletions a second time.
    if (target == Id::NewPartition && !MoverPartitionPages::isPage(current) &&
        !beginOldDiskLayout())
        return 0;
    // arrive has to follow beginOldDiskLayout, which tells the pages which disk they work on.
    if (MoverPartitionPages::isPage(target)) pages_.arrive(target);
    if (current == Id::Source) {
        source_ = pickedDisk(sourceBrowser_);
        if (source_ == 0) return 0;
        if (!MoverDiskPlan::DiskHasPartitions(source_)) {
            ShowMessageBox(this, FXQBoxStyle::Error, FXString(),
                           Text(1263,
                                u"An empty hard disk cannot be selected as a source disk for "
                                u"cloning."),
                           0);
            return 0;
        }
        offerOtherDisks();
    }
    if (current == Id::Destination && !leaveDestination()) return 0;
    if (current == Id::MoveMethod && moveMethod_ == C::kByHand &&
        MoverDiskPlan::IsGptDisk(target_)) {
        // The partitions to size are picked among the destination's own,
        // which a GPT disk shows only as volumes. Refused before anything
        // is planned.
        ShowMessageBox(this, FXQBoxStyle::Error, Text(2541, u"Unable to continue"),
                       FXString(u"The destination hard disk has a GUID partition table (GPT): the "
                                u"partition sizes cannot be set by hand on it. Please choose "
                                u"\"As is\" or \"Proportional\"."),
                       0);
        return 0;
    }
    // Automatic mode is scaled whatever moveMethod_ holds, since the page that sets it is not on
    // that way. In manual mode kProportional gives true and kAsIs gives false.
    if (target == Id::Structure &&
        !layoutForStructure(!manual() || moveMethod_ == C::kProportional))
        return 0;
    // The test on `current` keeps sizes set by hand: ManualSize leads to the same page, and a
    // proportional layout planned then would replace them. For that way finishResize plans the
    // copies.
    if (target == Id::ManualRelayout && current == Id::MoveMethod) {
        // Sizes set by hand start from the proportional layout.
        relayoutCount_ = 0;
        if (!layoutForStructure(true)) return 0;
    }
    if (current == Id::ManualSize && !finishResize()) return 0;
    if (target == Id::PartitionSelection) {
        // The first partition of the new disk proposed.
        DaParamScope keep({P::kCurDisk, P::kSortDisk, P::kHolder});
        if (CloneLayout::selectFirstPartition(target_)) selectBrowser_->showCurrentHolder(false);
    }
    if (target == Id::ManualSize && !beginResize()) return 0;
    if (target == Id::Summary) {
        // If a new layout was begun, the boot record already stands in the journal ahead of the
        // old disk's steps; planned here, it would come after them.
        if (!oldLayoutBegun_) layout_.copyBootRecord();
        composeSummary();
    }
    return 1;
}

bool FXQCloneWizard::layoutForStructure(bool proportional) {
    LayoutResult result;
    // runLayout takes its own plan back when it fails, so there is nothing to roll back here.
    if (!layout_.runLayout(proportional, result)) {
        NotEnoughSpace(this);
        return false;
    }
    return true;
}

bool FXQCloneWizard::beginResize() {
    FXQBrowserItem* item = const_cast<FXQBrowserItem*>(selectBrowser_->getCurrentItem());
    // The item's object selects itself: the layer then names it.
    const bool partition = item && FXQDaBrowser::isPartition(item);
    if (partition) selectBrowser_->refreshItem(item);
    // The order of the tests matters: the layer is asked only about a partition item, because only
    // then has refreshItem made it the selected one. The last test turns down a partition of a
    // disk other than the destination.
    if (!partition || da_get_param(P::kIsPartition) == 0 || da_get_param(P::kCurDisk) != target_) {
        ShowMessageBox(this, FXQBoxStyle::Error, FXString(),
                       Text(2282, u"You have to select a partition to continue."), 0);
        return false;
    }
    // Found again by its start after the mark: the holders planned by the
    // copies may be named anew when the journal is replayed.
    const da_value begin = da_get_param(P::kBegin);
    // Kept beyond this method: when the person goes back from the size page, mayGoBack uses it to
    // show the same partition picked again.
    resizeBegin_ = begin;
    markJournal(MoverMark::kResize);
    // With "tmp" at 0 the selection that follows is journaled, so a replay has the partition
    // selected before it comes to the steps on its size.
    da_set_param(P::kTmp, 0);
    if (!SelectPartitionAt(target_, begin)) {
        rollbackTo(MoverMark::kResize);
        RefuseWithError(this, 0);
        return false;
    }
    da_set_param(P::kContext, 1);
    if (da_get_param(P::kError) != 0) {
        // The number is read before the rollback, which works on the same layer and may change
        // what kError answers.
        const da_value error = da_get_param(P::kError);
        rollbackTo(MoverMark::kResize);
        RefuseWithError(this, error);
        return false;
    }
    // A file system that reads as damaged is moved, never resized.
    if (da_get_param(P::kFsError) != 0)
        da_set_param(P::kFs, 0);
    else
        da_set_param(P::kFs, da_get_param(P::kFs));
    return true;
}

bool FXQCloneWizard::finishResize() {
    // A refusal shows in kError, which has to be read straight after the flush, before other calls
    // to the layer. On a refusal the kResize mark stays: the person can change the numbers and
    // press Next again, or go back, where mayGoBack rolls back to the mark.
    da_set_param(P::kFlush, 0);
    if (da_get_param(P::kError) != 0) {
        // The layer's refusal keeps the page: nothing of it is planned.
        RefuseWithError(this, da_get_param(P::kError));
        return false;
    }
    // The count makes the relayout page show its warning about Back. It returns to 0 when that
    // page is left backwards and when it is entered anew from MoveMethod.
    ++relayoutCount_;
    LayoutResult result;
    if (!layout_.applyManualLayout(result)) {
        NotEnoughSpace(this);
        return false;
    }
    return true;
}

int32_t FXQCloneWizard::backPageId(int32_t current) {
    // After a round through the size pages, the page seen last is ManualSize. The method page is
    // therefore named outright, and mayGoBack takes the copies back on the way there.
    if (current == Id::ManualRelayout) return Id::MoveMethod;
    // Back from the page of new partitions, once one was planned, takes
    // that partition back: the page comes again as it was before it.
    if (current == Id::NewPartition && pages_.planned() != 0) return Id::NewPartition;
    return FXQWizardDialog::backPageId(current);
}

// Each case undoes what was planned for the page being left. The answer is true in every case:
// plans are taken back here, but no move is refused. A page that comes to plan a new step needs a
// case as well, or Back would leave that step in the journal.
bool FXQCloneWizard::mayGoBack(int32_t target) {
    // The steps of the page left are taken back.
    switch (getCurrentPageId()) {
        case Id::Summary:
            // After a new layout of the old disk the summary planned
            // nothing: the boot record came before the layout.
            if (!oldLayoutBegun_) rollbackTo(MoverMark::kBootRecord);
            break;
        case Id::NewPartition:
            // Two ways lead back from this page. With a partition planned, backPageId names the
            // same page again and pages_.back takes that partition away. Otherwise the person
            // leaves the old disk's pages and its whole layout is dropped. For another target the
            // && keeps pages_.back from being called.
            if (target == Id::NewPartition && pages_.back(this, Id::NewPartition)) break;
            dropOldDiskLayout();
            break;
        case Id::FreeSpace:
        case Id::FileSystem:
        case Id::PartitionType:
        case Id::Size:
        case Id::Label:
            pages_.back(this, getCurrentPageId());
            break;
        case Id::Structure:
            // The copies go before the geometry, the reverse of the order in which they were
            // planned.
            rollbackTo(MoverMark::kCopies);
            // In manual mode the choices of the old disk and of the sizes
            // come between: the geometry goes with the page that planned it.
            if (!manual()) rollbackTo(MoverMark::kGeometry);
            break;
        case Id::OldDiskUsage:
            rollbackTo(MoverMark::kGeometry);
            break;
        case Id::ManualRelayout:
            // This goes back to before the copies, so the sizes set by hand are lost with them, as
            // the page's warning row says. The count then starts again from 0.
            rollbackTo(MoverMark::kCopies);
            relayoutCount_ = 0;
            break;
        // The braces give `keep` a scope of its own; without them the jump to `default` would pass
        // its initialisation, which C++ does not allow.
        case Id::ManualSize: {
            rollbackTo(MoverMark::kResize);
            // The rebuilt layout has new items: the partition left is
            // shown picked again.
            DaParamScope keep({P::kCurDisk, P::kSortDisk, P::kHolder});
            if (SelectPartitionAt(target_, resizeBegin_)) selectBrowser_->showCurrentHolder(false);
            break;
        }
        default:
            break;
    }
    return true;
}

// Written anew each time the summary is entered, from the table of the last layout and the choices
// for the old disk, so it has to run after the planning. The words are gathered in UTF-8 and
// converted once at the end, into the string the page's view points to.
void FXQCloneWizard::composeSummary() {
    // Not in the catalogue: the words are the wizard's own.
    std::string text = "New hard disk:\n";
    const bool scaled = !manual() || moveMethod_ == C::kProportional;
    text += scaled ? "  Copy every partition of the old hard disk onto it, scaled to its size:\n"
                   : "  Copy every partition of the old hard disk onto it, sizes kept:\n";
    uint32_t shown = 0;
    for (const LayoutEntry& e : layout_.table()) {
        // Entries without a holder identifier get neither a line nor a number, so the numbers have
        // no gaps: identifiers 7, 0 and 9 read as partitions 1 and 2.
        if (e.holderId == 0) continue;
        text += "    Partition " + std::to_string(++shown) + ": " + Megabytes(e.origSize);
        // What is copied as it is says so: it is not scaled, whatever the
        // method.
        if (resizer::Err::CopiedWholeForItsVersion(e.fsError))
            text +=
                ", copied sector by sector (a file system version this\n"
                "      program does not read), keeps its size\n";
        else if (resizer::Err::FileSystemDamaged(e.fsError))
            text +=
                ", copied as it is (its file system has errors),\n"
                "      keeps its size\n";
        else
            text += " becomes " + Megabytes(e.newSize) + "\n";
    }
    text += "Old hard disk:\n";
    if (!changesOldDisk()) {
        text += "  Kept as it is: it is only read.\n";
    } else {
        if (oldDiskUsage_ == C::kNewLayout) {
            text += "  Delete all of its partitions for a new layout.\n";
            // The count starts at 1 again, apart from that of the copies. With no partition
            // planned, the line about the deletion stands alone.
            uint32_t n = 0;
            for (const MoverPlannedPartition& p : pages_.partitions()) {
                text += "    New partition " + std::to_string(++n) + ": " + Megabytes(p.size) +
                        (p.primary ? ", primary" : ", logical") + "\n";
            }
        } else if (wipeMethod_ == C::kNormal)
            text += "  Wipe every sector in two passes: ones, then zeros.\n";
        else
            text += "  Wipe every sector with zeros in one pass.\n";
        // Short lines: the view does not wrap them.
        text +=
            "  Only once every partition was copied without an error;\n"
            "  otherwise the old hard disk is left untouched.\n";
    }
    summaryText_ = FXString(Processor::String::fromUTF8(text));
}

void FXQCloneWizard::afterShowPage(int32_t id) {
    pages_.afterShow(this, id);
    FXQCloneDiskGraph** graphs = id == Id::Structure        ? structureGraphs_
                                 : id == Id::ManualRelayout ? relayoutGraphs_
                                                            : nullptr;
    // This waits until the page is shown: a graph lets go of its view when its page is left, and
    // without a view showValue draws nothing. Coming back to a page therefore needs setDisk again,
    // even for the same disks.
    if (graphs) {
        graphs[0]->setDisk(source_);
        graphs[1]->setDisk(target_);
    }
    if (id == Id::Structure) {
        // What the rows say depends on the picked source, so they are asked again at each showing.
        // The second and third have opposite conditions and have to be updated together, or both
        // lines or neither could be on the page.
        structureWarning_->update();
        structureWholeCopy_->update();
        structureGoOn_->update();
    }
    if (id == Id::ManualRelayout) {
        relayoutWarning_->update();
        relayoutBackRow_->update();
    }
}

// Either sign is enough: an error the callback has kept, or a partition whose file system reads as
// damaged. The test for source 0 comes first, so the rows can ask before a disk is picked.
bool FXQCloneWizard::erroneousSource() const {
    return source_ != 0 &&
           (callback_->lastError() != 0 || CloneLayout::hasErroneousPartition(source_));
}

// Answers false as well while there is no row; the same holds for the two questions below.
bool FXQCloneWizard::structureWarningShown() const {
    return structureWarning_ && structureWarning_->rowShown();
}

bool FXQCloneWizard::relayoutWarningShown() const {
    return relayoutWarning_ && relayoutWarning_->rowShown();
}

bool FXQCloneWizard::relayoutBackRowShown() const {
    return relayoutBackRow_ && relayoutBackRow_->rowShown();
}

void FXQCloneWizard::hide() {
    // A commitResult_ of 0 stands for no commit, because onFinish stores the result plus 1. So
    // just a plan that was opened and not committed is dropped. planOpen_ is cleared first, and
    // hiding the wizard again drops nothing a second time.
    if (planOpen_ && commitResult_ == 0) {
        planOpen_ = false;
        dropPlanFrom(MoverMark::kPlanStart);
    }
    FXQWizardDialog::hide();
}

void FXQCloneWizard::onFinish() {
    // Stays empty when the old disk is not to be changed. Otherwise the old disk's steps are
    // handed over as a function and not planned here, so that they can be planned once the copies
    // have been committed.
    std::function<bool()> planOldDisk;
    if (changesOldDisk()) {
        planOldDisk = [this] {
            if (oldDiskUsage_ == C::kDestroy) {
                // The wipe enters the journal here for the first time: its pages just stored the
                // choice, while a new layout was already planned once when its pages were entered.
                layout_.wipeOldDisk(uint32_t(wipeMethod_));
                return true;
            }
            // The journal lost the new layout before the copies' commit:
            // it is planned again as the person made it.
            return layout_.newLayoutOnOldDisk() && pages_.replay();
        };
    }
    const CloneCommitOutcome out =
        RunCloneCommit(app_, callback_.Get(), source_, target_, planOldDisk);
    outcome_ = out;
    // The added 1 keeps a commit that ended with 0 apart from no commit at all: it is stored as 1,
    // and hide then leaves the journal alone.
    commitResult_ = out.result + 1;
    // A copy with passed sectors was told as such, never as a success.
    if (out.result == 0 && !out.sectorsPassed && !out.oldDiskPlanRefused)
        ReportMoverSuccess(callback_.Get(), MoverFinishMsg::CloneDone,
                           da_get_param(P::kNeedRebootAfter) != 0);
}
