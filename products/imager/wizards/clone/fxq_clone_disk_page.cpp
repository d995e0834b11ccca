/*
 * Builds a wizard page for picking one disk: a text, a graph, a disk list and, when the flags ask
 * for it, a colour legend, stacked in one frame. Graph, list and legend are given the same
 * browser, so the pick lives there and not in the page. setUserData has to come before init, which
 * hands the stored text and list name to widgets it creates.
 */
#include "products/imager/wizards/clone/fxq_clone_disk_page.h"

#include "products/imager/dagui/fxq_da_app.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_color_control.h"
#include "products/imager/dagui/fxq_da_colors.h"
#include "products/imager/dagui/fxq_da_graph_view.h"
#include "products/imager/dagui/fxq_da_list_view.h"
#include "products/imager/dagui/fxq_da_page_text.h"
#include "toolkit/fx_packer.h"

FXIMPLEMENT(FXQCloneDiskPage, FXQWizardDaSelectPage, nullptr, 0)

FXQCloneDiskPage::FXQCloneDiskPage() = default;
FXQCloneDiskPage::~FXQCloneDiskPage() = default;

void FXQCloneDiskPage::setUserData(const Processor::RefPtr<Processor::RefObject>& data) {
    FXQWizardDaSelectPage::setUserData(data);
    if (auto* d = dynamic_cast<UserData*>(data.Get())) text_ = d->description;
    // Plain UserData gives null here and listName_ keeps its default; a DiskData passes both
    // casts.
    if (auto* d = dynamic_cast<DiskData*>(data.Get())) listName_ = d->listName;
}

int32_t FXQCloneDiskPage::init(const FXQWizardPageInit& record) {
    // The select page's own content lists regions of one disk: this page
    // builds a disk list instead, on the plain page.
    if (!FXQWizardPage::init(record)) return 0;
    // Without a browser the widgets below would have nothing to show, so init answers 0 although
    // the base page is already set up.
    FXQDaBrowser* browser = getBrowser();
    if (!browser) return 0;
    auto* frame = new FXVerticalFrame(getPacker(), 0xC00, 0, 0, 0, 0, 4, 4, 4, 4);
    if (FXQDaApp* app = FXQDaApp::instance()) app->addWatcher(browser);
    FXQDaMakePageText(frame, text_);
    auto* graphRow = new FXHorizontalFrame(frame, 0x3C00);
    new FXQDaGraphView(graphRow, browser, 0x400);
    auto* listRow = new FXHorizontalFrame(frame, 0x3C00);
    disks_ = new FXQDaDiskList(listRow, browser, 0xC00);
    disks_->addDefaultColumns();
    disks_->setWindowText(listName_);
    disks_->setViewMode(FXQIconList::Details, true);
    if (getFlags() & FXQDaSelectFlag::kLegend) {
        auto* row = new FXHorizontalFrame(frame, 0x10400, 0, 0, 0, 0, 4, 4, 4, 4);
        for (int32_t kind : {FXQDaColors::kPrimary, FXQDaColors::kLogical, FXQDaColors::kFree,
                             FXQDaColors::kVolume, FXQDaColors::kUnsupported})
            new FXQDaColorControl(row, browser, kind);
    }
    return 1;
}
