// The disk pages of the clone wizard: the person picks one whole disk of
// the computer. The page shows its description, the graph of every disk of
// the browser's computer, the list of those disks (one row a disk, in the
// details view) and the colour legend. The picked disk is the browser's
// current item; the page never changes the layer's plan or any disk's
// marks, so what it shows leaves nothing behind for a later page.
#pragma once

#include <cstdint>

#include "products/imager/dagui/fxq_wizard_da_select_page.h"

class FXQDaDiskList;

class FXQCloneDiskPage : public FXQWizardDaSelectPage {
    FXDECLARE(FXQCloneDiskPage)
public:
    FXQCloneDiskPage();
    ~FXQCloneDiskPage() override;

    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override;
    int32_t init(const FXQWizardPageInit& record) override;

    FXQDaDiskList* getDiskList() const { return disks_; }

private:
    FXString text_;
    FXQDaDiskList* disks_ = nullptr;
};
