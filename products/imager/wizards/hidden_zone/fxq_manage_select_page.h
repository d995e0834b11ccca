// The partition page of the hidden-zone wizards: the disk-administration
// select page over the partitions of the chosen disk, whose partitions the
// layer cannot resize are unchecked and cannot be picked, with a row under
// the list that estimates the room the zone can have from the free regions,
// the zones and what the picked partitions can spare. The estimate follows
// every change of the picked set; the real bounds come from the size
// operation's bounds probe. Next is open while a partition is picked or the
// disk has a free region: free room alone can make or grow a zone, and the
// probe behind Next tells when it cannot.
#pragma once

#include <vector>

#include "products/imager/dagui/fxq_wizard_da_select_page.h"
#include "products/imager/wizards/hidden_zone/zone_space.h"

class FXLabel;
class FXQBrowserItem;
class FXQDaBrowser;

class FXQManageSelectPage : public FXQWizardDaSelectPage {
    FXDECLARE(FXQManageSelectPage)
public:
    FXQManageSelectPage();
    ~FXQManageSelectPage() override;

    int32_t init(const FXQWizardPageInit& record) override;
    void onEnter() override;
    void updateNext() override;

    // The regions below the browser's shown disk (through containers), as
    // the estimate counts them.
    std::vector<ZoneSpaceRegion> regions();
    // Recomputes the estimate into the value label.
    void updateEstimate();
    FXLabel* getEstimateLabel() const { return estimate_; }

protected:
    void markChanged(void* data) override;

private:
    void walk(FXQDaBrowser* browser, const FXQBrowserItem* item, std::vector<ZoneSpaceRegion>& out,
              bool mark);

    FXLabel* estimate_ = nullptr;
};
