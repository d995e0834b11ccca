// The page on which the folder a file-level restore writes into is picked:
// the widget layer's file page over the wizard's folder browser, the
// selector in its folder mode. The folder stays the browser's current item
// when the page is left, so the wizard reads it afterwards.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_file_page.h"

class FXQFileBrowser;
struct FXQWizardPageDesc;

class FXQRestoreFolderPage : public FXQWizardFilePage {
    FXDECLARE(FXQRestoreFolderPage)
public:
    class UserData : public FXQWizardFilePage::UserData {
    public:
        UserData(FXQFileBrowser* browser, uint32_t options);
        ~UserData() override;
        FXQFileBrowser* browser = nullptr;
    };

    // Makes the description one of this page over the browser.
    static void addToPage(FXQWizardPageDesc& desc, FXQFileBrowser* browser, uint32_t options);

    FXQRestoreFolderPage();
    ~FXQRestoreFolderPage() override;
    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override;
};
