// The page on which the files and folders of a file-level backup are
// picked: a wizard file page over the wizard's source-file browser whose
// selector has no tool buttons, since the source of a backup is only
// chosen, never changed (no delete, new-folder or name-generation button,
// whatever the options ask). What is selected stays in the browser, from
// which the backup wizard takes it.
//
// Sources are ticked in the folder tree: a click on a row's check box
// ticks or unticks it in the browser (a folder's box standing for what it
// holds, an untick inside a ticked folder leaving that part out), and every
// shown box follows the browser's check state.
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

class FXQDirTreeList;

class FXQTSWizardSourceFileSelector : public FXQWizardFileSelector {
    FXDECLARE(FXQTSWizardSourceFileSelector)
public:
    enum : uint32_t { TreeChecks = 90 };
    // The tool row, when the options ask for one, stays and is emptied.
    FXQTSWizardSourceFileSelector(FXQTSWizardSourceFilePage* page, FXComposite* parent,
                                  FXQFileBrowser* browser, uint32_t flags, uint32_t options);

    // A press in the folder tree: on a check box it toggles the row's tick
    // (answer 1, the tree does nothing more); elsewhere the tree's own
    // handling goes on (answer 0).
    int32_t onTreePress(FXObject* sender, FXSelector sel, void* data);
    // The update pass of the folder tree.
    int32_t onTreeUpdate(FXObject* sender, FXSelector sel, void* data);
    // The shown boxes after the browser's check state.
    void showChecks();
    FXQDirTreeList* folderTree() const { return tree_; }

protected:
    FXQTSWizardSourceFileSelector() = default;

private:
    FXQDirTreeList* tree_ = nullptr;
};
