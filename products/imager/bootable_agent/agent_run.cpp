#include "products/imager/bootable_agent/agent_run.h"

#include <sys/time.h>

#include <mutex>
#include <string>
#include <utility>

#include "file/time_zone_flag.h"
#include "processor/batch/batch.h"
#include "processor/catalogue.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_batch_text.h"
#include "processor/nls/message_format.h"
#include "processor/trace.h"

namespace Tessarin {

namespace {

using Processor::AutoRef;
using Processor::String;

constexpr uint32_t kModule = Processor::Trace::Module::Script;
// Trace codes of the run.
constexpr uint32_t kTaskNotRead = 401;
constexpr uint32_t kStateNotRead = 402;
constexpr uint32_t kArchiveNotTaken = 403;
constexpr uint32_t kRunEnded = 404;
constexpr uint32_t kNoServer = 405;

void Trace(int32_t level, uint32_t code, const std::string& text) {
    Processor::Trace::dispatch(level, kModule, code, String::FromUtf8(text));
}
void TraceText(int32_t level, uint32_t code, const String& text) {
    Processor::Trace::dispatch(level, kModule, code, text);
}

// The program's texts of a run, from its catalogue.
constexpr uint32_t kSucceededText = 3860;
constexpr uint32_t kCancelledText = 3861;
constexpr uint32_t kPreparingText = 3862;
constexpr uint32_t kFailedText = 1388;

String CatalogueText(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return String(t && *t ? t : fallback);
}

bool WriteZoneOfSystem(int32_t minutes_west, int32_t daylight) {
    timeval now{};
    struct timezone zone {};
    if (::gettimeofday(&now, &zone) != 0) return false;
    zone.tz_minuteswest = minutes_west;
    zone.tz_dsttime = daylight;
    // A null time value leaves the clock as it is.
    return ::settimeofday(nullptr, &zone) == 0;
}

std::mutex g_zone_lock;
TimeZoneWriter& ZoneWriter() {
    static TimeZoneWriter writer;
    return writer;
}

int ResultOf(uint32_t batch_result) {
    if (batch_result == Processor::BatchResult::Success) return RunResult::kSuccess;
    if (batch_result == Processor::BatchResult::Cancelled) return RunResult::kCancelled;
    return RunResult::kFailed;
}

}  // namespace

String RunResultText(int result) {
    if (result == RunResult::kSuccess)
        return CatalogueText(kSucceededText, u"Operation has succeeded.");
    if (result == RunResult::kCancelled)
        return CatalogueText(kCancelledText, u"Terminated by user");
    return CatalogueText(kFailedText, u"Operation has completed with errors.");
}

TimeZoneWriter SetTimeZoneWriter(TimeZoneWriter writer) {
    std::lock_guard<std::mutex> g(g_zone_lock);
    return std::exchange(ZoneWriter(), std::move(writer));
}

bool ApplyTimeZone(const RemoraConfig& config) {
    if (config.TimeZoneOffset() == 0 && config.DaylightFlag() == 0) return false;
    TimeZoneWriter writer;
    {
        std::lock_guard<std::mutex> g(g_zone_lock);
        writer = ZoneWriter();
    }
    const int32_t west = config.TimeZoneOffset();
    const int32_t daylight = config.DaylightFlag();
    const bool written = writer ? writer(west, daylight) : WriteZoneOfSystem(west, daylight);
    // The zone is the configuration's from now on, written or not: the
    // image times are shown as they were stamped.
    SetTimeZoneFlag(1);
    return written;
}

AgentRun::AgentRun(RemoraConfig& config, Network::ServerSettings settings)
    : config_(config), settings_(settings) {}

AgentRun::~AgentRun() {
    stopServer();
}

void AgentRun::Cancel() {
    std::lock_guard<std::mutex> g(lock_);
    if (commit_) commit_->Cancel();
}

int AgentRun::runTaskScript() {
    const Processor::XmlElement* task = config_.getBatch();
    if (!task) return RunResult::kSuccess;

    {
        std::lock_guard<std::mutex> g(lock_);
        commit_ = AutoRef<DaProcessor::CommitImpl>(new DaProcessor::CommitImpl);
    }
    script_ = std::make_unique<ScriptImpl>(
        Processor::MakeRef<BatchInitializer>(AutoRef<Processor::Interface>(commit_)));

    int result = RunResult::kFailed;
    AutoRef<Processor::ProgressHandler> window;
    bool window_open = false;
    const auto closeWindow = [&] {
        if (window) commit_->RemoveHandler(window);
        window = AutoRef<Processor::ProgressHandler>();
        if (window_open && progress_window.close) progress_window.close();
        window_open = false;
    };
    try {
        if (!da_is_initialized()) {
            da_init(0);
            opened_layer_ = da_is_initialized();
        }
        bool ready = da_is_initialized();
        // The state and its archive come before the task is read, so that
        // the task's statements find what the state names.
        if (ready && !config_.DaState().empty()) {
            if (!config_.ArchiveFile().isEmpty()) {
                // Opening an archive as a computer of the layer needs the
                // image reader of the program that has one; a state that
                // reads from an archive is not read over the wrong disks.
                Trace(Processor::Trace::Level::Error, kArchiveNotTaken,
                      "The configured archive cannot be opened here; nothing was run");
                ready = false;
            } else {
                const uint32_t code = DaProcessor::da_read_batch(config_.DaState());
                if (code != DaProcessor::BatchCode::kOk) {
                    Trace(Processor::Trace::Level::Error, kStateNotRead,
                          std::string("The configured disk state does not read (") +
                              DaProcessor::BatchCodeText(code) + "); nothing was run");
                    ready = false;
                }
            }
        }
        if (ready && script_->Read(*task) != Processor::ParseResult::Done) {
            // Traced by the scripts with the element that failed.
            Trace(Processor::Trace::Level::Error, kTaskNotRead,
                  "The task does not read completely; nothing was run");
            ready = false;
        }
        if (ready) {
            if (!startServer()) {
                // The task runs all the same: it was asked for, and a peer
                // is only its watcher.
                Trace(Processor::Trace::Level::Warning, kNoServer,
                      "The agent's port could not be opened; the task runs unwatched");
            }
            if (progress_window.open) {
                window_open = true;
                window = progress_window.open(AutoRef<Processor::Commit>(commit_));
                if (window) commit_->AddHandler(window);
            }
            announceRun();
            AutoRef<Processor::Batch> batch = script_->GetBatch();
            if (batch) {
                // The batch reports through the commit object, whose
                // handlers (the peer's sink, the program's window) hear it,
                // and a cancel of the commit object reaches the batch.
                batch->SetProgressHandler(AutoRef<Processor::ProgressHandler>(commit_));
                result = ResultOf(batch->Run());
                batch->SetProgressHandler(AutoRef<Processor::ProgressHandler>());
            }
            closeWindow();
        }
    } catch (...) {
        closeWindow();
        stopServer();
        finishRun();
        throw;
    }
    stopServer();
    finishRun();
    TraceText(result == RunResult::kSuccess ? Processor::Trace::Level::Information
                                            : Processor::Trace::Level::Error,
              kRunEnded, RunResultText(result));
    return result;
}

void AgentRun::announceRun() {
    if (!commit_) return;
    Processor::ProgressInfo info;
    // The fourth text (the process identifier) goes empty: a peer that kept
    // one from before sees it cleared.
    info.flags = Processor::ProgressInfo::Status | Processor::ProgressInfo::Mode |
                 Processor::ProgressInfo::Title | Processor::ProgressInfo::ProcessId;
    info.status = Processor::ProgressInfo::kRunning;
    info.mode = 2;
    String name;
    if (script_) script_->GetDisplay(name);
    // The title is mark-up (the window lays it out) and the task's name is
    // outside text.
    info.title = Processor::FormatMessage(
        CatalogueText(kPreparingText, u"Preparing operation {0, choice, 0<\"{0}\"}..."),
        Processor::Variant::FromString(name.isEmpty() ? String() : Processor::ProtectMarkup(name)));
    commit_->OnProgress(info);
}

bool AgentRun::startServer() {
    if (server_ || !commit_) return bool(server_);
    auto server = std::make_shared<Network::Server>(settings_);
    if (!server->Listening()) return false;
    // The login check keeps only the password's digest; the configuration's
    // copy goes at once.
    login_ = std::make_shared<Network::LoginHandler>(config_.UserName().ToU16(),
                                                     config_.Password().ToU16());
    config_.ForgetPassword();
    server->AddHandler(login_);
    identity_ = std::make_shared<Network::IdentityHandler>(config_.SessionId().ToU16(),
                                                           AutoRef<DaProcessor::Commit>(commit_));
    server->AddHandler(identity_);
    sink_ = AutoRef<Network::ProgressSink>(new Network::ProgressSink(server));
    commit_->AddHandler(sink_);
    if (messenger) {
        commit_->SetMessenger(messenger);
        if (script_ && script_->GetBatch()) script_->GetBatch()->SetMessenger(messenger);
    }
    if (!server->Start()) {
        commit_->RemoveHandler(sink_);
        sink_ = AutoRef<Network::ProgressSink>();
        server->Stop();
        login_.reset();
        identity_.reset();
        return false;
    }
    server_ = std::move(server);
    if (on_listening) on_listening(server_->Port());
    return true;
}

void AgentRun::stopServer() {
    if (!server_) return;
    server_->Stop();
    if (commit_ && sink_) commit_->RemoveHandler(sink_);
    if (commit_) commit_->SetMessenger(AutoRef<Processor::Messenger>());
    if (script_ && script_->GetBatch())
        script_->GetBatch()->SetMessenger(AutoRef<Processor::Messenger>());
    sink_ = AutoRef<Network::ProgressSink>();
    server_.reset();
    login_.reset();
    identity_.reset();
}

void AgentRun::finishRun() {
    script_.reset();
    {
        std::lock_guard<std::mutex> g(lock_);
        commit_ = AutoRef<DaProcessor::CommitImpl>();
    }
    if (opened_layer_ && da_is_initialized()) da_shutdown();
    opened_layer_ = false;
}

}  // namespace Tessarin
