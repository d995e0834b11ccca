#include "products/remora/ts_demon_app.h"

#include <memory>

#include "fox_supp/fxq_error_dialog.h"
#include "fox_supp/fxq_help_window.h"
#include "fox_supp/fxq_message_box.h"
#include "processor/catalogue.h"

namespace {

FXString CatalogueText(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

// The catalogue's product name and maker's name.
constexpr uint32_t kProductName = 3127;
constexpr uint32_t kMakerName = 492;

}  // namespace

TsDemonApp::TsDemonApp()
    : FXQorvaneApp(CatalogueText(kProductName, u"Remora"), CatalogueText(kMakerName, u"Qorvane")) {
    // Help on a topic asked by any widget opens the help window over the
    // help document of the program's resource archive.
    setHelpHandler(FXString(u"help.xml"), &FXQXMLHelp::showHelp);
    // An error that escapes an event handler is shown, not only printed.
    FXQInstallErrorDialog();
}

TsDemonApp::~TsDemonApp() {
    if (progress_) closeProgress();
}

bool TsDemonApp::initAgent(int& argc, char** argv, const Remora::ProgramOptions& options) {
    init(argc, argv);
    create();
    return readConfiguration(options);
}

bool TsDemonApp::readConfiguration(const Remora::ProgramOptions& options) {
    options_ = options;
    return Remora::ReadConfiguration(options_, config_);
}

Processor::RefPtr<FXQProgressCommit> TsDemonApp::makeProgressWindow(
    const Processor::AutoRef<Processor::Commit>& commit) {
    return Processor::MakeRef<FXQProgressCommit>(this, commit);
}

int32_t TsDemonApp::ShowJob(void* self) {
    static_cast<TsDemonApp*>(self)->progress_->show();
    return 0;
}

int32_t TsDemonApp::HideJob(void* self) {
    TsDemonApp& app = *static_cast<TsDemonApp*>(self);
    app.progress_->hide();
    app.progress_ = Processor::RefPtr<FXQProgressCommit>();
    return 0;
}

Processor::AutoRef<Processor::ProgressHandler> TsDemonApp::openProgress(
    const Processor::AutoRef<Processor::Commit>& commit) {
    progress_ = makeProgressWindow(commit);
    if (!progress_) return {};
    // The window is made and shown on the GUI thread, which serves events
    // while the run's worker waits here.
    serialize(&TsDemonApp::ShowJob, this);
    return Processor::AutoRef<Processor::ProgressHandler>(
        static_cast<Processor::ProgressHandler*>(progress_.Get()));
}

void TsDemonApp::closeProgress() {
    if (progress_) serialize(&TsDemonApp::HideJob, this);
}

int32_t TsDemonApp::RunJob(void* self) {
    TsDemonApp& app = *static_cast<TsDemonApp*>(self);
    Tessarin::AgentRun::ProgressWindow window;
    window.open = [&app](const Processor::AutoRef<Processor::Commit>& commit) {
        return app.openProgress(commit);
    };
    window.close = [&app] { app.closeProgress(); };
    return Remora::RunTask(app.options_, app.config_, app.getMessenger(), std::move(window));
}

int32_t TsDemonApp::runAgent() {
    if (!config_.getBatch()) {
        showResult(Tessarin::RunResult::kSuccess);
        return Tessarin::RunResult::kSuccess;
    }
    return executeAsync(&TsDemonApp::RunJob, this);
}

void TsDemonApp::showResult(int32_t result) {
    FXQMessageBoxParams box;
    box.owner = getActiveWindow(true);
    box.style = result == Tessarin::RunResult::kSuccess     ? FXQBoxStyle::Information
                : result == Tessarin::RunResult::kCancelled ? FXQBoxStyle::Warning
                                                            : FXQBoxStyle::Error;
    box.buttons = FXQBoxButton::Ok;
    // The kind's own title and picture; the text is the program's own.
    box.text = FXString(u"<table><row><col width=\"100%\">") +
               FXString(Tessarin::RunResultText(result)) + FXString(u"</col></row></table>");
    std::unique_ptr<FXQMessageBox> shown(FXQMessageBox::make(box));
    if (shown) shown->execute(PLACEMENT_OWNER);
}
