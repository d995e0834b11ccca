/*
 * Takes the agent from its command line to a run result in steps that build on each other.
 * ParseOptions keeps the program's own options and passes the other arguments on in options.agent;
 * ReadConfiguration feeds those to the configuration reader; RunTask opens the disks and runs the
 * task the filled configuration holds. Trace events go to the console during the last two steps,
 * and memory is wiped as it is freed while the configuration is read and while the server starts.
 */
#include "products/remora/agent_program.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "processor/diskadm/da_api.h"
#include "processor/platform.h"
#include "processor/trace.h"
#include "products/imager/run_setup/machine_drives.h"
#include "products/imager/run_setup/operations_installed.h"
#include "products/remora/wiped_frees.h"

namespace Remora {

namespace {

using Processor::String;

// Events below Information or without text are dropped. Errors go to stderr, which is unbuffered
// by default, so only stdout needs the flush.
void PrintEvent(int32_t level, uint32_t module, uint32_t code, const char16_t* text) {
    if (level < Processor::Trace::Level::Information || !text) return;
    std::fprintf(level >= Processor::Trace::Level::Error ? stderr : stdout, "remora: %s (%u/%u)\n",
                 String(text).ToUtf8().c_str(), module, code);
    std::fflush(stdout);
}

// Trace events reach the console while it lives.
class ConsoleTrace {
public:
    // setLevel hands back the level it replaces, which is kept for the destructor.
    ConsoleTrace() : level_(Processor::Trace::setLevel(Processor::Trace::Level::Information)) {
        Processor::Trace::addSink(&PrintEvent, nullptr, nullptr);
    }
    // Undoes the constructor in reverse order: the sink goes first, then the earlier level
    // returns.
    ~ConsoleTrace() {
        Processor::Trace::removeSink(&PrintEvent);
        Processor::Trace::setLevel(level_);
    }

private:
    int32_t level_;
};

// The run whose login check is made where every copy of the password that
// is freed is wiped first.
class ProgramRun : public Tessarin::AgentRun {
public:
    using AgentRun::AgentRun;
    // The guard lives until the base call has returned, so it covers the whole server start and
    // nothing of the task after it.
    bool startServer() override {
        WipedFrees wiped;
        return AgentRun::startServer();
    }
};

}  // namespace

bool ParseOptions(int argc, char** argv, ProgramOptions& options) {
    // The program name stays in front because this list later serves as a complete argv; with an
    // empty command line a fixed name takes its place.
    options.agent.push_back(argc > 0 ? argv[0] : "remora");
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument whatever it looks like and moves i past it, so the loop does not
        // read it again. In "--port --disk" the text "--disk" becomes the port's value and then
        // fails the number check.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "remora: %s needs a value\n", a.c_str());
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--root") {
            if (!value(options.root)) return false;
        } else if (a == "--disk") {
            if (!value(v)) return false;
            options.disks.push_back(v);
        } else if (a == "--port") {
            if (!value(v)) return false;
            char* end = nullptr;
            const unsigned long n = std::strtoul(v.c_str(), &end, 10);
            // An empty value would otherwise parse as 0 and pass for "any free port". *end catches
            // trailing text such as "80x", and the range is checked before narrowing, where 65536
            // would turn into 0.
            if (v.empty() || *end || n > 65535) {
                std::fprintf(stderr, "remora: --port takes 0 (any free port) to 65535\n");
                return false;
            }
            options.port = uint16_t(n);
        } else {
            // An unknown argument is no error here; it is left for the agent's own reader.
            options.agent.push_back(a);
        }
    }
    return true;
}

bool ReadConfiguration(const ProgramOptions& options, Tessarin::RemoraConfig& config) {
    // Done before anything is read; an empty option leaves the platform root as it is.
    if (!options.root.empty()) Platform::SetRoot(options.root);
    // The text, the document and the scripts' copies of the password go
    // as they are freed; the configuration keeps the password until the
    // login check takes its digest.
    WipedFrees wiped;
    // The pointers borrow the strings of options.agent, which stay unchanged for the whole call.
    // The list has no closing null, so its length is passed along.
    std::vector<const char*> argv;
    for (const std::string& a : options.agent) argv.push_back(a.c_str());
    ConsoleTrace trace;
    if (Tessarin::ReadAgentConfiguration(config, int(argv.size()), argv.data()) !=
        Tessarin::ConfigReading::kRead) {
        std::fprintf(stderr, "remora: the task named on the command line does not read\n");
        return false;
    }
    Tessarin::ApplyTimeZone(config);
    return true;
}

int RunTask(const ProgramOptions& options, Tessarin::RemoraConfig& config,
            Processor::AutoRef<Processor::Messenger> messenger,
            Tessarin::AgentRun::ProgressWindow window) {
    // Having no task counts as success, and it is settled before any disk is opened or a port is
    // served.
    if (!config.getBatch()) {
        std::printf("remora: no task\n");
        return Tessarin::RunResult::kSuccess;
    }
    ConsoleTrace trace;
    // A task's <device> names a CD/DVD recorder by its drive: the drives
    // are listed as the imaging program lists them.
    RunSetup::MachineDrives drives;
    // Declared before run, like the drives, so both are still there while the run is destroyed.
    RunSetup::OperationsInstalled installed;
    if (!RunSetup::OpenImageLayer(options.disks, options.local_disks)) {
        std::fprintf(stderr, "remora: the disks could not be opened\n");
        return Tessarin::RunResult::kFailed;
    }
    Network::ServerSettings settings;
    settings.port = options.port;
    ProgramRun run(config, settings);
    run.messenger = std::move(messenger);
    run.progress_window = std::move(window);
    // Prints the port reported by the server and not the option, which may be 0. The flush lets a
    // program reading through a pipe learn the port while the task is still running.
    run.on_listening = [](uint16_t port) {
        std::printf("remora: serving on port %u\n", unsigned(port));
        std::fflush(stdout);
    };
    const int result = run.runTaskScript();
    // Any result other than success or cancelled is printed as failed, while the caller gets the
    // value unchanged.
    std::printf("remora: %s\n", result == Tessarin::RunResult::kSuccess     ? "succeeded"
                                : result == Tessarin::RunResult::kCancelled ? "cancelled"
                                                                            : "failed");
    return result;
}

}  // namespace Remora
