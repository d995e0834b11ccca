// The log viewer's dialog over the program's log folder (or a browser the
// caller gives). At most one exists: opening the viewer again selects the
// given log in the open one. When there are older logs than the page
// shows, a notice says so once the dialog is on screen, unless the user
// chose not to see it again.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_operation_dialog.h"

class FXQLogBrowser;
class FXQLogViewPanel;
class FXQorvaneApp;

class FXQLogViewDialog : public FXQOperationDialog {
    FXDECLARE(FXQLogViewDialog)
public:
    enum : uint32_t { HelpTopic = 32, ChoreMoreLogs = 71 };
    static constexpr uint32_t kHelpTopicNumber = 101002;
    static constexpr int32_t kMinimumWidth = 600;
    static constexpr int32_t kMinimumHeight = 550;

    // A null browser: the program's logs.
    FXQLogViewDialog(FXWindow* owner, FXQLogBrowser* browser, uint32_t options);
    ~FXQLogViewDialog() override;

    // Opens the viewer modally over the application's main window and
    // selects the log of that uuid (none when empty); when one is open
    // already, selects the log in it and raises it. A null browser: the
    // program's logs.
    static void openViewer(FXQorvaneApp* app, const FXString& uuid,
                           FXQLogBrowser* browser = nullptr);
    static FXQLogViewDialog* openDialog();
    // A browser over the program's log folder, its newest page shown.
    static FXQBrowserRef programLogs(FXQorvaneApp* app);
    // The same with the storage folder name given by the caller instead of
    // the setting: the maker's folder, storageName, "Logs".
    static FXQBrowserRef programLogs(FXQorvaneApp* app, const FXString& storageName);

    void create() override;
    int32_t getMinimumWidth() override { return kMinimumWidth; }
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    FXQLogViewPanel* panel() const { return panel_; }

    int32_t onCmdHelpTopic(FXObject*, FXSelector, void*);
    int32_t onChoreMoreLogs(FXObject*, FXSelector, void*);

protected:
    FXQLogViewDialog() = default;

private:
    FXQBrowserRef browser_;
    FXQLogViewPanel* panel_ = nullptr;
};
