#include "products/imager/wizards/hidden_zone/fxq_manage_hidden_subwizard.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_choice.h"
#include "fox_supp/fxq_wizard_items.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "fox_supp/fxq_wizard_text.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_boot_restore.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_makers.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/nls/size_format.h"
#include "processor/nls/text_services.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_processor.h"
#include "products/imager/dagui/fxq_wizard_da_select_page.h"
#include "products/imager/wizards/clone/fxq_clone_disk_page.h"
#include "products/imager/wizards/hidden_zone/create_qlz_operation.h"
#include "products/imager/wizards/hidden_zone/fxq_manage_select_page.h"
#include "products/imager/wizards/hidden_zone/fxq_manage_wizard_callback.h"
#include "products/imager/wizards/hidden_zone/fxq_manage_wizard_choose_description.h"
#include "products/imager/wizards/hidden_zone/fxq_wizard_qlz_size_spinner.h"
#include "products/imager/wizards/hidden_zone/fxq_wizard_qlz_slider.h"
#include "products/imager/wizards/hidden_zone/hidden_zone_queries.h"
#include "products/imager/wizards/hidden_zone/service_partition.h"
#include "products/imager/wizards/hidden_zone/zone_activation.h"
#include "products/imager/wizards/hidden_zone/zone_space.h"
#include "recovery/activation/activate_operation.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_label.h"

FXIMPLEMENT(FXQManageHiddenSubwizard, FXQDaSubwizardDialog, nullptr, 0)

namespace {

namespace P = ManagePage;
namespace M = ManageMode;
namespace D = DaParam;
namespace K = FXQDaKind;
using Processor::AutoRef;

FXString SizeText(uint64_t bytes) {
    return FXString(Processor::FormatSize(double(bytes), Processor::SizeUnits::kAuto, -1));
}

FXQWizardPageDesc Page(int32_t id, const char16_t* title, const char16_t* subtitle, int32_t help) {
    FXQWizardPageDesc d;
    d.id = id;
    d.flags = 0x80000;
    d.title = FXString(title);
    d.subtitle = FXString(subtitle);
    d.helpTopic = help;
    return d;
}

FXQWizardRadio* Radio(int32_t index, const char16_t* text, const char16_t* description) {
    return new FXQWizardRadio(index, FXString(text), FXString(description), LABEL_ICON_LEFT,
                              nullptr);
}

const char16_t kRemoveOemText[] =
    u"Select this item if you want to remove the protected partition with the original "
    u"configuration from your hard disk drive and redistribute the space it occupied among "
    u"partitions on this drive";

// The partitions picked in the browser below its shown disk.
void CollectPicked(FXQDaBrowser* browser, const FXQBrowserItem* item,
                   std::vector<AutoRef<DaProcessor::Holder>>& out, int depth) {
    if (!item || depth > 8) return;
    FXQBrowser::iterator* it = browser->createChildIterator(item, 1);
    for (int n = 0; it && it->hasMore() && n < 4096; it->next(), ++n) {
        const FXQBrowserItem* child = it->current();
        if (FXQDaBrowser::isPartition(child) && browser->isInSet(FXQBrowser::SetSelected, child)) {
            if (DaProcessor::BrowserItem* o = FXQDaBrowser::objectOf(child))
                if (auto h = Processor::QueryFrom<DaProcessor::Holder>(o)) out.push_back(h);
        }
        if (browser->hasChildren(child)) CollectPicked(browser, child, out, depth + 1);
    }
    delete it;
}

// Unchecks and disables the zone's own row (by its place on its disk) and
// every partition that cannot give or take room.
void MarkZoneDisk(FXQDaBrowser* browser, const FXQBrowserItem* item, uint32_t zone_disk,
                  uint64_t zone_first, int depth) {
    if (!item || depth > 8) return;
    FXQBrowser::iterator* it = browser->createChildIterator(item, 1);
    for (int n = 0; it && it->hasMore() && n < 4096; it->next(), ++n) {
        const FXQBrowserItem* child = it->current();
        if (FXQDaBrowser::isPartition(child)) {
            DaProcessor::BrowserItem* o = FXQDaBrowser::objectOf(child);
            auto p = o ? Processor::QueryFrom<DaProcessor::Partition>(o)
                       : AutoRef<DaProcessor::Partition>();
            if (p && ((p->DiskId() == zone_disk && p->FirstSector() == zone_first) ||
                      !CanTakePartInZoneResize(*p))) {
                browser->setItemInSet(FXQBrowser::SetSelected, child, false, false);
                browser->markItem(child, false, false);
            }
        }
        if (browser->hasChildren(child))
            MarkZoneDisk(browser, child, zone_disk, zone_first, depth + 1);
    }
    delete it;
}

// The wizard's callback hears the layer for a scope.
class Installed {
public:
    explicit Installed(AutoRef<DaProcessor::Commit> callback) : callback_(std::move(callback)) {
        if (callback_) callback_->Activate();
    }
    ~Installed() {
        if (callback_) callback_->Deactivate();
    }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

private:
    AutoRef<DaProcessor::Commit> callback_;
};

FXString PartitionName(DaProcessor::Partition& p) {
    // A partition without a label is named by its size.
    return p.Label().isEmpty() ? FXString(u"partition of ") + SizeText(p.SizeBytes())
                               : FXString(p.Label());
}

}  // namespace

FXQManageHiddenSubwizard::FXQManageHiddenSubwizard(FXWindow* owner, void* parent, uint32_t options,
                                                   uintptr_t)
    : FXQManageHiddenSubwizard(owner, parent, options, PagesLater{}) {
    addPages();
}

FXQManageHiddenSubwizard::FXQManageHiddenSubwizard(FXWindow* owner, void* parent, uint32_t options,
                                                   PagesLater)
    : FXQDaSubwizardDialog(owner, parent, options,
                           Processor::CreateBatchStatement(AutoRef<Processor::Interface>())) {
    setTitle(FXString(u"Manage Qorvane Lockzone Wizard"));
    setWindowText(FXString(u"ManageWizard"));
    setPictures(u"banner_manage.png", u"image_manage.png");
    state_.options = options;
    // The partitions of the chosen disk, picked by their check boxes.
    partitions_ = new FXQDaBrowser(qapp());
    partitions_->AddRef();
    partitions_->resetKindSetB(false, false);
    partitions_->setKindInSetB(K::kLogical, true, false);
    partitions_->setKindInSetB(K::kPrimary, true, false);
    partitions_->setKindInSetA(K::kFree, false, false);
    partitions_->setKindInSetA(K::kUnknown, false, false);
    partitions_->setOptions(FXQBrowser::OptToggle);
    // The disks alone: no free space as an item to pick.
    disks_ = new FXQDaBrowser(qapp());
    disks_->AddRef();
    disks_->setKindInSetA(K::kCollecting, false, false);
}

void FXQManageHiddenSubwizard::setPictures(const char16_t* banner, const char16_t* side) {
    // From the program's resource archive, kept by the application for its
    // life; a picture the archive lacks leaves its place empty.
    auto load = [this](const char16_t* name) -> FXIcon* {
        FXQorvaneApp* app = qapp();
        return app ? dynamic_cast<FXIcon*>(
                         app->createIcon(FXString(name), kPictureOptions, kTransparent, 1, nullptr))
                   : nullptr;
    };
    setBannerIcon(load(banner));
    setPictureIcon(load(side));
    setSecondPictureIcon(load(u"banner_url.png"));
}

FXQManageHiddenSubwizard::~FXQManageHiddenSubwizard() {
    if (oemPlanned_ && !committed_) UndoServicePartitionRemoval();
    if (operation_ && operation_->IsPrepared() && !committed_) operation_->DiscardPlan();
    operation_.Reset();
    activation_.Reset();
    callback_.Reset();
    if (partitions_) partitions_->Release();
    partitions_ = nullptr;
    if (disks_) disks_->Release();
    disks_ = nullptr;
    if (relockOnClose_) da_set_param(D::kNoRelock, 0);
}

void FXQManageHiddenSubwizard::addPages() {
    const uint32_t options = state_.options;
    if (!(options & ManageOption::kNoActions)) {
        FXQWizardPageDesc d = Page(P::kAction, u"Action Selection",
                                   u"You are able to change the Qorvane Lockzone parameters or "
                                   u"remove Qorvane Lockzone",
                                   100610);
        auto* choose =
            new FXQWizardChooseItem(nullptr, &state_.action, FXString(u"Please choose action"));
        choose->appendSubitem(Radio(0, u"&Manage Qorvane Lockzone",
                                    u"Select this item if you want to change the size of the "
                                    u"protected partition."));
        choose->appendSubitem(Radio(1, u"&Remove Qorvane Lockzone",
                                    u"Select this item if you want to remove the protected "
                                    u"partition from your hard disk drive and redistribute the "
                                    u"space it occupied among your partitions"));
        removeOemRadio_ = Radio(2, u"&Remove Qorvane OEM Zone", kRemoveOemText);
        choose->appendSubitem(removeOemRadio_);
        auto* below = new FXQWizardVerticalItem(choose, nullptr, FXString());
        below->appendSubitem(new FXQManageWizardChooseDescription(choose, &state_.action, 0x400));
        d.items = choose;
        addPage(d);
    }
    if (!(options & ManageOption::kNoActions)) {
        FXQWizardPageDesc d = Page(P::kCreateOrOem, u"Action Selection",
                                   u"You are able to create the Qorvane Lockzone or remove "
                                   u"Qorvane OEM Zone",
                                   100615);
        auto* choose =
            new FXQWizardChooseItem(nullptr, &state_.mode, FXString(u"Please choose action"));
        choose->appendSubitem(Radio(M::kCreate, u"Crea&te Qorvane Lockzone",
                                    u"Select this item if you want to create the protected "
                                    u"partition"));
        choose->appendSubitem(
            Radio(M::kRemoveService, u"&Remove Qorvane OEM Zone", kRemoveOemText));
        auto* below = new FXQWizardVerticalItem(choose, nullptr, FXString());
        below->appendSubitem(new FXQWizardDescription(choose, &state_.mode, 0x400));
        d.items = choose;
        addPage(d);
    }
    {
        FXQWizardPageDesc d = Page(P::kResize, u"Resizing Qorvane Lockzone",
                                   u"You can resize Qorvane Lockzone", 100620);
        auto* choose = new FXQWizardChooseItem(
            nullptr, &state_.mode,
            FXString(u"Please choose whether you want to increase or decrease Qorvane Lockzone"));
        choose->appendSubitem(
            Radio(M::kIncrease, u"&Increase size",
                  u"Select this item if you want to increase the size of Qorvane Lockzone"));
        choose->appendSubitem(
            Radio(M::kDecrease, u"&Decrease size",
                  u"Select this item if you want to decrease the size of Qorvane Lockzone"));
        choose->appendSubitem(Radio(M::kChangePassword, u"Change pass&word",
                                    u"Set or change password for Qorvane Lockzone"));
        auto* below = new FXQWizardVerticalItem(choose, nullptr, FXString());
        below->appendSubitem(new FXQWizardDescription(choose, &state_.mode, 0x400));
        d.items = choose;
        addPage(d);
    }
    {
        FXQWizardPageDesc d = Page(P::kActivate, u"Activating Qorvane Wakemend",
                                   u"You can activate Qorvane Wakemend. This manager allows you "
                                   u"to restore your computer at boot time before operating "
                                   u"system starts.",
                                   100645);
        auto* choose = new FXQWizardChooseItem(
            nullptr, &activationChoice_,
            FXString(u"Please choose whether you want to activate Qorvane Wakemend."));
        choose->appendSubitem(Radio(
            0, u"&Activate Qorvane Wakemend",
            u"When activated, Qorvane Wakemend allows you to run Qorvane Tessarin before "
            u"starting operating system by pressing F11 at boot time. Note: after activation, "
            u"Qorvane Wakemend overwrites the Master Boot Record (MBR) with its own boot code. If "
            u"you have a third party boot manager installed, re-enable it after Qorvane Wakemend "
            u"activation. For Linux loaders (e.g. LiLo and GRUB) you might consider installing "
            u"them to a Linux root (or boot) partition boot record instead of MBR before "
            u"activating Qorvane Wakemend."));
        choose->appendSubitem(Radio(
            1, u"&Do not activate Qorvane Wakemend",
            u"You can skip activating but you will not be able to start Qorvane Tessarin at boot "
            u"time before operating system starts by pressing F11 key. You will need the Qorvane "
            u"Tessarin bootable rescue media for restoring your computer in this case."));
        auto* below = new FXQWizardVerticalItem(choose, nullptr, FXString());
        below->appendSubitem(new FXQWizardDescription(choose, &activationChoice_, 0x400));
        d.items = choose;
        addPage(d);
    }
    {
        FXQWizardPageDesc d = Page(P::kDisk, u"Disk Selection",
                                   u"You can select a hard disk drive where you want to create "
                                   u"Qorvane Lockzone",
                                   100630);
        d.kind = WIZKIND_CLASS;
        d.pageClass = FXQCloneDiskPage::metaClassCell;
        d.userData = Processor::RefPtr<Processor::RefObject>(new FXQCloneDiskPage::DiskData(
            disks_, FXQDaSelectFlag::kLegend,
            FXString(u"Please choose a hard disk drive to create Qorvane Lockzone on"),
            FXString(u"qlzdisklist")));
        addPage(d);
    }
    {
        FXQWizardPageDesc d =
            Page(P::kCreate, u"Create Qorvane Lockzone",
                 u"You can create Qorvane Lockzone using both the unallocated space and the free "
                 u"space of the existing partitions.",
                 100640);
        d.kind = WIZKIND_CLASS;
        d.pageClass = FXQManageSelectPage::metaClassCell;
        d.userData = Processor::RefPtr<Processor::RefObject>(new FXQWizardDaSelectPage::UserData(
            partitions_, 0,
            FXString(u"Please select the partitions to take free space from. The chosen "
                     u"partitions will be resized if necessary to give the space to Qorvane "
                     u"Lockzone.")));
        addPage(d);
    }
    {
        FXQWizardPageDesc d = Page(P::kIncrease, u"Increase Size",
                                   u"You can increase Qorvane Lockzone using both the unallocated "
                                   u"space and the free space of the existing partitions",
                                   100635);
        d.kind = WIZKIND_CLASS;
        d.pageClass = FXQManageSelectPage::metaClassCell;
        d.userData = Processor::RefPtr<Processor::RefObject>(new FXQWizardDaSelectPage::UserData(
            partitions_, 0,
            FXString(u"Please select the partitions to take free space from. The chosen "
                     u"partitions will be resized if necessary to give the space to Qorvane "
                     u"Lockzone")));
        addPage(d);
    }
    for (const auto& [id, title, subtitle, help, heading] :
         {std::tuple{P::kDecrease, u"Decrease Size",
                     u"Redistributing after decreasing Qorvane Lockzone", 100650,
                     u"You can select partitions to give the space after decreasing Qorvane "
                     u"Lockzone"},
          std::tuple{P::kRedistribute, u"Redistributing Space",
                     u"Redistributing space allocated by Qorvane Lockzone", 100670,
                     u"Please select partitions to give the space allocated by Qorvane "
                     u"Lockzone"}}) {
        FXQWizardPageDesc d = Page(id, title, subtitle, help);
        d.kind = WIZKIND_CLASS;
        d.pageClass = FXQWizardDaSelectPage::metaClassCell;
        d.userData = Processor::RefPtr<Processor::RefObject>(
            new FXQWizardDaSelectPage::UserData(partitions_, 0, FXString(heading)));
        addPage(d);
    }
    {
        FXQWizardPageDesc d =
            Page(P::kSize, u"Size", u"You can specify the Qorvane Lockzone size.", 100680);
        auto* column = new FXQWizardVerticalItem(
            nullptr, nullptr,
            FXString(u"Please specify the Qorvane Lockzone size. Qorvane Lockzone must be large "
                     u"enough to contain the backup file you are going to create."));
        auto* row = new FXQWizardHorizontalItem(column, nullptr, FXString());
        row->appendSubitem(new FXQWizardText(&minimumText_, QWIZTEXT_READONLY));
        slider_ = new FXQWizardQLZSlider(0, 0x400, &size_);
        row->appendSubitem(slider_);
        row->appendSubitem(new FXQWizardText(&maximumText_, QWIZTEXT_READONLY));
        auto* field = new FXQWizardHorizontalItem(row, nullptr, FXString(u"Partition size:"));
        sizeField_ = new FXQWizardQLZSizeSpinner(&size_);
        field->appendSubitem(sizeField_);
        d.items = column;
        addPage(d);
    }
    {
        FXQWizardPageDesc d = Page(P::kNewPassword, u"Qorvane Lockzone Protection",
                                   u"You can protect your Qorvane Lockzone from unauthorized "
                                   u"access.",
                                   100685);
        FXQManageHiddenPasswordPage::addToPage(d, &newPassword_, 0x30);
        addPage(d);
    }
    {
        FXQWizardPageDesc d = Page(P::kZonePassword, u"Qorvane Lockzone Protection",
                                   u"Qorvane Lockzone is password-protected.", 100686);
        FXQManageHiddenPasswordPage::addToPage(d, &enteredPassword_, 0x11);
        addPage(d);
    }
    {
        FXQWizardPageDesc d = Page(P::kChangePassword, u"Qorvane Lockzone Protection",
                                   u"Set or change password for Qorvane Lockzone", 100686);
        FXQManageHiddenPasswordPage::addToPage(d, &newPassword_, 0x38);
        addPage(d);
    }
    if (!(options & ManageOption::kNoSummary))
        addSummaryPage(FXString(u"Qorvane Tessarin is ready to proceed with managing Qorvane "
                                u"Lockzone. Here is the complete list of operations to be "
                                u"performed."),
                       false);
}

void FXQManageHiddenSubwizard::create() {
    if (!isCreated() && !isNested() && da_is_initialized() && DaProcessor::Journal::PlansAnything())
        da_reset_journal();
    FXQDaSubwizardDialog::create();
}

int32_t FXQManageHiddenSubwizard::nextPageId(int32_t id) {
    if (id == kWizardNoPage) {
        // Without a welcome page the wizard starts on a page that may change
        // the zone: the machine is read first, so that a protected zone is
        // asked for its password before anything else.
        if (!HasManagePage(P::kWelcome, state_) && !readMachine()) return kWizardRefuse;
        const int32_t first = FirstManagePage(state_);
        return first == P::kEnd ? kWizardEnd : first;
    }
    if (id == P::kWelcome && !readMachine()) return kWizardRefuse;
    ManageRefusal why = ManageRefusal::kNone;
    const int32_t next = NextManagePage(id, state_, &why);
    if (next == P::kStay) {
        if (why != ManageRefusal::kNone) fail(refusalText(why));
        return kWizardRefuse;
    }
    if (next == P::kEnd) return kWizardEnd;
    return next;
}

bool FXQManageHiddenSubwizard::readMachine() {
    if (da_get_param(D::kComputer) == 0 && !createBrowsers()) return false;
    relockOnClose_ = true;
    da_set_param(D::kNoRelock, 1);
    state_.disks = uint32_t(std::max<int64_t>(0, int64_t(da_get_param(D::kDisks))));
    // The sort walks of the queries start from a disk of the computer.
    if (da_get_param(D::kCurDisk) == 0 && state_.disks > 0) da_set_param(D::kDiskNum, 1);
    state_.zone = static_cast<bool>(FindHiddenZone());
    state_.zone_protected = state_.zone && HiddenZoneIsProtected();
    state_.service_partition = FindServicePartition() != 0;
    state_.appropriate_disk = hasAppropriateDisk();
    if (state_.options & ManageOption::kActivation) readActivationChecks();
    return true;
}

bool FXQManageHiddenSubwizard::hasAppropriateDisk() const {
    // A disk the zone can be made on: neither a dynamic nor an unsupported
    // one.
    bool found = false;
    for (uint32_t n = 1; n <= state_.disks && !found; ++n) {
        da_set_param(D::kDiskNum, n);
        found = da_get_param(D::kEasyVolDisk) == 0 && da_get_param(D::kDiskUnsup) == 0;
    }
    if (state_.disks > 0) da_set_param(D::kDiskNum, 1);
    return found;
}

void FXQManageHiddenSubwizard::readActivationChecks() {
    Processor::AutoRef<Recovery::ActivateQLZOperation> probe =
        Recovery::CreateActivateQLZOperation();
    state_.files_available = probe && probe->RecoveryFilesAvailable();
    filesOnMedium_ = probe && probe->RecoveryFilesOnMedium();
    state_.zone_has_bios_number = true;
    if (AutoRef<DaProcessor::BackupPlaceItem> zone = FindHiddenZone()) {
        AutoRef<DaProcessor::Holder> holder = DaProcessor::MakePartition(zone->HolderId());
        auto partition = holder ? Processor::QueryFrom<DaProcessor::Partition>(holder.Raw())
                                : AutoRef<DaProcessor::Partition>();
        state_.zone_has_bios_number = partition && diskHasBiosNumber(partition->DiskId());
    }
    if (state_.disks > 0) da_set_param(D::kDiskNum, 1);
}

bool FXQManageHiddenSubwizard::diskHasBiosNumber(uint32_t disk) {
    da_set_param(D::kCurDisk, disk);
    return da_get_param(D::kDiskHasBiosNum) != 0;
}

FXString FXQManageHiddenSubwizard::refusalText(ManageRefusal why) const {
    switch (why) {
        case ManageRefusal::kFilesMissing:
            return FXString(
                u"The files required for activating the Qorvane Lockzone are not available.\n"
                u"Please insert the bootable CD or try to run Qorvane Tessarin from Windows.");
        case ManageRefusal::kNoDisks:
            return FXString(
                u"Failed to create Qorvane Lockzone. Cannot find any hard disk drives.");
        case ManageRefusal::kNoAppropriate:
            return FXString(
                u"Failed to create Qorvane Lockzone. Cannot find an appropriate disk drive for "
                u"creating Qorvane Lockzone.");
        case ManageRefusal::kNoBiosNumber:
            return FXString(
                u"The hard disk you have selected is not available when booting your computer and "
                u"you will be able to restore data from Qorvane Lockzone located on this drive "
                u"only after booting of operating system.");
        default:
            return FXString();
    }
}

bool FXQManageHiddenSubwizard::activationChecksPass() {
    Processor::AutoRef<Recovery::ActivateQLZOperation> probe =
        Recovery::CreateActivateQLZOperation();
    if (!probe || !probe->RecoveryFilesAvailable()) {
        fail(refusalText(ManageRefusal::kFilesMissing));
        return false;
    }
    filesOnMedium_ = probe->RecoveryFilesOnMedium();
    // A new zone's disk must be reachable at boot, or F11 finds nothing.
    if (state_.activation_state == 0) {
        // The disk the partition page listed is the new zone's.
        if (auto* shown = const_cast<FXQBrowserItem*>(partitions_->getLocation());
            shown && FXQDaBrowser::hasObjectOf(shown))
            partitions_->refreshItem(shown);
    }
    if (state_.activation_state == 0 && !diskHasBiosNumber(uint32_t(da_get_param(D::kCurDisk)))) {
        fail(refusalText(ManageRefusal::kNoBiosNumber));
        return false;
    }
    // The boot manager already on the system starts the recovery only from
    // its later builds: the person decides, and only Yes goes on.
    if (Recovery::LoaderAlreadyOnSystem()) {
        const uint32_t buttons =
            FXQBoxButton::Yes | FXQBoxButton::No | (1u << FXQBoxButton::DefaultShift);
        if (ShowMessageBox(this, FXQBoxStyle::Confirmation, FXString(),
                           FXString(u"Qorvane Tessarin has detected that you have Qorvane Vantrel "
                                    u"installed. Please note that Qorvane Vantrel builds earlier "
                                    u"than 917 do not support Qorvane Wakemend. Are you sure you "
                                    u"want to continue?"),
                           buttons) != int32_t(FXQBoxButton::Yes))
            return false;
    }
    return true;
}

void FXQManageHiddenSubwizard::fail(const FXString& text) {
    ShowMessageBox(this, 1u, FXString(), text, 0);
}

void FXQManageHiddenSubwizard::enterDiskPage() {
    DaProcessor::AutoRef<DaProcessor::Holder> computer =
        DaProcessor::MakeComputer(uint32_t(da_get_param(D::kComputer)));
    if (computer && !disks_->getRoot()) {
        FXQDaBrowserItem root(computer.Raw());
        disks_->setRoot(&root);
    }
    if (disks_->getCurrentItem()) return;
    const uint32_t disks = uint32_t(std::max<int64_t>(0, int64_t(da_get_param(D::kDisks))));
    for (uint32_t n = 1; n <= disks; ++n) {
        da_set_param(D::kDiskNum, n);
        if (da_get_param(D::kEasyVolDisk) == 0 && da_get_param(D::kDiskUnsup) == 0) {
            disks_->showCurrentHolder(false);
            return;
        }
    }
}

void FXQManageHiddenSubwizard::takePickedDisk() {
    auto* item = const_cast<FXQBrowserItem*>(disks_->getCurrentItem());
    if (state_.disks >= 2 && item && FXQDaBrowser::hasObjectOf(item)) {
        // The item's object selects itself: the layer then names its disk.
        disks_->refreshItem(item);
        da_set_param(D::kHolder, 0);
        return;
    }
    da_set_param(D::kDiskNum, 1);
    da_set_param(D::kHolder, 0);
}

bool FXQManageHiddenSubwizard::enterPartitionPage() {
    if (!operation_) {
        takePickedDisk();
        const uint32_t disk = uint32_t(da_get_param(D::kCurDisk));
        operation_ = CreateQLZ();
        if (!disk || !operation_ || !operation_->SetTarget(DaProcessor::MakeDisk(disk))) {
            operation_.Reset();
            fail(
                FXString(u"Qorvane Tessarin was not able to create Qorvane Lockzone on the "
                         u"selected drive"));
            return false;
        }
        showDisk(disk);
    }
    return true;
}

void FXQManageHiddenSubwizard::showDisk(uint32_t disk) {
    da_set_param(D::kCurDisk, disk);
    DaProcessor::AutoRef<DaProcessor::Holder> computer =
        DaProcessor::MakeComputer(uint32_t(da_get_param(D::kComputer)));
    if (computer) {
        FXQDaBrowserItem root(computer.Raw());
        partitions_->setRoot(&root);
    }
    da_set_param(D::kCurDisk, disk);
    partitions_->showCurrentHolder(true);
}

bool FXQManageHiddenSubwizard::enterZonePage(int32_t target) {
    if (!operation_) {
        if (target == P::kRedistribute)
            operation_ = DaProcessor::CreateRemoveOperation();
        else if (state_.mode == M::kIncrease)
            operation_ = DaProcessor::CreateIncreaseOperation();
        else if (state_.mode == M::kDecrease)
            operation_ = DaProcessor::CreateDecreaseOperation();
    }
    AutoRef<DaProcessor::BackupPlaceItem> zone = FindHiddenZone();
    AutoRef<DaProcessor::Holder> holder =
        zone ? DaProcessor::MakePartition(zone->HolderId()) : AutoRef<DaProcessor::Holder>();
    auto partition = holder ? Processor::QueryFrom<DaProcessor::Partition>(holder.Raw())
                            : AutoRef<DaProcessor::Partition>();
    if (!operation_ || !partition || !operation_->SetTarget(holder)) {
        operation_.Reset();
        fail(FXString(u"Qorvane Tessarin was not able to find Qorvane Lockzone"));
        return false;
    }
    zoneDisk_ = partition->DiskId();
    zoneFirst_ = partition->FirstSector();
    showDisk(zoneDisk_);
    MarkZoneDisk(partitions_,
                 partitions_->getLocation() ? partitions_->getLocation() : partitions_->getRoot(),
                 zoneDisk_, zoneFirst_, 0);
    partitions_->requestUpdate(FXQBrowser::UpdEnabled | FXQBrowser::UpdSet);
    return true;
}

std::vector<AutoRef<DaProcessor::Holder>> FXQManageHiddenSubwizard::picked() {
    std::vector<AutoRef<DaProcessor::Holder>> out;
    CollectPicked(partitions_,
                  partitions_->getLocation() ? partitions_->getLocation() : partitions_->getRoot(),
                  out, 0);
    return out;
}

FXString FXQManageHiddenSubwizard::probeFailureText() const {
    if (state_.mode == M::kIncrease)
        return FXString(
            u"Qorvane Tessarin was not able to increase the free space in Qorvane Lockzone. The "
            u"current size is maximum possible.");
    if (state_.mode == M::kDecrease)
        return FXString(
            u"Qorvane Tessarin was not able to decrease the free space in Qorvane Lockzone. The "
            u"current size is minimum possible.");
    return FXString(
        u"Qorvane Tessarin was not able to create Qorvane Lockzone on the selected drive");
}

bool FXQManageHiddenSubwizard::enterSizePage() {
    if (!operation_) return false;
    const Installed installed(getCallback());
    operation_->ClearDonors();
    const std::vector<AutoRef<DaProcessor::Holder>> donors = picked();
    const bool added = donors.empty() || operation_->AddDonors(donors);
    // The probe reads the file systems of the partitions: on a worker, while
    // the window keeps being drawn (at once when this is no GUI thread).
    struct Probe {
        DaProcessor::SizeOperation* operation;
        bool found;
    } probe{operation_.Get(), false};
    if (added) {
        auto run = [](void* p) -> int32_t {
            auto* pr = static_cast<Probe*>(p);
            pr->found = pr->operation->ComputeLimits();
            return 0;
        };
        FXQorvaneApp* app = qapp();
        if (app && app->isGuiThread())
            app->executeAsync(run, &probe);
        else
            run(&probe);
    }
    if (!added || !probe.found || operation_->GetMaximumBytes() < operation_->GetMinimumBytes() ||
        operation_->GetMaximumBytes() == 0) {
        fail(probeFailureText());
        return false;
    }
    // The existing zone's size bounds a resize: a probe that could not read
    // it (0) would let an "increase" plan a smaller zone.
    if ((state_.mode == M::kIncrease || state_.mode == M::kDecrease) &&
        operation_->GetMinimumBytes() == 0) {
        fail(probeFailureText());
        return false;
    }
    const uint64_t lo = operation_->GetMinimumBytes(), hi = operation_->GetMaximumBytes();
    size_ = lo + (hi - lo) / 2;
    minimumText_ = FXString(u"Minimum Partition\nSize: ") + SizeText(lo);
    maximumText_ = FXString(u"Maximum Partition\nSize: ") + SizeText(hi);
    return true;
}

int32_t FXQManageHiddenSubwizard::validateMove(int32_t target) {
    const int32_t current = getCurrentPageId();
    if (current == P::kSize && operation_ && slider_) {
        // What the probe allowed, whatever the slider's units rounded to.
        size_ = std::clamp(size_, operation_->GetMinimumBytes(), operation_->GetMaximumBytes());
        operation_->SetSize(size_);
        // The zone's own size is no resize: the person stays until the size
        // differs from it.
        const bool forward = target != P::kIncrease && target != P::kDecrease;
        if (forward && ((state_.mode == M::kIncrease && size_ <= operation_->GetMinimumBytes()) ||
                        (state_.mode == M::kDecrease && size_ >= operation_->GetMaximumBytes())))
            return 0;
    }
    // Towards the summary (or the end, without one) the activation is
    // planned: what it needs is checked first.
    const bool activating = state_.options & ManageOption::kActivation;
    const bool onwards = target == kSummaryPageId || target == kWizardEnd;
    if (onwards &&
        ((current == P::kActivate && activationChoice_ == 0) ||
         (current == P::kNewPassword && activating && state_.mode == M::kCreate)) &&
        !activationChecksPass())
        return 0;
    if (target == P::kDisk) enterDiskPage();
    if (target == P::kCreate && !enterPartitionPage()) return 0;
    if ((target == P::kIncrease || target == P::kDecrease || target == P::kRedistribute) &&
        !enterZonePage(target))
        return 0;
    if (target == P::kSize && !enterSizePage()) return 0;
    return FXQDaSubwizardDialog::validateMove(target);
}

bool FXQManageHiddenSubwizard::planEmbedded() {
    if (!prepareSummary()) return false;
    if (prepareOperation()) return true;
    takeBackPlan();
    fail(resultText(3));
    return false;
}

void FXQManageHiddenSubwizard::takeBackPlan() {
    if (committed_) return;
    const Installed installed(getCallback());
    if (operation_ && operation_->IsPrepared()) operation_->DiscardPlan();
    if (oemPlanned_) {
        UndoServicePartitionRemoval();
        oemPlanned_ = false;
    }
    activation_.Reset();
}

bool FXQManageHiddenSubwizard::hasPlan() const {
    return !committed_ && ((operation_ && operation_->IsPrepared()) || oemPlanned_);
}

void FXQManageHiddenSubwizard::dropOperation() {
    if (operation_ && operation_->IsPrepared() && !committed_) operation_->DiscardPlan();
    operation_.Reset();
}

bool FXQManageHiddenSubwizard::mayGoBack(int32_t target) {
    const int32_t current = getCurrentPageId();
    const Installed installed(getCallback());
    // The plan leaves the journal: the disks stay as they were.
    if (current == kSummaryPageId && operation_ && operation_->IsPrepared())
        operation_->DiscardPlan();
    if (current == kSummaryPageId && oemPlanned_ && !committed_) {
        UndoServicePartitionRemoval();
        oemPlanned_ = false;
    }
    if (current == P::kCreate || target == P::kWelcome || target == P::kAction ||
        target == P::kCreateOrOem || target == P::kResize || target == kWizardNoPage)
        dropOperation();
    return FXQDaSubwizardDialog::mayGoBack(target);
}

void FXQManageHiddenSubwizard::afterShowPage(int32_t id) {
    if (id == P::kAction && removeOemRadio_) {
        // Without an OEM zone there is nothing to remove.
        if (FXWindow* radio = removeOemRadio_->getWidget()) {
            if (state_.service_partition)
                radio->show();
            else
                radio->hide();
            if (radio->getParent()) radio->getParent()->recalc();
        }
    }
    if (id == P::kSize && slider_ && operation_) {
        const uint64_t lo = operation_->GetMinimumBytes(), hi = operation_->GetMaximumBytes();
        slider_->setRange(lo, hi);
        slider_->setStep((hi - lo) / 50);
        slider_->setValue(size_);
        if (sizeField_) sizeField_->setRange(lo, hi);
    }
    FXQDaSubwizardDialog::afterShowPage(id);
}

int32_t FXQManageHiddenSubwizard::onPageUpdate(FXObject* sender, int32_t current, void* data) {
    // The zone's own size is no resize: Next waits until the size differs
    // from it (the minimum of an increase, the maximum of a decrease).
    if (current == P::kSize && operation_ && getNextButton() &&
        (state_.mode == M::kIncrease || state_.mode == M::kDecrease)) {
        const uint64_t lo = operation_->GetMinimumBytes(), hi = operation_->GetMaximumBytes();
        const uint64_t chosen = std::clamp(size_, lo, std::max(lo, hi));
        const bool own = state_.mode == M::kIncrease ? chosen <= lo : chosen >= hi;
        if (own)
            getNextButton()->disable();
        else
            getNextButton()->enable();
    }
    return FXQDaSubwizardDialog::onPageUpdate(sender, current, data);
}

bool FXQManageHiddenSubwizard::prepareSummary() {
    // An existing zone's activation changes no layout.
    if (state_.activation_state == 1) {
        setSummaryText(FXString(activationChoice_ == 0 ? u"Activate Qorvane Wakemend"
                                                       : u"Prepare Qorvane Lockzone"));
        return true;
    }
    if (state_.mode == M::kRemoveService) {
        if (!oemPlanned_ && !PlanServicePartitionRemoval()) {
            fail(resultText(3));
            return false;
        }
        oemPlanned_ = true;
        setSummaryText(resultText(0));
        return true;
    }
    // A new password changes no layout: the summary names the change.
    if (state_.mode == M::kChangePassword) {
        setSummaryText(resultText(0));
        return true;
    }
    if (!operation_) return false;
    const bool removing = state_.mode != M::kCreate && state_.action == 1;
    if (removing && !operation_->IsPrepared()) {
        // The partitions picked on the redistribution page take the room.
        operation_->ClearDonors();
        const std::vector<AutoRef<DaProcessor::Holder>> receivers = picked();
        if (!receivers.empty() && !operation_->AddDonors(receivers)) {
            fail(resultText(3));
            return false;
        }
    }
    if (!removing) operation_->SetSize(size_);
    if (!operation_->IsPrepared() && !operation_->PreparePlan()) {
        fail(state_.mode == M::kCreate || removing ? resultText(3) : probeFailureText());
        return false;
    }
    std::vector<AutoRef<DaProcessor::Partition>> donors;
    operation_->GetDonors(donors);
    FXString text = resultText(0);
    if (!removing) text += FXString(u"\n    Size: ") + SizeText(size_);
    const char16_t* role = removing || state_.mode == M::kDecrease ? u"\n    Giving space to: "
                                                                   : u"\n    Taking space from: ";
    for (const auto& p : donors) text += FXString(role) + PartitionName(*p);
    if (state_.mode == M::kCreate)
        text += FXString(u"\n") + FXString(activationChoice_ == 0 ? u"Activate Qorvane Wakemend"
                                                                  : u"Prepare Qorvane Lockzone");
    setSummaryText(text);
    return true;
}

bool FXQManageHiddenSubwizard::prepareOperation() {
    if (state_.mode == M::kRemoveService) return oemPlanned_;
    ZoneActivationChoice choice;
    choice.password = Processor::String(newPassword_.password.text());
    choice.question = Processor::String(newPassword_.question.text());
    choice.answer = Processor::String(newPassword_.answer.text());
    if (state_.activation_state == 1) {
        // The zone keeps its password: the keep marker goes to the zone.
        choice.do_not_activate = activationChoice_ != 0;
        choice.files_on_medium = filesOnMedium_;
        activation_ = BuildZoneActivation(choice);
        return static_cast<bool>(activation_);
    }
    if (state_.mode == M::kChangePassword) {
        choice.change_password = true;
        activation_ = BuildZoneActivation(choice);
        return static_cast<bool>(activation_);
    }
    if (!operation_ || !operation_->IsPrepared()) return false;
    // Only a new zone gets its settings and the boot-time recovery here; a
    // resized or removed zone is the layout alone.
    if (state_.mode != M::kCreate) return true;
    choice.do_not_activate = activationChoice_ != 0;
    choice.creating = true;
    choice.files_on_medium = filesOnMedium_;
    activation_ = BuildZoneActivation(choice);
    return static_cast<bool>(activation_);
}

uint32_t FXQManageHiddenSubwizard::runOperation() {
    // A new password changes no layout. Otherwise the planned layout goes to
    // the disks first; the zone's settings need the zone.
    if (state_.mode != M::kChangePassword && state_.activation_state != 1) {
        if (!DaProcessor::da_api_boot_restore_run().ok) return 1;
        // The plan is on the disks now: nothing of it is to be taken back.
        committed_ = true;
        if (state_.mode != M::kCreate) return 0;
    }
    if (!activation_ || !activation_->Prepare(AutoRef<Processor::Progress>())) return 1;
    const uint32_t result = activation_->Perform(AutoRef<Processor::Progress>());
    activation_->Complete();
    return result;
}

AutoRef<DaProcessor::Commit> FXQManageHiddenSubwizard::getCallback() {
    if (!callback_) {
        FXQDaApp* app = getApp();
        if (!app) return {};
        callback_ = AutoRef<FXQManageWizardCallback>(new FXQManageWizardCallback(app));
    }
    return AutoRef<DaProcessor::Commit>(callback_.Get());
}

AutoRef<Processor::Operation> FXQManageHiddenSubwizard::getOperation() {
    return operation_
               ? AutoRef<Processor::Operation>(static_cast<Processor::Operation*>(operation_.Raw()))
               : AutoRef<Processor::Operation>();
}

FXString FXQManageHiddenSubwizard::resultText(int32_t result) {
    if (result == 2) return FXString(u"Operation has been cancelled.");
    if (result < 0 || result > 3) return FXString();
    struct Texts {
        const char16_t* name;
        const char16_t* success;
        const char16_t* failure;
    };
    static constexpr Texts kCreate{u"Create Qorvane Lockzone",
                                   u"Qorvane Lockzone was successfully created",
                                   u"Failed to create Qorvane Lockzone"};
    static constexpr Texts kRemove{u"Remove Qorvane Lockzone",
                                   u"Qorvane Lockzone was successfully deleted",
                                   u"Failed to delete Qorvane Lockzone"};
    static constexpr Texts kIncrease{u"Increase Qorvane Lockzone",
                                     u"Qorvane Lockzone was successfully increased",
                                     u"Failed to increase Qorvane Lockzone"};
    static constexpr Texts kDecrease{u"Decrease Qorvane Lockzone",
                                     u"Qorvane Lockzone was successfully decreased",
                                     u"Failed to decrease Qorvane Lockzone"};
    static constexpr Texts kPassword{u"Change password for Qorvane Lockzone.",
                                     u"Password for Qorvane Lockzone was successfully changed.",
                                     u"Failed to change password for Qorvane Lockzone."};
    static constexpr Texts kOem{u"Remove Qorvane OEM Zone",
                                u"Qorvane OEM Zone was successfully deleted",
                                u"Failed to delete Qorvane OEM Zone"};
    static constexpr Texts kActivate{u"Activate Qorvane Wakemend",
                                     u"Qorvane Wakemend was successfully activated",
                                     u"Failed to activate Qorvane Wakemend"};
    // "Do not activate" on a zone that exists only prepares it: the result
    // must not say it was activated.
    static constexpr Texts kPrepare{u"Prepare Qorvane Lockzone",
                                    u"Qorvane Wakemend was successfully prepared",
                                    u"Failed to prepare Qorvane Wakemend"};
    const Texts& t = state_.activation_state == 1 && activationChoice_ != 0 ? kPrepare
                     : state_.activation_state == 1                         ? kActivate
                     : state_.mode == M::kCreate                            ? kCreate
                     : state_.action == 1                                   ? kRemove
                     : state_.mode == M::kIncrease                          ? kIncrease
                     : state_.mode == M::kDecrease                          ? kDecrease
                     : state_.mode == M::kChangePassword                    ? kPassword
                                                                            : kOem;
    return FXString(result == 0 ? t.name : result == 1 ? t.success : t.failure);
}

bool FXQManageHiddenSubwizard::checkZonePassword(const FXString& text) {
    return HiddenZoneAcceptsPassword(Processor::String(text.text()));
}

bool FXQManageHiddenSubwizard::checkZoneAnswer(const FXString& text) {
    return HiddenZoneAcceptsAnswer(Processor::String(text.text()));
}

FXString FXQManageHiddenSubwizard::getZoneQuestion() {
    return FXString(HiddenZoneQuestion());
}
