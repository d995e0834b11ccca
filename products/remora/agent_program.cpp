#include "products/remora/agent_program.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "backup/file_writer/cd_archive_appender.h"
#include "file/posix_dir.h"
#include "processor/backup/backup_file/file_backup_process.h"
#include "processor/backup/file_imager/file_imager.h"
#include "processor/backup/file_imager/file_restore_process.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_boot_restore.h"
#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_held_volume.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/platform.h"
#include "processor/trace.h"
#include "products/imager/bootable_agent/task_script.h"
#include "products/imager/migrend/product_install_drivers.h"
#include "products/ordo/cfg_os/boot_restore.h"
#include "resizer/registry/register_processors.h"

namespace Remora {

namespace {

using Processor::String;

rio_dir* MachineRoot() {
    // The tasks name the machine's own paths; the platform root holds only
    // the agent's configuration and storage.
    static posix_dir root("/");
    return &root;
}

void PrintEvent(int32_t level, uint32_t module, uint32_t code, const char16_t* text) {
    if (level < Processor::Trace::Level::Information || !text) return;
    std::fprintf(level >= Processor::Trace::Level::Error ? stderr : stdout, "remora: %s (%u/%u)\n",
                 String(text).ToUtf8().c_str(), module, code);
    std::fflush(stdout);
}

// Trace events reach the console while it lives.
class ConsoleTrace {
public:
    ConsoleTrace() : level_(Processor::Trace::setLevel(Processor::Trace::Level::Information)) {
        Processor::Trace::addSink(&PrintEvent, nullptr, nullptr);
    }
    ~ConsoleTrace() {
        Processor::Trace::removeSink(&PrintEvent);
        Processor::Trace::setLevel(level_);
    }

private:
    int32_t level_;
};

// What the operations call, installed for the run and taken back after.
class Installed {
public:
    Installed() {
        resizer::RegisterProcessors();
        resizer::RegisterLinuxProcessors();
        DaProcessor::SetPartitionProcessor(&engine_);
        // No snapshot driver here: a volume in use is imaged while the
        // backup holds it alone.
        DaProcessor::SetVolumeAccessOpener(DaProcessor::OpenHeldVolume);
        DaProcessor::InstallFileArchive();
        DaProcessor::InstallFileBackupProcess();
        DaProcessor::InstallFileRestore();
        ordo::install_boot_restore();
        old_root_ = backupmedia::SetMountRootProvider(&MachineRoot);
        // A task's "install_drivers" step: the imaging program's operation
        // over the disk model's partitions, read by its own script.
        Tessarin::SetInstallDriversMaker([] {
            Tessarin::InstallDriversParts parts;
            Tessarin::ProductInstallDriversOp* op = nullptr;
            Processor::AutoRef<Processor::Operation> made =
                Tessarin::CreateProductInstallDriversOp(&op);
            if (!made || !op) return parts;
            parts.operation = made;
            parts.script = std::make_unique<Tessarin::InstDriversScript>(*op);
            return parts;
        });
    }
    ~Installed() {
        Tessarin::SetInstallDriversMaker({});
        if (da_is_initialized()) da_shutdown();
        DaProcessor::Callbacks::Shutdown();
        backupmedia::SetMountRootProvider(old_root_);
        Tessarin::SetFileBackupMaker(nullptr);
        Tessarin::SetFileRestoreMaker(nullptr);
        DaProcessor::SetBootRestoreMaker(nullptr);
        DaProcessor::SetFileArchiveFactory(nullptr);
        DaProcessor::SetPartitionProcessor(nullptr);
        DaProcessor::SetVolumeAccessOpener(nullptr);
    }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

private:
    DaProcessor::EnginePartitionProcessor engine_;
    backupmedia::MountRootProvider old_root_ = nullptr;
};

bool OpenLayer(const std::vector<std::string>& disks, bool local) {
    if (disks.empty()) {
        da_init(local ? 0 : DaInit::kJournal | DaInit::kNoLocal);
        return da_is_initialized();
    }
    da_use_emulated_images(disks);
    da_init(DaInit::kJournal | DaInit::kNoLocal);
    if (!da_is_initialized()) return false;
    da_set_param(DaParam::kOpenEmulated, 0);
    return da_get_param(DaParam::kError) == 0 && da_get_param(DaParam::kComputer) != 0;
}

}  // namespace

bool ParseOptions(int argc, char** argv, ProgramOptions& options) {
    options.agent.push_back(argc > 0 ? argv[0] : "remora");
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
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
            if (v.empty() || *end || n == 0 || n > 65535) {
                std::fprintf(stderr, "remora: --port takes 1 to 65535\n");
                return false;
            }
            options.port = uint16_t(n);
        } else {
            options.agent.push_back(a);
        }
    }
    return true;
}

bool ReadConfiguration(const ProgramOptions& options, Tessarin::RemoraConfig& config) {
    if (!options.root.empty()) Platform::SetRoot(options.root);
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
            Processor::AutoRef<Processor::Messenger> messenger) {
    if (!config.getBatch()) {
        std::printf("remora: no task\n");
        return Tessarin::RunResult::kSuccess;
    }
    ConsoleTrace trace;
    Installed installed;
    if (!OpenLayer(options.disks, options.local_disks)) {
        std::fprintf(stderr, "remora: the disks could not be opened\n");
        return Tessarin::RunResult::kFailed;
    }
    Network::ServerSettings settings;
    settings.port = options.port;
    Tessarin::AgentRun run(config, settings);
    run.messenger = std::move(messenger);
    run.on_listening = [](uint16_t port) {
        std::printf("remora: serving on port %u\n", unsigned(port));
        std::fflush(stdout);
    };
    const int result = run.runTaskScript();
    std::printf("remora: %s\n", result == Tessarin::RunResult::kSuccess     ? "succeeded"
                                : result == Tessarin::RunResult::kCancelled ? "cancelled"
                                                                            : "failed");
    return result;
}

}  // namespace Remora
