#include "recovery/flitback/app/flitback_app.h"

#include <cstring>

#include "fox_supp/app_busy_guard.h"
#include "fox_supp/fxq_error_dialog.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_progress_dialog.h"
#include "processor/catalogue.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/messenger.h"
#include "recovery/flitback/flitback_job.h"
#include "recovery/flitback/volume_list.h"

namespace {

// The installer's failures: facility 0x16 in the upper 16 bits, its code in
// the lower.
constexpr uint32_t kInstallerFacility = 0x160000;

FXString Message(uint32_t n, const char16_t* fallback) {
    const char16_t* text = Processor::MessageText(n);
    return FXString(text && *text ? text : fallback);
}

// The decimal value at the start of the text (leading blanks skipped, 0
// without digits); false when the value does not fit 32 bits.
bool DecimalOf(const char* text, int32_t& out) {
    while (*text == ' ') ++text;
    uint64_t v = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        v = v * 10 + uint64_t(*text - '0');
        if (v > INT32_MAX) return false;
    }
    out = int32_t(v);
    return true;
}

bool Starts(const char* arg, const char* option) {
    return std::strncmp(arg, option, std::strlen(option)) == 0;
}

}  // namespace

FXIMPLEMENT_ABSTRACT(FlitbackApp, FXQDaApp, nullptr, 0)

FlitbackApp::FlitbackApp()
    : FXQDaApp(Message(3128, u"Tessarin"), Message(492, u"Qorvane"), FXString(u"FLITBACK")) {
    // An error that escapes an event handler is shown, not only printed.
    FXQInstallErrorDialog();
}

FlitbackApp::~FlitbackApp() = default;

void FlitbackApp::init(int& argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (Starts(a, "/index:")) {
            index_ = 0;
            indexRefused_ = !DecimalOf(a + 7, index_);
        } else if (Starts(a, "/file:")) {
            file_ = a + 6;
        } else if (Starts(a, "/volumes:")) {
            volumesRefused_ = !Flitback::ParseVolumes(a + 9, volumes_);
        }
    }
    // The installer's percentages go to the progress window: the mode has
    // no other window while the job runs.
    FXQInstallProgressWindow();
    FXQDaApp::init(argc, argv);
}

void FlitbackApp::setRequest(int32_t index, const std::string& file,
                             const std::optional<std::string>& volumes) {
    index_ = index;
    indexRefused_ = false;
    file_ = file;
    if (volumes) volumesRefused_ = !Flitback::ParseVolumes(*volumes, volumes_);
}

uintptr_t FlitbackApp::openComputer(const char16_t* name) {
    if (emulated_ && !name) return emulated_;
    return FXQDaApp::openComputer(name);
}

int32_t FlitbackApp::Job(void* self) {
    auto* app = static_cast<FlitbackApp*>(self);
    // The layer did not come up: nothing can be found or written.
    if (!da_is_initialized()) return int32_t(Flitback::JobResult::kFailureFlag);
    if (app->emulated_) da_set_param(DaParam::kComputer, da_value(app->emulated_));
    Flitback::FlitbackJobRequest r;
    r.index = app->index_;
    r.file = app->file_;
    r.volumes = app->volumes_;
    // Each step's percentage goes to the progress window, its text as both
    // the title and the line.
    r.progress = [app](uint32_t percent) {
        FXQStatus status;
        status.flags = FXQStatusFlag::Title | FXQStatusFlag::Text | FXQStatusFlag::Value;
        status.percentage = percent;
        const FXString text = Message(3720, u"Preparing to load the system...");
        status.first = Processor::String(text.text());
        status.second = status.first;
        app->setStatus(status);
        if (app->observer_) app->observer_(percent);
    };
    // Each failure of the installer is shown, and logged, before the
    // outcome's box: that box alone does not say what went wrong.
    r.error = [app](const Processor::String& text, uint32_t code) {
        Processor::DaTextRecord message;
        message.code = kInstallerFacility + code;
        message.text = text;
        message.flags = Processor::MessageFlags::KindError | Processor::MessageFlags::Log |
                        Processor::Answer::Quit;
        app->showJobMessage(message);
    };
    return int32_t(Flitback::RunFlitbackJob(r));
}

int32_t FlitbackApp::run() {
    int32_t result = 0;
    {
        // The job runs on this thread under the layer's lock: nothing else
        // asks the window anything meanwhile, and the layer's callbacks of
        // the job (a commit's questions) are then answered here at once
        // instead of waiting for a thread that waits for them.
        AppBusyGuard busy(this);
        Processor::ScopedLock hold(daLock());
        // An empty list would restore every partition: a list that did not
        // read is no request to follow.
        result = requestRefused() ? int32_t(Flitback::JobResult::kBadRequest) : Job(this);
    }
    if (result != 0)
        ShowMessageBox(getRootWindow(), FXQBoxStyle::Error, FXString(),
                       Message(1475, u"Failed to activate Flitback."), 0);
    else
        ShowMessageBox(getRootWindow(), FXQBoxStyle::Information, FXString(),
                       Message(1487, u"Flitback was successfully activated."), 0);
    return result;
}
