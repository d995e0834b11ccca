// kestrel-standin: kestrel on the framebuffer stand-in, driven by a script
// of the stand-in kit's format, with a CD-ROM drive whose disc is an ISO
// file and with block devices as the machine's only disks:
//
//   kestrel-standin [--mode WxHxD] [--script FILE] [--shots DIR]
//                   [--cdrom ISO] [--second-cdrom ISO] [--disk IMG]... [--device NODE]...
//                   [--bios HEADS/SECTORS] [--hold-at PERCENT]... [--still-clock]
//
// --second-cdrom gives the machine a second CD-ROM drive (after the first
// in the drive list) with that disc. --disk attaches the image to a loop device for the run
// (detached at the end); --device shows a block device that is already there (a read-only loop
// device, say). --bios gives every --disk image a record of that geometry in the boot loader's BIOS
// disk table, as the recovery disc's loader leaves it (the table in the memory image "/dev/mem" and
// the images' MBR checksums on the kernel command line "/proc/cmdline").
// --hold-at stops the restore's commit once its running step reaches that
// percentage (given again, a further stop) until the script's "release"
// (at most two minutes); the script's "stopped NAME [MS]" waits for the
// stop and takes the picture NAME once the screen stays the same, and
// "progress" prints what the progress window shows. --still-clock gives the
// progress window a clock that stands still but for the script's "clock
// SECONDS". Nothing but these devices is
// shown to the program. The script may change the disc with the command "disc ISO", which puts the
// ISO into the drive and raises the drive's medium-changed flag, and ask with "expect WORDS..."
// that a shown message box's text holds the words (one blank between them); the script fails when
// none does. The screen, console, mouse, drive and devices are stand-ins under a platform root of
// its own (removed at the end). Pictures the script takes are written to the shots folder and their
// paths printed. The status is the program's: 0 restored, 1 a failure was shown, 2 the person
// cancelled; 3 when the stand-in itself failed (bad options, a failed
// script, or a script that ended with the program still asking).
// It never counts as the real device.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file/mount/volume/linux_mount_manager.h"
#include "file/mount/volume/standin/device_control_standin.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_pending_dialog.h"
#include "fox_supp/fxq_text_view.h"
#include "graphics/console.h"
#include "graphics/event_queue.h"
#include "graphics/fb_device.h"
#include "graphics/standin/console_standin.h"
#include "graphics/standin/fb_standin.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/platform.h"
#include "processor/resources/program_resources.h"
#include "products/imager/standin/device_host.h"
#include "products/imager/standin/machine_disks.h"
#include "products/imager/standin/progress_hold.h"
#include "products/imager/standin/screen_mode.h"
#include "products/imager/standin/script_player.h"
#include "products/kestrel/kestrel_program.h"
#include "resources/kestrel_catalogue.h"
#include "toolkit/fx_dialog_box.h"
#include "toolkit/fx_hot_key_check.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_progress_bar.h"
#include "toolkit/fx_root_window.h"
#include "toolkit/fx_top_window.h"

PROCESSOR_PROGRAM_RESOURCES("kestrel", Resources::kKestrelMessageCount);

namespace {

constexpr int kStandinFailed = 3;

struct Options {
    GrFbStandin::Mode mode;
    std::string script, shots, cdrom, secondCdrom;
    std::vector<std::string> disks;             // images to attach
    std::vector<std::string> devices;           // block devices as they are
    uint32_t bios_heads = 0, bios_sectors = 0;  // 0: no BIOS disk table
    std::vector<int32_t> holdAt;                // the commit's stops, percentages in order
    bool stillClock = false;
};

bool ParseOptions(int argc, char** argv, Options& o) {
    ScriptKit::ParseScreenMode("800x600x16", o.mode);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kestrel-standin: %s needs a value\n", a.c_str());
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
                             "kestrel-standin: --mode %s: not WIDTHxHEIGHTxDEPTH (8, 16, 24, 32)\n",
                             v.c_str());
                return false;
            }
        } else if (a == "--script") {
            if (!value(o.script)) return false;
        } else if (a == "--shots") {
            if (!value(o.shots)) return false;
        } else if (a == "--cdrom") {
            if (!value(v)) return false;
            o.cdrom = std::filesystem::absolute(v).string();
        } else if (a == "--second-cdrom") {
            if (!value(v)) return false;
            o.secondCdrom = std::filesystem::absolute(v).string();
        } else if (a == "--disk") {
            if (!value(v)) return false;
            o.disks.push_back(std::filesystem::absolute(v).string());
        } else if (a == "--device") {
            if (!value(v)) return false;
            o.devices.push_back(v);
        } else if (a == "--bios") {
            if (!value(v)) return false;
            unsigned heads = 0, sectors = 0;
            char end = 0;
            if (std::sscanf(v.c_str(), "%u/%u%c", &heads, &sectors, &end) != 2 || heads == 0 ||
                heads > 256 || sectors == 0 || sectors > 63) {
                std::fprintf(stderr, "kestrel-standin: --bios %s: not HEADS/SECTORS\n", v.c_str());
                return false;
            }
            o.bios_heads = heads;
            o.bios_sectors = sectors;
        } else if (a == "--hold-at") {
            if (!value(v)) return false;
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || n < 0 || n > 100) {
                std::fprintf(stderr, "kestrel-standin: --hold-at needs a percentage\n");
                return false;
            }
            o.holdAt.push_back(int32_t(n));
        } else if (a == "--still-clock") {
            o.stillClock = true;
        } else {
            std::fprintf(stderr, "kestrel-standin: unknown option %s\n", a.c_str());
            return false;
        }
    }
    return true;
}

std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

// The state the script thread reads under the GUI lock.
struct Probe {
    explicit Probe(RestoreApp* a, std::string t = {}) : app(a), title(std::move(t)) {}
    RestoreApp* app;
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

struct TextProbe {
    RestoreApp* app;
    std::string words;
    bool found = false;
};

int32_t FindBoxText(void* p) {
    auto* probe = static_cast<TextProbe*>(p);
    FXWindow* root = probe->app->getRootWindow();
    for (FXWindow* w = root ? root->getFirst() : nullptr; w; w = w->getNext()) {
        auto* box = dynamic_cast<FXQMessageBoxImpl*>(w);
        if (box && box->shown() && box->textView() &&
            Narrow(FXString(box->textView()->textLayout().text().c_str())).find(probe->words) !=
                std::string::npos)
            probe->found = true;
    }
    return 0;
}

// --hold-at: the commit's worker stops in the step hook once the step went
// on to the window; the GUI thread draws on meanwhile.
ScriptKit::ProgressHold* gHold = nullptr;
DaHooks::StepHook gStep = nullptr;

uint64_t HeldStep(uint32_t done, uint32_t total) {
    const uint64_t r = gStep ? gStep(done, total) : 0;
    if (gHold && total != 0) gHold->reached(uint32_t(uint64_t(done) * 100 / total));
    return r;
}

// Whether a shown top window has the title (asked on the GUI thread).
bool TitleShown(RestoreApp& app, const std::string& title) {
    Probe probe{&app, title};
    app.callLocked(&FindTitle, &probe);
    return probe.found;
}

int32_t LookBusy(void* p) {
    auto* probe = static_cast<Probe*>(p);
    probe->busy = probe->app->peekEvent() || GrEventQueue::pending();
    return 0;
}

int32_t Running(void* p) {
    auto* probe = static_cast<Probe*>(p);
    probe->found = probe->app->isRunning();
    return 0;
}

// Cancels whatever the program still asks, one dialog at a time.
int32_t CancelModal(void* p) {
    auto* app = static_cast<RestoreApp*>(p);
    if (FXWindow* modal = app->getModalWindow())
        modal->handleMessage(nullptr, FXSEL(MsgCommand, FXDialogBox::Cancel), nullptr);
    return 0;
}

std::atomic<bool> gEnded{false};

// The loop has nothing left: no queued input, nothing to paint, no chore;
// the same answer twice over a short pause. Once the loop has ended
// nothing runs any more: that is idle too.
bool Idle(RestoreApp& app) {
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

// Puts the disc into the drive: the node's content is replaced as a whole
// and the drive's medium-changed flag raised.
bool InsertDisc(const std::string& root, const std::string& iso, DeviceControlStandIn& control,
                std::string& why, const std::string& drive = "/dev/sr0") {
    const std::string node = root + drive;
    std::error_code e;
    std::filesystem::copy_file(iso, node + ".new",
                               std::filesystem::copy_options::overwrite_existing, e);
    if (!e) std::filesystem::rename(node + ".new", node, e);
    if (e) {
        why = iso + ": " + e.message();
        return false;
    }
    control.ChangeMedium(drive);
    return true;
}

uint32_t Crc(const uint8_t* bytes, size_t n) {
    return uint32_t(crc32(crc32(0L, Z_NULL, 0), bytes, uInt(n)));
}

// The boot loader's BIOS disk table for the images, one record each of the
// geometry, with the images' MBR checksums on the command line.
bool WriteBiosData(const std::string& root, const Options& o, std::string& why) {
    std::vector<uint8_t> table(9, 0);
    std::memcpy(table.data(), "BIOS", 4);
    table[4] = uint8_t(o.disks.size());
    std::string line = "quiet MBRCRCS=";
    for (size_t i = 0; i < o.disks.size(); ++i) {
        uint8_t first[512] = {};
        std::ifstream in(o.disks[i], std::ios::binary);
        if (!in.read(reinterpret_cast<char*>(first), sizeof first)) {
            why = o.disks[i] + ": its first sector does not read";
            return false;
        }
        char crc[16];
        std::snprintf(crc, sizeof crc, "%s%08x", i ? "," : "", Crc(first, sizeof first));
        line += crc;
        const uint64_t sectors = std::filesystem::file_size(o.disks[i]) / 512;
        const uint64_t per_cylinder = uint64_t(o.bios_heads) * o.bios_sectors;
        uint64_t cylinders = sectors / per_cylinder;
        if (cylinders > 1024) cylinders = 1024;
        const uint64_t max_cylinder = cylinders ? cylinders - 1 : 0;
        uint8_t record[53] = {};
        record[1] = uint8_t(o.bios_heads - 1);
        record[2] = uint8_t(o.bios_sectors | ((max_cylinder >> 2) & 0xc0));
        record[3] = uint8_t(max_cylinder & 0xff);
        table.insert(table.end(), record, record + sizeof record);
    }
    const uint32_t sum = Crc(table.data(), table.size());  // its own field still 0
    for (int b = 0; b < 4; ++b) table[size_t(5 + b)] = uint8_t(sum >> (8 * b));
    std::vector<uint8_t> memory(0x700, 0);
    memory.insert(memory.end(), table.begin(), table.end());
    std::ofstream mem(root + "/dev/mem", std::ios::binary);
    mem.write(reinterpret_cast<const char*>(memory.data()), std::streamsize(memory.size()));
    std::ofstream cmdline(root + "/proc/cmdline");
    cmdline << line << "\n";
    if (!mem || !cmdline) {
        why = "the BIOS disk table could not be written";
        return false;
    }
    return true;
}

// Leaves no mount of the run behind before the root goes.
bool NoMountsBelow(const std::string& root) {
    std::ifstream mounts("/proc/self/mounts");
    for (std::string line; std::getline(mounts, line);)
        if (line.find(" " + root + "/") != std::string::npos) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return kStandinFailed;

    // The images become loop devices before the root is set.
    ScriptKit::MachineDisks disks;
    std::string why;
    if (!disks.attach(options.disks, why)) {
        std::fprintf(stderr, "kestrel-standin: %s\n", why.c_str());
        return kStandinFailed;
    }
    disks.addDevices(options.devices);

    char rootTemplate[] = "/tmp/kestrel-standin.XXXXXX";
    const char* made = ::mkdtemp(rootTemplate);
    if (!made) {
        std::perror("kestrel-standin: root folder");
        return kStandinFailed;
    }
    const std::string root = made;
    for (const char* d : {"/dev", "/proc", "/home", "/mnt"})
        std::filesystem::create_directories(root + d);
    std::ofstream(root + "/dev/tty0").flush();
    if (!disks.show(root, why)) {
        std::fprintf(stderr, "kestrel-standin: %s\n", why.c_str());
        std::filesystem::remove_all(root);
        return kStandinFailed;
    }
    if (options.bios_heads && !WriteBiosData(root, options, why)) {
        std::fprintf(stderr, "kestrel-standin: %s\n", why.c_str());
        std::filesystem::remove_all(root);
        return kStandinFailed;
    }
    std::ofstream(root + "/dev/sr0").flush();
    DeviceControlStandIn control;
    if (!options.secondCdrom.empty()) std::ofstream(root + "/dev/sr1").flush();
    if ((!options.cdrom.empty() && !InsertDisc(root, options.cdrom, control, why)) ||
        (!options.secondCdrom.empty() &&
         !InsertDisc(root, options.secondCdrom, control, why, "/dev/sr1"))) {
        std::fprintf(stderr, "kestrel-standin: %s\n", why.c_str());
        std::filesystem::remove_all(root);
        return kStandinFailed;
    }
    setenv("HOME", (root + "/home").c_str(), 1);
    Platform::SetRoot(root);
    if (options.stillClock) FXQPendingDialog::setClock(&ScriptKit::StillClockMillis);

    GrFbStandin screen(options.mode);
    screen.createFile(root + "/dev/fb0");
    GrFbDevice::install(&screen);
    GrConsoleStandin console;
    GrConsole::install(&console);
    ScriptKit::DeviceHost host(&console);
    if (!host.ok()) {
        std::fprintf(stderr, "kestrel-standin: %s\n", host.error().c_str());
        Platform::SetRoot("");
        std::filesystem::remove_all(root);
        return kStandinFailed;
    }

    std::string script;
    if (!options.script.empty()) {
        std::ifstream in(options.script);
        if (!in) {
            std::fprintf(stderr, "kestrel-standin: cannot read %s\n", options.script.c_str());
            Platform::SetRoot("");
            std::filesystem::remove_all(root);
            return kStandinFailed;
        }
        std::stringstream all;
        all << in.rdbuf();
        script = all.str();
    }

    int status = kStandinFailed;
    {
        std::vector<std::string> args{argv[0]};
        std::vector<char*> raw;
        for (std::string& a : args) raw.push_back(a.data());
        raw.push_back(nullptr);
        int count = int(args.size());

        Kestrel::InstallProcessors();
        FXRootWindow::installDesktop();
        RestoreApp app;
        app.init(count, raw.data());
        app.create();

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
        ScriptKit::ProgressHold hold(options.holdAt);
        struct StepBack {
            DaHooks::StepHook previous;
            ~StepBack() {
                DaHooks::SetStepOverride(previous);
                gHold = nullptr;
            }
        } stepBack{DaHooks::GetStepOverride()};
        if (hold.any()) {
            gHold = &hold;
            gStep = DaHooks::GetStep();
            DaHooks::SetStepOverride(&HeldStep);
        }
        std::atomic<bool> scriptFailed{false};
        std::atomic<bool>& ended = gEnded;
        std::thread player([&] {
            // The script starts once the program runs and has drawn.
            for (bool up = false; !up && !ended;) {
                Probe probe{&app};
                app.callLocked(&Running, &probe);
                up = probe.found;
                if (!up) ::usleep(10000);
            }
            if (ended) return;
            Idle(app);
            ScriptKit::Player p(host, int32_t(options.mode.xres), int32_t(options.mode.yres));
            p.setExtension([&](const std::string& command, const std::vector<std::string>& words,
                               std::string& reason, bool& known) {
                if (command == "stopped") {
                    known = true;
                    return ScriptKit::PictureAtHold(hold, options.shots, screen, root + "/dev/fb0",
                                                    words, shots, reason);
                }
                if (command == "release") {
                    known = true;
                    hold.release();
                    return true;
                }
                if (command == "clock") {
                    known = true;
                    if (!options.stillClock) {
                        reason = "clock needs --still-clock";
                        return false;
                    }
                    return ScriptKit::AdvanceStillClock(words, reason);
                }
                if (command == "progress") {
                    known = true;
                    return ScriptKit::PrintProgressWindow(app, "kestrel-standin", reason);
                }
                known = command == "disc" || command == "expect";
                if (!known) return false;
                if (command == "expect") {
                    std::string joined;
                    for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + w;
                    TextProbe probe{&app, joined};
                    app.callLocked(&FindBoxText, &probe);
                    if (!probe.found) reason = "no message box shows \"" + joined + "\"";
                    return probe.found;
                }
                if (words.size() != 1) {
                    reason = "disc needs one ISO file";
                    return false;
                }
                return InsertDisc(root, std::filesystem::absolute(words[0]).string(), control,
                                  reason);
            });
            const ScriptKit::Result r = p.play(script);
            // A failed script lets a held commit go on.
            hold.releaseAll();
            // Two controls of a window on one hot key, or a caption with
            // one that leads nowhere, fail the run (the test kit's check).
            for (const std::string& f : hotKeys.faults()) {
                std::fprintf(stderr, "kestrel-standin: hot keys: %s\n", f.c_str());
                scriptFailed = true;
            }
            if (!r.ok) {
                std::fprintf(stderr, "kestrel-standin: script %s\n", r.error.c_str());
                scriptFailed = true;
                // What the screen showed when the script gave up tells why.
                if (!options.shots.empty()) {
                    std::filesystem::create_directories(options.shots);
                    screen.savePng(root + "/dev/fb0", options.shots + "/script_failed.png");
                }
            }
            // Whatever the program still asks after the script is
            // cancelled here; it may be just ending after the last click.
            for (int32_t round = 0; round < 3 && !ended; ++round) {
                Idle(app);
                if (!ended) ::usleep(100000);
            }
            if (!ended && r.ok) {
                std::fprintf(stderr, "kestrel-standin: the script left the program asking\n");
                scriptFailed = true;
            }
            while (!ended) {
                app.postToGui(&CancelModal, &app);
                ::usleep(100000);
            }
        });
        status = app.run();
        ended = true;
        // The GUI thread holds the GUI lock outside its event waits; the
        // player may be waiting for it in a probe it began before the end.
        const bool holdsLock = app.isDisplayOpen();
        if (holdsLock) GrEventQueue::unlockGui();
        player.join();
        if (holdsLock) GrEventQueue::lockGui();
        app.shutdown();
        if (scriptFailed) status = kStandinFailed;
        for (const std::string& s : shots) std::printf("kestrel-standin: picture %s\n", s.c_str());
    }
    ProgramMountManager().unmount_all();
    GrConsole::install(nullptr);
    GrFbDevice::install(nullptr);
    Platform::SetRoot("");
    if (NoMountsBelow(root))
        std::filesystem::remove_all(root);
    else
        std::fprintf(stderr, "kestrel-standin: %s keeps a mount; left in place\n", root.c_str());
    std::printf("kestrel-standin: exit status %d\n", status);
    return status;
}
