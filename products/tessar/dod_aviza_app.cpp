#include "products/tessar/dod_aviza_app.h"

#include <cstdio>
#include <cstring>

#include "fox_supp/app_busy_guard.h"
#include "fox_supp/fxq_error_dialog.h"
#include "fox_supp/fxq_help_window.h"
#include "processor/catalogue.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/wizards/hidden_zone/embedded_zone_wizard.h"
#include "products/imager/wizards/hidden_zone/fxq_manage_hidden_subwizard.h"
#include "products/imager/wizards/hidden_zone/hidden_zone_queries.h"
#include "products/tessar/fxq_delete_hidden_subwizard.h"
#include "products/tessar/fxq_ts_shell_window.h"

namespace {

FXString Message(uint32_t n, const char16_t* fallback) {
    const char16_t* text = Processor::MessageText(n);
    return FXString(text && *text ? text : fallback);
}

bool Starts(const char* arg, const char* slash, const char* dash) {
    return std::strncmp(arg, slash, std::strlen(slash)) == 0 ||
           std::strncmp(arg, dash, std::strlen(dash)) == 0;
}

// Chores 2 and 3 let any thread, a wizard's worker among them, ask for the
// operation progress dialog and have it closed; the base answers only the
// commands.
const FXMapEntry kDodAvizaAppMap[] = {
    FXMAPFUNC(MsgChore, FXQDaAppMsg::ShowProgress, FXQDaApp, onCmdShowProgress),
    FXMAPFUNC(MsgChore, FXQDaAppMsg::HideProgress, FXQDaApp, onCmdHideProgress),
};

}  // namespace

FXIMPLEMENT_ABSTRACT(DodAvizaApp, FXQBackupApp, kDodAvizaAppMap,
                     sizeof(kDodAvizaAppMap) / sizeof(kDodAvizaAppMap[0]))

DodAvizaApp::DodAvizaApp()
    : FXQBackupApp(Message(3128, u"Tessarin"), Message(492, u"Qorvane"), FXString(u"TESSARIN")) {
    // Help on a topic opens the help window over the archive's help document.
    setHelpHandler(FXString(u"help.xml"), &FXQXMLHelp::showHelp);
    // A backup into a Lockzone that does not exist yet makes it on the way.
    InstallEmbeddedZoneWizard();
    // An error that escapes an event handler is shown, not only printed.
    FXQInstallErrorDialog();
}

DodAvizaApp::~DodAvizaApp() {
    hiddenZone_.reset();
    shell_.reset();
}

void DodAvizaApp::init(int& argc, char** argv) {
    for (int i = 1; i < argc && argv[i]; ++i) {
        const char* a = argv[i];
        if (Starts(a, "/mount:", "-mount:")) {
            startMode_ = kMount;
            archivePath_ = FXString(a + 7, int32_t(std::strlen(a + 7)), "UTF-8");
            break;
        }
        if (Starts(a, "/restore:", "-restore:")) {
            startMode_ = kRestore;
            archivePath_ = FXString(a + 9, int32_t(std::strlen(a + 9)), "UTF-8");
            break;
        }
        if (Starts(a, "/delete_hidden", "-delete_hidden")) {
            options_ |= kDeleteHidden;
            break;
        }
    }
    FXQBackupApp::init(argc, argv);
}

void DodAvizaApp::create() {
    if (isDisplayOpen()) FXQBackupApp::create();
}

int32_t DodAvizaApp::run() {
    if (!isDisplayOpen()) {
        std::fprintf(stderr, "tessar: the screen cannot be opened\n");
        return 1;
    }
    if (options_ & kDeleteHidden) return runHiddenZoneWizard();
    {
        AppBusyGuard busy(this);
        shell_ = std::make_unique<FXQTSShellWindow>(this);
        setRunning(true);
        shell_->create();
        shell_->show(5);
    }
    enableRefresh();
    runModalFor(shell_.get());
    shell_->destroy();
    return 0;
}

int32_t DodAvizaApp::runHiddenZoneWizard() {
    {
        // The machine is searched first: without a zone there is nothing to
        // remove and the program ends without a window.
        AppBusyGuard busy(this);
        FXQStatus searching;
        searching.flags = FXQStatusFlag::Icon | FXQStatusFlag::Text;
        searching.second = Processor::String(u"Searching for Qorvane Lockzone...");
        setStatus(searching);
        if (connect(nullptr, 3) == 0 || !FindHiddenZone()) return 0;
    }
    {
        AppBusyGuard busy(this);
        // No shell: the screen's root owns the wizard.
        hiddenZone_ = std::make_unique<FXQDeleteHiddenSubwizard>(getRootWindow());
        setRunning(true);
        hiddenZone_->create();
    }
    enableRefresh();
    hiddenZone_->execute(PLACEMENT_SCREEN);
    hiddenZone_->destroy();
    hiddenZone_.reset();
    // The wizard kept the disks unlocked while it ran; they lock again
    // whatever it did.
    da_set_param(DaParam::kNoRelock, 0);
    return 0;
}

bool DodAvizaApp::isCancelRequested() {
    return volumeRequestCancelled_ || FXQBackupApp::isCancelRequested();
}

uintptr_t DodAvizaApp::openComputer(const char16_t* name) {
    if (name || emulated_ == 0) return FXQBackupApp::openComputer(name);
    struct Record {
        uintptr_t handle;
    } record{emulated_};
    // As the base's own open: a job under the layer's lock, since a tree may
    // walk the layer on its thread meanwhile.
    runLayerJob(
        [](void* p) -> int32_t {
            auto* r = static_cast<Record*>(p);
            da_set_param(DaParam::kComputer, da_value(r->handle));
            r->handle = uintptr_t(da_get_param(DaParam::kComputer));
            return 0;
        },
        &record);
    return record.handle;
}

bool DodAvizaApp::shutdown() {
    if (hiddenZone_ && hiddenZone_->isCreated()) hiddenZone_->destroy();
    if (shell_ && shell_->isCreated()) shell_->destroy();
    return FXQBackupApp::shutdown();
}
