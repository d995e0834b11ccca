#include "products/remora/ts_demon_app.h"

#include "fox_supp/fxq_help_window.h"

TsDemonApp::TsDemonApp() : FXQorvaneApp(FXString(u"Remora"), FXString(u"Tessarin")) {
    // Help on a topic asked by any widget opens the help window over the
    // help document of the program's resource archive.
    setHelpHandler(FXString(u"help.xml"), &FXQXMLHelp::showHelp);
}

bool TsDemonApp::initAgent(int& argc, char** argv, const Remora::ProgramOptions& options) {
    options_ = options;
    init(argc, argv);
    create();
    return Remora::ReadConfiguration(options_, config_);
}

int32_t TsDemonApp::RunJob(void* self) {
    TsDemonApp& app = *static_cast<TsDemonApp*>(self);
    return Remora::RunTask(app.options_, app.config_, app.getMessenger());
}

int32_t TsDemonApp::runAgent() {
    if (!config_.getBatch()) return Tessarin::RunResult::kSuccess;
    return executeAsync(&TsDemonApp::RunJob, this);
}
