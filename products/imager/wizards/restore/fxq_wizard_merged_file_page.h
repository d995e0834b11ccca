// The page on which the files and folders of a file-level restore are
// picked: the widget layer's file page whose selector is the merged one
// (FXQWizardMergedFileSelector). An item the person accepts in the tree
// (a double click) is handed to the page's item hook instead of being
// opened; the base hook does nothing and answers 0.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_file_page.h"

class FXQBrowser;
class FXQBrowserItem;
class FXWindow;
class FXQFileBrowser;
struct FXQWizardPageDesc;

class FXQWizardMergedFilePage : public FXQWizardFilePage {
    FXDECLARE(FXQWizardMergedFilePage)
public:
    // The record a page description hands the page: the browser of the
    // archive's contents and the selector options.
    class UserData : public FXQWizardFilePage::UserData {
    public:
        UserData(FXQFileBrowser* browser, uint32_t options);
        ~UserData() override;
        FXQFileBrowser* browser = nullptr;
    };

    // Makes the description one of this page over the browser.
    static void addToPage(FXQWizardPageDesc& desc, FXQFileBrowser* browser, uint32_t options);

    FXQWizardMergedFilePage();
    ~FXQWizardMergedFilePage() override;
    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override;
    FXQWizardFileSelector* createSelector() override;

    // An item the person accepted; the answer is the selector's answer.
    virtual int32_t itemAccepted(const FXQBrowserItem* /*item*/) { return 0; }
    // Next with nothing ticked keeps the page and says why.
    int32_t allowNext() override;

    // Whether anything of the browser is ticked: what its check iterator
    // yields (a ticked folder with all of it unticked is no choice).
    static bool anythingTicked(FXQBrowser* browser);
    // The box that tells the person why Next keeps the page.
    static void tellNothingTicked(FXWindow* owner);
};
