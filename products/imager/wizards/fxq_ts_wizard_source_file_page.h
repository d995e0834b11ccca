// The page on which the files and folders of a file-level backup are
// picked: a wizard file page over the wizard's source-file browser whose
// selector has no tool buttons, since the source of a backup is only
// chosen, never changed (no delete, new-folder or name-generation button,
// whatever the options ask). What is selected stays in the browser, from
// which the backup wizard takes it.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_wizard_file_page.h"

struct FXQWizardPageDesc;

class FXQTSWizardSourceFilePage : public FXQWizardFilePage {
    FXDECLARE(FXQTSWizardSourceFilePage)
public:
    class UserData : public Processor::RefObject {
    public:
        UserData(FXQFileBrowser* browser, uint32_t options)
            : browser(FXQBrowserRef(browser)), options(options) {}
        FXQBrowserRef browser;
        uint32_t options;
    };

    static void describe(FXQWizardPageDesc& desc, FXQFileBrowser* browser, uint32_t options);

    FXQTSWizardSourceFilePage() = default;
    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override;
    FXQWizardFileSelector* createSelector() override;
    int32_t selectionChanged(void* data) override;

private:
    FXQBrowserRef browser_;
};

class FXQTSWizardSourceFileSelector : public FXQWizardFileSelector {
    FXDECLARE(FXQTSWizardSourceFileSelector)
public:
    // The tool row, when the options ask for one, stays and is emptied.
    FXQTSWizardSourceFileSelector(FXQTSWizardSourceFilePage* page, FXComposite* parent,
                                  FXQFileBrowser* browser, uint32_t flags, uint32_t options);

protected:
    FXQTSWizardSourceFileSelector() = default;
};
