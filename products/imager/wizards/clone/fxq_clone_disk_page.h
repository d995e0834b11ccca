// The disk pages of the clone wizard: the person picks one whole disk of
// the computer. The page shows its description, the graph of every disk of
// the browser's computer, the list of those disks (one row a disk, in the
// details view) and the colour legend. The picked disk is the browser's
// current item; the page never changes the layer's plan or any disk's
// marks, so what it shows leaves nothing behind for a later page.
//
// Other wizards that have the person pick one disk use the page as well;
// they name its disk list through DiskData (the clone wizard's name when
// they give the plain select page's data).
#pragma once

#include <cstdint>

#include "products/imager/dagui/fxq_wizard_da_select_page.h"

class FXQDaDiskList;

class FXQCloneDiskPage : public FXQWizardDaSelectPage {
    FXDECLARE(FXQCloneDiskPage)
public:
    // The select page's data with the window name of the disk list.
    class DiskData : public FXQWizardDaSelectPage::UserData {
    public:
        DiskData(FXQDaBrowser* browser, uint32_t flags, const FXString& description,
                 const FXString& list_name)
            : UserData(browser, flags, description), listName(list_name) {}
        FXString listName;
    };

    FXQCloneDiskPage();
    ~FXQCloneDiskPage() override;

    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override;
    int32_t init(const FXQWizardPageInit& record) override;

    FXQDaDiskList* getDiskList() const { return disks_; }

private:
    FXString text_;
    FXString listName_{u"clonedisklist"};
    FXQDaDiskList* disks_ = nullptr;
};
