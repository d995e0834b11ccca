/*
 * Puts a browser of log files into an operation dialog and runs it modally. The constructor enters
 * the dialog in gOpenDialog and the destructor takes it out, which is how openViewer finds an open
 * one to reuse. A new dialog gets its browser first, then the panel over it, then the selection,
 * and is created last. Its first create posts a chore when older pages exist, and that chore shows
 * the notice.
 */
#include "products/imager/logview/fxq_log_view_dialog.h"

#include <memory>
#include <string>

#include "file/dir.h"
#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_message_box.h"
#include "processor/catalogue.h"
#include "processor/resources/storage_folder.h"
#include "products/imager/logview/fxq_log_browser.h"
#include "products/imager/logview/fxq_log_view_panel.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_packer.h"

namespace {

using D = FXQLogViewDialog;
const FXMapEntry kLogViewDialogMap[] = {
    FXMAPFUNC(MsgCommand, D::HelpTopic, D, onCmdHelpTopic),
    FXMAPFUNC(MsgChore, D::ChoreMoreLogs, D, onChoreMoreLogs),
};

// Not an owner: it points at the dialog between its constructor and destructor, and is null
// otherwise.
FXQLogViewDialog* gOpenDialog = nullptr;

// The application keeps named pictures for its lifetime.
FXImage* DialogIcon() {
    auto* app = dynamic_cast<FXQorvaneApp*>(FXApp::instance());
    return app ? dynamic_cast<FXImage*>(
                     app->getIcon("icon_operation_showlog_32.png", 528, 0xff000000u))
               : nullptr;
}

// Takes ownership of opened, which is closed on return. A null folder gives a browser with no
// folder added.
FXQBrowserRef LogsIn(FXQorvaneApp* app, rio_dir* opened) {
    FXQBrowserRef ref = FXQLogBrowser::create(app, FXString(u"*.log"));
    auto* browser = static_cast<FXQLogBrowser*>(ref.get());
    std::unique_ptr<rio_dir> folder(opened);
    if (folder) browser->addFolder(folder.get());
    browser->showLastPage(false);
    return ref;
}

}  // namespace

// The entry count is computed from the map, so a new entry needs no change here.
FXIMPLEMENT(FXQLogViewDialog, FXQOperationDialog, kLogViewDialogMap,
            sizeof(kLogViewDialogMap) / sizeof(kLogViewDialogMap[0]))

FXQLogViewDialog::FXQLogViewDialog(FXWindow* owner, FXQLogBrowser* browser, uint32_t options)
    : FXQOperationDialog(owner, FXString(u"Log Viewer"),
                         FXString(u"The Log Viewer allows to check the status of operations "
                                  u"executed by Qorvane\u00A0Tessarin."),
                         DialogIcon(), options) {
    setWindowText(FXString(u"LogviewDialog"));
    // Must be set before the panel is made, which gets the bare pointer while browser_ holds the
    // reference.
    browser_ =
        browser ? FXQBrowserRef(browser) : programLogs(dynamic_cast<FXQorvaneApp*>(getApp()));
    panel_ = new FXQLogViewPanel(getContentFrame(), static_cast<FXQLogBrowser*>(browser_.get()));
    // The Help button comes only when the application offers help.
    createButtons(FXQOperationButton::Help | FXQOperationButton::Cancel,
                  FXQOperationButton::Cancel);
    setCancelCaption(FXString(u"&Close\tAlt-F4"));
    gOpenDialog = this;
}

FXQLogViewDialog::~FXQLogViewDialog() {
    // Compared first, so that a dialog which is not the registered one leaves the entry alone.
    if (gOpenDialog == this) gOpenDialog = nullptr;
}

FXQLogViewDialog* FXQLogViewDialog::openDialog() {
    return gOpenDialog;
}

FXQBrowserRef FXQLogViewDialog::programLogs(FXQorvaneApp* app) {
    return LogsIn(app, Processor::OpenLogsFolder());
}

FXQBrowserRef FXQLogViewDialog::programLogs(FXQorvaneApp* app, const FXString& storageName) {
    file_attributes mode;
    // Octal permission bits: everything for the owner, read and enter for the group, nothing for
    // others.
    mode.mode = 0750;
    return LogsIn(app,
                  Processor::OpenStorageFolder(
                      nullptr, Processor::MessageString(Processor::Msg::MakerName),
                      Processor::String(storageName.str()), Processor::String(u"Logs"), &mode));
}

void FXQLogViewDialog::openViewer(FXQorvaneApp* app, const FXString& uuid, FXQLogBrowser* browser) {
    // The open dialog keeps the browser it was made with; just the selection changes, and an empty
    // uuid leaves that as it is.
    if (FXQLogViewDialog* open = gOpenDialog) {
        if (!uuid.empty() && open->panel_ && open->panel_->browser())
            open->panel_->browser()->selectFile(uuid, true);
        open->raise();
        return;
    }
    if (!app) return;
    // Without a main window the root window serves as owner.
    FXWindow* owner = app->getMainWindow() ? app->getMainWindow() : app->getRootWindow();
    // Lives as long as this call: once execute returns, the destructor clears gOpenDialog and the
    // next call builds a new dialog.
    auto dialog = std::make_unique<FXQLogViewDialog>(owner, browser, 0);
    // Selected before create, so the dialog comes up with the log already chosen.
    if (!uuid.empty() && dialog->panel_->browser())
        dialog->panel_->browser()->selectFile(uuid, true);
    dialog->create();
    dialog->execute(PLACEMENT_OWNER);
}

void FXQLogViewDialog::create() {
    // Read before the base class creates the window, after which isCreated would no longer tell a
    // first call from a repeated one.
    const bool first = !isCreated();
    FXQOperationDialog::create();
    auto* browser = static_cast<FXQLogBrowser*>(browser_.get());
    // The notice comes after the dialog is on screen.
    if (first && browser && browser->hasPreviousPage())
        if (auto* app = dynamic_cast<FXQorvaneApp*>(getApp()))
            app->postChore(this, ChoreMoreLogs, nullptr, 0, true);
}

int32_t FXQLogViewDialog::getDefaultWidth() {
    const int32_t w = FXQOperationDialog::getDefaultWidth();
    // A floor, not a fixed size: 480 from the base class becomes 600, while 720 stays.
    return w > kMinimumWidth ? w : kMinimumWidth;
}

int32_t FXQLogViewDialog::getDefaultHeight(int32_t width) {
    const int32_t h = FXQOperationDialog::getDefaultHeight(width);
    return h > kMinimumHeight ? h : kMinimumHeight;
}

int32_t FXQLogViewDialog::onCmdHelpTopic(FXObject*, FXSelector, void*) {
    // The topic number goes back to the sender as the result of the message.
    return int32_t(kHelpTopicNumber);
}

int32_t FXQLogViewDialog::onChoreMoreLogs(FXObject*, FXSelector, void*) {
    FXQMessageBoxParams params;
    params.owner = this;
    // The check box is where the user can choose not to see the notice again.
    params.style = FXQBoxStyle::Warning | FXQBoxStyle::CheckBox;
    const std::string count = std::to_string(FXQLogBrowser::kPageSize);
    // Decimal digits are ASCII, so widening them char by char gives correct UTF-16.
    params.text = FXString((u"The last " + std::u16string(count.begin(), count.end()) +
                            u" entries are shown. There are more log entries available.")
                               .c_str());
    params.buttons = FXQBoxButton::Ok;
    params.key = FXString(u"MoreLogAvailable");
    FXQMessageBox::run(params);
    // Tells the toolkit that the message was handled.
    return 1;
}
