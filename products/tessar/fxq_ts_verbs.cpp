/*
 * Carries out the tessar shell's verbs, from page switches and help to the settings dialog and the
 * wizards. RegisterTessarVerbs ties verb strings to handler objects that hold the shell. When a
 * verb runs, the shared Execute stops the disk refresh, calls the handler's own open, then gives
 * the focus back to the shell and resets the status. The answer of open travels back as the verb's
 * result, while Update decides separately whether a control is enabled. Wizard verbs share one
 * handler class and differ in the maker function they are given.
 */
#include "products/tessar/fxq_ts_verbs.h"

#include <memory>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_verbs.h"
#include "products/imager/dagui/fxq_da_app.h"
#include "products/imager/wizards/add_disk/fxq_add_disk_wizard.h"
#include "products/imager/wizards/backup/fxq_backup_subwizard.h"
#include "products/imager/wizards/check/fxq_check_subwizard.h"
#include "products/imager/wizards/clone/fxq_clone_wizard.h"
#include "products/imager/wizards/hidden_zone/fxq_activate_f11_wizard.h"
#include "products/imager/wizards/hidden_zone/fxq_manage_hidden_wizard.h"
#include "products/imager/wizards/restore/fxq_restore_subwizard.h"
#include "products/tessar/fxq_ts_properties_dialog.h"
#include "products/tessar/fxq_ts_shell_window.h"

namespace {

// refresh_allow off for the action, back on however it ends.
class RefreshHold {
public:
    RefreshHold() { set(0); }
    ~RefreshHold() { set(1); }
    RefreshHold(const RefreshHold&) = delete;
    RefreshHold& operator=(const RefreshHold&) = delete;

private:
    // The application is looked up anew at both ends of the hold; while there is none, neither
    // call is made.
    static void set(int32_t on) {
        if (!FXQDaApp::instance()) return;
        if (on)
            enableRefresh();
        else
            disableRefresh();
    }
};

}  // namespace

// The verb text is ignored, because a handler learns what to do from its constructor (a page kind,
// a help topic or a maker), not from the string.
int32_t FXQTSVerbHandler::Execute(const std::string&) {
    int32_t result = 0;
    {
        // The inner block ends the hold before the focus and status steps, so refreshing is on
        // again by the time the shell gets the keyboard.
        RefreshHold hold;
        result = open();
    }
    shell_->takeFocusBack();
    FXQStatus status;
    status.flags = 0x2080;
    if (FXQorvaneApp* app = shell_->getQApp()) app->setStatus(status);
    return result;
}

// Leaves the control as it stands; handlers that set a state override this.
void FXQTSVerbHandler::Update(Processor::VerbControl&) {}

// A page's own verb is disabled while that page shows: with "category_backup_archives" on screen,
// kind 2 is off and 0, 1 and 3 are on. A kind outside the known ones leaves the control untouched.
void FXQTSPageSwitchHandler::Update(Processor::VerbControl& control) {
    if (kind_ == 5)
        control.Enable(shell_->canGoBack());
    else if (kind_ == 6)
        control.Enable(shell_->canGoForward());
    else if (kind_ >= 0 && kind_ < 4)
        control.Enable(shell_->currentPageName() != FXQTSShellWindow::kPages[kind_]);
}

// Kinds 0 to 3 index kPages directly. Such a jump records the page being left and empties the
// forward history, whereas back and forward leave the history to the shell's own methods.
int32_t FXQTSPageSwitchHandler::open() {
    if (kind_ == 5)
        shell_->goBack();
    else if (kind_ == 6)
        shell_->goForward();
    else if (kind_ >= 0 && kind_ < 4)
        shell_->showPage(FXQTSShellWindow::kPages[kind_], true, true);
    // The answer is 1 whether or not a page changed.
    return 1;
}

int32_t FXQTSHelpHandler::open() {
    FXQHelpRequest request;
    request.window = shell_;
    request.topic = topic_;
    if (FXQorvaneApp* app = shell_->getQApp()) app->showHelp(&request);
    return 1;
}

int32_t FXQTSSettingsHandler::open() {
    int32_t confirmed = 0;
    {
        // The dialog lives in its own block, so it is destroyed before Execute returns the focus
        // to the shell.
        FXQTsPropertiesDialog dialog(shell_, nullptr, 0x320000);
        dialog.create();
        confirmed = dialog.execute() ? 1 : 0;
    }
    return confirmed;
}

// Builds the wizard under the wait cursor, runs it modally, then refreshes the shell even if the
// user cancelled. The wizard is still alive during that refresh and is deleted on return.
int32_t FXQTSWizardHandler::open() {
    std::unique_ptr<FXDialogBox> wizard;
    {
        // Building a wizard reads the disks: the wait cursor shows meanwhile,
        // and goes however the building ends.
        FXApp* app = shell_->getApp();
        struct Wait {
            FXApp* app;
            // Keeps the application only if its display is open, so the destructor ends a wait
            // cursor only where the constructor began one.
            explicit Wait(FXApp* a) : app(a && a->isDisplayOpen() ? a : nullptr) {
                if (app) app->beginWaitCursor(1);
            }
            ~Wait() {
                if (app) app->endWaitCursor(0);
            }
            Wait(const Wait&) = delete;
            Wait& operator=(const Wait&) = delete;
        } wait(app);
        wizard.reset(make_(shell_));
        // A maker may give null, as the clone and add-disk makers do without an FXQDaApp. The verb
        // then answers 0, and Wait still takes the cursor back on this early return.
        if (!wizard) return 0;
        wizard->create();
    }
    const int32_t finished = wizard->execute(PLACEMENT_OWNER) ? 1 : 0;
    // What the wizard did (a new archive, a changed task) shows at once.
    shell_->refreshShell(SHELL_REFRESH_ALL);
    return finished;
}

namespace {

// The makers hand over a new dialog that the caller owns; FXQTSWizardHandler::open puts it in a
// unique_ptr.
FXDialogBox* MakeCreateImageWizard(FXQTSShellWindow* shell) {
    return new FXQCreateImageWizard(shell, nullptr, 0, 0);
}

// A backup stored as a task to run later: the summary's Finish stores it.
FXDialogBox* MakeCreateTaskWizard(FXQTSShellWindow* shell) {
    return new FXQCreateImageWizard(shell, nullptr, 0, FXQBackupFlags::LaterTask);
}

// A stored task edited in the wizard's pages and stored back where it was.
FXDialogBox* MakeEditTaskWizard(FXQTSShellWindow* shell) {
    return OpenStoredBackupTask(shell, FXQBackupFlags::LaterTask);
}

// A stored task loaded into the wizard's pages and run now.
FXDialogBox* MakeRunTaskWizard(FXQTSShellWindow* shell) {
    // Differs from the edit maker only in passing no LaterTask flag.
    return OpenStoredBackupTask(shell, 0);
}

// The shell's own check-image wizard has no network logon page.
FXDialogBox* MakeCheckImageWizard(FXQTSShellWindow* shell) {
    return new FXQCheckImageWizard(shell, nullptr, 0, FXQArchiveFlags::NoNetLogonPage);
}

// The shell's own restore wizard has no network logon page either.
FXDialogBox* MakeRestoreImageWizard(FXQTSShellWindow* shell) {
    return new FXQRestoreImageWizard(shell, nullptr, 0, FXQArchiveFlags::NoNetLogonPage);
}

// The shell's options word for the management wizard.
constexpr uint32_t kManageHiddenOptions = 0x200;

FXDialogBox* MakeManageHiddenWizard(FXQTSShellWindow* shell) {
    return new FXQManageHiddenWizard(shell, nullptr, 0, kManageHiddenOptions);
}

FXDialogBox* MakeActivateF11Wizard(FXQTSShellWindow* shell) {
    return new FXQActivateF11Wizard(shell, nullptr, 0, 0);
}

FXDialogBox* MakeCloneWizard(FXQTSShellWindow* shell) {
    FXQDaApp* app = FXQDaApp::instance();
    // This wizard needs the disk application as well as the shell, so without one there is nothing
    // to build.
    return app ? new FXQCloneWizard(shell, app) : nullptr;
}

FXDialogBox* MakeAddDiskWizard(FXQTSShellWindow* shell) {
    FXQDaApp* app = FXQDaApp::instance();
    return app ? new FXQAddDiskWizard(shell, app) : nullptr;
}

}  // namespace

// The handlers keep the plain shell pointer, so the shell must outlive any use of its verbs.
void RegisterTessarVerbs(FXQTSShellWindow* shell) {
    FXQVerbProcessor* verbs = shell->getVerbProcessor();
    const struct {
        const char* verb;
        // Must match the order of kPages: "page_disk_tools" has 3, which is "category_disk_tools",
        // and "page_backup_tasks" has 0, which is "main".
        int32_t kind;
    } pages[] = {{"page_back", 5},         {"page_forward", 6},         {"page_backup_tasks", 0},
                 {"page_backup_tools", 1}, {"page_backup_archives", 2}, {"page_disk_tools", 3}};
    for (const auto& p : pages)
        verbs->RegisterHandler(p.verb, new FXQTSPageSwitchHandler(shell, p.kind));
    const struct {
        const char* verb;
        uint32_t topic;
    } helps[] = {{"help:ID_CREATE_IMAGE_WIZARD", 100009}, {"help:ID_RESTORE_IMAGE_WIZARD", 100101},
                 {"help:ID_CHECK_IMAGE_WIZARD", 100500},  {"help:ID_CLONE_WIZARD", 100801},
                 {"help:ID_ADDDISK_WIZARD", 100800},      {"help:ID_COMMON_LOG_DIALOG", 101002}};
    for (const auto& h : helps)
        verbs->RegisterHandler(h.verb, new FXQTSHelpHandler(shell, h.topic));
    verbs->RegisterHandler("settings", new FXQTSSettingsHandler(shell));
    verbs->RegisterHandler("create_image", new FXQTSWizardHandler(shell, &MakeCreateImageWizard));
    verbs->RegisterHandler("create_task", new FXQTSWizardHandler(shell, &MakeCreateTaskWizard));
    verbs->RegisterHandler("edit_task", new FXQTSWizardHandler(shell, &MakeEditTaskWizard));
    verbs->RegisterHandler("run_task", new FXQTSWizardHandler(shell, &MakeRunTaskWizard));
    verbs->RegisterHandler("restore_image", new FXQTSWizardHandler(shell, &MakeRestoreImageWizard));
    verbs->RegisterHandler("check_image", new FXQTSWizardHandler(shell, &MakeCheckImageWizard));
    verbs->RegisterHandler("manage_hidden", new FXQTSWizardHandler(shell, &MakeManageHiddenWizard));
    verbs->RegisterHandler("activate_F11", new FXQTSWizardHandler(shell, &MakeActivateF11Wizard));
    verbs->RegisterHandler("clone_bootable", new FXQTSWizardHandler(shell, &MakeCloneWizard));
    // Despite the similar verb names, this one opens the add-disk wizard and "clone_bootable" the
    // clone wizard.
    verbs->RegisterHandler("clone_additional", new FXQTSWizardHandler(shell, &MakeAddDiskWizard));
    verbs->RegisterHandler("start", new FXQTSStartHandler(shell));
    // The wizards fill these slots when they land.
    for (const char* v : {"system_restore", "explore", "unplug"})
        verbs->RegisterHandler(v, new FXQTSEmptySlotHandler(shell));
}
