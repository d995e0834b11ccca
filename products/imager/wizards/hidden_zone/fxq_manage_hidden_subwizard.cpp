#include "products/imager/wizards/hidden_zone/fxq_manage_hidden_subwizard.h"

#include <algorithm>
#include <vector>

#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_wizard_choice.h"
#include "fox_supp/fxq_wizard_items.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "fox_supp/fxq_wizard_text.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_boot_restore.h"
#include "processor/diskadm/da_makers.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/nls/size_format.h"
#include "processor/nls/text_services.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_processor.h"
#include "products/imager/dagui/fxq_wizard_da_select_page.h"
#include "products/imager/wizards/hidden_zone/create_qlz_operation.h"
#include "products/imager/wizards/hidden_zone/fxq_manage_select_page.h"
#include "products/imager/wizards/hidden_zone/fxq_wizard_qlz_slider.h"
#include "products/imager/wizards/hidden_zone/hidden_zone_queries.h"
#include "products/imager/wizards/hidden_zone/service_partition.h"
#include "products/imager/wizards/hidden_zone/zone_activation.h"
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
}

FXQManageHiddenSubwizard::~FXQManageHiddenSubwizard() {
    if (operation_ && operation_->IsPrepared() && !committed_) operation_->DiscardPlan();
    operation_.Reset();
    activation_.Reset();
    if (partitions_) partitions_->Release();
    partitions_ = nullptr;
    if (relockOnClose_) da_set_param(D::kNoRelock, 0);
}

void FXQManageHiddenSubwizard::addPages() {
    const uint32_t options = state_.options;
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
    if (!(options & ManageOption::kNoSummary))
        addSummaryPage(FXString(u"Qorvane Tessarin is ready to proceed with managing Qorvane "
                                u"Lockzone. Here is the complete list of operations to be "
                                u"performed."),
                       false);
}

int32_t FXQManageHiddenSubwizard::nextPageId(int32_t id) {
    if (id == kWizardNoPage) {
        const int32_t first = FirstManagePage(state_);
        return first == P::kEnd ? kWizardEnd : first;
    }
    if (id == P::kWelcome) {
        if (da_get_param(D::kComputer) == 0 && !createBrowsers()) return kWizardRefuse;
        relockOnClose_ = true;
        da_set_param(D::kNoRelock, 1);
        state_.disks = uint32_t(std::max<int64_t>(0, int64_t(da_get_param(D::kDisks))));
        // The sort walks of the queries start from a disk of the computer.
        if (da_get_param(D::kCurDisk) == 0 && state_.disks > 0) da_set_param(D::kDiskNum, 1);
        state_.zone = static_cast<bool>(FindHiddenZone());
        state_.zone_protected = state_.zone && HiddenZoneIsProtected();
        state_.service_partition = FindServicePartition() != 0;
        if (state_.zone) {
            fail(
                FXString(u"Qorvane Lockzone already exists on this computer. This wizard can "
                         u"only create a new Qorvane Lockzone."));
            return kWizardRefuse;
        }
    }
    ManageRefusal why = ManageRefusal::kNone;
    const int32_t next = NextManagePage(id, state_, &why);
    if (next == P::kStay) return kWizardRefuse;
    if (next == P::kEnd) return kWizardEnd;
    return next;
}

void FXQManageHiddenSubwizard::fail(const FXString& text) {
    ShowMessageBox(this, 1u, FXString(), text, 0);
}

bool FXQManageHiddenSubwizard::enterPartitionPage() {
    if (!operation_) {
        if (da_get_param(D::kCurDisk) == 0) {
            da_set_param(D::kDiskNum, 1);
            da_set_param(D::kHolder, 0);
        }
        const uint32_t disk = uint32_t(da_get_param(D::kCurDisk));
        operation_ = CreateQLZ();
        if (!disk || !operation_ || !operation_->SetTarget(DaProcessor::MakeDisk(disk))) {
            operation_.Reset();
            fail(
                FXString(u"Qorvane Tessarin was not able to create Qorvane Lockzone on the "
                         u"selected drive"));
            return false;
        }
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
    return true;
}

bool FXQManageHiddenSubwizard::enterSizePage() {
    if (!operation_) return false;
    operation_->ClearDonors();
    std::vector<AutoRef<DaProcessor::Holder>> picked;
    CollectPicked(partitions_,
                  partitions_->getLocation() ? partitions_->getLocation() : partitions_->getRoot(),
                  picked, 0);
    const bool added = picked.empty() || operation_->AddDonors(picked);
    if (!added || !operation_->ComputeLimits() ||
        operation_->GetMaximumBytes() < operation_->GetMinimumBytes() ||
        operation_->GetMaximumBytes() == 0) {
        fail(
            FXString(u"Qorvane Tessarin was not able to create Qorvane Lockzone on the selected "
                     u"drive"));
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
    }
    if (target == P::kCreate && !enterPartitionPage()) return 0;
    if (target == P::kSize && !enterSizePage()) return 0;
    return FXQDaSubwizardDialog::validateMove(target);
}

void FXQManageHiddenSubwizard::dropOperation() {
    if (operation_ && operation_->IsPrepared() && !committed_) operation_->DiscardPlan();
    operation_.Reset();
}

bool FXQManageHiddenSubwizard::mayGoBack(int32_t target) {
    const int32_t current = getCurrentPageId();
    // The plan leaves the journal: the disks stay as they were.
    if (current == kSummaryPageId && operation_ && operation_->IsPrepared())
        operation_->DiscardPlan();
    if (current == P::kCreate || target == P::kWelcome || target == P::kAction ||
        target == P::kCreateOrOem || target == P::kResize || target == kWizardNoPage)
        dropOperation();
    return FXQDaSubwizardDialog::mayGoBack(target);
}

void FXQManageHiddenSubwizard::afterShowPage(int32_t id) {
    if (id == P::kSize && slider_ && operation_) {
        const uint64_t lo = operation_->GetMinimumBytes(), hi = operation_->GetMaximumBytes();
        slider_->setRange(lo, hi);
        slider_->setStep((hi - lo) / 50);
        slider_->setValue(size_);
    }
    FXQDaSubwizardDialog::afterShowPage(id);
}

bool FXQManageHiddenSubwizard::prepareSummary() {
    if (!operation_) return false;
    operation_->SetSize(size_);
    if (!operation_->IsPrepared() && !operation_->PreparePlan()) {
        fail(
            FXString(u"Qorvane Tessarin was not able to create Qorvane Lockzone on the selected "
                     u"drive"));
        return false;
    }
    std::vector<AutoRef<DaProcessor::Partition>> donors;
    operation_->GetDonors(donors);
    FXString text = resultText(0) + FXString(u"\n    Size: ") + SizeText(size_);
    for (const auto& p : donors) {
        // A partition without a label is named by its size.
        const FXString name = p->Label().isEmpty()
                                  ? FXString(u"partition of ") + SizeText(p->SizeBytes())
                                  : FXString(p->Label());
        text += FXString(u"\n    Taking space from: ") + name;
    }
    text += FXString(u"\n") + FXString(activationChoice_ == 0 ? u"Activate Qorvane Wakemend"
                                                              : u"Prepare Qorvane Lockzone");
    setSummaryText(text);
    return true;
}

bool FXQManageHiddenSubwizard::prepareOperation() {
    if (!operation_ || !operation_->IsPrepared()) return false;
    ZoneActivationChoice choice;
    choice.do_not_activate = activationChoice_ != 0;
    choice.creating = state_.mode == M::kCreate;
    choice.password = Processor::String(newPassword_.password.text());
    choice.question = Processor::String(newPassword_.question.text());
    choice.answer = Processor::String(newPassword_.answer.text());
    activation_ = BuildZoneActivation(choice);
    return static_cast<bool>(activation_);
}

uint32_t FXQManageHiddenSubwizard::runOperation() {
    // The planned layout goes to the disks first; the zone's settings need
    // the zone.
    if (!DaProcessor::da_api_boot_restore_run().ok) return 1;
    // The plan is on the disks now: nothing of it is to be taken back.
    committed_ = true;
    if (!activation_ || !activation_->Prepare(AutoRef<Processor::Progress>())) return 1;
    const uint32_t result = activation_->Perform(AutoRef<Processor::Progress>());
    activation_->Complete();
    return result;
}

AutoRef<Processor::Operation> FXQManageHiddenSubwizard::getOperation() {
    return operation_
               ? AutoRef<Processor::Operation>(static_cast<Processor::Operation*>(operation_.Raw()))
               : AutoRef<Processor::Operation>();
}

FXString FXQManageHiddenSubwizard::resultText(int32_t result) {
    switch (result) {
        case 0:
            return FXString(u"Create Qorvane Lockzone");
        case 1:
            return FXString(u"Qorvane Lockzone was successfully created");
        case 2:
            return FXString(u"Operation has been cancelled.");
        case 3:
            return FXString(u"Failed to create Qorvane Lockzone");
        default:
            return FXString();
    }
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
