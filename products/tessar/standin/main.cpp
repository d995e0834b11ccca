// tessar-standin: tessar on the framebuffer stand-in, driven by a script of
// the stand-in kit's format, with image files as the only disks it sees:
//
//   tessar-standin [--mode WxHxD] [--script FILE] [--shots DIR]
//                  [--disk IMG]... [--loop IMG]... [--cmdline TEXT]
//                  [--root-file SRC=PATH]...
//                  [--read-archive FILE] [--files DIR] [--hold-at PERCENT]...
//                  [--still-clock] [--late-proposal] [program options]
//
// The screen, the console and the mouse are stand-ins under a platform root
// of its own (removed at the end); the kernel command line is the text
// given, or none; --root-file puts a copy of a file at a path under that
// root (the network card list /proc/net/dev, the network helper); the
// wizards work on the layer's computer over the --disk images;
// --read-archive reads a multi-volume archive from start to end on a worker
// once the window is up, with the program's volume questions, and prints
// what it read; --hold-at stops the Flitback mode's job once the progress window shows that
// percentage (a disk commit's once its running step reaches it; given again, a further stop),
// until the script's "release" (at most two minutes), and the script's "stopped NAME
// [MS]" waits for that stop and takes the picture NAME once the screen stays the same;
// --still-clock gives the progress window a clock that stands still but for the script's
// "clock SECONDS", so that its rate and time left follow from the script; --files
// makes a folder what the wizards' location trees show as the computer's files (the stand-in has no
// drives of its own); the script's command "rename FROM TO" renames a file meanwhile (a volume
// taken away or put back); "summary" prints the shown wizard's summary, a line each; "box"
// the shown message box's title and text.
// --late-proposal holds the location page's name proposal on its
// worker, its answer found but not given, until the script's "proposal release [MS]", which
// waits (at most MS, default 5000) until the answer reached the page; "proposal held [MS]" waits
// until the proposal is held (the held worker does not keep "wait idle" waiting). Pictures the
// script takes are written to the shots folder and their
// paths printed. The status is the program's (0 after Exit); a script that fails, or ends with the
// window still open, closes the window and gives 1. It never counts as the real device.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backup/file_writer/multi_volume_reader.h"
#include "file/posix_dir.h"
#include "fox_supp/fxq_file_selector.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_pending_dialog.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/fxq_tree_list.h"
#include "graphics/console.h"
#include "graphics/event_queue.h"
#include "graphics/fb_device.h"
#include "graphics/standin/console_standin.h"
#include "graphics/standin/fb_standin.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/platform.h"
#include "processor/resources/program_resources.h"
#include "products/imager/run_setup/operations_installed.h"
#include "products/imager/standin/device_host.h"
#include "products/imager/standin/machine_disks.h"
#include "products/imager/standin/progress_hold.h"
#include "products/imager/standin/screen_mode.h"
#include "products/imager/standin/script_player.h"
#include "products/imager/wizards/clone/fxq_clone_wizard.h"
#include "products/imager/wizards/fxq_backup_file_page.h"
#include "products/imager/wizards/fxq_network_browser.h"
#include "products/imager/wizards/fxq_subwizard_dialog.h"
#include "products/imager/wizards/hidden_zone/fxq_manage_hidden_subwizard.h"
#include "products/tessar/dod_aviza_app.h"
#include "products/tessar/dod_aviza_archive_callback.h"
#include "products/tessar/fxq_ts_shell_window.h"
#include "products/tessar/kernel_command_line.h"
#include "recovery/flitback/app/flitback_app.h"
#include "resources/tessar_catalogue.h"
#include "toolkit/fx_dialog_box.h"
#include "toolkit/fx_hot_key_check.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_progress_bar.h"
#include "toolkit/fx_root_window.h"
#include "toolkit/fx_top_window.h"

PROCESSOR_PROGRAM_RESOURCES("tessar", Resources::kTessarMessageCount);

namespace {

struct Options {
    GrFbStandin::Mode mode;
    std::string script, shots, cmdline, readArchive, files;
    bool hasCmdline = false;
    bool lateProposal = false;
    std::vector<int32_t> holdAt;  // the job's stops, percentages in order; none: no stop
    bool stillClock = false;
    std::vector<std::string> disks, loops;
    std::vector<std::pair<std::string, std::string>> rootFiles;  // source, path under the root
    std::vector<std::string> rest;                               // the program's own options
};

bool ParseOptions(int argc, char** argv, Options& o) {
    ScriptKit::ParseScreenMode("800x600x16", o.mode);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tessar-standin: %s needs a value\n", a.c_str());
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--mode") {
            if (!value(v)) return false;
            if (!ScriptKit::ParseScreenMode(v, o.mode)) {
                std::fprintf(stderr,
                             "tessar-standin: --mode %s: not WIDTHxHEIGHTxDEPTH (8, 16, 24, 32)\n",
                             v.c_str());
                return false;
            }
        } else if (a == "--script") {
            if (!value(o.script)) return false;
        } else if (a == "--shots") {
            if (!value(o.shots)) return false;
        } else if (a == "--disk") {
            if (!value(v)) return false;
            o.disks.push_back(std::filesystem::absolute(v).string());
        } else if (a == "--loop") {
            if (!value(v)) return false;
            o.loops.push_back(std::filesystem::absolute(v).string());
        } else if (a == "--read-archive") {
            if (!value(v)) return false;
            o.readArchive = std::filesystem::absolute(v).string();
        } else if (a == "--root-file") {
            if (!value(v)) return false;
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 >= v.size() || v[eq + 1] != '/' ||
                v.find("..") != std::string::npos) {
                std::fprintf(stderr, "tessar-standin: --root-file %s: not SOURCE=/PATH\n",
                             v.c_str());
                return false;
            }
            o.rootFiles.emplace_back(std::filesystem::absolute(v.substr(0, eq)).string(),
                                     v.substr(eq + 1));
        } else if (a == "--files") {
            if (!value(v)) return false;
            o.files = std::filesystem::absolute(v).string();
        } else if (a == "--hold-at") {
            if (!value(v)) return false;
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || n < 0 || n > 100) {
                std::fprintf(stderr, "tessar-standin: --hold-at needs a percentage\n");
                return false;
            }
            o.holdAt.push_back(int32_t(n));
        } else if (a == "--still-clock") {
            o.stillClock = true;
        } else if (a == "--late-proposal") {
            o.lateProposal = true;
        } else if (a == "--cmdline") {
            if (!value(o.cmdline)) return false;
            o.hasCmdline = true;
        } else {
            o.rest.push_back(a);
        }
    }
    if (!o.disks.empty() && !o.loops.empty()) {
        std::fprintf(stderr, "tessar-standin: --disk and --loop are two machines: give one\n");
        return false;
    }
    return true;
}

std::string Narrow(const FXString& s) {
    std::string out;
    for (int32_t i = 0; i < s.length(); ++i) {
        const char16_t c = s.text()[i];
        out.push_back(c == 0xa0 ? ' ' : c < 0x80 ? char(c) : '?');
    }
    return out;
}

// The state the script thread reads under the GUI lock.
struct Probe {
    explicit Probe(FXQorvaneApp* a, std::string t = {}) : app(a), title(std::move(t)) {}
    FXQorvaneApp* app;
    std::string title;
    bool found = false;
    bool busy = false;
};

int32_t FindTitle(void* p) {
    auto* probe = static_cast<Probe*>(p);
    FXWindow* root = probe->app->getRootWindow();
    for (FXWindow* w = root ? root->getFirst() : nullptr; w; w = w->getNext()) {
        auto* top = dynamic_cast<FXTopWindow*>(w);
        if (top && top->shown() && Narrow(top->getTitle()) == probe->title) probe->found = true;
    }
    return 0;
}

// Whether a shown top window has the title (asked on the GUI thread).
bool TitleShown(FXQorvaneApp& app, const std::string& title) {
    Probe probe{&app, title};
    app.callLocked(&FindTitle, &probe);
    return probe.found;
}

// A tree that still fills rows on its own thread (a folder's listing)
// changes when the rows come: the rows are not there to click yet.
bool TreeStillFilling(FXWindow* w) {
    for (; w; w = w->getNext()) {
        if (auto* tree = dynamic_cast<FXQTreeList*>(w); tree && tree->pendingTasks() > 0)
            return true;
        if (TreeStillFilling(w->getFirst())) return true;
    }
    return false;
}

// The hold of --late-proposal: the name proposal's worker waits in the
// page's hook (bounded) until the script releases it.
class ProposalHold {
public:
    static ProposalHold& get() {
        static ProposalHold hold;
        return hold;
    }
    // On the proposal's worker.
    static void reached() { get().wait(); }
    bool holding() {
        std::lock_guard<std::mutex> hold(mutex_);
        return holding_;
    }
    bool waitHeld(uint32_t milliseconds) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::milliseconds(milliseconds),
                                 [&] { return holding_; });
    }
    // Lets the held worker go; the count of answers before it.
    uint32_t release() {
        std::lock_guard<std::mutex> hold(mutex_);
        released_ = true;
        changed_.notify_all();
        return answeredBefore_;
    }

private:
    void wait() {
        std::unique_lock<std::mutex> hold(mutex_);
        if (released_) return;
        answeredBefore_ = FXQBackupFilePage::proposalsAnswered();
        holding_ = true;
        changed_.notify_all();
        changed_.wait_for(hold, std::chrono::minutes(2), [&] { return released_; });
        holding_ = false;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false, released_ = false;
    uint32_t answeredBefore_ = 0;
};

int32_t LookBusy(void* p) {
    auto* probe = static_cast<Probe*>(p);
    // A job on a worker (the network layer's read or apply) is not idle:
    // the window it belongs to changes when it ends; unless it waits for
    // the answer to a question the GUI shows.
    const bool asking = dynamic_cast<FXQMessageBox*>(probe->app->getModalWindow()) != nullptr;
    FXWindow* root = probe->app->getRootWindow();
    // The proposal held by --late-proposal waits for the script.
    const size_t held = ProposalHold::get().holding() ? 1 : 0;
    probe->busy = probe->app->peekEvent() || GrEventQueue::pending() ||
                  (probe->app->busyWorkerCount() > held && !asking) ||
                  (!asking && root && TreeStillFilling(root->getFirst()));
    return 0;
}

// The summary text of the shown wizard (the "summary" command).
struct SummaryProbe {
    FXQorvaneApp* app;
    std::string text;
    bool found = false;
};

int32_t FindSummary(void* p) {
    auto* probe = static_cast<SummaryProbe*>(p);
    FXWindow* root = probe->app->getRootWindow();
    for (FXWindow* w = root ? root->getFirst() : nullptr; w; w = w->getNext()) {
        auto* wizard = dynamic_cast<FXQSubwizardDialog*>(w);
        if (wizard && wizard->shown()) {
            probe->text = Narrow(wizard->summaryText());
            probe->found = true;
        }
        // The disk-clone wizard is a wizard of its own, not a subwizard.
        auto* clone = dynamic_cast<FXQCloneWizard*>(w);
        if (clone && clone->shown()) {
            probe->text = Narrow(clone->summaryText());
            probe->found = true;
        }
    }
    return 0;
}

// The shown message box's title and text (the "box" command).
struct BoxProbe {
    FXQorvaneApp* app;
    std::string title, text;
    bool found = false;
};

int32_t FindBox(void* p) {
    auto* probe = static_cast<BoxProbe*>(p);
    auto* box = dynamic_cast<FXQMessageBoxImpl*>(probe->app->getModalWindow());
    if (!box || !box->shown() || !box->textView()) return 0;
    probe->title = Narrow(box->getTitle());
    probe->text = Narrow(FXString(box->textView()->textLayout().text().c_str()));
    probe->found = true;
    return 0;
}

int32_t CloseShell(void* p) {
    auto* app = static_cast<DodAvizaApp*>(p);
    if (FXQTSShellWindow* shell = app->shellWindow())
        shell->handleMessage(nullptr, FXSEL(MsgClose, 0), nullptr);
    if (FXQManageHiddenSubwizard* wizard = app->hiddenZoneWizard())
        wizard->handleMessage(nullptr, FXSEL(MsgClose, 0), nullptr);
    return 0;
}

// Whether the script thread may start: the program's window is up (the
// shell, or the hidden-zone wizard that "/delete_hidden" opens instead).
int32_t ShellUp(void* p) {
    auto* probe = static_cast<Probe*>(p);
    auto* app = static_cast<DodAvizaApp*>(probe->app);
    FXQTSShellWindow* shell = app->shellWindow();
    FXQManageHiddenSubwizard* wizard = app->hiddenZoneWizard();
    probe->found = (shell && shell->shown()) || (wizard && wizard->shown());
    return 0;
}

// The loop has nothing left: no queued input, nothing to paint, no chore;
// the same answer twice over a short pause, since the mouse thread may
// hold a packet it has read but not yet queued.
// Once the loop has ended nothing runs any more: that is idle too.
std::atomic<bool> gEnded{false};

bool Idle(FXQorvaneApp& app) {
    int32_t quiet = 0;
    for (int32_t round = 0; round < 30000 && quiet < 2; ++round) {
        if (gEnded) return true;
        Probe probe{&app};
        app.callLocked(&LookBusy, &probe);
        quiet = probe.busy ? 0 : quiet + 1;
        ::usleep(10000);
    }
    return quiet >= 2;
}

// The archive read of --read-archive: on a worker, the GUI thread serving
// events (the volume questions) meanwhile.
struct ArchiveRead {
    DodAvizaApp* app = nullptr;
    std::string path;
    bool started = false;
    uint64_t bytes = 0, size = 0;
    uint32_t error = 0;
};

int32_t ReadWholeArchive(void* p) {
    auto* r = static_cast<ArchiveRead*>(p);
    const std::filesystem::path path(r->path);
    backupmedia::MultiFileArchiveReader reader(
        std::make_unique<posix_dir>(path.parent_path().string()), path.filename().u16string(),
        std::make_unique<DodAvizaArchiveCallBack>(r->app));
    reader.Open();
    r->size = uint64_t(reader.GetSize());
    std::vector<uint8_t> buffer(65536);
    for (uint32_t got = 1; !reader.Failed() && got > 0;) {
        reader.Read(buffer.data(), uint32_t(buffer.size()), got);
        r->bytes += got;
    }
    r->error = reader.ErrorCode();
    return 1;
}

int32_t StartArchiveRead(void* p) {
    auto* r = static_cast<ArchiveRead*>(p);
    r->started = true;
    r->app->executeAsync(&ReadWholeArchive, r);
    return 0;
}

// Closes the dialog the GUI waits in, if any.
int32_t CloseModalBox(void* p) {
    auto* app = static_cast<FXQorvaneApp*>(p);
    if (auto* box = dynamic_cast<FXDialogBox*>(app->getModalWindow()))
        box->handleMessage(nullptr, FXSEL(MsgClose, 0), nullptr);
    return 0;
}

// --hold-at outside the Flitback mode stops a disk commit of the wizards
// at that percentage of its running step: the step goes on to the window
// first, then the worker waits for the script's "release".
ScriptKit::ProgressHold* gCommitHold = nullptr;
DaHooks::StepHook gCommitStep = nullptr;

uint64_t HeldStep(uint32_t done, uint32_t total) {
    const uint64_t r = gCommitStep ? gCommitStep(done, total) : 0;
    if (gCommitHold && total != 0) gCommitHold->reached(uint32_t(uint64_t(done) * 100 / total));
    return r;
}

}  // namespace

// The Flitback mode over the --disk images: the application runs its job
// while the script (started at once) waits for the outcome's box, takes
// its picture and closes it. The status is the job's; a failed script
// gives 1 when the job succeeded.
int RunFlitbackStandin(const Options& options, const Tessar::StartRequest& request,
                       ScriptKit::DeviceHost& host, GrFbStandin& screen, const std::string& root,
                       int count, char** raw) {
    std::string script;
    if (!options.script.empty()) {
        std::ifstream in(options.script);
        if (!in) {
            std::fprintf(stderr, "tessar-standin: cannot read %s\n", options.script.c_str());
            return 1;
        }
        std::stringstream all;
        all << in.rdbuf();
        script = all.str();
    }
    if (!options.disks.empty()) da_use_emulated_images(options.disks);
    RunSetup::OperationsInstalled installed;
    FXRootWindow::installDesktop();
    FlitbackApp app;
    app.init(count, raw);
    app.setRequest(request.index, request.file,
                   request.hasVolumes ? std::optional<std::string>(request.volumes) : std::nullopt);
    app.create();
    if (!options.disks.empty() && da_is_initialized()) {
        da_set_param(DaParam::kOpenEmulated, 0);
        app.useEmulatedComputer(uintptr_t(da_get_param(DaParam::kComputer)));
    }
    ScriptKit::ProgressHold hold(options.holdAt);
    // The Flitback job draws its window itself before it stops.
    app.setProgressObserver([&](uint32_t percent) {
        hold.reached(percent, [&] {
            app.forceRefresh();
            app.flush();
        });
    });
    std::vector<std::string> shots;
    host.connect([&](const std::string& title) { return TitleShown(app, title); },
                 [&] { return Idle(app); },
                 [&](const std::string& path) { return screen.savePng(root + "/dev/fb0", path); },
                 options.shots, shots);
    std::atomic<bool> scriptFailed{false};
    std::thread player([&] {
        ScriptKit::Player p(host, int32_t(options.mode.xres), int32_t(options.mode.yres));
        p.setExtension([&](const std::string& command, const std::vector<std::string>& words,
                           std::string& reason, bool& known) {
            if (command == "release") {
                known = true;
                hold.release();
                return true;
            }
            known = command == "stopped";
            if (!known) return false;
            return ScriptKit::PictureAtHold(hold, options.shots, screen, root + "/dev/fb0", words,
                                            shots, reason);
        });
        const ScriptKit::Result r = p.play(script);
        // A failed script lets a held job go on.
        hold.releaseAll();
        if (!r.ok) {
            std::fprintf(stderr, "tessar-standin: script %s\n", r.error.c_str());
            scriptFailed = true;
            // The outcome's box would wait for a key no script sends.
            while (!gEnded) {
                app.postToGui(&CloseModalBox, &app);
                ::usleep(100000);
            }
        }
    });
    int status = app.run();
    gEnded = true;
    const bool holdsLock = app.isDisplayOpen();
    if (holdsLock) GrEventQueue::unlockGui();
    player.join();
    if (holdsLock) GrEventQueue::lockGui();
    app.shutdown();
    if (scriptFailed && status == 0) status = 1;
    for (const std::string& s : shots) std::printf("tessar-standin: picture %s\n", s.c_str());
    return status;
}

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return 1;
    // The images become loop devices before the root is set.
    ScriptKit::MachineDisks machineDisks;
    std::string why;
    if (!machineDisks.attach(options.loops, why)) {
        std::fprintf(stderr, "tessar-standin: %s\n", why.c_str());
        return 1;
    }
    char rootTemplate[] = "/tmp/tessar-standin.XXXXXX";
    const char* made = ::mkdtemp(rootTemplate);
    if (!made) {
        std::perror("tessar-standin: root folder");
        return 1;
    }
    const std::string root = made;
    std::filesystem::create_directories(root + "/dev");
    std::filesystem::create_directories(root + "/proc");
    std::filesystem::create_directories(root + "/home");
    std::filesystem::create_directories(root + "/tmp");
    std::filesystem::create_directories(root + "/etc");
    for (const auto& [source, path] : options.rootFiles) {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(root + path).parent_path(),
                                            error);
        if (!std::filesystem::copy_file(source, root + path,
                                        std::filesystem::copy_options::overwrite_existing, error)) {
            std::fprintf(stderr, "tessar-standin: cannot copy %s: %s\n", source.c_str(),
                         error.message().c_str());
            std::filesystem::remove_all(root);
            return 1;
        }
    }
    if (!options.loops.empty() && !machineDisks.show(root, why)) {
        std::fprintf(stderr, "tessar-standin: %s\n", why.c_str());
        std::filesystem::remove_all(root);
        return 1;
    }
    if (options.hasCmdline) std::ofstream(root + "/proc/cmdline") << options.cmdline << "\n";
    if (options.stillClock) FXQPendingDialog::setClock(&ScriptKit::StillClockMillis);
    std::ofstream(root + "/dev/tty0").flush();
    setenv("HOME", (root + "/home").c_str(), 1);
    Platform::SetRoot(root);

    GrFbStandin screen(options.mode);
    screen.createFile(root + "/dev/fb0");
    GrFbDevice::install(&screen);
    GrConsoleStandin console;
    GrConsole::install(&console);
    ScriptKit::DeviceHost host(&console);
    if (!host.ok()) {
        std::fprintf(stderr, "tessar-standin: %s\n", host.error().c_str());
        return 1;
    }

    int status = 1;
    {
        const Tessar::StartRequest request = Tessar::ReadKernelStartRequest();
        if (request.mode == Tessar::StartRequest::Mode::Refused) {
            std::fprintf(stderr, "tessar: %s\n", request.why.c_str());
            std::filesystem::remove_all(root);
            return 1;
        }
        std::vector<std::string> args{argv[0]};
        args.insert(args.end(), options.rest.begin(), options.rest.end());
        std::vector<char*> raw;
        for (std::string& a : args) raw.push_back(a.data());
        raw.push_back(nullptr);
        int count = int(args.size());
        if (request.mode == Tessar::StartRequest::Mode::Prepare) {
            status = RunFlitbackStandin(options, request, host, screen, root, count, raw.data());
            GrConsole::install(nullptr);
            GrFbDevice::install(nullptr);
            std::filesystem::remove_all(root);
            std::printf("tessar-standin: exit status %d\n", status);
            return status;
        }

        if (!options.disks.empty()) da_use_emulated_images(options.disks);
        if (options.lateProposal) FXQBackupFilePage::setProposalHook(&ProposalHold::reached);
        // What the archive operations need (the image engine among them),
        // taken back after the application is gone.
        RunSetup::OperationsInstalled installed;
        FXRootWindow::installDesktop();
        DodAvizaApp app;
        app.init(count, raw.data());
        app.create();
        if (!options.disks.empty() && da_is_initialized()) {
            da_set_param(DaParam::kOpenEmulated, 0);
            app.useEmulatedComputer(uintptr_t(da_get_param(DaParam::kComputer)));
        }
        std::unique_ptr<posix_dir> files;
        if (!options.files.empty()) {
            files = std::make_unique<posix_dir>(options.files);
            SetLocationRootDirectory(files.get());
        }
        // The folder stands for the machine's storage in the file dialog
        // as well (a task is stored and opened there).
        i_dir* const dialogRoot = FXQFileSelector::setDefaultRoot(files.get());
        struct RootBack {
            i_dir* dialogRoot;
            ~RootBack() {
                FXQFileSelector::setDefaultRoot(dialogRoot);
                SetLocationRootDirectory(nullptr);
            }
        } rootBack{dialogRoot};

        std::string script;
        if (!options.script.empty()) {
            std::ifstream in(options.script);
            if (!in) {
                std::fprintf(stderr, "tessar-standin: cannot read %s\n", options.script.c_str());
                std::filesystem::remove_all(root);
                return 1;
            }
            std::stringstream all;
            all << in.rdbuf();
            script = all.str();
        }
        std::vector<std::string> shots;
        // Every window the script meets has its hot keys checked.
        FXHotKeyWatch hotKeys(&app);
        host.connect(
            [&](const std::string& title) {
                const bool up = TitleShown(app, title);
                if (up) hotKeys.look();
                return up;
            },
            [&] {
                const bool idle = Idle(app);
                if (idle && !gEnded) hotKeys.look();
                return idle;
            },
            [&](const std::string& path) {
                hotKeys.look();
                return screen.savePng(root + "/dev/fb0", path);
            },
            options.shots, shots);
        // A disk commit's worker stops at --hold-at; it leaves the drawing
        // to the GUI thread (it holds no GUI lock to draw with).
        ScriptKit::ProgressHold commitHold(options.holdAt);
        struct StepBack {
            DaHooks::StepHook previous;
            ~StepBack() {
                DaHooks::SetStepOverride(previous);
                gCommitHold = nullptr;
            }
        } stepBack{DaHooks::GetStepOverride()};
        if (commitHold.any()) {
            gCommitHold = &commitHold;
            gCommitStep = DaHooks::GetStep();
            DaHooks::SetStepOverride(&HeldStep);
        }
        ArchiveRead archiveRead;
        archiveRead.app = &app;
        archiveRead.path = options.readArchive;
        std::atomic<bool> scriptFailed{false};
        std::atomic<bool>& ended = gEnded;
        std::thread player([&] {
            // The script starts once the window is up and drawn.
            for (bool up = false; !up && !ended;) {
                Probe probe{&app};
                app.callLocked(&ShellUp, &probe);
                up = probe.found;
                if (!up) ::usleep(10000);
            }
            if (ended) {
                // "/delete_hidden" on a machine without a zone ends without
                // a window: the program's status stands, and the script's
                // absence of effect is said.
                if (!script.empty())
                    std::fprintf(stderr,
                                 "tessar-standin: the program ended without a window; the "
                                 "script was not played\n");
                return;
            }
            if (!options.readArchive.empty()) app.postToGui(&StartArchiveRead, &archiveRead);
            Idle(app);
            ScriptKit::Player p(host, int32_t(options.mode.xres), int32_t(options.mode.yres));
            p.setExtension([&](const std::string& command, const std::vector<std::string>& words,
                               std::string& reason, bool& known) {
                if (command == "proposal") {
                    known = true;
                    if (!options.lateProposal || words.empty() || words.size() > 2 ||
                        (words[0] != "held" && words[0] != "release")) {
                        reason = "proposal needs held|release [MS] and --late-proposal";
                        return false;
                    }
                    uint32_t ms = 5000;
                    if (words.size() == 2)
                        ms = uint32_t(
                            std::min(std::strtoul(words[1].c_str(), nullptr, 10), 3600000ul));
                    ProposalHold& hold = ProposalHold::get();
                    if (words[0] == "held") {
                        if (!hold.waitHeld(ms)) reason = "proposal held: no proposal was held";
                        return reason.empty();
                    }
                    const uint32_t before = hold.release();
                    const auto until =
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                    while (FXQBackupFilePage::proposalsAnswered() <= before) {
                        if (std::chrono::steady_clock::now() >= until) {
                            reason = "proposal release: the answer did not reach the page";
                            return false;
                        }
                        ::usleep(10000);
                    }
                    return true;
                }
                if (command == "summary") {
                    // Each line of the shown wizard's summary, for the test
                    // to judge.
                    known = true;
                    SummaryProbe probe{&app, {}, false};
                    app.callLocked(&FindSummary, &probe);
                    if (!probe.found) {
                        reason = "summary: no wizard is shown";
                        return false;
                    }
                    std::istringstream lines(probe.text);
                    for (std::string line; std::getline(lines, line);)
                        std::printf("tessar-standin: summary |%s\n", line.c_str());
                    std::fflush(stdout);
                    return true;
                }
                if (command == "box") {
                    // The shown box's title and each line of its text.
                    known = true;
                    BoxProbe probe{&app, {}, {}, false};
                    app.callLocked(&FindBox, &probe);
                    if (!probe.found) {
                        reason = "box: no message box is shown";
                        return false;
                    }
                    std::printf("tessar-standin: box title |%s|\n", probe.title.c_str());
                    std::istringstream lines(probe.text);
                    for (std::string line; std::getline(lines, line);)
                        std::printf("tessar-standin: box |%s\n", line.c_str());
                    std::fflush(stdout);
                    return true;
                }
                if (command == "stopped") {
                    known = true;
                    return ScriptKit::PictureAtHold(commitHold, options.shots, screen,
                                                    root + "/dev/fb0", words, shots, reason);
                }
                if (command == "clock") {
                    known = true;
                    if (!options.stillClock) {
                        reason = "clock needs --still-clock";
                        return false;
                    }
                    return ScriptKit::AdvanceStillClock(words, reason);
                }
                if (command == "release") {
                    known = true;
                    commitHold.release();
                    return true;
                }
                if (command == "progress") {
                    // The shown progress window's lines and bars, for the
                    // test to judge.
                    known = true;
                    return ScriptKit::PrintProgressWindow(app, "tessar-standin", reason);
                }
                known = command == "rename";
                if (!known) return false;
                if (words.size() != 2) {
                    reason = "rename needs FROM and TO";
                    return false;
                }
                std::error_code e;
                std::filesystem::rename(words[0], words[1], e);
                if (e) reason = "rename: " + e.message();
                return !e;
            });
            const ScriptKit::Result r = p.play(script);
            // A failed script lets a held commit go on.
            commitHold.releaseAll();
            // Two controls of a window on one hot key, or a caption with
            // one that leads nowhere, fail the run (the test kit's check).
            for (const std::string& f : hotKeys.faults()) {
                std::fprintf(stderr, "tessar-standin: hot keys: %s\n", f.c_str());
                scriptFailed = true;
            }
            if (!r.ok) {
                std::fprintf(stderr, "tessar-standin: script %s\n", r.error.c_str());
                scriptFailed = true;
            }
            // A window still open after the script is closed here; the loop
            // may be just ending after the script's last click, which on a
            // loaded machine (the sanitizer build) takes seconds.
            for (int32_t round = 0; round < 100 && !ended; ++round) {
                Idle(app);
                if (!ended) ::usleep(100000);
            }
            if (!ended) {
                if (r.ok) std::fprintf(stderr, "tessar-standin: the script left the window open\n");
                scriptFailed = true;
                app.postToGui(&CloseShell, &app);
            }
        });
        status = app.run();
        ended = true;
        FXQBackupFilePage::setProposalHook(nullptr);
        // The GUI thread holds the GUI lock outside its event waits; the
        // player may be waiting for it in a probe it began before the end.
        const bool holdsLock = app.isDisplayOpen();
        if (holdsLock) GrEventQueue::unlockGui();
        player.join();
        if (holdsLock) GrEventQueue::lockGui();
        app.shutdown();
        if (scriptFailed) status = 1;
        for (const std::string& s : shots) std::printf("tessar-standin: picture %s\n", s.c_str());
        if (archiveRead.started)
            std::printf("tessar-standin: archive read %llu of %llu bytes, error 0x%x, cancel %d\n",
                        static_cast<unsigned long long>(archiveRead.bytes),
                        static_cast<unsigned long long>(archiveRead.size), archiveRead.error,
                        int(app.isCancelRequested()));
    }
    GrConsole::install(nullptr);
    GrFbDevice::install(nullptr);
    std::filesystem::remove_all(root);
    std::printf("tessar-standin: exit status %d\n", status);
    return status;
}
