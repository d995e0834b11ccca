// One disk of the computer drawn as the disk graph on a wizard page: the
// old disk as it is before cloning, or the new disk as the plan leaves it.
// The graph follows the journal: each showing of the page draws the plan
// of that moment.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_browser.h"
#include "processor/diskadm/da_api.h"
#include "products/imager/dagui/fxq_wizard_da_items.h"

class FXQDaBrowser;
class FXQDaGraphView;

class FXQCloneDiskGraph : public FXQWizardDABaseSubitem {
public:
    // The browser is the graph's own: every disk but the one shown is
    // hidden in it.
    FXQCloneDiskGraph(FXQDaBrowser* browser, uint32_t options);
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    void showValue() override;
    // The page's widgets go when the page is left.
    void release() override { graph_ = nullptr; }
    // The disk drawn; 0 draws none.
    void setDisk(da_value disk);
    FXQDaGraphView* getGraph() const { return graph_; }

private:
    FXQDaBrowser* browser_ = nullptr;
    FXQBrowserRef browserRef_;
    FXQDaGraphView* graph_ = nullptr;
    da_value disk_ = 0;
};
