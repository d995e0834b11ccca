#include "products/imager/wizards/clone/fxq_clone_disk_graph.h"

#include <vector>

#include "processor/diskadm/da_gpt_plan.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_graph_view.h"
#include "products/imager/wizards/clone/da_param_scope.h"
#include "products/imager/wizards/clone/mover_disk_plan.h"
#include "toolkit/fx_packer.h"

namespace P = DaParam;

FXQCloneDiskGraph::FXQCloneDiskGraph(FXQDaBrowser* browser, uint32_t options)
    : FXQWizardDABaseSubitem(options), browser_(browser), browserRef_(browser) {}

FXWindow* FXQCloneDiskGraph::createWidget(FXWindow* parent, FXObject*, uint32_t) {
    auto* row = new FXHorizontalFrame(parent, 0x400, 0, 0, 0, 0, 0, 0, 0, 0);
    graph_ = new FXQDaGraphView(row, browser_, 0x400);
    return row;
}

void FXQCloneDiskGraph::setDisk(da_value disk) {
    disk_ = disk;
    DaParamScope keep({P::kCurDisk, P::kHolder});
    browser_->clearSet(FXQBrowser::SetHidden, false);
    const da_value disks = da_get_param(P::kDisks);
    std::vector<da_value> others;
    for (da_value n = 1; n <= disks; ++n) {
        da_set_param(P::kDiskNum, n);
        if (da_get_param(P::kCurDisk) == disk) continue;
        others.push_back(da_get_param(P::kCurDisk));
        if (FXQDaBrowserItem* item = FXQDaBrowser::createItem()) {
            browser_->setItemInSet(FXQBrowser::SetHidden, item, true, false);
            delete item;
        }
    }
    // The line of the computer's volumes shows the entries of every GPT
    // disk: those of the other disks (the copies planned on the new disk,
    // the old disk's own) are not this disk's, and are not drawn twice.
    if (MoverDiskPlan::IsGptDisk(disk)) {
        DaParamScope keepTmp({P::kTmp});
        da_set_param(P::kTmp, 1);
        for (const da_value other : others)
            for (const uint32_t volume : DaProcessor::GptPlan::VolumesOfDisk(uint32_t(other))) {
                da_set_param(P::kId, volume);
                if (FXQDaBrowserItem* item = FXQDaBrowser::createItem()) {
                    browser_->setItemInSet(FXQBrowser::SetHidden, item, true, false);
                    delete item;
                }
            }
    }
    // The line of the computer's volumes holds a GPT disk's partitions; the
    // graph of another disk does not show it.
    if (!MoverDiskPlan::IsGptDisk(disk)) {
        // Only shown: with "tmp" the selection is not journaled.
        DaParamScope keepTmp({P::kTmp});
        da_set_param(P::kTmp, 1);
        da_set_param(P::kEasyVolDisk, 0);
        if (da_get_param(P::kError) == 0)
            if (FXQDaBrowserItem* item = FXQDaBrowser::createItem()) {
                browser_->setItemInSet(FXQBrowser::SetHidden, item, true, false);
                delete item;
            }
    }
    showValue();
}

void FXQCloneDiskGraph::showValue() {
    // The plan changed since the page was last shown: every block anew.
    if (graph_) graph_->refresh(0xFFFFFFFFu);
}
