/*
 * Turns the browser's tree below the shown disk into a flat list of free regions and partitions,
 * from which both the space estimate and the state of Next are worked out. Entering the page first
 * runs a marking walk that unchecks partitions unable to take part, then the base page's entry,
 * then the estimate. The list is not kept: each estimate and each Next update reads the tree
 * again, so they follow the current set.
 */
#include "products/imager/wizards/hidden_zone/fxq_manage_select_page.h"

#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "processor/nls/size_format.h"
#include "processor/nls/text_services.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"

FXIMPLEMENT(FXQManageSelectPage, FXQWizardDaSelectPage, nullptr, 0)

namespace {

// More regions than a disk has: a browser that never ends its walk is cut.
constexpr int kMaxRegions = 4096;

}  // namespace

FXQManageSelectPage::FXQManageSelectPage() = default;
FXQManageSelectPage::~FXQManageSelectPage() = default;

// The estimate row goes into the first child of the packer, so the base page has to be initialised
// first. When that child is not a composite, the result is 0 and estimate_ stays null.
int32_t FXQManageSelectPage::init(const FXQWizardPageInit& record) {
    if (!FXQWizardDaSelectPage::init(record)) return 0;
    auto* frame = dynamic_cast<FXComposite*>(getPacker()->getFirst());
    if (!frame) return 0;
    auto* row = new FXHorizontalFrame(frame, 0);
    auto* caption = new FXLabel(row, FXString(u"Space available for Qorvane Lockzone:"), nullptr,
                                0x100000, 0, 0, 0, 0, 2, 2, 2, 2);
    if (FXApp* app = getPacker()->getApp()) caption->setFont(app->getFont1());
    estimate_ = new FXLabel(row, FXString(), nullptr, 0x100000, 0, 0, 0, 0, 2, 2, 2, 2);
    return 1;
}

// Goes depth first. An item that is neither free space nor a partition adds no region itself, but
// its children are still visited. With mark false the browser's set is only read.
void FXQManageSelectPage::walk(FXQDaBrowser* browser, const FXQBrowserItem* item,
                               std::vector<ZoneSpaceRegion>& out, bool mark) {
    FXQBrowser::iterator* it = browser->createChildIterator(item, 1);
    // The cap counts the children of one item, not the whole tree, since each recursive call
    // starts again at 0.
    for (int n = 0; it && it->hasMore() && n < kMaxRegions; it->next(), ++n) {
        const FXQBrowserItem* child = it->current();
        DaProcessor::BrowserItem* o = FXQDaBrowser::objectOf(child);
        if (FXQDaBrowser::isFreeSpace(child)) {
            auto space = o ? Processor::QueryFrom<DaProcessor::DiskSpace>(o)
                           : Processor::AutoRef<DaProcessor::DiskSpace>();
            if (space) out.push_back({true, 0, false, space->SizeBytes(), 0});
        } else if (FXQDaBrowser::isPartition(child)) {
            auto p = o ? Processor::QueryFrom<DaProcessor::Partition>(o)
                       : Processor::AutoRef<DaProcessor::Partition>();
            if (p) {
                // A partition the layer cannot resize gives and takes nothing.
                if (mark && !CanTakePartInZoneResize(*p)) {
                    // Taken out of the set before the region is recorded, so isInSet() below
                    // already sees it as not picked.
                    browser->setItemInSet(markSet(), child, false, false);
                    browser->markItem(child, false, false);
                }
                // A picked partition of 100 GB with 40 GB free is recorded as not a free region,
                // its type, picked, size 100 GB, free 40 GB.
                out.push_back({false, p->PartitionType(), browser->isInSet(markSet(), child),
                               p->SizeBytes(), p->FreeBytes()});
            }
        }
        if (browser->hasChildren(child)) walk(browser, child, out, mark);
    }
    // The iterator belongs to this call, and the loop has no early return that would skip the
    // delete.
    delete it;
}

std::vector<ZoneSpaceRegion> FXQManageSelectPage::regions() {
    std::vector<ZoneSpaceRegion> out;
    FXQDaBrowser* browser = getBrowser();
    if (!browser) return out;
    // Without a current location the walk starts at the root.
    const FXQBrowserItem* disk =
        browser->getLocation() ? browser->getLocation() : browser->getRoot();
    if (disk) walk(browser, disk, out, false);
    return out;
}

void FXQManageSelectPage::updateEstimate() {
    if (!estimate_) return;
    estimate_->setText(FXString(
        Processor::FormatSize(EstimateZoneSpace(regions()), Processor::SizeUnits::kAuto, -1)));
}

void FXQManageSelectPage::onEnter() {
    if (FXQDaBrowser* browser = getBrowser()) {
        const FXQBrowserItem* disk =
            browser->getLocation() ? browser->getLocation() : browser->getRoot();
        // The marking walk is run for its effect on the set; its list is dropped because
        // updateEstimate() builds a new one.
        std::vector<ZoneSpaceRegion> ignored;
        if (disk) walk(browser, disk, ignored, true);
        browser->requestUpdate(FXQBrowser::UpdEnabled | FXQBrowser::UpdSet);
    }
    FXQWizardDaSelectPage::onEnter();
    updateEstimate();
}

void FXQManageSelectPage::updateNext() {
    FXQWizardDialog* wizard = getWizard();
    FXQDaBrowser* browser = getBrowser();
    if (!wizard || !wizard->getNextButton() || !browser) return;
    // One picked partition is enough. With none picked, a 2 GB free region opens Next, while a
    // free region of size 0 does not.
    bool room = !browser->isSetEmpty(markSet());
    for (const ZoneSpaceRegion& r : regions())
        if (r.free_region && r.size > 0) room = true;
    if (room)
        wizard->getNextButton()->enable();
    else
        wizard->getNextButton()->disable();
}

// The estimate is renewed before the base class handles the change.
void FXQManageSelectPage::markChanged(void* data) {
    updateEstimate();
    FXQWizardDaSelectPage::markChanged(data);
}
